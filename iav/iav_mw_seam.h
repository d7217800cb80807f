// What the middleware asks of the DSP interface: its mode, the halt at
// shut-down and the DSP buffer pool.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// DSP operation mode in the low byte: 0 encode, 1 decode, 3 not booted or
// suspended.
#define IAV_DSP_MODE_ENCODE 0
#define IAV_DSP_MODE_DECODE 1
#define IAV_DSP_MODE_NONE 3
int iav_get_dsp_mode(void);
// Stops the DSP cores.
int dsp_halt(void);

// DSP buffer pool: a block with its aligned pointer (and raw pointer when
// raw is not null); 0, or non-zero when the pool cannot give it.
int iav_buf_alloc(void **aligned, void **raw, uint32_t size);
int iav_buf_free(void *block);
uint32_t iav_buf_get_free_size(void);

#ifdef __cplusplus
}
#endif
