// The photo recorder: its instance record, its state machine (preview,
// framing, still capture through the raw, JPEG and finish steps, review)
// and the photo mux that writes each of its pictures into a file.
#pragma once

#include <stdint.h>

#include "mw/rec/rec_still.h"

#ifdef __cplusplus
extern "C" {
#endif

// States of the photo recorder.
#define PHOTO_ST_IDLE 0
#define PHOTO_ST_PREVIEW 1
#define PHOTO_ST_FRAMING 2
#define PHOTO_ST_REVIEW 3
#define PHOTO_ST_STILL 4
#define PHOTO_ST_ERROR 10
#define PHOTO_ST_RAW_READY 15
#define PHOTO_ST_RAW_DONE 16
#define PHOTO_ST_JPEG 17
#define PHOTO_ST_DONE 18

// Capture mode byte: bit 3 a burst.
#define PHOTO_MODE_BURST 0x8u
// Transit flags.
#define PHOTO_TF_WAIT 0x10000u
#define PHOTO_TF_FRAMED 0x20000u  // to 4 from framing, after the capture-start flag
#define PHOTO_TF_DIRECT 0x40000u  // to 4 from framing at once
#define PHOTO_TF_SILENT 0x80000u

// The photo instance: the common head, the command function's bytes, and
// the photo's own records (preview, JPEG, still settings, mux pool), which
// the recorder library's set-ups take as a recorder record.
typedef struct rec_photo_inst {
  rec_inst_head_t head;
  uint8_t capture_mode, capture_type, hold, busy;
  int32_t format[2];  // output kinds 2 and 4
  uint16_t ext[2][5];
  int32_t stream[2];
  uint32_t monitor[6];
  rec_av_ctx_t *rec;     // the photo's records
  uint32_t next_size;    // the photo mux's estimate of the next picture (bytes)
  uint32_t room_left;    // room left in the bits buffer (bytes)
  uint32_t seq_left;     // pictures of the running capture not yet taken
  uint8_t quick_review;  // hold the capture for review after it
  uint8_t pad[3];
  uint8_t reserved[312];
} rec_photo_inst_t;
static_assert(sizeof(rec_photo_inst_t) == 404, "the photo instance is 404 bytes");

rec_photo_inst_t *rec_photo_get(int32_t instance);
int rec_photo_wait_flag(int32_t instance, uint32_t bits);
int rec_photo_set_flag(int32_t instance, uint32_t bits);
int rec_photo_clr_flag(int32_t instance, uint32_t bits);

// The state machine.
int photo_msg_handler(uint32_t code, uint32_t param, int32_t instance);
int mw_photo_rec_state(rec_photo_inst_t *p, uint32_t target, uint32_t flags);
// The still shutter: the JPEG object, the photo mux context, the capture.
int photo_still_shutter(rec_photo_inst_t *p, const uint32_t *arg);

// The photo mux.
int mmgr_init_pure_photo(const mmgr_image_req_t *req);
int recmux_photo_func(uint32_t code, uint32_t param, mmgr_entry *entry);
uint32_t photommgr_jpeg_write(uint32_t frames, mmgr_ctx_t *ctx);
void photommgr_flush(mmgr_ctx_t *ctx);

#ifdef __cplusplus
}
#endif
