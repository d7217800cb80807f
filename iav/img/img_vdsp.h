// What the DSP interface hands the image pipeline: the video preprocessing
// record after each set-up, and the pipeline's frame word it resets then.
// The image pipeline keeps the record for its per-frame timing, and its VDSP
// state (the period count and the field word beside it).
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

// A copy of the last record, taken at the hand-over (all zero before the
// first): the capture window the tile checks fit into.
const video_preproc_t *img_vdsp_timing(void);

// The VDSP state: periods counted by the image pipeline's VDSP interrupt in
// encode mode, and the field word kept beside it (the raw capture saves it
// and restores it afterwards).
extern volatile uint32_t img_vdsp_count;
uint32_t img_get_vdsp_field(void);
void img_set_vdsp_field(uint32_t value);

#ifdef __cplusplus
}
#endif
