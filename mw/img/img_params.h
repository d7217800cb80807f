// Image parameters kept for the pipeline: the tables the Image Manager's
// messages store, and the video-input size record of the current mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mw/img/img.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct img_tables {
  uint8_t t1120[1120];
  uint8_t param24[24];
  uint8_t t210[210];
  uint8_t t772[772];
  uint8_t awb_mode;
  uint8_t t14[14];
  uint8_t t98[98];
  uint8_t stat_config[76];  // aaa_stat_config_t
  uint8_t t764[2][764];
} img_tables_t;
extern img_tables_t img_tables;

void img_params_init(void);

// Copies a record of n bytes in or out of the image's records: 0, or -1
// when either side is missing (nothing copied).
int img_rec_copy(void *dst, const void *src, size_t n);

// The video-input size record (sensor image command 0xb6000812), in the
// layout of the external input's description: format = the video-input
// mode, b1 = 0 (not interlaced), b2 = 1 (progressive), b5 = frames per
// second of the mode; size[0] the output, size[1] the still readout
// (2592 x 1944), size[2] the mode's readout; extra 0.
typedef img_yuv_desc_t img_vin_size_t;
// Fills it for the current video-input mode; -1 (record cleared) for a mode
// that is neither a sensor mode nor an external one.
int img_get_vin_size(img_vin_size_t *out);

// Video-input mode to sensor mode; -1 for none (mode 0) or a refused mode.
int img_vin_to_sensor_mode(uint32_t vin_mode);

#ifdef __cplusplus
}
#endif
