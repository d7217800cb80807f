// Direct forms of the image managers' operations: the same as their command
// words through mw_yuvimg_cmd and mw_sensor_img_cmd.
#include "mw/cmd/mw_cmd_img.h"
#include "mw/img/img.h"

// Forwards each call to one of two command functions, one for the YUV side and one for the sensor
// side, as a command word with two arguments, and returns the answer unchanged; only registration
// takes another path, passing the operations table directly.
int mw_yuvimg_register(const mw_ops7_t *ops) { return mw_img_cmd_yuv_register(ops); }
int mw_yuvimg_enable(void) { return mw_yuvimg_cmd(MW_IMG_YUV_ENABLE, 0, 0); }
int mw_yuvimg_disable(void) { return mw_yuvimg_cmd(MW_IMG_YUV_DISABLE, 0, 0); }
int mw_yuvimg_set(int32_t id, int32_t value) { return mw_yuvimg_cmd(MW_IMG_YUV_SET, id, value); }
// The output address travels as a plain command argument made by mw_cmd_arg.
int mw_yuvimg_get(int32_t id, int32_t *value) { return mw_yuvimg_cmd(MW_IMG_YUV_GET, id, mw_cmd_arg(value)); }
int mw_yuvimg_status(void) { return mw_yuvimg_cmd(MW_IMG_YUV_STATUS, 0, 0); }

int mw_sensor_img_register(const mw_ops7_t *ops) { return mw_img_cmd_sensor_register(ops); }
int mw_sensor_img_enable(void) { return mw_sensor_img_cmd(MW_IMG_SENSOR_ENABLE, 0, 0); }
int mw_sensor_img_disable(void) { return mw_sensor_img_cmd(MW_IMG_SENSOR_DISABLE, 0, 0); }
int mw_sensor_img_set(int32_t id, int32_t value) { return mw_sensor_img_cmd(MW_IMG_SENSOR_SET, id, value); }
int mw_sensor_img_get(int32_t id, int32_t *value)
{
  // Packs the output address as the YUV getter does.
  return mw_sensor_img_cmd(MW_IMG_SENSOR_GET, id, mw_cmd_arg(value));
}
int mw_sensor_img_status(void) { return mw_sensor_img_cmd(MW_IMG_SENSOR_STATUS, 0, 0); }
