// REC: the camcorder's home application. It keeps the A/V recorder in
// preview while idle and in record while recording.
#include "app/app_rec.h"

#include "app/app_card_files.h"
#include "app/app_data_log.h"
#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_gsensor.h"
#include "app/app_main_loop.h"
#include "app/app_prefs.h"
#include "app/app_calib.h"
#include "app/app_rec_presets.h"
#include "app/app_stamp.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
#include "mw/mw_dmf.h"
#include "mw/play/mw_play.h"
#include "mw/vxp/vxp.h"
#include "peripheral/hmi.h"
#include "ui/screens/rec_screen.h"
#include "ui/screens/stamp.h"

rec_app_state_t rec_app_state;

namespace {

constexpr uint32_t MODE_MASK = 0x0200f124u;
constexpr uint32_t KEY_REC = HMI_EV_KEY_PRESS(HMI_KEY_REC);
constexpr uint32_t EV_RECYCLE_STOP = 0xfffe0101u;
constexpr uint32_t EV_RECYCLE_CHECK = 0xfffe0102u;
constexpr uint32_t EV_DELETED = 0x40060000u;
constexpr uint32_t EV_MOTION = 0xfffe0020u;
constexpr uint32_t EV_AUTO_SPLIT = 0x40060013u;

rec_app_state_t &st = rec_app_state;

constexpr int OVERLAY_GROUP = 1;  // 1000 ms
bool overlay_running;

// The date stamp in the recorded pictures: wanted with the date overlay
// preference while REC allows it.
bool overlay_wanted() { return app_pref_get8(PREF_DATE_OVERLAY) && st.overlay_allowed; }

// Once a second while recording: the stamp's text follows the clock.
void overlay_tick(int why)
{
  if (why == APP_TIMER_TICK)
    (void)app_stamp_refresh(STAMP_DATE | STAMP_GPS | STAMP_SPEED);
}

void overlay_start()
{
  if (!overlay_wanted())
    return;
  // On since the preview when the preference was set then; a preference
  // set later takes effect here.
  (void)VXP_rec_cmd(MW_REC_SET_BLEND_ON, 1);
  if (app_stamp_setup() != 0)
    return;
  overlay_running = app_timer_subscribe(OVERLAY_GROUP, overlay_tick) == 0;
}

void overlay_stop()
{
  if (overlay_running)
    (void)app_timer_unsubscribe(OVERLAY_GROUP, overlay_tick);
  overlay_running = false;
}

uint32_t rate_kbps()
{
  return uint32_t(sys_status.rec_bitrate) * 1000u + sys_status.rec_bitrate_tenths * 100u;
}

bool loop_on() { return app_pref_get8(PREF_LOOP_SEGMENT) != 0; }

// Seconds one more segment needs.
uint32_t needed_s(uint32_t event)
{
  static constexpr uint32_t MINUTES[] = {1, 1, 5, 10, 15, 30, 45};
  uint8_t seg = app_pref_get8(PREF_LOOP_SEGMENT);
  uint32_t min = seg < 7 ? MINUTES[seg] : 1, sec = seg == 0 ? 0 : 15;
  if (event == EV_MOTION) {
    if (min < 3)
      min = 3;
    sec = 2;
  }
  return 60 * min + sec;
}

bool storage_usable()
{
  return sys_status.storage != 0 && sys_status.storage != APP_STORAGE_UNSET && sys_status.card_ready;
}

// Deletes the oldest unprotected recording; -1 when nothing could be deleted.
int make_room(bool recycle)
{
  int n = VXP_dmf_get_total_files(app_rec_root());
  if (n <= 0) {
    st.block = REC_BLOCK_FULL;
    app_repaint(&rec_app);
    return -1;
  }
  uint16_t name[64] = {};
  int r = VXP_dmf_get_first_file(app_rec_root(), name, 64);
  for (int i = 0; i < n; i++) {
    if (recycle)
      printk("\nrecycle_start 01  ret:%d getfile", r);
    int32_t mode = 0;
    int got = VXP_dmf_get_file_mode(app_rec_root(), int32_t(uintptr_t(name)), int32_t(uintptr_t(&mode)));
    if (got >= 0 && !(mode & 1)) {
      printk("\nrecycle_start 01  ret:%d delfile", r);
      if (VXP_dmf_del_file(app_rec_root(), int32_t(uintptr_t(name))) < 0) {
        printk("### Delete file failed!");
        return -1;
      }
      (void)app_delete_info_files(name);
      return 0;
    }
    if (VXP_dmf_get_next_file(app_rec_root(), name, 64) < 0) {
      printk("### get file failed!");
      printk("### Delete file failed!");
      return -1;
    }
  }
  return -1;
}

// The block the storage gives: write-protected, no card, 5 s or less left
// (each later rule overriding an earlier one); 0 when it allows recording.
uint32_t storage_block()
{
  uint32_t block = REC_BLOCK_NONE;
  int32_t free_kb = app_free_space();
  if (sys_status.write_protected)
    block = REC_BLOCK_WP;
  if (sys_status.storage == 0 || sys_status.storage == APP_STORAGE_UNSET)
    block = REC_BLOCK_NO_CARD;
  if (rec_app_space_exhausted(free_kb, rate_kbps())) {
    printk("===> freespace(): %d", int(free_kb));
    printk("===> bitrate(): %d.%d", sys_status.rec_bitrate, sys_status.rec_bitrate_tenths);
    block = REC_BLOCK_FULL;
  }
  return block;
}

bool storage_reason(uint32_t block)
{
  return block == REC_BLOCK_NONE || block == REC_BLOCK_NO_STORAGE || block == REC_BLOCK_FULL ||
         block == REC_BLOCK_NO_CARD || block == REC_BLOCK_WP;
}

void start_recording()
{
  st.started = 1;
  // Automatic split: none while a power-off or a post-record time runs.
  (void)app_set_split_time(!sys_status.auto_off_minutes && !st.postrec_s && loop_on());
  afw_set_busy(1);
  overlay_start();
  // The A/V recorder is the current one since the preview: its outputs.
  (void)VXP_rec_config_streams(1, app_rec_container());
  (void)app_rec_encoder_setup();
  (void)app_mw_transit(5, REC_AV_FLAGS);
  printk("start recording... AV...");
  app_idle_stop();
  app_rec_led_set(1);
  app_repaint(&rec_app);
  app_set_volume(0);  // the speaker is silent while recording
  app_led_set_mode(1);
  app_shared.last_stop = 0;
  app_log_time("rec_app on_record, recording.....");
  app_log_file_open();
  app_screensaver_start();
  app_shared.recycle_stopped = 0;
}

int on_init()
{
  printk("rec_app.on_init");
  st = {};
  st.zooming = 0xff;
  st.zoom_ratio = 0xffff;
  st.started = 0xff;
  st.supported_modes = sys_status.sensor_rec_modes & MODE_MASK;
  printk("[rec] %d mode is supported...", bit_count32(st.supported_modes));
  uint32_t mode = app_pref_get32(PREF_MODE);
  if (st.supported_modes) {
    mode = rec_mode_next_supported(mode, st.supported_modes, -1);
    app_pref_set32(PREF_MODE, mode);
  }
  printk("[rec] mres: %s (%d)", rec_mode_name(mode), int(mode));
  st.overlay_allowed = 1;
  st.last_mode = uint8_t(mode);
  (void)VXP_rec_config_streams(1, app_rec_container());
  if (!app_shared.first_rec_init)
    app_shared.first_rec_init = 1;
  else
    app_gpio50_set(0);
  app_log_time("@@@@@@@@@@@@@@@@ rec_app.init.");
  return 0;
}

// The display of the recording mode: the layer windows, the video source
// and the mode's display.
void display_for_mode()
{
  app_vout_layers_for_mode();
  (void)app_select_video_source(1);
  (void)app_change_display(app_display_mode_for_rec_mode());
}

int on_start()
{
  printk("rec_app.on_start");
  app_pref_set8(PREF_CAPTURE_CLASS, 1);
  st.started = 0xff;
  sys_status.rec_pending = 0;
  // The video layer stays off until the preview runs (shown at its end).
  (void)app_hide_layer_on_vout0(1);
  app_apply_flip();
  app_sensor_mode_update();
  uint32_t mode = app_pref_get32(PREF_MODE);
  bool changed = mode != st.last_mode;
  if (changed) {
    if ((mode >= 12 && mode <= 15) || mode == 25)
      app_display_layers_default();
    (void)app_mode_change(st.last_mode, mode);
  } else {
    display_for_mode();
  }
  if (app_pref_get8(PREF_PANEL_FLIP) && mode == 25) {
    app_apply_flip();
    if (changed)
      display_for_mode();
  }
  (void)app_rc_qmode_selector();
  (void)app_set_gop();
  (void)app_rec_encoder_setup();
  (void)app_mw_transit(1, REC_AV_FLAGS);
  app_rec_led_set(0);
  if (overlay_wanted())
    (void)VXP_rec_cmd(MW_REC_SET_BLEND_ON, 1);
  app_mic_gain_set(app_pref_get8(PREF_MIC));
  st.postrec_s = 0;
  app_shared.recycle_stopped = 0;
  app_repaint(&rec_app);
  return 0;
}

int on_stop()
{
  st.last_mode = uint8_t(app_pref_get32(PREF_MODE));
  printk("rec_app.on_stop");
  app_log_disable();
  overlay_stop();
  if (overlay_wanted())
    (void)VXP_rec_cmd(MW_REC_SET_BLEND_ON, 0);
  app_repaint(&rec_app);
  st.block = 0;
  app_shared.recycle_stopped = 0;
  st.protect = 0;
  app_led_set_mode(7);
  return 0;
}

int error_record(uint32_t event)
{
  (void)rec_app_stop_record(event);
  st.block = REC_BLOCK_ERROR;
  return 0;
}

// A shock: protect the recording when it stops, or, while one runs, the
// one before it now and the running and next segments.
int on_shake_protect(uint32_t)
{
  if (app_pref_get8(PREF_ALARM))
    app_beep(2);
  if (!rec_app_is_recording() && !app_shared.recycle_stopped) {
    st.protect = 1;
  } else {
    if (st.protect == 0)
      (void)app_set_file_protect(0, 1);
    st.protect = 2;
  }
  app_repaint(&rec_app);
  return 0;
}

// The set key: while recording, protection of this recording on and off
// (taken when it stops), and the same for the one before it at once.
int on_file_protect(uint32_t)
{
  app_beep(2);
  if (rec_app_is_recording()) {
    st.protect = st.protect ? 0 : 1;
    int32_t root = app_rec_root();
    uint16_t name[64] = {};
    if (VXP_dmf_get_total_files(root) > 1 && VXP_dmf_get_last_file(root, name, 64) >= 0 &&
        VXP_dmf_get_prev_file(root, name, 64) >= 0) {
      char path[64];
      size_t i = 0;
      for (; name[i] && i + 1 < sizeof path; i++)
        path[i] = char(name[i]);
      path[i] = 0;
      (void)app_protect_file(path, st.protect);
      printk("Set prevfile protect! %s", path);
    }
  }
  app_repaint(&rec_app);
  return 0;
}

// The menu key opens MENU_MAIN when the framework is ready and not busy.
int on_menu(uint32_t)
{
  printk("main_app.on_menu\t(currapp=%s)", afw_ctx.current ? afw_ctx.current->name : "");
  if (!afw_is_ready() || afw_is_busy()) {
    printk("app is not ready or busy: %d %d", afw_is_ready(), afw_is_busy());
    return 1;
  }
  app_beep(2);
  sys_status.menu_origin = 1;
  afw_switch_to(AFW_APP(APP_MENU_MAIN));
  return 1;
}

// A segment of the automatic split was closed: the data log goes on in a
// new file; a protection the shock still owes goes to the closed segment
// 5 s later; the next segment gets its room.
int on_auto_split(uint32_t)
{
  sys_status.rec_counter[1] = 0;
  app_log_file_close();
  app_log_file_open();
  if (st.protect && storage_usable()) {
    st.protect--;
    app_repaint(&rec_app);
    (void)app_timer_subscribe(APP_GROUP_5S, app_split_protect_tick);
  }
  if (!storage_usable()) {
    st.block = REC_BLOCK_NO_STORAGE;
    return 0;
  }
  (void)rec_app_on_calc_freespace(0);
  if (st.remaining_s < needed_s(EV_RECYCLE_CHECK)) {
    if (make_room(true) != 0)
      printk("\nrecycle_start 00");
  } else {
    st.block = REC_BLOCK_NONE;
  }
  return 0;
}

int recycle_stop(uint32_t event)
{
  app_shared.recycle_stopped = 1;
  return rec_app_stop_record(event);
}

int on_zoom(uint32_t word);

// The right key steps the exposure compensation while it is enabled.
int on_flash_change(uint32_t)
{
  if (st.ev_key) {
    (void)app_ev_index_next();
    app_repaint(&rec_app);
  }
  return 1;
}

const app_msg_entry_t MSGS[] = {
    {0x00000001u, rec_app_on_preview, "on_preview", 0},
    {0xfffea00au, rec_app_stop_record, "stop_record", 0},
    {0x40060004u, rec_app_stop_record, "stop_record", 0},
    {0x4006000au, rec_app_stop_record, "stop_record", 0},
    {0x40060011u, rec_app_stop_record, "stop_record", 0},
    {0x4006000cu, error_record, "error_record", 0},
    {0x40060003u, rec_app_stop_record, "stop_record", 0},
    {0x40060009u, rec_app_stop_record, "stop_record", 0},
    {0x40060007u, rec_app_stop_record, "stop_record", 0},
    {0x00010301u, rec_app_on_calc_freespace, "on_calc_freespace", 0},
    {0x00010302u, rec_app_on_calc_freespace, "on_calc_freespace", 0},
    {KEY_REC, rec_app_on_record, "on_record", 0},
    {APP_EV_USER_STOP, rec_app_user_stop, "user_stop", 0},
    {EV_RECYCLE_STOP, recycle_stop, "recycle_stop", 0},
    {EV_RECYCLE_CHECK, rec_app_recycle_start, "recycle_start", 0},
    {EV_DELETED, rec_app_recycle_start, "recycle_start", 0},
    {APP_EV_MUTE_LONG, rec_app_user_stop, "user_stop", 0},
    {EV_MOTION, rec_app_recycle_start, "recycle_start", 0},
    {EV_AUTO_SPLIT, on_auto_split, "auto_split_complete", 0},
    {APP_EV_SHOCK, on_shake_protect, "on_shake_protect", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_SET), on_file_protect, "on_file_protect", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_MENU), on_menu, "on_menu", 0},
    {0xfffea026u, on_menu, "on_menu", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_UP), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_RELEASE(HMI_KEY_UP), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_DOWN), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_RELEASE(HMI_KEY_DOWN), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_R), on_flash_change, "on_flash_change", 0},
    {0, nullptr, nullptr, 0},
};

