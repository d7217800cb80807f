// The audio pipeline as start-up sees it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Audio start-up: codec, clocks, heaps, queues and the audio tasks.
int audio_init(void);

#include <stdint.h>

// The audio master-clock frequency in Hz last set by the audio PLL set-up
// (12288000 until then).
uint32_t audio_pll_get_mclk(void);

// The recorded audio loses, or gains, n samples.
void ain_request_drop(uint32_t n);
void ain_request_upsample(uint32_t n);

// Output and beep control.
int aout_set_volume(uint32_t v);
void aout_set_done_flag(void);
int audio_beep_play(uint32_t id, uint32_t wait_ms);
int audio_beep_play_blocked(uint32_t id);
// 0 when the beep has ended, -1 while it still plays.
int audio_beep_wait_done(void);
void audio_set_pll_mode(uint32_t mode);
// 1 compressed bit-stream, 0 PCM, 2 nothing locked.
int audio_spdif_rx_detect(uint32_t poll_ms);
void extaud_clk_enable(void);
void extaud_clk_disable(void);

#ifdef __cplusplus
}
#endif
