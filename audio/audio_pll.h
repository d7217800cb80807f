// Audio PLL: the MCLK of the codec and the I2S controller, locked to one
// of sixteen reference clocks, from a coefficient table by reference and
// mode. Task context only (1 ms sleeps between register steps).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_PLL_REFS 16
#define AUDIO_PLL_MODES 15
#define AUDIO_PLL_LOCK_POLLS 2000

// One coefficient entry: the four register values.
typedef struct audio_pll_coef {
  uint32_t integer, post, fraction, control;
} audio_pll_coef_t;

uint32_t audio_pll_get_mclk(void);
// The MCLK of a mode (0-14), 0 for another.
uint32_t audio_pll_mode_mclk(uint32_t mode);
void audio_pll_prepare_a(void);
void audio_pll_prepare_b(void);
// Reference index of a frequency; an unlisted one is index 0 (printed).
int audio_pll_src_index(uint32_t hz);
const audio_pll_coef_t *audio_pll_coef(int ref, int mode);
void audio_pll_program(uint32_t src, uint32_t mode);

#ifdef __cplusplus
}
#endif
