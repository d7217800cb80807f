// User preferences: the record, its defaults, the load with its checks and
// the start-up steps that read the hardware state and apply the presets.
#include "app/app_prefs.h"

#include <string.h>

#include "app/afw.h"
#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_rec_presets.h"
#include "app/app_storage.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "app/app_vin.h"
#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "fio/nvd/nvd.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_usb.h"
#include "mw/mw_util.h"
#include "mw/vxp/vxp.h"
#include "peripheral/board_jack.h"
#include "peripheral/hmi.h"

app_prefs_t app_prefs;

namespace {

constexpr int JACK_CHARGER = 6, JACK_7 = 7;
constexpr int SLOT_INTERNAL = 0, SLOT_SD = 3;
constexpr uint32_t FAST_CORE_HZ = 243000000u;
constexpr uint32_t CODEC_MODE = 2;  // the codec's mode at start-up
constexpr uint16_t CHARGER_FULL = 1, BATTERY_FULL = 4;

constexpr uint8_t TUNING[] = {0x32, 0x32, 0x32, 0x60, 0x32, 0x01, 0x04, 0x20, 0x80, 0x00,
                              0x00, 0x02, 0x40, 0x6e, 0xaa, 0xd2, 0x06, 0x06, 0x08, 0x08,
                              0x32, 0x32, 0x2d, 0x28, 0x08, 0x20, 0x27, 0x2e, 0x36};
static_assert(sizeof TUNING == 0x35 - 0x18, "tuning bytes 0x18-0x34");

consteval app_prefs_t make_defaults()
{
  app_prefs_t p{};
  p.b[PREF_VERSION] = APP_PREFS_VERSION;
  p.b[PREF_MODE] = 2;
  p.b[0x07] = 1;
  p.b[0x15] = 1;
  p.b[0x16] = 0x96;
  for (unsigned i = 0; i < sizeof TUNING; i++)
    p.b[0x18 + i] = TUNING[i];
  p.b[PREF_IMAGE_FLAG] = 1;
  p.b[PREF_FLICKER] = 2;
  p.b[PREF_VOLUME] = 5;
  p.b[PREF_PHOTO_SIZE] = 2;
  p.b[PREF_CHARGER] = 1;
  p.b[0x60] = 0x41;
  p.b[0x61] = 0x41;
  p.b[0x62] = 0x7d;
  p.b[PREF_EXPOSURE] = 6;
  return p;
}

uint32_t get_le(const app_prefs_t &p, uint32_t off, int n)
{
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; i--)
    v = (v << 8) | p.b[off + uint32_t(i)];
  return v;
}

void set_le(app_prefs_t &p, uint32_t off, int n, uint32_t v)
{
  for (int i = 0; i < n; i++)
    p.b[off + uint32_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

void app_prefs_load_defaults(void)
{
  printk("Save default preference");
  (void)nvd_obj_save(0, 0, &app_prefs_defaults, APP_PREFS_SIZE);
  printk("Re-load default preference");
  if (nvd_obj_load(0, 0, &app_prefs, APP_PREFS_SIZE) < 0)
    app_prefs = app_prefs_defaults;  // a store that cannot be read still starts from the defaults
}

app_prefs_t app_prefs_defaults = make_defaults();

uint8_t app_pref_get8(uint32_t off) { return uint8_t(get_le(app_prefs, off, 1)); }
uint16_t app_pref_get16(uint32_t off) { return uint16_t(get_le(app_prefs, off, 2)); }
uint32_t app_pref_get32(uint32_t off) { return get_le(app_prefs, off, 4); }
void app_pref_set8(uint32_t off, uint8_t v) { set_le(app_prefs, off, 1, v); }
void app_pref_set16(uint32_t off, uint16_t v) { set_le(app_prefs, off, 2, v); }
void app_pref_set32(uint32_t off, uint32_t v) { set_le(app_prefs, off, 4, v); }

int app_prefs_load(void)
{
  sys_status = {};
  sys_status.prefs = &app_prefs;
  int size = nvd_obj_get_size(0, 0);
  if (size <= 0) {
    printk("User preference didn't exist");
  } else if (size != APP_PREFS_SIZE) {
    // Only a record of this size can be taken: a longer item would overrun it.
    printk("User preference didn't match version definition");
  } else if (nvd_obj_load(0, 0, &app_prefs, APP_PREFS_SIZE) < 0) {
    printk("User preference didn't exist");
  } else if (get_le(app_prefs, PREF_VERSION, 2) != get_le(app_prefs_defaults, PREF_VERSION, 2)) {
    printk("User preference didn't match version definition");
  } else if (get_le(app_prefs, PREF_RESET_MARK, 4) == 0) {
    return 0;
  }
  app_prefs_load_defaults();
  return 0;
}

int app_prefs_save(void)
{
  int size = nvd_obj_get_size(0, 0);
  if (size <= 0)
    return -1;
  return nvd_obj_save(0, 0, &app_prefs, APP_PREFS_SIZE);
}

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
  set_le(app_prefs_defaults, PREF_VERSION, 2, APP_PREFS_VERSION);
  set_le(app_prefs_defaults, PREF_MODE, 4, 2);
  set_le(app_prefs_defaults, PREF_PHOTO_SIZE, 4, 2);
  app_prefs_defaults.b[PREF_LANGUAGE] = 0;
  app_prefs_defaults.b[PREF_FLICKER] = 2;
  app_prefs_defaults.b[PREF_VOLUME] = 5;
  app_prefs_defaults.b[PREF_IMAGE_FLAG] = 1;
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