// The zoom keys: none in modes 2 and 25, nor in mode 5's preview on
// another output; a press in preview beeps.
int on_zoom(uint32_t word)
{
  uint32_t mode = app_pref_get32(PREF_MODE);
  if (mode == 2 || mode == 25)
    return 0;
  if (st.mw.cur_mw == 1 && sys_status.display_output != 0 && mode == 5)
    return 0;
  if (!rec_app_is_recording() && (word >> 16) == 0xfffeu)
    app_beep(2);
  app_zoom_keys(&st.zooming, &st.zoom_ratio, word);
  app_repaint(&rec_app);
  return 0;
}

void init_screen() { rec_screen_init(); }

int paint(app_desc_t *app)
{
  rec_screen_in_t in{};
  in.started = st.started;
  in.prev_mw = st.mw.prev_mw;
  in.cur_mw = st.mw.cur_mw;
  in.macro = st.macro;
  in.ev_key = st.ev_key;
  in.protect = st.protect;
  in.mic_muted = sys_status.mic_mute;
  in.storage = sys_status.storage;
  in.exposure_index = sys_status.exposure_index;
  in.scene = app_pref_get8(PREF_SCENE);
  in.white_balance = app_pref_get8(PREF_WHITE_BALANCE);
  in.iso = app_pref_get8(PREF_ISO);
  in.mode = app_pref_get32(PREF_MODE);
  in.free_kb = app_free_space();
  in.rate_mbps = sys_status.rec_bitrate;
  in.rate_tenths = sys_status.rec_bitrate_tenths;
  in.block = st.block;
  in.zooming = st.zooming;
  return rec_screen_paint((app->flags & AFW_F_ACTIVE) ? 1 : 0, &in);
}
const app_screen_t SCREEN = {init_screen, paint};

}  // namespace

