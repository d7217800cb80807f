// The stabiliser's capture-window change.
#include "mw/img/img_eis.h"

#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/img/img_mgr.h"
#include "peripheral/vin.h"

// Rounds Q8 offsets to whole pixels and moves the capture window by them, with eis_win as the
// shared state. In window mode the Bayer index goes to the DSP before the window moves.
eis_win_state_t eis_win;

namespace {

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

int32_t img_eis_round(int32_t q8, int window_mode, int parity_adjust, int start_parity)
{
  if (!window_mode) {
    int32_t p = q8 / 256;  // toward zero
    if (p % 2 == 0)
      return p;
    // The even neighbours p - 1 and p + 1 (toward and away from zero).
    int32_t toward = p > 0 ? p - 1 : p + 1, away = p > 0 ? p + 1 : p - 1;
    // Only an exact odd pixel ties and goes toward zero: 768 gives 2, but -900 (-3.5) gives -4, at
    // distance 124 against 388.
    int32_t d_toward = iabs(q8 - toward * 256), d_away = iabs(away * 256 - q8);
    return d_away < d_toward ? away : toward;
  }
  int32_t p = (q8 >= 0 ? q8 + 128 : q8 - 128) / 256;
  // With an even start, 300 rounds to 1 and moves on to 2; an exact 256 moves down to 0.
  if (parity_adjust && (iabs(p) & 1) != (start_parity & 1))
    p += q8 > p * 256 ? 1 : -1;
  return p;
}

uint8_t img_eis_bayer_index(int32_t dx, int32_t dy)
{
  bool xo = iabs(dx) & 1, yo = iabs(dy) & 1;
  return !xo && !yo ? 2 : !xo && yo ? 1 : xo && yo ? 3 : 0;
}

int img_eis_change_capwin(int32_t dx_q8, int32_t dy_q8)
{
  eis_win_state_t &s = eis_win;
  if (!s.active) {
    printk("EIS disable !!!, vin: %d", int(img_config.vin_mode));
    return -1;
  }
  if (s.lock) {
    printk("EIS change capwin !!!");
    return -1;
  }
  bool window = (s.flags & EIS_FLAG_CAPWIN) && s.gyro && !s.pending;
  int32_t dx = img_eis_round(dx_q8, window, s.parity_adjust, s.x);
  int32_t dy = img_eis_round(dy_q8, window, s.parity_adjust, s.y);
  if (window) {
    s.bayer = img_eis_bayer_index(dx, dy);
    (void)img_dsp_no_delay_bayer_pattern(s.bayer);
  }
  dx *= s.sign[0] ? s.sign[0] : 1;
  dy *= s.sign[1] ? s.sign[1] : 1;
  // s.x and s.y are not updated, so each move starts from the unshifted window and offsets do not
  // add up.
  int32_t x = int32_t(s.x) + dx, y = int32_t(s.y) + dy;
  if (x < 0 || y < 0 || !s.w || !s.h)
    return -1;
  (void)vin_set_capture_window(uint16_t(x), uint16_t(y), uint16_t(x + s.w - 1), uint16_t(y + s.h - 1));
  s.last[0] = dx, s.last[1] = dy;
  return 0;
}

}  // extern "C"
