// The gyro stabiliser's filter: rate to motion, the integration rings with
// their low-passed values, the pan rule and the window offsets.
#include "mw/img/img_eis_filter.h"

#include <string.h>

eis_filter_state_t eis_filter_state;

namespace {

// The 15-tap symmetric low-pass filter over the newest positions.
constexpr int32_t FIR[EIS_FIR_TAPS] = {490,  1595, 2589, 4252, 5796, 7277, 8250, 8625,
                                       8250, 7277, 5796, 4252, 2589, 1595, 490};
constexpr int64_t FIR_SUM = 69123;

// The tuning: the board's 2-axis rate gyro gives 8 converter counts a
// degree a second (its sensitivity bytes, 2048 in Q8), so sense 65536 / 2048
// = 32 turns Q8 counts into Q8 deg/s (the stabiliser takes it from the
// gyro's parameters). The image moves focal / pixel pitch x pi / 180 pixels per
// degree; with the chain's frame time (256000 / fps) and focal length
// (x 256 / 100) factors that is gain 1000 over scale 20537 (256 x 1000 x
// 0.0014 mm x 180 / pi / 1000) for the board's 1.4 um pixels. A rate of
// 0.03 deg/s or less (dead band 56 in Q8 counts, a quarter count) is the
// converter's rounding. Offsets up to 48 pixels (the stabiliser's margin on
// each side of the window). Twenty frames of one sign (two thirds of a
// second, longer than any hand shake's half period) are a pan; after 10
// still frames the rings hold.
constexpr eis_filter_param_t TUNING = {
    {{56, 1000, 1, 20537, 48 * 256}, {56, 1000, 1, 20537, 48 * 256}}, {32, 32}, 20, 10};

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

int32_t to_motion(int32_t rate, const eis_axis_param_t &a, uint32_t sense, const eis_filter_state_t &s)
{
  if (iabs(rate) <= a.dead_band || a.divisor == 0 || a.scale == 0)
    return 0;
  int64_t m = (int64_t(iabs(rate)) * sense) >> 8;
  m = m * a.gain / a.divisor;
  m = m * s.frame_factor;
  m = m * s.focal_q8;
  int64_t d = int64_t(a.scale) * 256 * 1000;  // the factors' own scales
  int64_t q = (m + d / 2) / d;
  return int32_t(rate < 0 ? -q : q);
}

int32_t low_pass(const int32_t *ring, uint8_t head, uint8_t filled)
{
  int64_t acc = 0;
  for (int k = 0; k < EIS_FIR_TAPS; k++) {
    int back = k < filled ? k : filled - 1;  // the oldest repeats until the ring fills
    acc += int64_t(FIR[k]) * ring[(head + EIS_RING - back) % EIS_RING];
  }
  return int32_t(acc >= 0 ? (acc + FIR_SUM / 2) / FIR_SUM : (acc - FIR_SUM / 2) / FIR_SUM);
}

void append(eis_filter_state_t &s, const int32_t next[2])
{
  uint8_t h = uint8_t((s.head + 1) % EIS_RING);
  for (int a = 0; a < 2; a++)
    s.pos[a][h] = next[a];
  s.head = h;
  if (s.filled < EIS_RING)
    s.filled++;
  for (int a = 0; a < 2; a++)
    s.low[a][h] = low_pass(s.pos[a], h, s.filled);
}

}  // namespace

extern "C" {

const eis_filter_param_t *eis_filter_tuning(void) { return &TUNING; }

void eis_filter_reset(void) { eis_filter_state = {}; }

void eis_filter(const int32_t rate[2], uint32_t focal_100, uint8_t fps, const eis_filter_param_t *p,
                int32_t out2[2])
{
  eis_filter_state_t &s = eis_filter_state;
  s.focal_q8 = focal_100 * 256 / 100;
  if (fps != s.fps && fps != 0) {
    s.fps = fps;
    s.frame_factor = 256000u / fps;
  }
  int32_t motion[2];
  for (int a = 0; a < 2; a++)
    motion[a] = to_motion(rate[a], p->axis[a], p->sense[a], s);
  eis_filter_motion(motion, p, out2);
}

void eis_filter_motion(const int32_t motion[2], const eis_filter_param_t *p, int32_t out2[2])
{
  eis_filter_state_t &s = eis_filter_state;
  bool moving = false;
  for (int a = 0; a < 2; a++) {
    s.motion[a] = motion[a];
    int dir = s.motion[a] > 0 ? 0 : 1;
    if (s.motion[a] == 0) {
      s.same[a][0] = s.same[a][1] = 0;
    } else {
      moving = true;
      s.same[a][dir]++;
      s.same[a][1 - dir] = 0;
    }
    // A pan: many frames of one sign. It ends when the motion stops or
    // turns; the position then comes back to the centre.
    if (s.pan[a] == 0 && s.same[a][dir] >= p->pan_frames && s.motion[a] != 0)
      s.pan[a] = int8_t(dir == 0 ? 1 : -1);
    else if ((s.pan[a] == 1 || s.pan[a] == -1) && (s.motion[a] == 0 || (s.pan[a] == 1) != (dir == 0)))
      s.pan[a] = 2;
  }
  s.still = moving ? 0 : uint16_t(s.still + 1 > 0xffff ? 0xffff : s.still + 1);
  int32_t last[2] = {s.filled ? s.pos[0][s.head] : 0, s.filled ? s.pos[1][s.head] : 0};
  int32_t next[2] = {last[0], last[1]};
  bool add = false;
  for (int a = 0; a < 2; a++) {
    if (s.pan[a] == 0 && s.still < p->still_frames) {
      next[a] = last[a] + s.motion[a];
      add = true;
    } else if (s.pan[a] == 2) {
      // Back toward the centre by a quarter of the motion, and at least an
      // eighth of the way (a pixel near it), not past it: the window is
      // centred again within a couple of seconds.
      int32_t step = iabs(s.motion[a]) / 4;
      if (step < iabs(last[a]) / 8)
        step = iabs(last[a]) / 8;
      if (step < 256)
        step = 256;
      next[a] = last[a] > 0 ? (last[a] - step < 0 ? 0 : last[a] - step)
                            : (last[a] + step > 0 ? 0 : last[a] + step);
      // Over once the low-passed position has followed to the centre too.
      if (next[a] == 0 && s.filled && iabs(s.low[a][s.head]) < 256)
        s.pan[a] = 0;
      add = true;
    }
  }
  if (add || s.filled == 0)
    append(s, next);
  for (int a = 0; a < 2; a++) {
    int32_t o = s.pos[a][s.head] - s.low[a][s.head];
    int32_t lim = p->axis[a].limit_q8;
    s.offset[a] = o > lim ? lim : o < -lim ? -lim : o;
    out2[a] = s.offset[a];
  }
}

}  // extern "C"
