// The capture applications' digital zoom: the zoom keys move the image
// pipeline's zoom in or out by the steps left to its end, the release
// stops it.
#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "mw/img/img_sensor.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint16_t FLIPPED_LIMIT = 40;
constexpr uint8_t ZOOM_IN = 0, ZOOM_OUT = 1;
constexpr uint16_t ZOOM_SPEED = 3;

uint16_t read_ratio()
{
  uint8_t state[4] = {};
  (void)vexa_img_cmd8a5(int32_t(uintptr_t(state)));
  return uint16_t(state[2] | state[3] << 8);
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
    if (max > FLIPPED_LIMIT)
      max = sys_status.max_zoom = FLIPPED_LIMIT;
    if (r > FLIPPED_LIMIT)
      r = FLIPPED_LIMIT;
  }
  *ratio = r;
  if (word == HMI_EV_KEY_PRESS(HMI_KEY_UP)) {
    zoom_request(ZOOM_IN, max > r ? uint32_t(max - r) : 0u);
    *zooming = 1;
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
