// Auto white balance: red and blue gains (green fixed) from the AWB tiles,
// estimated from the tiles that fall in a white zone (or from all tiles in
// grey-world mode), and moved towards the estimate at a speed that is fast
// after start-up and slow once the light is steady.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_tune.h"
#include "peripheral/ov5653.h"

// Turns the statistics tiles into red and blue gains relative to a green of 1024 and blends the
// applied gains towards them. The control call decides whether this period counts, gets an
// estimate from the current mode's method, measures its distance from the applied gains and
// derives the blend speed from that. awb_state carries the skip count, stage, speed and failure
// count between calls, while cur mirrors the caller's video gains. Init must run before the first
// search because it fills the working copy of the zones.
awb_state_t awb_state;

namespace {

constexpr uint8_t ZONE_WEIGHTS[AAA_TUNE_ZONES] = {1, 1, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1};
constexpr int CHANGE_RESTART = 716;  // 2 x (|p3.r - p1.r| + |p3.b - p1.b|) / 3 of the default presets

awb_zone_t zones[AAA_TUNE_ZONES];
uint16_t cur[3] = {1024, 1024, 1024};  // the applied video gains
uint16_t last_d = 200;

struct tile {
  uint32_t r, g, b, y;
};

// Each tile takes 12 bytes of little-endian 16-bit values. Luma sits at offset 4, ahead of blue at
// 6, so the reads are not in the order of the struct.
tile tile_at(const uint8_t *blk, int t)
{
  const uint8_t *p = blk + 12 * t;
  return {uint32_t(p[0] | p[1] << 8), uint32_t(p[2] | p[3] << 8), uint32_t(p[6] | p[7] << 8),
          uint32_t(p[4] | p[5] << 8)};
}

bool in_zone(const awb_zone_t &z, int r, int b)
{
  if (r < z.r_min || r > z.r_max || b < z.b_min || b > z.b_max)
    return false;
  // Line slopes are scaled by 1024: k = 512, c = 100 and r = 2000 give 1100. A point on a line or
  // on the box edge is inside.
  auto on = [&](int16_t k, int16_t c) { return int(c) + int(k) * r / 1024; };
  return b >= on(z.k1, z.c1) && b <= on(z.k2, z.c2) && b >= on(z.k3, z.c3) && b <= on(z.k4, z.c4);
}

int grey_world(uint16_t *out)
{
  const uint8_t *blk = img_aaa_stat_block();
  uint64_t sr = 0, sb = 0;
  uint32_t n = 0;
  for (int t = 0; t < 96; t++) {
    tile x = tile_at(blk, t);
    // A tile with an empty channel has no usable ratio and would divide by zero. If no tile
    // remains, the function returns 1 and leaves out untouched.
    if (!x.r || !x.g || !x.b)
      continue;
    sr += uint64_t(x.g) * 1024 / x.r;
    sb += uint64_t(x.g) * 1024 / x.b;
    n++;
  }
  if (n == 0)
    return 1;
  out[0] = uint16_t(sr / n);
  out[1] = 1024;
  out[2] = uint16_t(sb / n);
  return 0;
}

// Calibration measurement: the 24 centre tiles (columns 3..8 of rows 2..5).
void calibration_measure()
{
  const uint8_t *blk = img_aaa_stat_block();
  uint64_t sr = 0, sb = 0;
  uint32_t n = 0;
  for (int row = 2; row <= 5; row++) {
    for (int col = 3; col <= 8; col++) {
      tile x = tile_at(blk, row * 12 + col);
      if (!x.r || !x.g || !x.b)
        continue;
      sr += uint64_t(x.g) * 1024 / x.r;
      sb += uint64_t(x.g) * 1024 / x.b;
      n++;
    }
  }
  // A ring of five slots: the sixth measurement overwrites the first. Without a usable tile the
  // slot is zeroed, so it does not keep an old result.
  uint16_t *slot = awb_state.cal[awb_state.cal_pos];
  slot[0] = n ? uint16_t(sr / n) : 0;
  slot[1] = n ? 1024 : 0;
  slot[2] = n ? uint16_t(sb / n) : 0;
  awb_state.cal_pos = uint8_t((awb_state.cal_pos + 1) % 5);
}

// The lower limit is 1 because the control call takes a zero gain as unset and divides by cur[1].
uint16_t clamp16(int64_t v) { return uint16_t(v < 1 ? 1 : v > 0xffff ? 0xffff : v); }

}  // namespace

