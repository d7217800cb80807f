// The audio encode task (AENC): PCM frames from the input task become
// encoded frames behind the descriptors of the recording's bit-stream object.
#pragma once

#include <stdint.h>

typedef struct aenc_frame_rec {
  uint32_t w0, w1, w2;
  uint32_t pcm;        // PCM frame address
  uint32_t frame_len;  // samples
  uint32_t w5;
  uint8_t flag;
} aenc_frame_rec_t;

typedef struct aenc_ctx {
  uint8_t state, next_state;
  uint32_t sample_rate;
  uint8_t type;
  uint8_t aac_option;
  uint8_t variant;
  uint32_t bs_obj;
  int32_t notify_q;
  uint8_t in_channels;
  uint8_t channels;
  uint32_t frame_len;
  uint16_t frames_ready;
  uint8_t rd_idx, wr_idx;
  uint8_t aac_mode;
  uint8_t client_opt;
  uint8_t ctrl;
  uint8_t opt_idx;
  uint32_t notify_period;
  uint32_t notify_count;
  uint8_t frames_per_request;
  uint32_t frame_no;
  uint32_t out_bytes;
  uint8_t *out_ptr;
  const uint8_t *in_ptr;
  uint32_t *desc;  // descriptor being filled
  aenc_frame_rec_t rec;
  uint32_t frame_start;  // frame number of a recording's first frame
  uint8_t *frame_ptr[16];
  volatile uint8_t abort;  // set by the exit after a time-out: stop waiting for descriptors
} aenc_ctx_t;

extern aenc_ctx_t aenc_ctx;

#define AENC_ERR_COMMIT 0x100u
#define AENC_ERR_NO_PCM 0x200u
#define AENC_ERR_NOT_ANNOUNCED 0x1000000u

void aenc_reset_ctx(void);
int aenc_get_state(uint8_t *out);
int aenc_recv_frame_record(void);

void aenc_idle2idle(void);
void aenc_idle2ready(void);
void aenc_ready2ready(void);
void aenc_ready2idle(void);
void aenc_ready2run(void);
void aenc_ready2dual(void);
void aenc_frame_ready(void);
void aenc_run2idle(void);
void aenc_stop2idle(void);
void aenc_dual2idle(void);
void aenc_run2run(void);
void aenc_dual2dual(void);
void aenc_run2stop(void);
void aenc_dual2stop(void);
void aenc_stop2ready(void);
