// The preference part of start-up: the defaults' patch and the record,
// then the hardware state read into sys_status and the start-up presets.
#include "app/afw.h"
#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_prefs.h"
#include "app/app_rec_presets.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "app/app_vin.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_usb.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp.h"
#include "peripheral/board_jack.h"
#include "peripheral/hmi.h"

namespace {
constexpr int JACK_CHARGER = 6, JACK_7 = 7;
constexpr int SLOT_INTERNAL = 0, SLOT_SD = 3;
constexpr uint32_t FAST_CORE_HZ = 243000000u;
constexpr uint32_t CODEC_MODE = 2;  // the codec's mode at start-up
constexpr uint16_t CHARGER_FULL = 1, BATTERY_FULL = 4;

}  // namespace

void app_display_outputs_detect(void)
{
  // The LCD shows the start-up; a TV or HDMI cable already in announces
  // itself as a jack event that the main loop turns into the output.
  sys_status.display_output = 0;
  sys_status.lcd = 1;
}

int app_prefs_init(void)
{
  // 1. The defaults' start-up patch, then the record.
  app_prefs_patch_defaults();
  (void)app_prefs_load();

  // 2. The settings sys_status keeps a copy of.
  sys_status.video_standard = app_pref_get8(PREF_VIDEO_STD);
  sys_status.tv_system = app_pref_get8(PREF_TV_SYSTEM);
  sys_status.rec_mode = uint8_t(app_pref_get32(PREF_MODE));
  sys_status.photo_size = uint8_t(app_pref_get32(PREF_PHOTO_SIZE));
  sys_status.exposure_index = uint8_t(app_pref_get16(PREF_EXPOSURE));
  sys_status.run_phase = 0;
  sys_status.fw_request = 0;
  sys_status.panel_orientation = 0;
  sys_status.slide_show = 0;
  sys_status.slide_interval = 0;
  sys_status.rec_pending = 0;
  sys_status.self_timer = 0;
  sys_status.storage = APP_STORAGE_UNSET;
  app_pref_set8(PREF_FLIP_APPLIED, app_pref_get8(PREF_PANEL_FLIP));
  app_pref_set8(PREF_LIGHT, 0);
  app_pref_set8(PREF_GPS, 1);
  sys_status.screen_on = 1;
  sys_status.mic_mute = 0;
  sys_status.usb_at_boot = 0;
  // The LCD adjustments; a 0 stored takes the default.
  for (int i = 0; i < 3; i++) {
    uint8_t v = app_pref_get8(uint32_t(PREF_LCD_ADJ + i));
    sys_status.panel_adj[i] = v ? v : app_prefs_defaults.b[PREF_LCD_ADJ + i];
  }
  static constexpr uint32_t SHOCK[] = {PREF_SHOCK_Y, PREF_SHOCK_Z, PREF_SHOCK_X};
  for (uint32_t off : SHOCK)
    if (app_pref_get32(off) >= 11)
      app_pref_set32(off, 5);

  // 3. The display ids; the charger jack's state: 1 means a full battery,
  // 2 a battery the battery tick measures (subscribed by the start-up once
  // the timer groups stand: their set-up clears them).
  app_display_ids_setup();
  app_pref_set16(PREF_CHARGER, uint16_t(board_jack_detect(JACK_CHARGER)));
  if (app_pref_get16(PREF_CHARGER) == CHARGER_FULL)
    app_pref_set16(PREF_BATTERY, BATTERY_FULL);

  // 4. USB power.
  sys_status.usb_connected = uint8_t(mw_usb_get_vbus() ? 1 : 0);

  // 5. The video sources: the sensor's record and the decoder's; the
  // external input's detection needs the core clock's class.
  (void)app_vin_ov5653_register();
  (void)app_vin_adv7403_register();
  uint32_t hz = get_core_freq();
  sys_status.fast_core = hz >= FAST_CORE_HZ ? 1 : 0;
  app_vin_startup_input();

  // 6. Outputs, codec, cards, TV ids and the zoom.
  app_display_outputs_detect();
  (void)mw_audio_set_volume(CODEC_MODE);
  sys_status.speaker_route = 0;
  app_audio_route_apply();
  app_pref_set8(PREF_FLIP_APPLIED, 0);
  (void)board_jack_detect(JACK_7);
  (void)app_card_announce(SLOT_INTERNAL);
  (void)app_card_announce(SLOT_SD);
  scardmgr_register_hotplug(app_card_hotplug);
  app_tv_ids_setup();
  app_pref_set8(PREF_IMAGE_FLAG, 0);
  app_zoom_probe();

  // 7. A fast core takes pictures while it records.
  if (sys_status.fast_core)
    (void)VXP_rec_cmd(MW_REC_SET_PIV_ENABLE, 1);

  // 8. The sensor's recording modes and photo sizes, and the sensor mode
  // of the recording mode.
  (void)app_vin_sensor_init();
  app_sensor_mode_update();

  // 9. The "demoapp" presets.
  if (boot_option_has("demoapp", "dv_type")) {
    printk("DemoApp set to DV type");
    app_pref_set8(PREF_PRODUCT, 0);
  } else if (boot_option_has("demoapp", "dsc_type")) {
    printk("DemoApp set to DSC type");
    app_pref_set8(PREF_PRODUCT, 1);
  }
  app_pref_set8(PREF_FILE_SYSTEM, 0);
  if (boot_option_has("demoapp", "avchd")) {
    printk("DemoApp file system set to AVCHD");
    app_pref_set8(PREF_FILE_SYSTEM, 1);
    app_pref_set8(0x09, 0);
  } else if (boot_option_has("demoapp", "dcf")) {
    printk("DemoApp file system set to DCF");
  }
  app_pref_set8(PREF_GOP_KIND, 1);
  if (boot_option_has("demoapp", "adv_gop"))
    app_pref_set8(PREF_GOP_KIND, 0);
  if (boot_option_has("demoapp", "sim_gop"))
    app_pref_set8(PREF_GOP_KIND, 1);
  sys_status.adv_menu = 0;
  if (boot_option_has("demoapp", "adv_menu_off"))
    sys_status.adv_menu = 0;
  if (boot_option_has("demoapp", "adv_menu_on"))
    sys_status.adv_menu = 1;
  app_pref_set8(PREF_MODE_BY_MENU, 0);
  if (boot_option_has("mode", "image")) {
    printk("Switch mode by menu");
    app_pref_set8(PREF_MODE_BY_MENU, 1);
  }

  // 10. The microphone preference (0 on, 1 off).
  app_mic_gain_set(app_pref_get8(PREF_MIC));
  return 0;
}
