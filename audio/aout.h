// The output task "audio_output_process_task": its context, the 16-buffer
// output ring, the gain ramp, the post-processing stages, the handlers of
// its tables, the beeps it plays, and the operations the control API calls
// under the task's mutex.
#pragma once

#include <stdint.h>

#include "audio/audio.h"

#define AOUT_BUFS 16u
#define AOUT_CTRL 0x720007u
#define AOUT_CTRL_STOP 0x1720007u

// err_aout bits of the output task.
#define AOUT_ERR_NO_RECORD 0x100u
#define AOUT_ERR_UNDERRUN 0x8000000u

typedef struct aout_frame {
  uint32_t desc_word, pts, bs_addr, pcm, bytes, end_mark;
  uint8_t eos;
} aout_frame_t;

typedef struct aout_ctx {
  uint8_t state, next_state;
  uint8_t codec_type;
  uint8_t audio_only;
  uint8_t stream;  // stream-mode playback
  uint8_t pcm_layout, channels;
  uint8_t port_multich;  // the audio port carries more than two channels
  uint32_t sample_rate;
  uint16_t target_gain, gain;
  uint16_t fade_in_step;
  uint8_t up_done;
  uint16_t fade_out_step;
  uint8_t down_done;
  uint16_t ramp_step;
  uint16_t frames_ready;
  uint8_t tx_on, armed, ring_ready;
  uint32_t frame_len;
  uint32_t play_ms;
  uint32_t frames_out;
  uint8_t fill_idx, pts_idx;
  uint8_t adjust_mode;
  uint32_t adjust_interval;
  uint32_t out_count[4];
  uint8_t av_started;
  uint8_t vout_seen;
  uint32_t start_pts, valid_pts;
  uint32_t late_count, early_count;
  uint8_t early_hold;
  uint8_t eos_seen;
  uint8_t beep_busy;
  uint8_t dual_done;  // the first refill in dual has set the done flag
  aout_frame_t cur_frame;
  uint32_t frame_ticks;
  uint8_t extra_words;
  uint32_t sample_acc;
  uint32_t last_apts, vout_pts;
  uint32_t last_word;   // last stereo sample written (the declick start)
  uint8_t beep_return;  // state a direct beep returns to when its ring stops
  uint8_t *buf[AOUT_BUFS];
  uint32_t *desc;    // 16 descriptors of six words (non-cacheable)
  uint32_t *report;  // 16 report words
  uint32_t *stamps;  // 16 DMA completion stamps
  uint32_t pts_q[AOUT_BUFS];
} aout_ctx_t;

typedef struct aout_proc {
  uint32_t stage_mask, applied_mask;
  int16_t gain;
  uint16_t in_len, out_len;
  uint16_t adjust_kind;
  uint32_t adjust_interval, adjust_count, adjust_carry;
  const uint32_t *src;
  uint32_t *dst;
  uint32_t beep_param;
  uint32_t param[16];
} aout_proc_t;

extern aout_ctx_t aout_ctx;
extern aout_proc_t aout_proc;

// Target gain of a volume (0-64; above 64 counts as 64).
uint16_t aout_volume_gain(uint32_t volume);
// Fade step of a fade length for the current family, type and drift factor.
uint16_t aout_fade_step(uint16_t f);

int aout_get_state(uint8_t *out);
uint8_t aout_get_beep_busy(void);
void aout_set_target_volume(uint32_t volume);
void aout_set_enable(void);
int aout_get_cur_pts(uint32_t *out);
void aout_halve_fade_out(void);
void aout_set_adjust(uint8_t mode, uint32_t interval);
void aout_set_fade_times(uint16_t fade_in, uint16_t fade_out);
void aout_drain_frames(void);
void aout_relink_ring(void);

void aout_clr_done_flag(void);
// The post-processing of one frame from aout_proc.src into aout_proc.dst
// (in_len words): the gain with the sample adjustment, then the beep mix
// when its stage is on; sets out_len.
void aout_run_stages(void);
// The task loop's part for 0x5400 (the completion stamp of descriptor
// param1) and 0x5402 (the start-up beep's buffers back).
void aout_loop_progress(uint32_t index);
void aout_loop_beep_done(void);

// Waits for the transmit FIFO to empty (100 x 10 ms), then transmit off.
void aout_tx_off_after_fifo(void);

// The context as at start-up (audio_init).
void aout_ctx_init(void);

// Handlers of the output task's tables (audio_fsm_tables.cpp).
void aout_setup(void);
void aout_start(void);
void aout_start_dual(void);
void aout_resume(void);
void aout_refill_run(void);
void aout_refill_stop(void);
void aout_refill_drain(void);
void aout_refill_pause(void);
void aout_refill_dual(void);
void aout_run2stop(void);
void aout_dual2stop(void);
void aout_to_pause(void);
void aout_run2dual(void);
void aout_dual2run(void);
void aout_eos_run(void);
void aout_eos_dual(void);
void aout_ring_stopped(void);
void aout_drain_stopped(void);
void aout_pause_done(void);
void aout_reset_quiet(void);
void aout_reset_playing(void);
void aout_stage(void);
void aout_frame_ready(void);
void aout_beep(void);
void aout_beep_mix(void);
void aout_beep_refill(void);
void aout_beep_end(void);
