// What the middleware asks of the DSP interface: its mode, the halt at
// shut-down and the DSP buffer pool.
#pragma once

#include "iav/boot/dsp_boot.h"  // dsp_halt
#include "iav/iav_state.h"      // iav_get_dsp_mode
#include "iav/obj/iavobj.h"     // iav_buf_alloc, iav_buf_free, iav_buf_get_free_size

// DSP operation mode in the low byte of iav_get_dsp_mode().
#define IAV_DSP_MODE_ENCODE IAV_MODE_ENCODE
#define IAV_DSP_MODE_DECODE IAV_MODE_DECODE
#define IAV_DSP_MODE_NONE IAV_MODE_NONE
