// The recorder library's calls that the A/V recorder makes and the library
// does not hold yet (still and raw capture, fades, the video input and
// preview set-ups, the encode-setting store): each answers 0 and changes
// nothing, so that the recorder's own steps run around them.
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/rec/rec_ctx.h"

int rec_still_mem_defaults(rec_av_ctx_t *) { return 0; }
int rec_reset_thumb_jpeg(rec_av_ctx_t *) { return 0; }
int rec_set_raw_size(rec_av_ctx_t *, const rec_enc_config_t *) { return 0; }
