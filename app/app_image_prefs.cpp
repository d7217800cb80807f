// The user's picture preferences into the image pipeline: the flicker
// record, digital effect, contrast, sharpness and the burst record, each
// left alone while the external decoder feeds the input (its modes
// 100..131); the exposure of the menu's EV item.
#include "app/app_image_prefs.h"

#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "app/app_vin.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_sensor.h"

namespace {

constexpr int IMAGE_PREF_RECORD = 24;
constexpr uint32_t PREF_EFFECT = 0x44, PREF_CONTRAST = 0x45, PREF_SHARPNESS = 0x46;

bool external_input()
{
  return sys_status.vin_mode >= APP_VIN_EXT_FIRST && sys_status.vin_mode <= APP_VIN_EXT_LAST;
}

}  // namespace

void app_apply_digital_effect(void)
{
  if (!external_input())
    (void)vexa_img_cmd833(app_pref_get8(PREF_EFFECT));
}

void app_apply_contrast(void)
{
  static constexpr int32_t LEVELS[] = {0x40, 0x58, 0x20};
  uint8_t v = app_pref_get8(PREF_CONTRAST);
  if (!external_input() && v < 3)
    (void)vexa_img_cmd830(LEVELS[v]);
}

void app_apply_sharpness(void)
{
  static constexpr int32_t FILTERS[] = {2, 3, 1};
  uint8_t v = app_pref_get8(PREF_SHARPNESS);
  if (!external_input() && v < 3)
    (void)vexa_img_cmd82a(FILTERS[v]);
}

void app_apply_burst(void)
{
  static constexpr uint8_t RECORDS[3][6] = {{0, 0}, {3, 0x20, 0, 0xe0}, {5, 0x40, 0x20, 0, 0xe0, 0xc0}};
  // The burst setting where the preference record and the menu keep it.
  uint8_t v = app_pref_get8(PREF_BURST);
  if (!external_input() && v < 3)
    (void)vexa_img_cmd847(int32_t(uintptr_t(RECORDS[v])));
}

void app_apply_exposure_pref(void)
{
  uint8_t index = app_pref_get8(PREF_EXPOSURE);
  app_set_ev_bias(index);
  sys_status.exposure_index = index;
}

void app_apply_image_pref(void)
{
  if (external_input())
    return;
  // The pipeline's 24-byte parameter record, its first byte the
  // anti-flicker mode (1 60 Hz, 2 50 Hz); the rest kept as read.
  uint8_t rec[IMAGE_PREF_RECORD] = {};
  if (vexa_img_cmd859(int32_t(uintptr_t(rec))) != 0) {
    printk("app_apply_image_pref: the image preference record cannot be read");
    return;
  }
  rec[0] = app_pref_get8(PREF_FLICKER);
  if (vexa_img_cmd858(int32_t(uintptr_t(rec))) != 0)
    printk("app_apply_image_pref: the image preference record was refused");
}

void app_set_image_pref(uint8_t flicker)
{
  app_pref_set8(PREF_FLICKER, flicker);
  app_apply_image_pref();
}

void app_apply_all_prefs(void)
{
  app_apply_image_pref();
  app_apply_digital_effect();
  app_apply_contrast();
  app_apply_sharpness();
  app_apply_burst();
}
