// The exposure records of the still captures and the ISO setting.
#include "mw/img/img_exif.h"

#include <math.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/aaa.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_mgr.h"

namespace {

uint8_t records[IMG_CAPTURES][IMG_EXIF_INFO_SIZE];
uint8_t iso_setting;
img_capture_info_t info;

}  // namespace

double img_shutter_seconds(uint16_t shutter_index) { return 8.0 / exp2(shutter_index / 128.0); }

void img_capture_info_init(void)
{
  uint32_t t0 = info.test[0], t1 = info.test[1];
  info = {};
  info.exposure_time[0] = 1, info.exposure_time[1] = 60;
  info.fnumber[0] = 28, info.fnumber[1] = 10;
  info.exposure_program = 2;  // normal program
  info.focal_length[0] = 670, info.focal_length[1] = 100;
  info.subject_distance[0] = 0, info.subject_distance[1] = 100;
  info.shutter_speed[0] = 5906, info.shutter_speed[1] = 1000;
  info.aperture[0] = 297, info.aperture[1] = 100;
  info.exposure_bias[0] = 0, info.exposure_bias[1] = 16;
  info.max_aperture[0] = 297, info.max_aperture[1] = 100;
  info.digital_zoom[0] = 1000, info.digital_zoom[1] = 1000;
  info.color_space = 1, info.sensing_method = 2, info.file_source = 3, info.scene_type = 1;
  info.flash = 0x20;  // no flash function
  info.iso = 100;
  info.exposure_index[0] = 100, info.exposure_index[1] = 1;
  info.test[0] = t0, info.test[1] = t1;
  memcpy(info.flashpix_version, "0100", 4);
}

int img_collect_capture_info(void)
{
  bool video = img_config.mode == IMG_MODE_VIDEO;
  uint32_t slot = video ? 0 : 1;
  // The capture's record as it stands (set by the sensor image commands or
  // an earlier capture); the defaults when it holds none.
  memcpy(&info, records[slot], sizeof info);
  if (info.exposure_time[1] == 0)
    img_capture_info_init();
  // A still's exposure is the still set's (the still capture put the
  // shot's exposure there and on the sensor), a movie's the video set's.
  // Before the AE has placed one (no shutter position or gain) the record
  // keeps its exposure.
  const img_ae_info_t &s = img_config.ae[1];
  bool still = img_config.mode == IMG_MODE_STILL && s.shutter_index && s.agc_index;
  const img_ae_info_t &e = still ? s : img_config.ae[0];
  if (e.shutter_index && e.agc_index) {
    // Exposure time and shutter speed of the shutter position; times
    // below a second as 1/n.
    double t = img_shutter_seconds(e.shutter_index);
    if (t < 1.0) {
      info.exposure_time[0] = 1;
      info.exposure_time[1] = uint32_t(lround(1.0 / t));
    } else {
      info.exposure_time[0] = uint32_t(lround(t * 10.0));
      info.exposure_time[1] = 10;
    }
    info.shutter_speed[0] = int32_t(lround(-log2(t) * 1000.0));
    info.shutter_speed[1] = 1000;
    img_ae_info_t g = e;
    aaa_ae_agc_to_iso(&g);
    info.iso = g.iso;
    info.exposure_index[0] = g.iso;
    info.exposure_index[1] = 1;
  }
  // A fixed lens without focus distance or zoom, and no flash on the board.
  info.subject_distance[0] = 0;
  info.flash = 0x20;
  info.white_balance = awb_state.mode == 3 ? 1 : 0;  // a preset is manual
  info.digital_zoom[0] = img_dzoom_ratio();
  info.digital_zoom[1] = 1000;
  memcpy(info.flashpix_version, "0100", 4);
  memcpy(records[slot], &info, sizeof info);
  return 0;
}

int img_af_set_test_param(uint32_t a, uint32_t b)
{
  info.test[0] = a;
  info.test[1] = b;
  return 0;
}

int img_get_capture_exif_info(uint32_t capture_index, void *record)
{
  if (capture_index >= IMG_CAPTURES || record == nullptr) {
    printk("img_get_capture_exif_info(): no capture %u", unsigned(capture_index));
    return -1;
  }
  memcpy(record, records[capture_index], IMG_EXIF_INFO_SIZE);
  return 0;
}

int img_set_capture_exif_info(uint32_t capture_index, const void *record)
{
  if (capture_index >= IMG_CAPTURES || record == nullptr)
    return -1;
  memcpy(records[capture_index], record, IMG_EXIF_INFO_SIZE);
  return 0;
}

uint8_t img_get_still_iso_setting(void) { return iso_setting; }

void img_set_still_iso_setting(uint8_t setting) { iso_setting = setting; }
