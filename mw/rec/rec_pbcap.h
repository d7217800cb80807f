// The playback-capture recorder: a still of the picture the player shows,
// coded by the DSP into a bit-stream object made for the capture and
// written by an image mux context into a file beside the played movie.
#pragma once

#include <stdint.h>

#include "mw/rec/rec_still.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PBCAP_ST_IDLE 0
#define PBCAP_ST_CAPTURE 4
#define REC_OUT_PBCAP 6
#define PBCAP_BITS_ALIGN 0x1000u
#define PBCAP_BITS_MAX (32u << 20)
#define PBCAP_DESC 2048u
#define PBCAP_RESERVE_KB 1024u

// The capture settings (0xba00202b).
typedef struct pbcap_settings {
  uint32_t bits_obj;  // the object made for the capture
  uint16_t width, height;
  uint16_t thumb_w, thumb_h;
  uint16_t movie[64];  // the name of the movie being played
  uint32_t max_bits;   // the largest bits buffer wanted
  uint32_t word;       // passed to the mux context
  uint8_t reserved[20];
} pbcap_settings_t;
static_assert(sizeof(pbcap_settings_t) == 168, "the capture settings are 168 bytes");

typedef struct rec_pbcap_inst {
  rec_inst_head_t head;
  int32_t format;
  uint16_t ext[5];
  uint16_t pad;
  int32_t stream;
  uint8_t byte40, byte5f, pad1[2];
  pbcap_settings_t *settings;
  rec_av_ctx_t *rec;  // the capture's records: the JPEG settings and the mux pool
  uint8_t reserved[12];
} rec_pbcap_inst_t;
static_assert(sizeof(rec_pbcap_inst_t) == 52, "the playback-capture instance is 52 bytes");

rec_pbcap_inst_t *rec_pbcap_get(int32_t instance);

int capvpic_msg_handler(uint32_t code, uint32_t param, int32_t instance);
int capvpic_rec_state(rec_pbcap_inst_t *p, uint32_t target, uint32_t flags);
// The DSP's capture of the shown picture into the object: 0 or -1.
int rec_capture_piv(rec_av_ctx_t *rec, const pbcap_settings_t *s, uint32_t obj);

int mmgr_init_capvpic(const mmgr_image_req_t *req, const uint16_t *movie);
int capvpic_mux_handler(uint32_t code, uint32_t param, mmgr_entry *entry);
void capvpic_flush(mmgr_ctx_t *ctx);

#ifdef __cplusplus
}
#endif
