// The sensor image implementation's operation table. Its commands come with
// the image pipeline; until then only the initialiser exists.
#include "mw/img/img.h"

namespace {

uint8_t sensor_inited;

int sensor_init() { return mw_init_once(&sensor_inited, "sensor image"); }

}  // namespace

const mw_ops7_t img_sensor_ops = {sensor_init, {}, nullptr, nullptr};
