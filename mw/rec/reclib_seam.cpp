// The recorder library's calls that the A/V recorder makes and the library
// does not hold yet (still and raw capture, fades, the video input and
// preview set-ups, the encode-setting store): each answers 0 and changes
// nothing, so that the recorder's own steps run around them.
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/rec/rec_ctx.h"
