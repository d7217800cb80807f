// The two start-up steps of the main loop: preferences and hardware state,
// timers and framework; then the clock check.
#include "app/afw.h"
#include "app/app_calib.h"
#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_image_prefs.h"
#include "app/app_menus.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_stamp.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "app/app_vin.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/mw_index.h"
#include "mw/mw_transit.h"
#include "mw/mw_util.h"
#include "mw/img/img_sensor.h"
#include "mw/mw_usb.h"
#include "mw/play/mw_play.h"
#include "platform/kernel/itron.h"
#include "mw/vxp/vxp_file.h"
#include "peripheral/adc.h"
#include "peripheral/hmi.h"
#include "ui/gui_startup.h"

namespace {
constexpr uint32_t OPEN_COMPLETE = 0x40040008u;
constexpr int GPIO_BACKLIGHT = 49;
constexpr uint32_t START_PICTURE_WAIT = 0x80000000u;  // the transit is waited for
constexpr const char *START_PICTURE = "Z:\\ModeSelect_clean.jpg";
constexpr uint32_t START_PICTURE_MS = 500;
constexpr int BEEP_POWER_ON = 0;
constexpr uint32_t BATTERY_START_MIN = 700;  // ADC channel 1 counts
constexpr uint32_t ROUTE_SPEAKER = 1;        // the codec's loudspeaker pair
constexpr uint32_t CODEC_MODE = 2;           // the codec's mode at start-up
constexpr uint8_t THUMB_MODE = 0x1a, THUMB_MODE_ADVANCED = 0x20;
constexpr uint16_t CHARGER_MEASURE = 2;
constexpr int GROUP_1S = 1;
constexpr const char *UNPLAYABLE_PICTURE = "Z:\\invalid.jpg";
}  // namespace

int app_unplayable_picture_set(void)
{
  uint16_t name[32];
  (void)mw_str_to_wcs(name, UNPLAYABLE_PICTURE);
  return VXP_play_set_218(name);
}

int app_startup_step1(void)
{
  // 1. A battery too weak to start, with no USB power to help it.
  uint32_t battery = 0;
  adc_read_ch1(&battery);
  if (battery < BATTERY_START_MIN && !mw_usb_get_vbus()) {
    printk("app_startup: battery %u below %u without USB power: power off", unsigned(battery),
           unsigned(BATTERY_START_MIN));
    rct_power_off();
    return 0;
  }
  // 2. The preferences and the hardware state.
  (void)app_prefs_init();
  // 3. The codec's outputs, then the loudspeaker's volume.
  (void)mw_audio_set_adda_reg(ROUTE_SPEAKER);
  printk("=============>>>>>>>>>>>Setting audio volume! %d", int(app_pref_get8(PREF_VOLUME)));
  app_set_volume(app_pref_get8(PREF_VOLUME));
  // 4. The GUI: palette, resources, language and layouts; the OSD sizes;
  // the menus' host table.
  (void)gui_startup(app_pref_get8(PREF_LANGUAGE));
  app_osd_sizes_setup();
  (void)app_menus_init();
  // 5. The thumbnail mode: the advanced view needs a DCIM root.
  sys_status.thumb_mode = THUMB_MODE;
  if (boot_option_has("demoapp", "advthm")) {
    if (boot_option_has("demoapp", "avchd") || boot_option_has("demoapp", "dcf_type1") ||
        boot_option_has("demoapp", "dcf_type2")) {
      printk("Current file system doesn't have DCIM root");
      printk("Turn off advanced thumbnail mode");
    } else {
      sys_status.thumb_mode = THUMB_MODE_ADVANCED;
    }
  }
  // 6. The power-on sound (it plays out during the start picture's wait)
  // and the display.
  app_beep(BEEP_POWER_ON);
  (void)app_change_display(app_display_ids[APP_DID_SENSOR_DEFAULT]);
  // The photo player decodes only into an output whose video layer is on,
  // and nothing before this shows it: the start picture needs it. The OSD
  // layer goes on here too, once for the life of the system: the
  // applications only switch the video layer, and without the OSD layer
  // none of their screens would reach the output.
  (void)app_show_layer(APP_LAYER_VIDEO | APP_LAYER_OSD);
  // The start picture on the photo player: its shown (or failed) word lets
  // MAIN hand over; a picture that cannot even be opened sends none, so
  // MAIN is told at once.
  (void)mw_rec_transit(STM_PLAY, STM_PHOTO_PLYR | START_PICTURE_WAIT);
  uint16_t name[64];
  (void)mw_str_to_wcs(name, START_PICTURE);
  if (VXP_play_open(name, PLAY_START) < 0) {
    printk("app_startup: the start picture cannot be shown");
    (void)hmi_post_event(OPEN_COMPLETE);
  }
  (void)dly_tsk(START_PICTURE_MS);
  (void)gpio_config(GPIO_BACKLIGHT, GPIO_MODE_OUTPUT);
  board_lcd_backlight_set(1);
  // The image pipeline's four tables; a flicker preference of 0 asks for
  // the automatic one.
  (void)vexa_img_cmd820(0);
  (void)vexa_img_cmd821(0);
  (void)vexa_img_cmd822(0);
  (void)vexa_img_cmd823(0);
  uint8_t flicker = app_pref_get8(PREF_FLICKER);
  if (flicker == 0)
    (void)vexa_img_cmd887(1);
  // The calibration's data first: the image preferences (the flicker
  // preference as it is stored, then the picture rows) apply on top of it.
  (void)app_calib_startup();
  app_apply_all_prefs();
  app_stamp_reset();
  (void)app_timer_init();
  // A charger that reported state 2 leaves the battery level to the
  // battery tick; subscribed once the groups stand (their set-up clears
  // them).
  if (app_pref_get16(PREF_CHARGER) == CHARGER_MEASURE)
    (void)app_timer_subscribe(GROUP_1S, app_batt_level_tick);
  hmi_key_enable_all();
  (void)mw_audio_set_volume(CODEC_MODE);
  (void)afw_init();
  app_apply_flip();
  // The GPS receiver (gps_start, gps_apply_pref) is not started here: it
  // takes UART 0 at 9600 baud, which the console shares.
  return 0;
}

