// The steps of the image mux contexts that the A/V recorder's still path
// and the photo and playback-capture muxes share.
#pragma once

#include <stdint.h>

#include "iav/obj/iavobj.h"
#include "mw/rec/rec_still.h"

namespace stillmux {

extern const uint16_t MODE_W[];
constexpr uint32_t FLUSH_MS_PER_PICTURE = 300;
constexpr uint32_t FREE_RESERVE_KB = 1024;

inline mmgr_image_ctx_t *img(mmgr_ctx_t *c) { return static_cast<mmgr_image_ctx_t *>(c->kind_ctx); }
uint32_t now_ms();
inline uint32_t size_of(const bits_info_t *d) { return d->size_type >> 8; }
inline bool is_empty(const bits_info_t *d) { return d == nullptr || size_of(d) == 0; }
inline bool is_eos(const bits_info_t *d) { return d && size_of(d) == IAVOBJ_EOS_SIZE; }

// The recorder instance's event flag, a message to the state transition
// manager (to the context's recorder), an application event.
void inst_flag(const mmgr_image_ctx_t *m, uint32_t bits);
void post_stm(const mmgr_image_ctx_t *m, uint32_t code, uint32_t param);
void app_event(uint32_t word);
void free_handle(mmgr_ctx_t *c);
void drop_stream(mmgr_image_ctx_t *m);
// Stream, handle and context given back.
void release(mmgr_ctx_t *c);
void delete_object(mmgr_image_ctx_t *m);
// The format table and a handle on the image context, then a stream
// context for the sink: 0, or -1 with nothing kept.
int take_format(mmgr_ctx_t *c, mmgr_image_ctx_t *m);
void wait_free(const mmgr_image_ctx_t *m, const char *what);
// The still format's own fields of the next picture.
void still_fields(mmgr_image_ctx_t *m, uint8_t frame_select);
// Names the next picture and gives the mode to open it with; -1 when no
// name was made.
int name_picture(mmgr_image_ctx_t *m, const uint16_t **mode);
void remove_file(const mmgr_image_ctx_t *m);
// Bytes the next picture needs on the card (with its thumbnail in mode 0).
uint32_t picture_bytes(const mmgr_ctx_t *c, const mmgr_image_ctx_t *m, bool with_thumb);
// The raw capture handed to the recorder library; the context released.
uint32_t raw_ready(mmgr_ctx_t *c);

}  // namespace stillmux
