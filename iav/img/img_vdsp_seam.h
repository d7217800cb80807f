// What the DSP interface hands the image pipeline: the video preprocessing
// record after each set-up, and the pipeline's frame word it resets then.
// The image pipeline keeps the record for its per-frame timing.
#pragma once

#include <stdint.h>

#include "iav/api/dsp_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Receives the record after every set_video_preproc.
void img_set_vdsp_timing(const video_preproc_t *rec);

// The frame word of the image pipeline's DSP state, zeroed by the DSP
// operation API right after img_set_vdsp_timing.
extern volatile uint32_t img_vdsp_frame_word;

// The record last handed over (nullptr before the first) and, in calls when
// given, the number of hand-overs.
const video_preproc_t *img_vdsp_timing_last(uint32_t *calls);

#ifdef __cplusplus
}
#endif
