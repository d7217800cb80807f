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
#include "mw/play/mw_play.h"
#include "platform/kernel/itron.h"
#include "mw/vxp/vxp_file.h"
#include "peripheral/hmi.h"
#include "ui/gui_startup.h"

namespace {
constexpr uint32_t OPEN_COMPLETE = 0x40040008u;
constexpr int SLOT_INTERNAL = 0, SLOT_SD = 3;
constexpr int GPIO_BACKLIGHT = 49;
constexpr uint32_t START_PICTURE_WAIT = 0x80000000u;  // the transit is waited for
constexpr const char *START_PICTURE = "Z:\\ModeSelect_clean.jpg";
constexpr uint32_t START_PICTURE_MS = 500;
constexpr int BEEP_POWER_ON = 0;
constexpr uint32_t FAST_CORE_HZ = 243000000u;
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
  (void)app_prefs_init();
  app_display_ids_setup();
  // The two video sources: the sensor's record sets its recording modes and
  // photo sizes, which REC and PREC take as their supported modes.
  (void)app_vin_ov5653_register();
  (void)app_vin_adv7403_register();
  sys_status.fast_core = get_core_freq() >= FAST_CORE_HZ ? 1 : 0;
  (void)app_vin_sensor_init();
  app_vin_startup_input();
  app_sensor_mode_update();
  // The LCD shows the picture, lit, until a cable takes the output.
  sys_status.lcd = 1;
  sys_status.screen_on = 1;
  sys_status.display_output = 0;
  (void)gpio_config(GPIO_BACKLIGHT, GPIO_MODE_OUTPUT);
  board_lcd_backlight_set(1);
  // The GUI: palette, resources, language and layouts; its host table.
  (void)gui_startup(app_pref_get8(PREF_LANGUAGE));
  app_osd_sizes_setup();
  (void)app_menus_init();
  (void)app_card_announce(SLOT_INTERNAL);
  (void)app_card_announce(SLOT_SD);
  scardmgr_register_hotplug(app_card_hotplug);
  app_zoom_probe();
  // The calibration's data first: the image preferences apply on top of it.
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
  (void)afw_init();
  app_apply_flip();
  // The GPS receiver (gps_start, gps_apply_pref) is not started here: it
  // takes UART 0 at 9600 baud, which the console shares.
  // The power-on sound; it plays out during the start picture's wait.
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
