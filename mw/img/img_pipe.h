// Image pipeline entries answered in the caller's task: video source
// selection, the digital zoom gate and state, the bad-pixel mask, and the
// stabiliser's state on this board (no stabiliser).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Video source selection (sensor image command 0xb6000849): initialises
// the sensor for a sensor mode and has the Image Manager switch the
// video-input mode; -1 for a mode with no sensor mode and no external
// input, or when the Image Manager does not take the mode in time.
int vexa_img_select_video_source(uint8_t mode, uint8_t arg);
#define IMG_VSRC_TRIES 100  // looks for the new mode, 10 ms apart


// Digital zoom: the gated request (0xb60008a3, an 8-byte record), the stop
// (0xb60008a4) and the 4-byte state (0xb60008a5: byte 1 is 1 while a move
// runs).
int img_dzoom_request(const void *rec8);
int img_dzoom_stop_wait(void);
int img_get_dzoom_state(uint8_t *out4);

// Non-zero while image stabilisation is active (never on this board); the
// stabiliser's flag byte and value word.
int img_eis_get_state(void);
void img_eis_set_param(uint8_t flag, uint32_t value);

#ifdef __cplusplus
}
#endif