extern "C" {

const uint16_t *aaa_awb_preset(uint8_t index)
{
  return index < AAA_TUNE_PRESETS ? aaa_tune.presets[index] : nullptr;
}

void aaa_awb_set_mode(uint8_t mode, uint8_t preset)
{
  awb_state.mode = mode;
  // An index out of range becomes 0, so the preset lookup below does not return null.
  awb_state.preset = preset < AAA_TUNE_PRESETS ? preset : 0;
  if (mode == 3) {
    const uint16_t *p = aaa_awb_preset(awb_state.preset);
    if (p[0] && p[1] && p[2])
      memcpy(cur, p, sizeof cur);
  }
}

int aaa_awb_init(void)
{
  memcpy(zones, aaa_tune.zones, sizeof zones);
  // Only positive weights are replaced. Negative ones mark veto zones for the search and zero ones
  // keep a zone out of the choice, so both must survive.
  for (int z = 0; z < AAA_TUNE_ZONES; z++)
    if (zones[z].weight > 0)
      zones[z].weight = int8_t(ZONE_WEIGHTS[z]);
  uint16_t cal[5][3];
  // The calibration slots are carried over the clearing of the state; the slot position starts
  // again at 0.
  memcpy(cal, awb_state.cal, sizeof cal);
  awb_state = {};
  memcpy(awb_state.cal, cal, sizeof cal);
  awb_state.mode = aaa_tune.awb_mode;
  awb_state.preset = aaa_tune.awb_preset;
  // Makes the first control call see a new video mode and hand out the starting gains.
  awb_state.last_vin = 0xff;
  cur[0] = cur[1] = cur[2] = 1024;
  last_d = 200;
  return 0;
}

int aaa_awb_white_search(int first, int count, uint16_t *out)
{
  const uint8_t *blk = img_aaa_stat_block();
  struct acc {
    uint32_t n;
    uint64_t wr, wb, w;
  } z[AAA_TUNE_ZONES] = {};
  bool any = false;
  for (int t = 0; t < 96; t++) {
    awb_state.zone_map[t] = 0;
    awb_state.tile_r[t] = awb_state.tile_b[t] = 0;
    tile x = tile_at(blk, t);
    if (!x.r || !x.g || !x.b)
      continue;
    int r = int(uint64_t(x.g) * 1024 / x.r), b = int(uint64_t(x.g) * 1024 / x.b);
    awb_state.tile_r[t] = clamp16(r);
    awb_state.tile_b[t] = clamp16(b);
    // The luma's high byte picks the weight, with 63 as the last entry: 0x2000 takes entry 32, and
    // 0x4000 or more takes 63.
    uint32_t lw = aaa_tune.luma_weight[x.y >> 8 > 63 ? 63 : x.y >> 8];
    if (lw == 0)
      continue;
    int best = -1, best_w = 0;
    bool veto = false;
    // The heaviest matching zone wins, the first one on a tie. A single negative zone drops the
    // tile even if a heavier zone matched before it, hence the break.
    for (int i = first; i < first + count && i < AAA_TUNE_ZONES; i++) {
      if (!in_zone(zones[i], r, b))
        continue;
      if (zones[i].weight < 0) {
        veto = true;
        break;
      }
      if (zones[i].weight > best_w)
        best = i, best_w = zones[i].weight;
    }
    if (veto || best < 0)
      continue;
    // Stored plus one, so that 0 in the map and in the dump means no zone.
    awb_state.zone_map[t] = uint8_t(best + 1);
    z[best].n++;
    z[best].wr += uint64_t(lw) * uint32_t(r);
    z[best].wb += uint64_t(lw) * uint32_t(b);
    z[best].w += lw;
    any = true;
  }
  if (!any)
    return 1;
  uint64_t sW = 0, sR = 0, sB = 0;
  for (int i = 0; i < AAA_TUNE_ZONES; i++) {
    if (!z[i].n || !z[i].w)
      continue;
    uint64_t rz = z[i].wr / z[i].w, bz = z[i].wb / z[i].w;
    // W = n x n x zone weight x (sum of luma weights / n)
    uint64_t W = uint64_t(z[i].n) * uint64_t(zones[i].weight) * z[i].w;
    sW += W, sR += W * rz, sB += W * bz;
  }
  if (sW == 0)
    return 1;
  out[0] = uint16_t(sR / sW);
  out[1] = 1024;
  out[2] = uint16_t(sB / sW);
  return 0;
}

// The divisor is 5 whatever was measured, so all five slots have to be filled first; an empty one
// pulls the mean down.
int aaa_awb_calc_gains(uint16_t *out)
{
  if (out == nullptr)
    return -1;
  uint32_t s[3] = {};
  for (auto &c : awb_state.cal)
    for (int i = 0; i < 3; i++)
      s[i] += c[i];
  for (int i = 0; i < 3; i++)
    out[i] = uint16_t(s[i] / 5);
  return 0;
}

void aaa_awb_control(aaa_awb_ctrl_t *c)
{
  c->updated = 0;
  if (img_config.vin_mode != awb_state.last_vin) {
    awb_state.last_vin = img_config.vin_mode;
    // Once the fast stages are over, five calls are skipped after a video mode change; before that
    // the search goes on at once.
    awb_state.skip = awb_state.stage < 12 ? 0 : 5;
    c->updated = 1;
    memcpy(c->video, cur, sizeof cur);
    return;
  }
  uint8_t m = img_config.mode, nm = img_config.next_mode;
  if (m == IMG_MODE_STILL || m == IMG_MODE_CAPTURE_READY)
    return;
  bool still_next = nm == IMG_MODE_STILL || nm == IMG_MODE_CAPTURE_READY;
  // The skip count is neither used nor lowered in preflash or just before a still, where an
  // estimate is needed in this very call.
  if (!(m == IMG_MODE_PREFLASH && nm == IMG_MODE_PREFLASH) && !still_next && awb_state.skip) {
    awb_state.skip--;
    return;
  }
  if (!c->video[0] || !c->video[1] || !c->video[2])
    c->video[0] = c->video[1] = c->video[2] = 1024;
  // The caller's gains are the starting point of the blend, so a change made outside between calls
  // is picked up here.
  memcpy(cur, c->video, sizeof cur);
  uint16_t est[3] = {1024, 1024, 1024};
  int failed = 1;
  switch (awb_state.mode) {
  case 1: failed = grey_world(est); break;
  case 2: failed = aaa_awb_white_search(aaa_tune.zone_first, aaa_tune.zone_count, est); break;
  case 4:
    calibration_measure();
    awb_state.skip = 4;
    return;
  case 3: {
    // A preset: its gains, no search.
    const uint16_t *p = aaa_awb_preset(awb_state.preset);
    if (p[0] && p[1] && p[2] && memcmp(cur, p, sizeof cur) != 0) {
      memcpy(cur, p, sizeof cur);
      memcpy(c->video, cur, sizeof cur);
      c->updated = 1;
    }
    return;
  }
  default: break;
  }
  uint32_t fps = ov5653_state.cur_fps ? ov5653_state.cur_fps : 30;
  // Scaled with the frame rate to keep the pause equally long: a base of 4 becomes 8 at 60 fps.
  // Failed estimates and moving light replace it with 4 below.
  awb_state.skip = uint8_t(aaa_tune.awb_skip_base * fps / 30);
  if (still_next) {
    if (aaa_region.awb_on && aaa_awb_region(est) == 0)
      failed = 0;
    // The still gets the estimate outright, without the blend, or the current gains when there is
    // none.
    memcpy(c->still, failed ? cur : est, sizeof cur);
    c->still_done = 1;
    return;
  }
  if (failed) {
    // No estimate: the preset at once while the speed stages have just
    // begun, else after 61 failed periods.
    awb_state.skip = 4;
    const uint16_t *p = aaa_awb_preset(awb_state.preset);
    if (!p[0] || !p[1] || !p[2])
      return;
    if (awb_state.fallback < 61) {
      awb_state.fallback++;
      if (awb_state.stage >= 3)
        return;
      memcpy(cur, p, sizeof cur);
      memcpy(c->video, cur, sizeof cur);
      c->updated = 1;
      return;
    }
    // After 61 failures in a row the preset stands in as the estimate and goes through the normal
    // blend, so the gains drift to it instead of jumping.
    memcpy(est, p, sizeof est);
  } else {
    awb_state.fallback = 0;
  }
  memcpy(awb_state.last, est, sizeof est);
  // Distance between the estimate and the applied gains, both to green.
  int er = int(est[0]) * 1024 / est[1], eb = int(est[2]) * 1024 / est[1];
  int cr = int(cur[0]) * 1024 / cur[1], cb = int(cur[2]) * 1024 / cur[1];
  int D = (er > cr ? er - cr : cr - er) + (eb > cb ? eb - cb : cb - eb);
  int speed = awb_state.speed;
  // A new light (further from the gains than two presets are from each
  // other) restarts the fast stages, so that the gains follow within about
  // three seconds.
  if (D > CHANGE_RESTART)
    awb_state.stage = 0;
  // In steady light the speed climbs by 3 per estimate up to 64, which applies the estimate in
  // full. After that the gains are left alone until the distance reaches 80 again.
  if (D < 80 && awb_state.stage >= 12) {
    if (speed >= 64) {
      c->still_done = 0;
      return;
    }
    speed = speed + 3 > 64 ? 64 : speed + 3;
  } else {
    // Moving light: the larger the distance the faster, the next
    // estimate four periods on.
    speed = D > 300 ? 9 : D > 150 ? 6 : 3;
    if (D < 120)
      speed++;
    awb_state.skip = 4;
    if (awb_state.stage < 12) {
      // Stages 0 to 3 give 32, half the distance per estimate, then the speed falls evenly to the
      // base at stage 11. With a base of 4, stage 7 gives 4 + 4 * 28 / 8 = 18.
      speed = awb_state.stage <= 2 ? 32 : speed + (11 - awb_state.stage) * (32 - speed) / 8;
      awb_state.stage++;
      awb_state.skip = 4;
    }
  }
  last_d = uint16_t(D);
  awb_state.speed = int16_t(speed);
  c->updated = 1;
  // Steps over index 1, so green stays fixed. speed is the estimate's share in 64ths: 32 with a
  // gain of 1000 and an estimate of 1200 gives 1100 at a green of 1024.
  for (int i = 0; i <= 2; i += 2)
    cur[i] = clamp16((int64_t(speed) * est[i] * cur[1] / 1024 + int64_t(64 - speed) * cur[i]) / 64);
  memcpy(c->video, cur, sizeof cur);
}

void aaa_awb_dump_tables(void)
{
  printk("\tawb_white_chk:");
  const uint8_t *z = awb_state.zone_map;
  for (int row = 0; row < 8; row++, z += 12)
    printk("\t%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d%4d", z[0], z[1], z[2], z[3], z[4], z[5], z[6], z[7], z[8],
           z[9], z[10], z[11]);
  const uint16_t *tabs[2] = {awb_state.tile_r, awb_state.tile_b};
  const char *names[2] = {"\tawb_rg:", "\tawb_bg:"};
  for (int k = 0; k < 2; k++) {
    printk("%s", names[k]);
    const uint16_t *v = tabs[k];
    for (int row = 0; row < 8; row++, v += 12)
      printk("\t%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d%6d", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
             v[9], v[10], v[11]);
  }
  printk("\tae_luma_chk: %d", int(ae_state.ae_luma_stat));
}

}  // extern "C"