app_desc_t rec_app = {0, "REC", MSGS, &rec_app_state.mw, &SCREEN, on_init, on_start, on_stop};

int rec_app_is_recording(void) { return (st.mw.cur_mw == 5 || st.started == 1) ? 1 : 0; }

uint32_t rec_app_remaining_s(int32_t free_kb, uint32_t rate_kbps)
{
  if (free_kb <= 0 || rate_kbps == 0)
    return 0;
  return uint32_t(uint64_t(uint32_t(free_kb)) * 8u / rate_kbps);
}

int rec_app_space_exhausted(int32_t free_kb, uint32_t rate_kbps)
{
  uint64_t free_kbit = free_kb > 0 ? uint64_t(uint32_t(free_kb)) * 8u : 0;
  return uint64_t(rate_kbps) * 5u >= free_kbit ? 1 : 0;
}

int rec_app_on_calc_freespace(uint32_t event)
{
  int32_t free_kb = app_free_space();
  printk("recapp, on_calc_freespace, freespace = %d", int(free_kb));
  printk("recapp, on_calc_freespace, sys_status.rec_bitrate = %d.%d", sys_status.rec_bitrate,
         sys_status.rec_bitrate_tenths);
  st.remaining_s = rec_app_remaining_s(free_kb, rate_kbps());
  printk("total time = %d", int(st.remaining_s));
  // A card that arrives or leaves after the preview changes what the storage
  // allows; without this a card taken after the first preview stays blocked.
  if ((event == 0x10301u || event == 0x10302u) && storage_reason(st.block))
    st.block = storage_block();
  if (event == 0x10301u) {
    if (sys_status.rec_pending_card == 1)
      (void)hmi_post_event(KEY_REC);
    sys_status.rec_pending_card = 0;
  }
  return 0;
}

