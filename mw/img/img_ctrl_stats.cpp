// The image control interface's statistics readers over the last frame's
// statistics block: the tile statistics, the histograms in groups of bins,
// the AF zone means and the white balance of a tile or of the centre.
#include <string.h>

#include "iav/img/img_dsp.h"
#include "mw/img/img_mgr.h"

uint16_t img_af_zone_mask[50];

namespace {

uint16_t u16_at(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t u32_at(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
void put16(uint8_t *p, uint16_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

constexpr uint32_t MAX_TILES = IMG_AAA_MAX_COLS * IMG_AAA_MAX_ROWS;
constexpr uint32_t AF_TILES = IMG_AF_MAX_COLS * IMG_AF_MAX_ROWS;

// Where a tile's values lie in its 12-byte statistics record.
constexpr int REC_R = 0, REC_G = 2, REC_Y = 4, REC_B = 6, REC_Y2 = 8;

uint32_t tile_count()
{
  uint32_t n = uint32_t(img_stat_ctx.setup.ae_cols) * img_stat_ctx.setup.ae_rows;
  return n < MAX_TILES ? n : MAX_TILES;
}

// Histogram h (0 Y, 1 R, 2 G, 3 B) of the block in groups of g bins.
void group_bins(int h, uint32_t g, uint32_t *out)
{
  const uint8_t *src = img_aaa_stat_block() + IMG_AAA_HIST_OFFSET + 4 * IMG_HIST_BINS * h;
  uint32_t bins = IMG_HIST_BINS / g ? IMG_HIST_BINS / g : 1;
  for (uint32_t i = 0; i < bins; i++) {
    uint32_t sum = 0;
    for (uint32_t k = i * g; k < i * g + g && k < IMG_HIST_BINS; k++)
      sum += u32_at(src + 4 * k);
    out[i] = sum;
  }
}

uint32_t bins_of(uint32_t g) { return IMG_HIST_BINS / g ? IMG_HIST_BINS / g : 1; }

uint16_t zone_value[IMG_AF_ZONES];

}  // namespace

extern "C" {

int img_get_tile_stats(uint8_t *out)
{
  if (out == nullptr)
    return -1;
  const uint8_t *blk = img_aaa_stat_block();
  uint32_t n = tile_count();
  for (uint32_t t = 0; t < n; t++) {
    const uint8_t *rec = blk + IMG_TILE_STAT_ENTRY * t;
    uint8_t *e = out + IMG_TILE_STAT_ENTRY * t;
    put16(e + 0, u16_at(rec + REC_Y));
    put16(e + 2, u16_at(rec + REC_R));
    put16(e + 4, u16_at(rec + REC_G));
    put16(e + 6, u16_at(rec + REC_B));
    put16(e + 8, u16_at(rec + REC_Y2));
  }
  return 0;
}

int img_get_luma_histogram(uint32_t g, uint32_t *bins, uint32_t *out)
{
  if (g == 0 || out == nullptr)
    return -1;
  if (bins != nullptr)
    *bins = bins_of(g);
  group_bins(0, g, out);
  return 0;
}

int img_get_rgb_histogram(uint32_t g, uint32_t *bins, uint32_t *r, uint32_t *gr, uint32_t *b)
{
  if (g == 0 || r == nullptr || gr == nullptr || b == nullptr)
    return -1;
  if (bins != nullptr)
    *bins = bins_of(g);
  group_bins(1, g, r);
  group_bins(2, g, gr);
  group_bins(3, g, b);
  return 0;
}

int img_get_af_window_values(uint32_t *out16)
{
  // A tile's AF value: its first focus value in the AF area.
  const uint8_t *af = img_aaa_stat_block() + IMG_AAA_AF_OFFSET;
  uint32_t n = uint32_t(img_stat_ctx.setup.af_cols) * img_stat_ctx.setup.af_rows;
  if (n > AF_TILES)
    n = AF_TILES;
  for (int z = 0; z < IMG_AF_ZONES; z++) {
    uint32_t sum = 0, cnt = 0;
    for (uint32_t t = 0; t < n; t++)
      if (img_af_zone_mask[t] & (1u << z)) {
        sum += u16_at(af + 8 * t + 2);
        cnt++;
      }
    uint32_t mean = cnt ? sum / cnt : 0;
    zone_value[z] = uint16_t(mean);
    if (out16 != nullptr)
      out16[z] = mean;
  }
  return 0;
}

int img_awb_apply_preset(uint32_t n)
{
  const uint8_t *blk = img_aaa_stat_block();
  uint32_t cols = img_stat_ctx.setup.ae_cols, rows = img_stat_ctx.setup.ae_rows;
  uint32_t r = 0, g = 0, b = 0, summed = 0;
  auto add = [&](uint32_t t) {
    if (t >= MAX_TILES)
      return;
    const uint8_t *rec = blk + IMG_TILE_STAT_ENTRY * t;
    r += u16_at(rec + REC_R), g += u16_at(rec + REC_G), b += u16_at(rec + REC_B);
    summed++;
  };
  if (n < ((cols * rows) & 0xffu)) {
    add(n);
  } else if (n == IMG_AWB_PRESET_CENTRE) {
    uint32_t r0 = rows / 2 >= 1 ? rows / 2 - 1 : 0, c0 = cols / 2 >= 1 ? cols / 2 - 1 : 0;
    uint32_t c1 = cols / 2 + 1 < cols ? cols / 2 + 1 : cols;
    for (uint32_t y = r0; y <= rows / 2 + 1 && y < rows; y++)
      for (uint32_t x = c0; x < c1; x++)
        add(y * cols + x);
  }
  if (summed == 0)
    return -1;
  uint32_t gains[3] = {r ? g * 1024 / r : 0, 1024, b ? g * 1024 / b : 0};
  // A tile that gives no red or blue gives no gain: nothing to apply.
  if (gains[0] == 0 || gains[2] == 0)
    return -1;
  (void)img_set_wb_gain(img_config.mode, gains);
  return 0;
}

}  // extern "C"
