// The image implementations' operation tables. Their commands come with the
// image pipeline; until then only the initialisers exist.
#include "mw/img/img.h"

namespace {

uint8_t sensor_inited, yuv_inited;

int sensor_init() { return mw_init_once(&sensor_inited, "sensor image"); }

int yuv_init() { return mw_init_once(&yuv_inited, "YUV image"); }

}  // namespace

const mw_ops7_t img_sensor_ops = {sensor_init, {}, nullptr, nullptr};
const mw_ops7_t img_yuv_ops = {yuv_init, {}, nullptr, nullptr};
