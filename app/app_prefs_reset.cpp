// The set-up menu's factory reset of the preferences: the defaults stored
// and reloaded, the image flag kept, then the factory's own choices.
#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_image_prefs.h"
#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/mw.h"

namespace {

constexpr uint32_t MODE_8 = 8;
constexpr uint8_t LANGUAGE = 5, BW_LEVEL = 6, USB_LOSS_OFF = 5, SCREEN_SAVER_S = 15, VOLUME = 10;
constexpr uint8_t DATE_FORMAT = 1, LOOP_SEGMENT = 1;
constexpr int8_t TIME_ZONE = 4;
constexpr uint16_t SPEED_LIMIT_OFF = 999;

}  // namespace

int app_prefs_factory_reset(void)
{
  uint8_t image_flag = app_pref_get8(PREF_IMAGE_FLAG);
  if (app_pref_get32(PREF_MODE) == MODE_8)
    (void)app_change_display(app_display_ids[APP_DID_SENSOR_DEFAULT]);
  app_pref_set8(PREF_ISO, 0);
  app_prefs_load_defaults();
  app_pref_set8(PREF_IMAGE_FLAG, image_flag);
  app_set_image_pref(app_pref_get8(PREF_FLICKER));
  (void)app_light_set_mode(APP_LIGHT_OFF);
  app_tv_system_setup();
  app_set_volume(app_pref_get8(PREF_VOLUME));

  // The factory's choices, in this order.
  app_pref_set8(PREF_LANGUAGE, LANGUAGE);
  (void)mw_gfx_cmd(MW_GFX_LANGUAGE, LANGUAGE, 0);
  app_pref_set8(PREF_BW_LEVEL, BW_LEVEL);
  app_pref_set8(PREF_USB_AUTO_CAMERA, 1);
  app_pref_set8(PREF_USB_LOSS_OFF, USB_LOSS_OFF);
  app_pref_set8(PREF_PANEL_FLIP, 1);
  app_pref_set8(PREF_SCREEN_SAVER, SCREEN_SAVER_S);
  app_pref_set8(PREF_SPEED_UNIT, 1);
  app_pref_set8(PREF_VOLUME, VOLUME);
  app_set_volume(VOLUME);
  app_pref_set8(PREF_COLOUR_MODE, 0);
  app_pref_set8(PREF_REC_QUALITY, 0);
  app_pref_set8(PREF_PHOTO_QUALITY, 0);
  app_pref_set8(PREF_DATE_FORMAT, DATE_FORMAT);
  sys_status.exposure_index = uint8_t(app_pref_get16(PREF_EXPOSURE));
  sys_status.self_timer = 0;
  app_pref_set8(PREF_RESET_0X8D, 0);
  sys_status.rec_counter[0] = sys_status.rec_counter[1] = 0;
  app_pref_set8(PREF_LOOP_SEGMENT, LOOP_SEGMENT);
  app_apply_flip();
  app_pref_set8(PREF_MOTION_SENS, 0);
  app_motion_detect_apply();
  app_pref_set8(PREF_MOTION_POSTREC, 0);
  app_pref_set8(PREF_GPS, 1);
  app_pref_set8(PREF_TIME_ZONE, uint8_t(TIME_ZONE));
  // The receiver is not started here, as at start-up: it would take UART 0
  // from the console that shares it.
  app_pref_set8(PREF_DATE_OVERLAY, 1);
  app_pref_set8(PREF_GPS_STAMP, 1);
  app_pref_set16(PREF_SPEED_LIMIT, SPEED_LIMIT_OFF);
  app_pref_set32(PREF_SHOCK_Y, 0);
  app_pref_set32(PREF_SHOCK_Z, 0);
  app_pref_set32(PREF_SHOCK_X, 0);
  app_pref_set8(PREF_ALARM, 0);
  app_pref_set8(PREF_MIC, 0);
  app_mic_gain_set(0);
  printk("app_prefs_factory_reset: done");
  return 0;
}
