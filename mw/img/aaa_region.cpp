// Region metering: the AE and AWB measurements of a few rectangles of the
// picture (the regions a caller marks), the region AE's tracking of their
// brightness and its weight, fading in while regions are present and out
// when they vanish.
#include <string.h>

#include "mw/img/aaa.h"
#include "peripheral/ov5653.h"

namespace {

// No regions, both options off, neutral factor and ratios.
constexpr aaa_region_t REGION_NONE = {0, 0, 128, 0, 1024, 1024, 1024, {}};

constexpr int COLS = 12, ROWS = 8;

struct tile_span {
  int c0, c1, r0, r1;
};

// A rectangle in tile indexes, clamped to the grid; false for an empty one.
bool to_tiles(const aaa_region_rect_t &r, tile_span *t)
{
  if (r.w == 0 || r.h == 0)
    return false;
  const ov5653_mode_win_t *m = ov5653_mode_win(ov5653_state.cur_mode);
  int W = m && m->read_w ? m->read_w : OV5653_FULL_W, H = m && m->read_h ? m->read_h : OV5653_FULL_H;
  auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  t->c0 = clamp(int(r.x) * COLS / W, COLS - 1);
  t->c1 = clamp((int(r.x) + r.w - 1) * COLS / W, COLS - 1);
  t->r0 = clamp(int(r.y) * ROWS / H, ROWS - 1);
  t->r1 = clamp((int(r.y) + r.h - 1) * ROWS / H, ROWS - 1);
  return true;
}

uint32_t u16(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }

int rect_count() { return aaa_region.count > AAA_REGION_RECTS ? AAA_REGION_RECTS : aaa_region.count; }

// The region AE's tracking state.
struct track {
  uint32_t stored;  // the tracked region luma
  int32_t lasted;   // periods of the same region set
  int32_t w;        // the region luma's weight (of 2048)
  aaa_region_rect_t set[AAA_REGION_RECTS];
  uint8_t set_count;
};
track tr;

uint32_t fps_now()
{
  uint16_t f = ov5653_state.cur_fps;
  return f ? f : 30;
}

}  // namespace

aaa_region_t aaa_region = REGION_NONE;

extern "C" {

void aaa_region_reset(void)
{
  aaa_region = REGION_NONE;
  tr = {};
}

uint32_t aaa_ae_region_luma(void)
{
  const uint8_t *blk = img_aaa_stat_block();
  uint64_t sum = 0;
  int rects = 0;
  for (int i = 0; i < rect_count(); i++) {
    tile_span t;
    if (!to_tiles(aaa_region.rect[i], &t))
      continue;
    uint64_t s = 0;
    int n = 0;
    for (int r = t.r0; r <= t.r1; r++)
      for (int c = t.c0; c <= t.c1; c++, n++)
        s += u16(blk + 12 * (r * COLS + c) + 8);
    sum += s / uint64_t(n);
    rects++;
  }
  return rects ? uint32_t(sum / uint64_t(rects)) : 0;
}

int aaa_ae_region_track(uint32_t *target, uint32_t *luma, uint8_t restart)
{
  if (restart)
    tr = {};
  uint32_t fps = fps_now();
  int32_t full = int32_t(ae_lib_cfg.region_strength) * 128;
  if (full > 2048)
    full = 2048;
  uint32_t v = aaa_ae_region_luma() / 16;
  int n = rect_count();
  bool present = n > 0 && v != 0;
  int rc = 0;
  if (present) {
    if (n != tr.set_count || memcmp(tr.set, aaa_region.rect, sizeof(aaa_region_rect_t) * size_t(n)) != 0) {
      memcpy(tr.set, aaa_region.rect, sizeof(aaa_region_rect_t) * size_t(n));
      tr.set_count = uint8_t(n);
      tr.lasted = 0;
    }
    int32_t rise = full / int32_t(fps * 31 / 30 ? fps * 31 / 30 : 1);
    tr.w = tr.w + rise > full ? full : tr.w + rise;
    if (tr.stored == 0) {
      tr.stored = v;
    } else if (tr.lasted < int32_t(fps * 5 / 30)) {
      rc = 1;
      if (v <= 2 * tr.stored && 2 * v >= tr.stored)
        tr.stored = v;
      else if (v > tr.stored + 6)
        tr.stored += 4;
      else if (v + 6 < tr.stored)
        tr.stored -= 4;
    } else {
      rc = 2;
    }
    tr.lasted++;
  } else {
    int32_t fall = full / int32_t(fps * 121 / 30 ? fps * 121 / 30 : 1);
    tr.w = tr.w > fall ? tr.w - fall : 0;
    if (tr.w == 0)
      tr.stored = 0;
    tr.set_count = 0;
  }
  uint32_t t = *target;
  *target = uint32_t(
      (uint64_t(full) * (uint64_t(t) * aaa_region.target_factor / 128) + uint64_t(2048 - full) * t) / 2048);
  if (tr.stored)
    *luma = uint32_t((uint64_t(tr.w) * tr.stored + uint64_t(2048 - tr.w) * *luma) / 2048);
  return rc;
}

int aaa_awb_region(uint16_t *gains)
{
  const uint8_t *blk = img_aaa_stat_block();
  for (int t = 0; t < COLS * ROWS; t++) {
    const uint8_t *p = blk + 12 * t;
    if (!u16(p) || !u16(p + 2) || !u16(p + 6))
      return 1;  // a tile without a channel: no region estimate
  }
  uint64_t sr = 0, sb = 0;
  int rects = 0;
  for (int i = 0; i < rect_count(); i++) {
    tile_span s;
    if (!to_tiles(aaa_region.rect[i], &s))
      continue;
    uint64_t r = 0, b = 0;
    int n = 0;
    for (int row = s.r0; row <= s.r1; row++) {
      for (int c = s.c0; c <= s.c1; c++, n++) {
        const uint8_t *p = blk + 12 * (row * COLS + c);
        r += uint64_t(u16(p + 2)) * 1024 / u16(p);
        b += uint64_t(u16(p + 2)) * 1024 / u16(p + 6);
      }
    }
    sr += r / uint64_t(n);
    sb += b / uint64_t(n);
    rects++;
  }
  if (rects == 0 || gains == nullptr)
    return 1;
  uint32_t g = aaa_region.ratio_g ? aaa_region.ratio_g : 1024;
  uint64_t R = sr / uint64_t(rects) * aaa_region.ratio_r / g,
           B = sb / uint64_t(rects) * aaa_region.ratio_b / g;
  gains[0] = uint16_t(R > 0xffff ? 0xffff : R ? R : 1);
  gains[1] = 1024;
  gains[2] = uint16_t(B > 0xffff ? 0xffff : B ? B : 1);
  return 0;
}

}  // extern "C"