int app_startup_step2(void)
{
  rtc_time_t t = {};
  if (VXP_get_time(&t) != 0 || t.year < 2008 || t.year >= 2038) {
    printk("reset max time");
    t = {};
    t.year = 2011;
    t.month = 5;
    t.day = 1;
    (void)VXP_set_time(&t);
  }
  // The recorder keeps the raw index while it records.
  (void)VXP_config_index(MW_INDEX_TYPE_RAW_ALT);
  (void)app_vin_sensor_startup();
  app_pref_set8(0x06, 0);
  if (app_pref_get8(PREF_FILE_SYSTEM) == 0) {
    if (boot_option_has("demoapp", "dcf_type1")) {
      printk("DemoApp DCF set to type 1");
      (void)app_dcf_layout1();
    } else if (boot_option_has("demoapp", "dcf_type3")) {
      printk("DemoApp DCF set to type 3");
      (void)app_dcf_layout3();
    } else {
      printk("DemoApp DCF set to type 2");
      (void)app_dcf_layout2();
    }
    (void)app_dpof_enable();
    static constexpr struct {
      const char *value;
      int preset;
    } DCF_PRESETS[] = {{"dcf_mp4", APP_PRESET_MP4_AAC},         {"dcf_mov_aac", APP_PRESET_MOV_AAC},
                       {"dcf_mov_adpcm", APP_PRESET_MOV_ADPCM}, {"dcf_ts_aac", APP_PRESET_TS_AAC},
                       {"dcf_ts_ac3", APP_PRESET_TS_AC3},       {"dcf_avi_aac", APP_PRESET_AVI_AAC},
                       {"dcf_avi_ac3", APP_PRESET_AVI_AC3},     {"dcf_avi_adpcm", APP_PRESET_AVI_ADPCM}};
    int preset = APP_PRESET_MP4_AAC;
    for (const auto &p : DCF_PRESETS)
      if (boot_option_has("demoapp", p.value)) {
        preset = p.preset;
        break;
      }
    (void)app_rec_preset(preset);
    (void)app_dmf_option_apply();
  } else {
    // AVCHD: the movies in the AVCHD tree, the stills in DCF.
    (void)app_avchd_layout();
    (void)app_dpof_enable();
    (void)app_rec_preset(boot_option_has("demoapp", "avchd_aac") ? APP_PRESET_AVCHD_AAC
                                                                 : APP_PRESET_AVCHD_AC3);
  }
  (void)app_exif_identity();
  return 0;
}