int rec_app_on_record(uint32_t event)
{
  printk("rec_app.on_record");
  sys_status.rec_pending = 0;
  if (st.mw.cur_mw != 1) {
    app_beep(2);
    (void)rec_app_stop_record(event);
    app_shared.last_stop = 0xff;
    app_shared.recycle_stopped = 0;
    return 1;
  }
  if (st.block == REC_BLOCK_FULL) {
    if (loop_on())
      return rec_app_recycle_start(event);
    app_repaint(&rec_app);
    return 0;
  }
  if (st.block != 0 && st.block != 2 && st.block != 8) {
    app_repaint(&rec_app);
    return 0;
  }
  st.block = 0;
  st.postrec_s = 0;
  sys_status.rec_counter[0] = sys_status.rec_counter[1] = 0;
  (void)app_set_gop();
  (void)app_rc_qmode_selector();
  (void)app_set_rate_class();
  if (!storage_usable()) {
    st.block = REC_BLOCK_NO_STORAGE;
    app_repaint(&rec_app);
    return 0;
  }
  (void)rec_app_on_calc_freespace(0);
  if (st.remaining_s < needed_s(event) && make_room(false) != 0)
    app_beep(4);
  st.block = 0;
  start_recording();
  return 1;
}

namespace {

// Stops a recording that REC started: 1 when one was stopped.
int stop(uint32_t event)
{
  int stopped = 0;
  if (st.mw.cur_mw == 5 && st.started == 1) {
    printk("msg =0x%x, stop recording...", unsigned(event));
    app_rec_led_set(0);
    (void)app_mw_transit(1, REC_AV_FLAGS);
    st.started = 0;
    afw_set_busy(0);
    overlay_stop();
    app_log_file_close();
    app_repaint(&rec_app);
    stopped = 1;
  }
  st.postrec_s = 0;
  if (event != EV_RECYCLE_STOP && event != APP_EV_USER_STOP) {
    app_screensaver_stop();
    app_shared.recycle_stopped = 0;
  }
  app_set_volume(app_pref_get8(PREF_VOLUME));
  return stopped;
}

}  // namespace

