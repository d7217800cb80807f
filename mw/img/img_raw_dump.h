// The raw dumps of the sensor image manager to the card (sensor image
// commands 0xb6000813 video and 0xb6000814 still): one raw capture through
// the recorder written as a file set named by the media file management,
// "bin" the image-DSP memory record, "blk" the black levels, "raw" the raw
// frame, "y" and "uv" the encode picture's planes; and the manual exposure
// operations the tuning commands use.
#pragma once

#include <stdint.h>

#include "mw/img/img_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_IDSP_MEM_SIZE 8192
// The image-DSP memory record: the image DSP's settings as the pipeline
// keeps them (luma sharpness 11 bytes, CFA noise 10, digital-gain
// saturation 2, chroma median 1, luma direction 1, resampler 2, CFA leakage
// 9, black level 8, white-balance gains 12), the rest 0. 0.
int img_get_idsp_mem_info(uint8_t *out8192);

// A raw dump of the video readout (still 0) or the full readout (still 1)
// during preview: 0, or -1 (printed) when no raw capture or no file name
// can be had.
int img_raw_dump(int still);

// The manual exposure: modes 2 and 4 copy the record into the still set,
// any other mode sets the manual flag and copies it into the video set.
void img_set_manual_exposure(uint8_t mode, const img_ae_info_t *rec);
// 1 while the video set is a manual exposure.
int img_manual_exposure_on(void);
// The sensor's shutter at the index with trigger kind 0: the driver's
// result.
int img_sensor_exposure_refresh(uint16_t shutter);

#ifdef __cplusplus
}
#endif
