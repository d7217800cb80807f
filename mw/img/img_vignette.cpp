// Vignette calibration: a grid of points a tile apart over a raw frame, the
// median of each Bayer channel over the 9 x 9 quads around each point, and
// gains that lift every point to its channel's brightest (by the
// compensation ratio).
#include "mw/img/img_vignette.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_pipe.h"
#include "mw/mw.h"
#include "mw/mw_transit.h"
#include "peripheral/ov5653.h"

namespace {

enum { CH_R, CH_B, CH_GE, CH_GO };  // P10, P01, P00, P11

// The medians of the grid, one table a channel.
uint16_t medians[4][VIG_POINTS];
// The samples around one point, one buffer a channel (9 x 9 quads).
uint16_t samples[4][81];
// The coordinate of point i of n on an axis of the given size: a tile
// apart, the last the largest even coordinate below the size.
uint32_t point_at(uint32_t i, uint32_t n, uint32_t tile, uint32_t size)
{
  if (i + 1 < n)
    return i * tile;
  return size >= 2 ? (size - 1) & ~1u : 0;
}

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The compensation records in force (video, still), their tables (20
// points a row) and whether the video record went to the DSP.
vig_comp_t comp_video, comp_still;
uint8_t tab_video[4][VIG_DSP_TABLE], tab_still[4][VIG_DSP_TABLE];
bool video_applied;
uint8_t vig_enable = 1;  // the vignette enable (MW_IMG_SENSOR_CMD8B5)

// The calibrated full-sensor grids at 64, 128 and 256 array pixels: the
// gains of R, G even, G odd and B, `across` a row; point k of an axis at
// origin + k x tile, the last at origin + last. across 0: not held.
struct cal_grid {
  uint8_t t[4][VIG_POINTS];
  uint16_t across, down;
  uint16_t ox, oy, last_x, last_y;
};
cal_grid grids[3];
uint8_t cal_shift = 1;  // lookup shift of the calibrated gains
constexpr uint16_t GRID_TILE[3] = {64, 128, 256};
constexpr uint8_t GRID_CODE[3] = {VIG_TILE_64, VIG_TILE_128, VIG_TILE_256};

// Before any calibration: gain 1.0 over the whole array.
void grids_unity()
{
  static bool done;
  if (done)
    return;
  done = true;
  for (int l = 0; l < 3; l++) {
    cal_grid &g = grids[l];
    uint32_t t = GRID_TILE[l];
    g.across = uint16_t(OV5653_FULL_W / t + 1 + (OV5653_FULL_W % t ? 1 : 0));
    g.down = uint16_t(OV5653_FULL_H / t + 1 + (OV5653_FULL_H % t ? 1 : 0));
    g.ox = g.oy = 0;
    g.last_x = OV5653_FULL_W - 2, g.last_y = OV5653_FULL_H - 2;
    memset(g.t, 0x80, sizeof g.t);
  }
}

// Grid level l + 1 as every second point of level l, with its last.
void derive(int l)
{
  const cal_grid &a = grids[l];
  cal_grid &b = grids[l + 1];
  auto n = [](uint16_t fine) { return fine < 2 ? fine : uint16_t((fine - 2) / 2 + 2); };
  b.across = n(a.across), b.down = n(a.down);
  b.ox = a.ox, b.oy = a.oy, b.last_x = a.last_x, b.last_y = a.last_y;
  auto src = [](uint16_t k, uint16_t nb, uint16_t nf) {
    return k + 1 == nb ? uint16_t(nf - 1) : uint16_t(2 * k);
  };
  for (int c = 0; c < 4; c++)
    for (uint16_t j = 0; j < b.down; j++)
      for (uint16_t i = 0; i < b.across; i++)
        b.t[c][j * b.across + i] = a.t[c][src(j, b.down, a.down) * a.across + src(i, b.across, a.across)];
}

// The point before a position on an axis of a grid and the Q8 weight of
// the next one (past the ends the end point).
void locate(int32_t p, uint16_t origin, uint16_t tile, uint16_t n, uint16_t last, uint16_t &k, int32_t &wq8)
{
  int32_t d = p - origin;
  if (n < 2 || d <= 0) {
    k = 0, wq8 = 0;
    return;
  }
  if (d >= last) {
    k = uint16_t(n - 2), wq8 = 256;
    return;
  }
  int32_t i = d / tile;
  if (i > n - 2)
    i = n - 2;
  int32_t p0 = i * tile, p1 = i + 1 == n - 1 ? last : (i + 1) * tile;
  k = uint16_t(i);
  wq8 = p1 > p0 ? (d - p0) * 256 / (p1 - p0) : 0;
  if (wq8 > 256)
    wq8 = 256;
}

// A grid's gain of channel c at array pixel (x, y), bilinearly.
uint8_t sample(const cal_grid &g, uint16_t tile, int c, int32_t x, int32_t y)
{
  uint16_t i, j;
  int32_t ax, ay;
  locate(x, g.ox, tile, g.across, g.last_x, i, ax);
  locate(y, g.oy, tile, g.down, g.last_y, j, ay);
  uint16_t i1 = g.across > 1 ? uint16_t(i + 1) : i, j1 = g.down > 1 ? uint16_t(j + 1) : j;
  auto at = [&](uint16_t a, uint16_t b) { return int32_t(g.t[c][b * g.across + a]); };
  int32_t top = at(i, j) * (256 - ax) + at(i1, j) * ax, bot = at(i, j1) * (256 - ax) + at(i1, j1) * ax;
  return uint8_t((top * (256 - ay) + bot * ay + 32768) >> 16);
}

bool mode_ok(uint8_t mode)
{
  return mode == IMG_MODE_PREVIEW || mode == IMG_MODE_STILL || mode == IMG_MODE_VIDEO;
}

// Computes a mode's record over its window into its tables; sends it when
// asked. 0, or -1 (a window no grid fits, none, or the DSP's refusal).
int compute(uint8_t mode, const vig_comp_t *in, bool send)
{
  grids_unity();
  bool still = mode == IMG_MODE_STILL;
  vig_comp_t &rec = still ? comp_still : comp_video;
  uint8_t(&tab)[4][VIG_DSP_TABLE] = still ? tab_still : tab_video;
  rec = *in;
  uint16_t win[4], min_tile = 64;
  if (img_vig_array_window(mode, win, &min_tile) != 0)
    return -1;
  int level = -1;
  uint16_t nx = 0, ny = 0;
  for (int l = 0; l < 3 && level < 0; l++) {
    uint16_t t = GRID_TILE[l];
    nx = uint16_t(win[2] / t + 1 + (win[2] % t ? 1 : 0));
    ny = uint16_t(win[3] / t + 1 + (win[3] % t ? 1 : 0));
    if (t >= min_tile && grids[l].across != 0 && nx <= VIG_DSP_ROW && ny * VIG_DSP_ROW <= VIG_DSP_TABLE)
      level = l;
  }
  if (level < 0 && rec.enable) {
    printk("Error: vignette window %dx%d fits no gain table", int(win[2]), int(win[3]));
    return -1;
  }
  if (level < 0) {
    // Off needs no grid: the tables sent last stay.
    if (!send)
      return 0;
    uint8_t wire[24] = {0, rec.tile_code, rec.tiles_h, rec.tiles_v};
    memcpy(wire + 4, rec.table, sizeof rec.table);
    wire[20] = rec.lookup_shift;
    return img_dsp_vignette_compensation(wire);
  }
  uint16_t t = GRID_TILE[level];
  memset(tab, 0x80, sizeof tab);
  for (int c = 0; c < 4; c++)
    for (uint16_t j = 0; j < ny; j++)
      for (uint16_t i = 0; i < nx; i++)
        tab[c][j * VIG_DSP_ROW + i] = sample(grids[level], t, c, int32_t(win[0] + point_at(i, nx, t, win[2])),
                                             int32_t(win[1] + point_at(j, ny, t, win[3])));
  rec.tile_code = GRID_CODE[level];
  rec.tiles_h = uint8_t(nx);
  rec.tiles_v = uint8_t(ny);
  rec.lookup_shift = cal_shift;
  for (int c = 0; c < 4; c++)
    rec.table[c] = addr_of(tab[c]);
  if (!send)
    return 0;
  // The DSP's record: enable, tile size, tiles across and down, the four
  // tables, the lookup shift.
  uint8_t wire[24] = {rec.enable, rec.tile_code, rec.tiles_h, rec.tiles_v};
  memcpy(wire + 4, rec.table, sizeof rec.table);
  wire[20] = rec.lookup_shift;
  int rc = img_dsp_vignette_compensation(wire);
  if (rc == 0 && !still)
    video_applied = true;
  return rc;
}

uint32_t tile_of(const vig_cal_req_t *req) { return req->tile_mode == 3 ? 128u : 64u; }

uint32_t count_of(uint32_t size, uint32_t tile) { return size / tile + 1 + (size % tile ? 1 : 0); }


// "D:\vigcal_<what>_<run><ext>".
void dump_name(char *out, size_t n, const char *what, uint32_t run, const char *ext)
{
  snprintf(out, n, "D:\\vigcal_%s_%u%s", what, unsigned(run), ext);
}

// The dumps of one capture: bit 0 of bits the raw frame (rows packed),
// bit 1 the Y and the UV planes (width x height bytes each).
void dump_capture(uint8_t bits, uint8_t raw_bit, const char *what, uint32_t run, const uint32_t cap[4],
                  const iav_raw_pic_info_t &raw)
{
  char name[48];
  uint32_t w = raw.width, h = raw.height;
  if ((bits & raw_bit) && raw.pitch == w * 2) {
    dump_name(name, sizeof name, what, run, ".raw");
    printk("----");
    printk("rawfn: %s", name);
    printk("----");
    img_card_write(name, reinterpret_cast<const void *>(uintptr_t(cap[1])), w * h * 2);
  }
  if ((bits & (raw_bit << 1)) && cap[2] && cap[3]) {
    dump_name(name, sizeof name, what, run, ".y");
    img_card_write(name, reinterpret_cast<const void *>(uintptr_t(cap[2])), w * h);
    dump_name(name, sizeof name, what, run, ".uv");
    img_card_write(name, reinterpret_cast<const void *>(uintptr_t(cap[3])), w * h);
  }
}

// Bit 4: the output's R, B, G-even and G-odd tables in binary; bit 5: the
// working gains r, b, ge and go as text, a line a grid row.
void dump_tables(uint8_t bits, uint32_t run, const vig_cal_req_t *req, const vig_cal_out_t *out,
                 const vig_work_t *work)
{
  static const char *const WHAT[4] = {"gain_R", "gain_B", "gain_Ge", "gain_Go"};
  uint32_t nx = req->tiles_h, ny = req->tiles_v, n = nx * ny;
  char name[48];
  if (bits & VIG_DUMP_GAIN_BIN) {
    const uint8_t *t[4] = {out->r, out->b, out->ge, out->go};
    for (int i = 0; i < 4; i++) {
      dump_name(name, sizeof name, WHAT[i], run, ".bin");
      img_card_write(name, t[i], n);
    }
  }
  if (bits & VIG_DUMP_GAIN_TXT) {
    const uint8_t *t[4] = {work->r, work->b, work->ge, work->go};
    static char text[VIG_POINTS * 4 + 256];
    for (int i = 0; i < 4; i++) {
      size_t k = 0;
      for (uint32_t j = 0; j < ny; j++) {
        for (uint32_t x = 0; x < nx && k + 8 < sizeof text; x++)
          k += size_t(snprintf(text + k, sizeof text - k, "%d\t", t[i][j * nx + x]));
        if (k + 2 < sizeof text)
          text[k++] = '\n';
      }
      dump_name(name, sizeof name, WHAT[i], run, ".txt");
      img_card_write(name, text, uint32_t(k));
    }
  }
}

}  // namespace

extern "C" {

uint16_t img_median_u16(uint16_t *v, uint32_t n)
{
  if (n == 0)
    return 0;
  if (n > 255)
    n = 255;
  for (uint32_t i = 1; i < n; i++) {
    uint16_t x = v[i];
    uint32_t j = i;
    for (; j > 0 && v[j - 1] > x; j--)
      v[j] = v[j - 1];
    v[j] = x;
  }
  return v[n / 2];
}

int img_vig_grid(uint32_t w, uint32_t h, const vig_cal_req_t *req, uint8_t *across, uint8_t *down)
{
  uint32_t tile = tile_of(req);
  uint32_t nx = count_of(w, tile), ny = count_of(h, tile);
  if (nx > 255 || ny > 255 || nx * ny > VIG_POINTS || (req->source == 1 && nx > VIG_SOURCE1_ROW)) {
    printk("ERR: vignette grid %dx%d does not fit the gain tables", int(nx), int(ny));
    return -1;
  }
  *across = uint8_t(nx);
  *down = uint8_t(ny);
  return 0;
}

int img_vig_measure(const uint16_t *raw, uint32_t w, uint32_t h, uint32_t pitch, vig_cal_req_t *req,
                    vig_work_t *work)
{
  uint8_t nx, ny;
  if (raw == nullptr || w == 0 || h == 0 || pitch < w * 2 || pitch % 2 != 0 ||
      img_vig_grid(w, h, req, &nx, &ny) != 0)
    return -1;
  uint32_t row = pitch / 2;
  uint32_t tile = tile_of(req);
  req->tiles_h = nx;
  req->tiles_v = ny;
  printk("#### t_img num_tiles_horizontal:%d num_tiles_vertical:%d", int(nx), int(ny));
  uint8_t unity = req->lookup_shift == 1 ? 0x80 : 0x40;
  uint32_t n = uint32_t(nx) * ny;
  memset(work->r, unity, n);
  memset(work->b, unity, n);
  memset(work->ge, unity, n);
  memset(work->go, unity, n);
  for (int c = 0; c < 4; c++)
    work->max[c] = 0, work->min[c] = 0xffff;
  // Quad position (0, 0) P00 is ge, (1, 0) P10 r, (0, 1) P01 b, (1, 1) P11 go.
  static const int CH_AT[2][2] = {{CH_GE, CH_R}, {CH_B, CH_GO}};
  for (uint32_t i = 0; i < nx; i++) {
    int32_t x = int32_t(point_at(i, nx, tile, w));
    for (uint32_t j = 0; j < ny; j++) {
      int32_t y = int32_t(point_at(j, ny, tile, h));
      uint32_t cnt[4] = {};
      for (int dx = -4; dx <= 4; dx++) {
        for (int dy = -4; dy <= 4; dy++) {
          for (int sy = 0; sy < 2; sy++) {
            for (int sx = 0; sx < 2; sx++) {
              int32_t px = x + 2 * dx + sx, py = y + 2 * dy + sy;
              if (px < 0 || py < 0 || px >= int32_t(w) || py >= int32_t(h))
                continue;
              int c = CH_AT[sy][sx];
              samples[c][cnt[c]++] = uint16_t(raw[uint32_t(py) * row + uint32_t(px)] & 0xfffu);
            }
          }
        }
      }
      for (int c = 0; c < 4; c++) {
        uint16_t m = img_median_u16(samples[c], cnt[c]);
        medians[c][j * nx + i] = m;
        if (m > work->max[c])
          work->max[c] = m;
        if (m < work->min[c])
          work->min[c] = m;
      }
    }
  }
  printk("max_r:%d min_r:%d", work->max[CH_R], work->min[CH_R]);
  printk("max_b:%d min_b:%d", work->max[CH_B], work->min[CH_B]);
  printk("max_ge:%d min_ge:%d", work->max[CH_GE], work->min[CH_GE]);
  printk("max_go:%d min_go:%d", work->max[CH_GO], work->min[CH_GO]);
  static const char *const ZERO[4] = {"ERR: raw data min_r = 0", "ERR: raw data min_b = 0",
                                      "ERR: raw data min_g_even = 0", "ERR: raw data min_g_odd = 0"};
  uint32_t ratio = 0;
  for (int c = 0; c < 4; c++) {
    if (work->min[c] == 0) {
      printk("%s", ZERO[c]);
      work->min[c] = 1;
    }
    uint32_t r = uint32_t(work->max[c]) * 1024 / work->min[c];
    ratio = r > ratio ? r : ratio;
  }
  req->max_ratio = uint16_t(ratio > 0xffff ? 0xffff : ratio);
  printk("Max Shading Ratio:%d", int(ratio));
  if (req->threshold != 0 && ratio >= req->threshold)
    return -1;
  uint32_t s = req->compensate_ratio > 1024 ? 1024 : req->compensate_ratio;
  uint8_t *out[4] = {work->r, work->b, work->ge, work->go};
  for (uint32_t p = 0; p < n; p++) {
    uint32_t g[4], top = 0;
    for (int c = 0; c < 4; c++) {
      uint32_t m = medians[c][p] ? medians[c][p] : 1, M = work->max[c];
      g[c] = (((1024 - s) * 128 * m + s * 128 * M) >> 10) / m;
      if (req->lookup_shift == 0)
        g[c] /= 2;
      top = g[c] > top ? g[c] : top;
    }
    for (int c = 0; c < 4; c++) {
      if (top > 255)
        g[c] = g[c] * 255 / top;
      out[c][p] = uint8_t(g[c]);
    }
  }
  return 0;
}

void img_vig_fill_output(const vig_cal_req_t *req, const vig_work_t *work, uint8_t bayer, vig_cal_out_t *out)
{
  uint32_t nx = req->tiles_h, ny = req->tiles_v;
  out->valid = 1;
  out->tile_code = req->tile_mode == 3 ? 3 : 0;
  out->tiles_h = uint8_t(nx);
  out->tiles_v = uint8_t(ny);
  out->lookup_shift = req->lookup_shift;
  uint32_t zoom = img_dzoom_ratio();
  memcpy(&out->zoom_word, &zoom, sizeof zoom);
  memset(out->window, 0, sizeof out->window);
  memset(out->r, 0x80, sizeof out->r);
  memset(out->ge, 0x80, sizeof out->ge);
  memset(out->go, 0x80, sizeof out->go);
  memset(out->b, 0x80, sizeof out->b);
  const uint8_t *src[4];  // into R, G even, G odd, B
  uint32_t stride = nx;
  if (req->source == 1) {
    src[0] = work->r, src[1] = work->ge, src[2] = work->go, src[3] = work->b;
    stride = VIG_SOURCE1_ROW;
  } else {
    switch (bayer) {
    case 0: src[0] = work->ge, src[1] = work->r, src[2] = work->b, src[3] = work->go; break;
    case 1: src[0] = work->go, src[1] = work->r, src[2] = work->b, src[3] = work->ge; break;
    case 2: src[0] = work->r, src[1] = work->ge, src[2] = work->go, src[3] = work->b; break;
    case 3: src[0] = work->b, src[1] = work->ge, src[2] = work->go, src[3] = work->r; break;
    default: printk("Error: Unknown bayer pattern!"); return;
    }
  }
  uint8_t *dst[4] = {out->r, out->ge, out->go, out->b};
  for (int t = 0; t < 4; t++)
    for (uint32_t j = 0; j < ny; j++)
      memcpy(dst[t] + j * stride, src[t] + j * nx, nx);
}

void img_vig_comp_of(const vig_cal_out_t *out, vig_comp_t *comp)
{
  *comp = {};
  comp->enable = 1;
  comp->tile_code = out->tile_code;
  comp->tiles_h = out->tiles_h;
  comp->tiles_v = out->tiles_v;
  comp->lookup_shift = out->lookup_shift;
  comp->table[0] = addr_of(out->r);
  comp->table[1] = addr_of(out->ge);
  comp->table[2] = addr_of(out->go);
  comp->table[3] = addr_of(out->b);
}

int img_vig_array_window(uint8_t mode, uint16_t *out4, uint16_t *min_tile)
{
  if (out4 == nullptr || min_tile == nullptr || !mode_ok(mode))
    return -1;
  uint16_t crop[4] = {};
  (void)img_dzoom_get_crop(mode, crop);
  ov5653_array_geom_t g;
  if (crop[2] == 0 || crop[3] == 0 || ov5653_column_array(img_dzoom_step_column(mode), &g) != 0)
    return -1;
  for (int i = 0; i < 4; i++)
    out4[i] = uint16_t(crop[i] * g.scale + (i == 0 ? g.x : i == 1 ? g.y : 0));
  *min_tile = g.scale > 1 ? 128 : 64;
  return 0;
}

int img_vig_load_calibrated(const vig_comp_t *comp, const uint8_t *window17)
{
  grids_unity();
  if (comp == nullptr || window17 == nullptr)
    return -1;
  int level = comp->tile_code == VIG_TILE_64 ? 0 : comp->tile_code == VIG_TILE_128 ? 1 : -1;
  uint32_t n = uint32_t(comp->tiles_h) * comp->tiles_v;
  if (level < 0 || comp->tiles_h < 2 || comp->tiles_v < 2 || n > VIG_POINTS || comp->table[0] == 0) {
    printk("ERR: vignette tables of code %d, %dx%d: no grid holds them", int(comp->tile_code),
           int(comp->tiles_h), int(comp->tiles_v));
    return -1;
  }
  uint16_t win[4];
  memcpy(win, window17, sizeof win);
  cal_grid &g = grids[level];
  g.across = comp->tiles_h, g.down = comp->tiles_v;
  g.ox = win[0], g.oy = win[1];
  uint16_t w = win[2] ? win[2] : uint16_t((g.across - 1) * GRID_TILE[level]);
  uint16_t h = win[3] ? win[3] : uint16_t((g.down - 1) * GRID_TILE[level]);
  g.last_x = uint16_t(w >= 2 ? (w - 1) & ~1u : 0), g.last_y = uint16_t(h >= 2 ? (h - 1) & ~1u : 0);
  for (int c = 0; c < 4; c++)
    memcpy(g.t[c], reinterpret_cast<const void *>(uintptr_t(comp->table[c])), n);
  if (level == 0)
    derive(0);
  else
    grids[0].across = grids[0].down = 0;  // no finer grid than the one given
  derive(1);
  cal_shift = comp->lookup_shift;
  return 0;
}

int img_apply_vignette(uint8_t mode, const vig_comp_t *comp)
{
  if (comp == nullptr || !mode_ok(mode))
    return -1;
  return compute(mode, comp, true);
}

int img_calc_apply_vignette(void)
{
  vig_comp_t still = comp_still, video = comp_video;
  (void)compute(IMG_MODE_STILL, &still, false);
  return compute(IMG_MODE_VIDEO, &video, video_applied);
}

const vig_comp_t *img_vig_record(uint8_t mode)
{
  if (!mode_ok(mode))
    return nullptr;
  return mode == IMG_MODE_STILL ? &comp_still : &comp_video;
}

int img_get_vignette(uint8_t mode, vig_comp_t *out)
{
  if (out == nullptr)
    return -1;
  *out = mode == IMG_MODE_STILL ? comp_still : comp_video;
  return 0;
}

int img_set_vignette_enable(uint8_t on)
{
  vig_enable = on ? 1 : 0;
  comp_video.enable = vig_enable;
  comp_still.enable = vig_enable;
  // The video record goes to the DSP again with its new enable, once it
  // went there.
  if (!video_applied)
    return 0;
  vig_comp_t c = comp_video;
  return img_apply_vignette(IMG_MODE_VIDEO, &c);
}

int img_get_vignette_window(uint8_t mode, uint8_t *out17)
{
  if (out17 == nullptr || (mode != IMG_MODE_PREVIEW && mode != IMG_MODE_STILL && mode != IMG_MODE_VIDEO))
    return -1;
  uint16_t crop[4] = {};
  (void)img_dzoom_get_crop(mode, crop);
  memset(out17, 0, VIG_WINDOW_SIZE);
  memcpy(out17, crop, sizeof crop);
  out17[8] = img_dzoom_step_binning(mode);
  return 0;
}

int vexa_img_cal_vignette(vig_cal_req_t *req)
{
  if (req == nullptr || req->out_addr == 0 || req->source > 1)
    return -1;
  static vig_work_t work;
  static uint32_t run;  // the calibration run number, in the dump names
  run++;
  uint8_t flags_save = req->save_flags;
  vig_comp_t off = comp_video;
  off.enable = 0;
  (void)img_apply_vignette(IMG_MODE_VIDEO, &off);
  uint8_t flags[8];
  const uint8_t off3a[8] = {};
  img_get_aaa_enable_flags(flags);
  img_set_aaa_enable_flags(off3a);
  uint32_t kind = req->source == 0 ? IMG_RAW_FULL : IMG_RAW_VIDEO;
  // The raw capture through the recorder: {kind, out: the raw, encode luma
  // and encode chroma addresses}. The raw picture's size and pitch are the
  // DSP's, kept by the DSP interface from the capture.
  uint32_t cap[4] = {kind, 0, 0, 0};
  int rc = mw_rec_cmd(MW_REC_RAW_CAPTURE, mw_cur_rec, int32_t(addr_of(cap)));
  iav_raw_pic_info_t raw{};
  iav_get_last_raw_pic_info(&raw);
  vig_cal_out_t *out = reinterpret_cast<vig_cal_out_t *>(uintptr_t(req->out_addr));
  if (rc < 0 || cap[1] == 0) {
    printk("ERR: vignette calibration: no raw capture (%d)", rc);
    rc = -1;
  } else if (raw.addr != cap[1] || raw.width == 0 || raw.height == 0 || raw.pitch < raw.width * 2) {
    printk("ERR: vignette calibration: no size of the raw picture at 0x%x (%dx%d, pitch %d)",
           unsigned(cap[1]), int(raw.width), int(raw.height), int(raw.pitch));
    rc = -1;
  } else {
    printk("###");
    printk("### Raw Width:%d Raw Height:%d", int(raw.width), int(raw.height));
    printk("###");
    dump_capture(flags_save, VIG_DUMP_RAW_BEFORE, "before", run, cap, raw);
    rc = img_vig_measure(reinterpret_cast<const uint16_t *>(uintptr_t(cap[1])), raw.width, raw.height,
                         raw.pitch, req, &work);
    if (rc != 0) {
      printk("Calibration fail: Max/Min ratio exceed threshold");
    } else {
      ov5653_status_t s{};
      (void)ov5653_get_status(&s);
      img_vig_fill_output(req, &work, s.bayer, out);
      (void)img_get_vignette_window(req->source == 0 ? IMG_MODE_STILL : IMG_MODE_PREVIEW, out->window);
      // A raw capture's gains are the kernel's calibrated full-sensor
      // grid from now on (the preview's rows are 20 apart: not a grid).
      if (req->source == 0) {
        vig_comp_t cal;
        img_vig_comp_of(out, &cal);
        (void)img_vig_load_calibrated(&cal, out->window);
      }
    }
  }
  // The capture is left whatever it gave: the recorder gets its picture
  // count and sensor set-up back.
  if (mw_rec_cmd(MW_REC_RAW_CAPTURE_END, mw_cur_rec, 0) < 0) {
    printk("ERR: vignette calibration: the raw capture does not end");
    rc = -1;
  }
  if (rc == 0 && (flags_save & (VIG_DUMP_RAW_AFTER | VIG_DUMP_YUV_AFTER))) {
    // The after-check: the new tables in force over a second capture.
    (void)dly_tsk(100);
    vig_comp_t comp;
    img_vig_comp_of(out, &comp);
    (void)img_apply_vignette(IMG_MODE_VIDEO, &comp);
    (void)dly_tsk(100);
    uint32_t cap2[4] = {kind, 0, 0, 0};
    if (mw_rec_cmd(MW_REC_RAW_CAPTURE, mw_cur_rec, int32_t(addr_of(cap2))) >= 0 && cap2[1] != 0) {
      iav_get_last_raw_pic_info(&raw);
      dump_capture(flags_save >> 2, VIG_DUMP_RAW_BEFORE, "after", run, cap2, raw);
      (void)mw_rec_cmd(MW_REC_RAW_CAPTURE_END, mw_cur_rec, 0);
    } else {
      printk("ERR: vignette calibration: no raw capture for the after-check");
    }
    (void)img_apply_vignette(IMG_MODE_VIDEO, &off);
  }
  if (rc == 0)
    dump_tables(flags_save, run, req, out, &work);
  img_set_aaa_enable_flags(flags);
  if (rc == 0)
    printk("Leaving vexa_img_cal_vignette");
  return rc;
}

}  // extern "C"
