// PREC: the photo recorder's preview and, on the record key, a still after
// the optional self-timer of 3, 5 or 10 seconds. The keys stay disabled from
// the capture until the recorder reports its preview again.
#include "app/app_prec.h"

#include "app/app_calib.h"
#include "app/app_display.h"
#include "app/app_photo.h"
#include "app/app_prefs.h"
#include "app/app_rec.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_still.h"
#include "mw/vxp/vxp.h"
#include "peripheral/hmi.h"
#include "ui/screens/rec_screen.h"

// Runs the photo application as handlers called from a message table, all sharing one state
// record. Starting sets up the recorder and requests its preview; the preview event then works out
// whether the storage allows a picture and frees the keys. The record key goes straight to the
// capture or first through a countdown, whose end posts the same key again, so both paths meet in
// one function. The completion event resets the capture state, while the busy mark and the key
// lock last until the next preview event.
prec_app_state_t prec_app_state;

namespace {

prec_app_state_t &st = prec_app_state;
// Counts the 250 ms ticks of the running countdown; the tick handler zeroes it when the countdown
// ends, so the next one starts from 0.
uint32_t selftimer_ticks;

constexpr uint32_t PHOTO_FLAGS = 0x50000000u, CAPTURE_FLAGS = 0x50010000u;
constexpr uint32_t TRANSIT_WAIT = 1u << 31;  // the transit returns in the state reached
constexpr uint32_t EV_PREVIEW = 0x00000001u, EV_CAPTURE_COMP = 0x40030005u;
constexpr uint32_t K_REC = HMI_EV_KEY_PRESS(HMI_KEY_REC), K_SET = HMI_EV_KEY_PRESS(HMI_KEY_SET);
constexpr uint32_t K_MENU = HMI_EV_KEY_PRESS(HMI_KEY_MENU), K_LEFT = HMI_EV_KEY_PRESS(HMI_KEY_L);
constexpr int GROUP_250MS = 3;
constexpr uint8_t TIMER_SECONDS[] = {0, 3, 5, 10};
constexpr uint8_t PREF_PHOTO_PIPELINE = 0x37;

int32_t photo_rec() { return mw_impl_ids.rec_inst[1]; }

// Still size, pictures per capture and the file stream of the photo
// recorder; the JPEG muxer for its still output.
void photo_setup()
{
  (void)VXP_rec_config_streams(REC_OUT_STILL, VXP_MUX_JPEG);
  const VXP_rec_out_stream_t file = {REC_OUT_STILL, mw_impl_ids.stream_file, 0, 0};
  (void)mw_rec_cmd_set_stream(photo_rec(), &file);
  rec_enc_config_t size = {};
  size.type = 2;
  size.width = APP_PHOTO_WIDTH;
  size.height = APP_PHOTO_HEIGHT;
  (void)mw_rec_cmd(MW_REC_SET_ENCODER_CONFIG, photo_rec(), mw_cmd_arg(&size));
  (void)mw_rec_cmd(MW_REC_SET_PICTURES, photo_rec(), 1);
}

// Write protection is tested first, so a protected card reports PREC_BLOCK_WP even when it is not
// ready. A full card is not detected here; on_preview adds that reason.
uint32_t storage_block()
{
  if (sys_status.write_protected)
    return PREC_BLOCK_WP;
  if (sys_status.storage == 0 || sys_status.storage == APP_STORAGE_UNSET || !sys_status.card_ready)
    return PREC_BLOCK_NO_CARD;
  return 0;
}

// Expects the keys to be disabled already by prec_app_on_snap2. On success it leaves them disabled
// and the application busy, because the picture is still being taken when it returns.
int capture()
{
  st.capture = 1;
  afw_set_busy(1);
  (void)app_photo_capture_quality();
  printk(">>>>>>>>>> STM_CAPTURE");
  // The recorder's still state, then its shutter for the one picture.
  int rc = mw_rec_transit(STM_CAPTURE, CAPTURE_FLAGS | TRANSIT_WAIT);
  if (rc == 0) {
    // Static storage keeps the array valid after this function returns, since the command receives
    // only its address.
    static const uint32_t SHOT[2] = {0, 1};
    rc = mw_rec_cmd(REC_STILL_SHUTTER, photo_rec(), mw_cmd_arg(SHOT));
  }
  // Either step may have failed, and rc holds the first error. The busy mark and the key lock are
  // undone here instead of waiting for on_preview, so the user can press again.
  if (rc != 0) {
    printk("ERR: prec_app: the capture failed (%d)", rc);
    st.capture = 0;
    st.in_progress = 0;
    afw_set_busy(0);
    hmi_key_enable_all();
  }
  app_repaint(&prec_app);
  return 1;
}

int on_preview(uint32_t)
{
  printk("prec_app.on_preview");
  st.block = storage_block();
  (void)app_set_photo_quality_control();
  uint32_t shots = 0;
  (void)app_remaining_shots(&shots);
  // An earlier reason takes precedence over a full card. The count starts at 0, so a query that
  // writes nothing also blocks as full.
  if (st.block == 0 && shots == 0)
    st.block = PREC_BLOCK_FULL;
  // The value 0xff is set by on_init and on_start, so the capture window is set on the first
  // preview after a start and not after each picture.
  if (st.capture == 0xff) {
    st.capture = 0;
    // The capture window over the sensor's whole output.
    (void)mw_rec_cmd(MW_REC_CAPTURE_TO_SENSOR, photo_rec(), 0);
  }
  afw_set_busy(0);
  hmi_key_enable_all();
  app_repaint(&prec_app);
  // The card's calibration script, once per boot, without the calibration
  // mode.
  static bool calib_checked = false;
  // The flag is static and outlives a restart of the application; it is set before the check, so a
  // failed check is not repeated either.
  if (!calib_checked) {
    calib_checked = true;
    (void)app_calib_script_check('D', 0);
  }
  (void)app_show_layer(1);
  return 1;
}

int on_capture_comp(uint32_t)
{
  app_beep(3);
  st.capture = 0;
  st.selftimer = PREC_TIMER_IDLE;
  st.in_progress = 0;
  return 1;
}

int on_swallow(uint32_t) { return 1; }

// Clearing ev_key makes on_flash_change ignore the right key. With any other value the key press
// is consumed without effect.
int on_setup(uint32_t)
{
  if (st.ev_key == 1) {
    st.ev_key = 0;
    app_repaint(&prec_app);
  }
  return 1;
}

// The right key steps the exposure compensation while it is enabled.
int on_flash_change(uint32_t)
{
  if (st.ev_key == 1) {
    (void)app_ev_index_next();
    app_repaint(&prec_app);
  }
  return 1;
}

int on_menu(uint32_t)
{
  // The capture sets the busy mark, so the menu cannot open between the shutter and the next
  // preview.
  if (!afw_is_ready() || afw_is_busy()) {
    printk("app is not ready or busy: %d %d", afw_is_ready(), afw_is_busy());
    return 1;
  }
  app_beep(2);
  sys_status.menu_origin = 2;
  afw_switch_to(AFW_APP(APP_MENU_MAIN));
  return 1;
}

int on_init()
{
  printk("prec_app.on_init");
  st = {};
  st.capture = 0xff;
  st.zooming = 0xff;
  st.zoom_ratio = 0xffff;
  st.selftimer = PREC_TIMER_IDLE;
  st.supported_modes = sys_status.sensor_photo_modes;
  printk("[prec] %d 0x%X mode is supported...", bit_count32(st.supported_modes),
         unsigned(st.supported_modes));
  sys_status.photo_size = uint8_t(app_pref_get32(PREF_PHOTO_SIZE));
  st.overlay_allowed = 1;
  app_pref_set8(PREF_PHOTO_PIPELINE, 1);
  return 0;
}

int on_start()
{
  printk("prec_app.on_start");
  st.capture = 0xff;
  // The setting is an index into the table: 2 gives 5 seconds, and a value of 4 or more falls back
  // to entry 0, no timer.
  st.timer_seconds = TIMER_SECONDS[sys_status.self_timer < 4 ? sys_status.self_timer : 0];
  // The muxer, stream and picture size are configured before the transit, so the preview is
  // entered with them in place.
  photo_setup();
  (void)app_mw_transit(1, PHOTO_FLAGS);
  app_pref_set8(0x05, 2);
  app_repaint(&prec_app);
  return 0;
}

int on_stop()
{
  printk("prec_app.on_stop");
  (void)app_timer_unsubscribe(GROUP_250MS, prec_app_selftimer_tick);
  app_repaint(&prec_app);
  st.block = 0;
  return 0;
}

// The zoom keys as REC's, in every mode; a press beeps.
int on_zoom(uint32_t word)
{
  // The upper half of the word tells a press from a release, so only the press beeps; both go on
  // to app_zoom_keys, which needs the release to see the key let go.
  if ((word >> 16) == 0xfffeu)
    app_beep(2);
  app_zoom_keys(&st.zooming, &st.zoom_ratio, word);
  app_repaint(&prec_app);
  return 0;
}

// The entry with a null handler ends the table. The left key is listed only to be consumed.
const app_msg_entry_t MSGS[] = {
    {EV_PREVIEW, on_preview, "on_preview", 0},
    {K_REC, prec_app_on_snap2, "on_snap2", 0},
    {K_LEFT, on_swallow, "on_lcd_onoff", 0},
    {K_SET, on_setup, "on_setup", 0},
    {EV_CAPTURE_COMP, on_capture_comp, "on_capture_comp", 0},
    {K_MENU, on_menu, "on_menu", 0},
    {0xfffea026u, on_menu, "on_menu", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_UP), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_RELEASE(HMI_KEY_UP), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_DOWN), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_RELEASE(HMI_KEY_DOWN), on_zoom, "on_zoom", 0},
    {HMI_EV_KEY_PRESS(HMI_KEY_R), on_flash_change, "on_flash_change", 0},
    {0, nullptr, nullptr, 0},
};