int rec_app_stop_record(uint32_t event)
{
  (void)stop(event);
  return 0;
}

int rec_app_user_stop(uint32_t event)
{
  // A stop that ended a recording takes the word: the mute key held during a
  // recording must not also reach the main loop's jump to FORMAT.
  int stopped = stop(event);
  app_shared.last_stop = 1;
  return stopped;
}

int rec_app_recycle_start(uint32_t event)
{
  if (!loop_on()) {
    if (event == EV_RECYCLE_CHECK)
      return 0;
  }
  if (event == EV_MOTION) {
    static constexpr uint16_t POSTREC[] = {0, 5, 10, 15, 30, 60};
    uint8_t p = app_pref_get8(PREF_MOTION_POSTREC);
    if (p == 0 || p > 5) {
      st.postrec_s = 0;
      return 0;
    }
    st.postrec_s = POSTREC[p];
    printk("motion_postrec = %d", st.postrec_s);
  }
  printk("### recycle_start....");
  if (!storage_usable()) {
    st.block = REC_BLOCK_NO_STORAGE;
    app_repaint(&rec_app);
    printk("### recycle_start  Free space not enough");
    return 0;
  }
  (void)rec_app_on_calc_freespace(0);
  if (st.remaining_s < needed_s(event)) {
    if (make_room(true) != 0)
      printk("\nrecycle_start 00");
    return 0;
  }
  printk("\nrecycle_start 02");
  st.block = 0;
  if (event != EV_MOTION)
    return 0;
  printk("rec_app.on_record_recycle");
  sys_status.rec_pending = 0;
  if (st.mw.cur_mw != 1) {
    app_repaint(&rec_app);
    return 0;
  }
  start_recording();
  return 0;
}

