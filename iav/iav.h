// The DSP interface as start-up sees it: the microcode loader and the DSP
// interface's own start-up.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IAV_DSP_MEM_BASE 0xc3500000u
#define IAV_DSP_MEM_SIZE 0x4b00000u
#define IAV_DSP_MEM_SIZE2 0x1000000u

// Microcode loader: task "UCLD" and its event flag, unless the boot option
// "ucode" is "disable".
int ucld_init(void);
// The loader's event flag; 0 while there is none.
ID ucld_flag_id(void);

// DSP interface start-up over the DSP memory (base, size, third size word).
int iav_init(uint32_t base, uint32_t size, uint32_t size2);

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