void init_screen() { prec_init_screen(); }

int paint(app_desc_t *app)
{
  prec_screen_in_t in{};
  in.cur_mw = st.mw.cur_mw;
  in.capture = st.capture;
  in.macro = st.macro;
  in.ev_key = st.ev_key;
  in.storage = sys_status.storage;
  in.exposure_index = sys_status.exposure_index;
  in.scene = app_pref_get8(PREF_SCENE);
  in.white_balance = app_pref_get8(PREF_WHITE_BALANCE);
  in.iso = app_pref_get8(PREF_ISO);
  in.self_timer = st.timer_seconds;
  in.burst = app_pref_get8(PREF_BURST);
  in.photo_width = APP_PHOTO_WIDTH;
  in.photo_height = APP_PHOTO_HEIGHT;
  uint32_t shots = 0;
  // The remaining shots are queried only in the ready state; before the first preview and during a
  // capture the screen receives 0.
  if (in.capture == 0)
    (void)app_remaining_shots(&shots);
  in.remaining_shots = int32_t(shots);
  in.zooming = st.zooming;
  return prec_screen_paint((app->flags & AFW_F_ACTIVE) ? 1 : 0, &in);
}
const app_screen_t SCREEN = {init_screen, paint};

}  // namespace

app_desc_t prec_app = {0, "PREC", MSGS, &prec_app_state.mw, &SCREEN, on_init, on_start, on_stop};