int rec_app_on_preview(uint32_t)
{
  app_log_time("@@@@@@@@@@@@@@@@ rec_app.preview.");
  app_led_set_mode(0);
  st.block = storage_block();
  afw_set_busy(0);
  st.started = 0;
  if (st.mw.prev_mw == 5 && st.mw.cur_mw == 1) {
    (void)rec_app_on_calc_freespace(0);
    printk("recording stoped...");
    // A shock asked for the recording that just stopped to be kept.
    if (st.protect && storage_usable()) {
      st.protect = 0;
      (void)app_set_file_protect(1, 1);
    }
  }
  hmi_key_enable_all();
  app_repaint(&rec_app);
  if (!app_shared.calib_mode)
    app_idle_start();
  // The card's calibration script: looked for at the first preview and at
  // every later one while the calibration mode is off.
  if (!app_shared.calib_checked || !app_shared.calib_mode) {
    app_shared.calib_checked = 1;
    (void)app_calib_script_check('D', 1);
  }
  sys_status.run_phase = 1;
  if (!st.first_preview_done && !app_shared.calib_mode) {
    // The first recording after power-on is the record key's: REC posts no
    // record key of its own, neither now nor when the card arrives later
    // (a posted key would make the user's first press stop a recording that
    // was started for them, a second later on a card still being taken).
    sys_status.rec_pending_card = 0;
    printk("rec_app, on_preview  card_act:%d", sys_status.storage);
  }
  app_log_time("@@@@@@@@@@@@@@@@ rec_app.preview end.");
  st.first_preview_done = 1;
  app_log_enable();
  // The sensor picture goes on the screen once the preview runs.
  (void)app_show_layer(1);
  if (!(st.mw.prev_mw == 5) && sys_status.auto_off_minutes) {
    sys_status.rec_pending = 0;
    (void)hmi_post_event(KEY_REC);
  }
  // Motion-triggered recording watches the preview; the screen saver runs
  // meanwhile.
  app_motion_detect_apply();
  if (app_pref_get8(PREF_MOTION_SENS))
    app_screensaver_start();
  return 1;
}
