// The image pipeline as the middleware registers and calls it.
#pragma once

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_ops7_t img_sensor_ops;  // sensor image implementation
extern const mw_ops7_t img_yuv_ops;     // YUV image implementation

#ifdef __cplusplus
}
#endif
