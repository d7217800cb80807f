// The capture applications' digital zoom: the zoom keys move the image
// pipeline's zoom in or out by the steps left to its end, the release
// stops it.
#include "app/app_display.h"
#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_sensor.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

namespace {

// Drives the digital zoom through the image pipeline and steps the exposure bias. app_zoom_probe
// must run first, because the key handler, the stop check and the reset all test the zoom_present
// it derives from max_zoom. A key press asks for every step left in its direction, and the release
// cuts the move short. app_dzoom_reset drops a zoom the new mode or output does not keep, then
// waits for any move to end.
constexpr uint16_t FLIPPED_LIMIT = 40;
constexpr uint8_t ZOOM_IN = 0, ZOOM_OUT = 1;
constexpr uint16_t ZOOM_SPEED = 3;

constexpr int DZOOM_STOP_READS = 11;  // about 330 ms
constexpr uint32_t DZOOM_POLL_MS = 33;
constexpr uint8_t CAPTURE_CLASS_REC = 1;
constexpr uint8_t OUT_LCD = 0, OUT_TV = 1, OUT_HDMI = 2;

// The zoom's state: byte 1 is 1 while a move runs, bytes 2-3 the ratio.
void read_state(uint8_t state[4]) { (void)vexa_img_cmd8a5(int32_t(uintptr_t(state))); }

uint16_t read_ratio()
{
  // The call's result is ignored, so the zeroed buffer makes an unfilled read count as ratio 0.
  uint8_t state[4] = {};
  read_state(state);
  // Low byte first: bytes 0x2C, 0x01 give 300.
  return uint16_t(state[2] | state[3] << 8);
}

bool dzoom_running()
{
  uint8_t state[4] = {};
  read_state(state);
  return state[1] == 1;
}

// The outputs on which a zoom of the HD sensor modes is not kept.
bool hd_output_resets(uint32_t mode)
{
  uint8_t vin = sys_status.vin_mode;
  bool hd = vin == uint8_t(app_display_ids[APP_DID_HD1]) || vin == uint8_t(app_display_ids[APP_DID_HD2]) ||
            vin == uint8_t(app_display_ids[APP_DID_HD3]);
  if (!hd)
    return false;
  uint8_t out = sys_status.display_output;
  return out == OUT_HDMI || (out == OUT_TV && sys_status.component) || (out == OUT_LCD && mode == 2);
}

void zoom_request(uint8_t direction, uint32_t steps)
{
  uint8_t req[8] = {direction,
                    0,
                    uint8_t(ZOOM_SPEED),
                    uint8_t(ZOOM_SPEED >> 8),
                    uint8_t(steps),
                    uint8_t(steps >> 8),
                    uint8_t(steps >> 16),
                    uint8_t(steps >> 24)};
  (void)vexa_img_slowshutter_check(int32_t(uintptr_t(req)));
}

}  // namespace

void app_zoom_probe(void)
{
  uint16_t window[4] = {};
  // On failure max_zoom keeps its earlier value, and zoom_present follows that.
  if (vexa_img_cmd8a2(int32_t(uintptr_t(window))) == 0)
    sys_status.max_zoom = window[0];
  sys_status.zoom_present = sys_status.max_zoom ? 1 : 0;
}

void app_zoom_keys(uint8_t *zooming, uint16_t *ratio, uint32_t word)
{
  if (!sys_status.zoom_present)
    return;
  uint16_t r = read_ratio();
  uint16_t max = sys_status.max_zoom;
  if (app_pref_get8(PREF_PANEL_FLIP) == 1) {
    // The lowered limit is also stored in sys_status, so it outlasts this call.
    if (max > FLIPPED_LIMIT)
      max = sys_status.max_zoom = FLIPPED_LIMIT;
    if (r > FLIPPED_LIMIT)
      r = FLIPPED_LIMIT;
  }
  *ratio = r;
  if (word == HMI_EV_KEY_PRESS(HMI_KEY_UP)) {
    // With a limit of 40 and a ratio of 15 this asks for 25 steps; at or past the limit it asks
    // for 0, as the unsigned difference would wrap.
    zoom_request(ZOOM_IN, max > r ? uint32_t(max - r) : 0u);
    *zooming = 1;
    // Stays set after the key release, which clears only *zooming; app_dzoom_reset clears it.
    sys_status.zoom_active = 1;
  } else if (word == HMI_EV_KEY_PRESS(HMI_KEY_DOWN)) {
    zoom_request(ZOOM_OUT, r);
    *zooming = 1;
    sys_status.zoom_active = 1;
  } else if (word == HMI_EV_KEY_RELEASE(HMI_KEY_UP) || word == HMI_EV_KEY_RELEASE(HMI_KEY_DOWN)) {
    (void)vexa_img_cmd8a4();
    *zooming = 0;
  }
}

int app_check_dzoom_stop(void)
{
  if (!sys_status.zoom_present)
    return 0;
  // The eleventh read that still finds a move running gives up, after ten waits of 33 ms. The wait
  // blocks the calling task.
  for (int reads = 1; dzoom_running(); reads++) {
    if (reads >= DZOOM_STOP_READS) {
      printk("Something wrong in the dzoom stop, abort");
      return -1;
    }
    printk("app_check_dzoom_stop: while loop, dzoom still running");
    (void)dly_tsk(DZOOM_POLL_MS);
  }
  return 0;
}

void app_dzoom_reset(void)
{
  if (sys_status.zoom_present && read_ratio() != 0) {
    uint32_t mode = app_pref_get32(PREF_MODE);
    bool rec_hd = app_pref_get8(PREF_CAPTURE_CLASS) == CAPTURE_CLASS_REC && mode >= 1 && mode <= 3;
    if (rec_hd || hd_output_resets(mode) || (mode >= 25 && mode <= 27))
      (void)vexa_img_cmd8a6();
    (void)app_check_dzoom_stop();
  }
  sys_status.zoom_active = 0;
}

void app_set_ev_bias(uint32_t index)
{
  // Thirds from -2 to +2 in sixteenths, rounded: 1/3 is 5.33, stored as 5. Index 6 is no bias.
  static constexpr int8_t SIXTEENTHS[13] = {-32, -27, -21, -16, -11, -5, 0, 5, 11, 16, 21, 27, 32};
  if (index >= sizeof SIXTEENTHS)
    return;
  (void)vexa_img_cmd861(SIXTEENTHS[index]);
}

uint32_t app_ev_index_next(void)
{
  // Index 12 or above wraps to 0, keeping the index inside the 13-entry bias table.
  sys_status.exposure_index = uint8_t(sys_status.exposure_index >= 12 ? 0 : sys_status.exposure_index + 1);
  app_set_ev_bias(sys_status.exposure_index);
  return sys_status.exposure_index;
}
