// The sensor image implementation's procedures run in the caller's task.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The twelve white-balance calibration values.
typedef struct img_wb_cal {
  uint16_t lct_tgt[3], hct_tgt[3], lct_ref[3], hct_ref[3];
} img_wb_cal_t;
static_assert(sizeof(img_wb_cal_t) == 24, "the calibration values are 24 bytes");
extern img_wb_cal_t img_wb_cal;

// The 13-byte white-balance calibration request (0xb6000828): kind, the
// measured R, G, B averages (out), the reference R, G, B (in).
int img_wb_calibrate(uint8_t *req13);

// Raw re-processing (0xb600084b): the request's records, then the path.
#define IMG_RAW_REQ_PATH 1630                   // the path's offset in the request
#define IMG_RAW_LOAD_SIZE (2592u * 1944u * 2u)  // a full-sensor raw frame
int img_raw_reprocess(const uint8_t *req);

// The window record of a raw picture in memory (IMGR_WINDOW, handed to
// the recorder to code the picture): its width and height in samples, its
// address (twice), its rows' distance in bytes and a word 0. A re-processing
// whose record names no size takes the sensor's still readout.
typedef struct img_raw_window {
  uint16_t width, height;
  uint32_t addr, addr2;
  uint32_t pitch;
  uint32_t reserved;
} img_raw_window_t;
static_assert(sizeof(img_raw_window_t) == 20, "the window record is 20 bytes");

#ifdef __cplusplus
}
#endif
