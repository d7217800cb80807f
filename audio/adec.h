// The decode task "audio_decode_task": its context (the codec cells read
// and set part of it), the handlers of its tables, the getters the control
// API reads under the task's mutex, and the decoder's codec operation table.
#pragma once

#include <stdint.h>

#define ADEC_FRAMES 16u
#define ADEC_STAGING_BYTES 8192u
#define ADEC_STREAM_MIN_BYTES 4096u

// The current descriptor as taken from the bit-stream object.
typedef struct adec_desc_info {
  uint32_t desc_word;
  uint32_t pts;
  uint32_t addr;
  uint32_t reserved;
  uint32_t size;
  uint32_t flags;  // bit 0: the last descriptor of the stream
  uint8_t accept;
} adec_desc_info_t;

#define ADEC_DESC_LAST 0x1u

typedef struct adec_ctx {
  uint8_t state, next_state;
  int32_t status;  // 0, or -1 after a descriptor failure
  uint32_t sample_rate;
  uint8_t type;
  uint8_t pcm_layout;  // 1: one-channel input (16-bit samples)
  uint8_t channels;
  uint32_t frames_queued;
  uint32_t bs_id;
  uint8_t mode;  // 0 frame mode, 1 stream mode
  uint8_t wr_idx, rd_idx;
  uint32_t bs_bytes;
  uint32_t desc_word;
  uint8_t port_multich;
  uint32_t frame_len;
  uint32_t frames_total;
  uint32_t consumed;
  const uint8_t *bs_ptr;
  uint32_t *pcm_out;  // frame of 32-bit words (left low, right high)
  uint32_t min_bytes;
  uint32_t frame_pts;
  int32_t start_point;
  uint8_t aac_format;
  uint8_t bs_ready;
  uint8_t synced;
  uint8_t frame_done;
  uint8_t partial;
  uint8_t *staging;  // 8192 bytes of flow memory
  uint8_t have_desc;
  uint8_t rate_set;
  int32_t notify_q;
  uint32_t cfg_word;
  uint32_t skip_req, repeat_req, eos_pending;
  int32_t codec_err;
  adec_desc_info_t cur;
  uint8_t eos;
  uint32_t drift_limit;
  uint8_t prefilled;
  uint8_t eos_count;
  uint8_t notified;
  uint32_t prefill_ms;
  uint32_t produced;  // samples of the frame produced
  uint8_t tries;
  uint8_t bs_tail;
  uint8_t desc_pending;  // stream mode: taken, not yet wholly appended
  uint32_t desc_off;     // its bytes appended so far
  uint8_t ac3_swap;      // stream mode: the AC-3 input is byte-swapped
  uint32_t last_pts;
  uint32_t *frames[ADEC_FRAMES];  // the PCM ring
} adec_ctx_t;

extern adec_ctx_t adec_ctx;

// err_adec bits of the decode task.
#define ADEC_ERR_RELEASE 0x100u
#define ADEC_ERR_NO_DESC 0x200u
#define ADEC_ERR_NO_RECORD 0x80000u
#define ADEC_ERR_NO_FRAME 0x1000000u
#define ADEC_ERR_NO_DATA 0x2000000u
#define ADEC_ERR_RING_FULL 0x8000000u

// The 28-byte frame record handed to the output task on dec_q2.
typedef struct adec_frame_rec {
  uint32_t desc_word;
  uint32_t pts;
  uint32_t bs_addr;
  uint32_t pcm;
  uint32_t bytes;
  uint32_t end_mark;
  uint8_t eos;
  uint8_t pad[3];
} adec_frame_rec_t;
static_assert(sizeof(adec_frame_rec_t) == 28, "a frame record is 28 bytes");

// Handlers of the decode task's tables (audio_fsm_tables.cpp).
void adec_idle2idle(void);
void adec_idle2ready(void);
void adec_ready2idle(void);
void adec_ready2ready(void);
void adec_ready2run(void);
void adec_ready2dual(void);
void adec_to_idle(void);
void adec_run2ready(void);
void adec_dual2ready(void);
void adec_run2run(void);
void adec_run2stop(void);
void adec_dual2stop(void);
void adec_frame_taken(void);
void adec_run2pause(void);
void adec_dual2pause(void);
void adec_stop2ready(void);
void adec_stop2pause(void);
void adec_dual2dual(void);
void adec_pause2idle(void);
void adec_pause2run(void);

// Getters under the decode task's mutex.
int adec_get_state(uint8_t *out);
int adec_get_frames_queued(uint16_t *out);
uint32_t adec_get_dec_eos(void);
void adec_set_start_point(int32_t pts);
void adec_set_notify(int32_t queue);
void adec_notify_stream_stop(void);
// One frame record from the decode context on dec_q2: 0, or -1 with
// ADEC_ERR_NO_RECORD.
int adec_send_frame_record(void);

enum {
  ADEC_OP_OPEN = 0,
  ADEC_OP_INIT,
  ADEC_OP_DECODE,
  ADEC_OP_FLUSH,
  ADEC_OP_CLOSE,
  ADEC_OP_SPARE5,
  ADEC_OP_SPARE6,
  ADEC_OPS
};
typedef void (*adec_codec_op_t)(void);
extern const adec_codec_op_t adec_codec_ops[ADEC_OPS][8];
void adec_codec_call(int op);

// IMA ADPCM block decoder (WAV IMA ADPCM layout) into frame_len words;
// the block's bytes.
uint32_t ima_decode_block(const uint8_t *in, uint32_t frame_len, uint32_t channels, uint32_t *out);