int prec_app_on_snap2(uint32_t)
{
  printk("prec_app.on_snap2");
  // Reason 2 passes along with 0 and is cleared below; the storage reasons 4, 5 and 6 only repaint
  // the screen.
  if (st.block != 0 && st.block != 2) {
    app_repaint(&prec_app);
    return 0;
  }
  st.block = 0;
  st.in_progress = 1;
  hmi_key_disable_all();
  if (st.timer_seconds) {
    printk("===>>> on_snap2   self_tiemr:%d state:%d", int(st.timer_seconds), int(st.selftimer));
    // The record key alone is enabled again, so that a second press can cut the countdown short.
    hmi_key_enable(HMI_KEY_REC);
    if (st.selftimer == PREC_TIMER_IDLE) {
      (void)app_timer_subscribe(GROUP_250MS, prec_app_selftimer_tick);
      st.selftimer = PREC_TIMER_COUNTING;
      return 0;
    }
    // A second press ends the countdown at once and captures now: the
    // countdown's end must not post a record key for a second capture.
    st.selftimer = PREC_TIMER_DONE;
    (void)app_timer_unsubscribe(GROUP_250MS, prec_app_selftimer_tick);
  }
  return capture();
}

void prec_app_selftimer_tick(int why)
{
  selftimer_ticks++;
  // The removal arrives here both when the time has run out and when a second press ended the
  // countdown. The state tells them apart: only COUNTING posts the key, so it must be tested
  // before DONE is stored.
  if (why == APP_TIMER_REMOVED) {
    selftimer_ticks = 0;
    printk("prec_app: self-timer 0");
    // The countdown ran out: the record key captures now.
    if (st.selftimer == PREC_TIMER_COUNTING)
      (void)hmi_post_event(K_REC);
    // DONE lets the posted record key pass the IDLE test in prec_app_on_snap2 and reach the
    // capture instead of starting another countdown.
    st.selftimer = PREC_TIMER_DONE;
    return;
  }
  // Four ticks make a second: a 3 second timer logs 2 at tick 4 and 1 at tick 8, then unsubscribes
  // at tick 12, and the removal call triggers the capture.
  if (selftimer_ticks >= 4u * st.timer_seconds) {
    selftimer_ticks = 0;
    (void)app_timer_unsubscribe(GROUP_250MS, prec_app_selftimer_tick);
  } else if (selftimer_ticks % 4 == 0) {
    printk("prec_app: self-timer %d", int(st.timer_seconds - selftimer_ticks / 4));
  }
}
