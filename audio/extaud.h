// The external audio codec task (EXTAUD): IEC 61937 bursts found in a
// received S/PDIF stream go, preamble included, behind the descriptors of a
// bit-stream object.
#pragma once

#include <stdint.h>

typedef struct extaud_cfg {
  uint8_t frames;  // k: DMA frame buffers in the receive ring
  uint8_t opt_a, opt_b;
  uint8_t use_i2s;  // 0: host port
  uint32_t sample_rate;
  uint32_t frame_len;  // n: samples per buffer (2n words)
  uint32_t hp_format;
  uint32_t bs_id;
} extaud_cfg_t;
static_assert(sizeof(extaud_cfg_t) == 20, "five words");

typedef struct extaud_ctx {
  uint8_t state, next_state;
  uint8_t started;
  uint8_t rd_idx;
  uint8_t pending;
  uint8_t setup_failed;
  uint8_t opt_a;
  uint32_t bs_id;
  int32_t notify_q;
  uint8_t frames, use_i2s, opt_b;
  uint8_t codec_locked;
  uint16_t poll_word;
  uint8_t in_burst;
  int16_t words_left;
  uint8_t hp_format;
  uint8_t have_desc;
  uint8_t seen_pa, seen_pb, seen_pc, seen_pd;
  uint16_t pc, pd;
  uint32_t out_buf;
  uint32_t bursts;
  uint32_t burst_bytes;
  uint32_t sample_rate;
  uint32_t notify_every;
  uint32_t notify_count;
  uint32_t frame_len;
  uint32_t fifo_addr;
  // Parser position and what the ring needs beside the record.
  uint16_t *wp;         // write position in the held descriptor's data
  uint32_t room;        // bytes a descriptor's data may take
  uint8_t dropping;     // the current burst does not fit: skip its payload
  uint32_t dma_done;    // completions the DMA reported (progress messages)
  uint32_t dropped;     // bursts dropped for want of room
  uint32_t desc_waits;  // descriptor attempts in the current wait
} extaud_ctx_t;

extern extaud_ctx_t extaud_ctx;

#define EXTAUD_PA 0xf872u
#define EXTAUD_PB 0x4e1fu
#define EXTAUD_DESC_WAIT_MAX 100u  // 10 ms attempts for a descriptor before the buffer is given up
#define EXTAUD_I2S_FIFO 0x6000a080u
#define EXTAUD_HP_FIFO 0x6000b080u

int extaud_setup(const extaud_cfg_t *cfg);
// Adds (once) and enables the external ring's DMA completion step on
// channel 1 (I2S path) or 3 (host port); 0 or -1.
int extaud_dma_cb_install(void);
int extaud_ready(void);
int extaud_start(void);
int extaud_stop(void);
int extaud_release(void);
int extaud_reset(void);
void extaud_set_notify(int32_t queue, uint32_t frames);
int extaud_wait_ready(void);
int extaud_wait_stream(void);
// The codec-poll tick of the external codec task on and off (C linkage, as
// the audio pipeline's public header declares them for the middleware).
extern "C" void extaud_clk_enable(void);
extern "C" void extaud_clk_disable(void);
int extaud_get_state(uint8_t *out);
int extaud_get_codec_locked(uint8_t *out);
void extaud_reset_ctx(void);

// The burst parser over one frame buffer of 2n received words (a 16-bit
// value in the low half of each). Used by the stream handler.
void extaud_parse_buffer(const uint32_t *words, uint32_t count);

void extaud_idle2setup(void);
void extaud_setup2ready(void);
void extaud_ready2idle(void);
void extaud_ready2ready(void);
void extaud_ready2stream(void);
void extaud_stream2stream(void);
void extaud_stream2stop(void);
void extaud_stop2stop(void);
void extaud_stop2ready(void);
void extaud_tick(void);
