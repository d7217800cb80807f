// Image manager commands (family 0xb6): the YUV image manager answers
// 0xb60000xx (mw_yuvimg_cmd), the sensor image manager 0xb60008xx and
// 0xb60009xx (mw_sensor_img_cmd).
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_IMG_YUV_REGISTER = 0xb6000001u;             // the YUV image table
constexpr mw_cmd_t MW_IMG_YUV_BIND_MONITOR = 0xb6000011u;         // bind the YUV signal monitor: its id
constexpr mw_cmd_t MW_IMG_SENSOR_REGISTER = 0xb6000801u;          // the sensor image table
constexpr mw_cmd_t MW_IMG_SENSOR_GET_AAA_STAT = 0xb6000853u;      // img_get_aaa_stat_buffer: the 96 records
constexpr mw_cmd_t MW_IMG_SENSOR_RESET_STABILISER = 0xb6000903u;  // stabiliser parameters to defaults

struct mw_ops7;

extern "C" int mw_yuvimg_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
extern "C" int mw_sensor_img_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_img_cmd_yuv_register(const struct mw_ops7 *ops)
{
  return mw_yuvimg_cmd(MW_IMG_YUV_REGISTER, mw_cmd_arg(ops), 0);
}
inline int mw_img_cmd_sensor_register(const struct mw_ops7 *ops)
{
  return mw_sensor_img_cmd(MW_IMG_SENSOR_REGISTER, mw_cmd_arg(ops), 0);
}
inline int mw_img_cmd_sensor_get_aaa_stat(void *buf)
{
  return mw_sensor_img_cmd(MW_IMG_SENSOR_GET_AAA_STAT, mw_cmd_arg(buf), 0);
}
