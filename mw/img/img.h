// The image pipeline as the middleware registers and calls it: the sensor
// image implementation and VEXA_YUVIMG, the implementation of the external
// YUV video input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_ops7_t img_sensor_ops;  // sensor image implementation
extern const mw_ops7_t img_yuv_ops;     // VEXA_YUVIMG

#define IMG_YUV_MODE_NONE 0xffu      // no input mode configured
#define IMG_YUV_MONITOR_NONE 0xffu   // no monitor bound
#define IMG_YUV_MODE_CODE_BASE 100   // mode codes 100..131 are the YUV input's modes
#define IMG_YUV_MODES 32             // records of the decoder's mode table
#define IMG_YUV_MODE_REC_SIZE 20     // bytes of one mode record
#define IMG_YUV_MODE_TABLE_SIZE 640  // the decoder's whole table

// The input picture as command MW_IMG_YUV_DESCRIBE fills it from the
// current mode's record.
typedef struct img_yuv_desc {
  uint8_t format;  // the decoder's format code (record byte 0)
  uint8_t b1, b2;  // record bytes 2 and 3
  uint8_t unused3[2];
  uint8_t b5;  // record byte 4
  uint8_t zero6;
  uint8_t unused7;
  uint16_t size[3][2];  // width and height (record bytes 14 and 16; the width halved for a byte 1 of 1),
                        // three times
  uint16_t extra;       // record bytes 18-19: written to the video input's register 0x28
  uint16_t pad;
  uint32_t zero;
} img_yuv_desc_t;
static_assert(sizeof(img_yuv_desc_t) == 28, "the YUV input description is 28 bytes");
static_assert(offsetof(img_yuv_desc_t, size) == 8 && offsetof(img_yuv_desc_t, extra) == 20,
              "the YUV input description's layout");

// Direct forms of the two managers' operations (mw_yuvimg_cmd and
// mw_sensor_img_cmd with the codes 1-6), with the same results.
int mw_yuvimg_register(const mw_ops7_t *ops);
int mw_yuvimg_enable(void);
int mw_yuvimg_disable(void);
int mw_yuvimg_set(int32_t id, int32_t value);
int mw_yuvimg_get(int32_t id, int32_t *value);
int mw_yuvimg_status(void);
int mw_sensor_img_register(const mw_ops7_t *ops);
int mw_sensor_img_enable(void);
int mw_sensor_img_disable(void);
int mw_sensor_img_set(int32_t id, int32_t value);
int mw_sensor_img_get(int32_t id, int32_t *value);
int mw_sensor_img_status(void);

// Direct forms of VEXA_YUVIMG's commands, with the same results.
int vexa_yuvimg_bind_monitor(int32_t id);
int vexa_yuvimg_state_event(int32_t event);
int vexa_yuvimg_reset_mode(void);
int vexa_yuvimg_get_mode(uint32_t *mode);
int vexa_yuvimg_get_param(uint32_t *param);
int vexa_yuvimg_describe(img_yuv_desc_t *desc);
int vexa_yuvimg_config_input(int32_t code, int32_t param);

#ifdef __cplusplus
}
#endif
