// Picture sources and the picture pipeline. The built-in source is a
// pattern that depends only on the VIN picture number k (colour bars, a
// gradient, a moving square and a fine texture), seen under a tinted
// illuminant (red x0.8, blue x1.3) that the white-balance gains of 0x2002
// take out. A .y4m file can stand for the sensor instead. The pipeline
// applies the gains and the RGB-to-YUV matrix of 0x2007 (BT.601 by
// default) and writes 4:2:0 host pictures; store_422 puts one into DRAM as
// the DSP's 4:2:2 semi-planar picture.
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "base/byteorder.h"
#include "chip/vin.h"
#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/adv7403_model.h"
#include "sim/models/gyro_model.h"
#include "sim/models/ov5653_model.h"
#include "sim/models/vin_model.h"

namespace dspsim {

namespace {

struct y4m_source {
  FILE *f = nullptr;
  std::string path;
  int w = 0, h = 0;
  uint32_t fps_num = 30, fps_den = 1;
  long data = 0;  // offset of the first frame
  long frames = 0;
  picture pic;
  long loaded = -1;
} y4m;

// The file at the video decoder's input: the picture source while the
// decoder drives the video input port (it delivers YUV, so the sensor's
// exposure, illuminant and gains do not apply).
y4m_source avin;

uint8_t clip8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The closed-loop scene: brightness (Q10 factor of the EV offset) and the
// illuminant; active once either was set.
struct scene_state {
  bool active = false;
  int64_t bright_q10 = 1024;
  int light[3] = {819, 1024, 1331};
  int mains = 0;  // Hz; 0: steady light
} scene;

// Depth of the mains light's modulation: I(t) = 1 + depth cos(2 pi 2f t).
constexpr double FLICKER_DEPTH = 0.5;

// The mains light's Q10 factor on row y of an h-row picture k: the row ends
// its exposure at t = t_k + y P / h (P the VIN period, rows read out over
// the period) and integrates the light over the exposure T before that:
// 1 + depth (sin(w t) - sin(w (t - T))) / (w T), w = 2 pi 2f.
int flicker_q10(uint32_t k, int y, int h)
{
  if (!scene.mains)
    return 1024;
  double period = 1e9 * double(st.vin_den) / double(st.vin_num ? st.vin_num : 30000);
  double t = (double(k) + double(y) / double(h > 0 ? h : 1)) * period;
  double T = ov5653_model_exposure_ns();
  if (T <= 0)
    T = period;  // not programmed: the whole period
  double w = 2.0 * M_PI * 2.0 * scene.mains * 1e-9;
  double f = 1.0 + FLICKER_DEPTH * (std::sin(w * t) - std::sin(w * (t - T))) / (w * T);
  return int(f * 1024.0 + 0.5);
}

// Where a picture lies on the sensor's 2592 x 1944 array: a picture of
// the array's size (or larger: the still readout) is the whole array; any
// other is the video input's capture window (in readout pixels) of the
// sensor's applied readout, placed on the array by the readout's origin
// and skip/bin scale (ov5653_model_readout_geom). Pixel (x, y)'s centre
// lies at array (x0 + (x + 1/2) w / pw, y0 + (y + 1/2) h / ph), in Q16.
constexpr int ARRAY_W = 2592, ARRAY_H = 1944;

struct array_map {
  int64_t x0 = 0, y0 = 0, w = int64_t(ARRAY_W) << 16, h = int64_t(ARRAY_H) << 16;  // Q16 array pixels
  int pw = 1, ph = 1;                                                              // picture size
  int64_t ax(int x) const { return x0 + (int64_t(2 * x + 1) * w) / (2 * pw); }
  int64_t ay(int y) const { return y0 + (int64_t(2 * y + 1) * h) / (2 * ph); }
};

array_map array_map_of(int pw, int ph)
{
  array_map m;
  m.pw = pw > 0 ? pw : 1, m.ph = ph > 0 ? ph : 1;
  ov5653_model_geom_t g;
  if ((pw >= ARRAY_W && ph >= ARRAY_H) || ov5653_model_readout_geom(&g) != 0)
    return m;
  uint32_t cs = vin_model_peek(VIN_CAP_START), ce = vin_model_peek(VIN_CAP_END);
  int64_t cx = (cs >> 16) & VIN_CAP_X_MASK, cy = cs & VIN_CAP_Y_MASK;
  int64_t cw = int64_t((ce >> 16) & VIN_CAP_X_MASK) - cx + 1, ch = int64_t(ce & VIN_CAP_Y_MASK) - cy + 1;
  // No window, or one outside the readout: the whole readout.
  if (ce == 0 || cw <= 0 || ch <= 0 || cx + cw > int64_t(g.out_w) || cy + ch > int64_t(g.out_h))
    cx = 0, cy = 0, cw = g.out_w, ch = g.out_h;
  m.x0 = (int64_t(g.x0) + cx * g.scale) << 16;
  m.y0 = (int64_t(g.y0) + cy * g.scale) << 16;
  m.w = (cw * g.scale) << 16;
  m.h = (ch * g.scale) << 16;
  return m;
}

// Lens shading: the radiance falls off with the distance from the array's
// centre, f = 1 - SHADING_FALLOFF rho^2, rho the distance over half the
// array's diagonal (the array's corners get half the light).
bool shading;
constexpr int SHADING_FALLOFF_Q10 = 512;

// The shading's Q10 factor at pixel (x, y) of the picture m maps.
int shade_q10(const array_map &m, int x, int y)
{
  if (!shading)
    return 1024;
  // Twice the distance from the centre, in 1/256 array pixels.
  int64_t dx = (2 * m.ax(x) - (int64_t(ARRAY_W) << 16)) >> 8,
          dy = (2 * m.ay(y) - (int64_t(ARRAY_H) << 16)) >> 8;
  int64_t d2 = (int64_t(ARRAY_W) * ARRAY_W + int64_t(ARRAY_H) * ARRAY_H) << 16;
  return int(1024 - SHADING_FALLOFF_Q10 * (dx * dx + dy * dy) / d2);
}

// Vignette compensation (0x2003): one gain a grid point for each of the
// four Bayer colours in tables of 20 points a row (2048 bytes: at most 20
// across and 102 down). The points lie a tile apart (tile code 3: 128
// array pixels, 4: 256, any other 64) from the top left of the picture's
// place on the array, the last one at its last even pixel (as the
// calibration's grid); past the last point the last one counts. Read
// bilinearly at each pixel.
constexpr int VIG_ROW = 20, VIG_TABLE = 2048;

struct vig_grid {
  const uint8_t *t[4] = {};  // R, G even, G odd, B
  int across = 0, down = 0, tile = 64, unity = 128;
};

bool vig_load(vig_grid &g)
{
  const dsp_wire_vignette_t &v = st.vig;
  if (!v.enable || v.tiles_h < 2 || v.tiles_v < 2 || v.tiles_h > VIG_ROW || v.tiles_v * VIG_ROW > VIG_TABLE)
    return false;
  g.across = v.tiles_h, g.down = v.tiles_v;
  g.tile = v.tile_size == 3 ? 128 : v.tile_size == 4 ? 256 : 64;
  g.unity = v.lookup_shift ? 128 : 64;
  uint32_t n = uint32_t(VIG_ROW * g.down);
  for (int i = 0; i < 4; i++)
    if (!v.table[i] || !(g.t[i] = dram_at(arm_addr(v.table[i]), n)))
      return false;
  return true;
}

// The Q10 gains of R, G and B at pixel (x, y) of the picture m maps.
void vig_gains(const vig_grid &g, const array_map &m, int x, int y, int out[3])
{
  // The point before the pixel's centre on each axis and the Q8 weight of
  // the next one: points k x tile from the picture's top left, the last
  // at the last even pixel of the picture's size on the array.
  auto locate = [&](int64_t d_q16, int64_t size_q16, int n, int &k, int &wq8) {
    int64_t d = d_q16 >> 8, last = int64_t((int(size_q16 >> 16) - 1) & ~1) << 8, t = int64_t(g.tile) << 8;
    k = int(d / t);
    if (k >= n - 2) {
      k = n - 2;
      int64_t p0 = k * t;
      wq8 = last > p0 ? int((d - p0) * 256 / (last - p0)) : 256;
    } else {
      wq8 = int((d - k * t) * 256 / t);
    }
    wq8 = wq8 < 0 ? 0 : wq8 > 256 ? 256 : wq8;
  };
  int i0, j0, ax, ay;
  locate(m.ax(x) - m.x0, m.w, g.across, i0, ax);
  locate(m.ay(y) - m.y0, m.h, g.down, j0, ay);
  int q[4];
  for (int c = 0; c < 4; c++) {
    const uint8_t *t = g.t[c];
    auto at = [&](int i, int j) { return int(t[j * VIG_ROW + i]); };
    int top = at(i0, j0) * (256 - ax) + at(i0 + 1, j0) * ax;
    int bot = at(i0, j0 + 1) * (256 - ax) + at(i0 + 1, j0 + 1) * ax;
    q[c] = int((int64_t(top) * (256 - ay) + int64_t(bot) * ay) * 1024 / (int64_t(65536) * g.unity));
  }
  out[0] = q[0], out[1] = (q[1] + q[2]) / 2, out[2] = q[3];
}

// The clip's picture at the size of the last scene picture, before the
// scene was applied to it.
picture scene_src;

// White-balance gains in force: no-delay slot 2 when the 3A writes it, else
// 0x2002's, else 1.0.
void wb_gains(int &gr, int &gg, int &gb)
{
  gr = st.gain.r_gain ? int(st.gain.r_gain) : 1024;
  gg = st.gain.g_even_gain ? int(st.gain.g_even_gain) : 1024;
  gb = st.gain.b_gain ? int(st.gain.b_gain) : 1024;
  if (st.no_delay_area) {
    if (const uint8_t *p = dram_at(st.no_delay_area + 64, 16)) {
      uint32_t w[4];
      memcpy(w, p, sizeof w);  // r, odd-row green, even-row green, b
      if (w[0] && w[2] && w[3])
        gr = int(w[0]), gg = int(w[2]), gb = int(w[3]);
    }
  }
}

// The scene's linear RGB of a clip pixel (the clip's colours as radiance).
void clip_rgb(const picture &pic, int x, int y, int &r, int &g, int &b)
{
  int Y = pic.y[size_t(y) * pic.w + x] - 16;
  int U = pic.u[size_t(y / 2) * (pic.w / 2) + x / 2] - 128;
  int V = pic.v[size_t(y / 2) * (pic.w / 2) + x / 2] - 128;
  r = clip8((1192 * Y + 1634 * V) >> 10);
  g = clip8((1192 * Y - 401 * U - 832 * V) >> 10);
  b = clip8((1192 * Y + 2066 * U) >> 10);
}

uint32_t hash(uint32_t x)
{
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

// Linear RGB of the pattern at (x, y) of a w x h picture, picture k.
void pattern_rgb(uint32_t k, int x, int y, int w, int h, int &r, int &g, int &b)
{
  static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                     {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  // A turned camera looks past the edge: the edge repeats.
  x = x < 0 ? 0 : x >= w ? w - 1 : x;
  y = y < 0 ? 0 : y >= h ? h - 1 : y;
  if (y < h * 5 / 8) {
    const uint8_t *c = bars[x * 8 / w];
    r = c[0], g = c[1], b = c[2];
  } else if (y < h * 6 / 8) {
    r = g = b = 16 + x * 219 / (w > 1 ? w - 1 : 1);
  } else {
    int t = int(hash(uint32_t(x) * 7919u + uint32_t(y) * 104729u + k * 13u) & 63);
    r = 80 + t, g = 96 + t, b = 112 + t;
  }
  // A square that moves by 4 pixels per picture.
  int sq = h / 4 > 8 ? h / 4 : 8;
  int sx = int((k * 4u) % uint32_t(w > sq ? w - sq : 1));
  int sy = h / 8;
  if (x >= sx && x < sx + sq && y >= sy && y < sy + sq)
    r = 240, g = 128, b = 32;
}

bool y4m_read_frame(y4m_source &src, long n)
{
  if (src.loaded == n)
    return true;
  size_t fsize = size_t(src.w) * src.h * 3 / 2;
  long off = src.data + n * long(fsize + 6);
  char hdr[6];
  if (fseek(src.f, off, SEEK_SET) != 0 || fread(hdr, 1, 6, src.f) != 6 || memcmp(hdr, "FRAME\n", 6))
    return false;
  if (fread(src.pic.y.data(), 1, src.pic.y.size(), src.f) != src.pic.y.size() ||
      fread(src.pic.u.data(), 1, src.pic.u.size(), src.f) != src.pic.u.size() ||
      fread(src.pic.v.data(), 1, src.pic.v.size(), src.f) != src.pic.v.size())
    return false;
  src.loaded = n;
  return true;
}

bool y4m_read_frame(long n) { return y4m_read_frame(y4m, n); }

// The file frame of VIN picture k: the file plays at its own rate, looping.
long y4m_frame_of(const y4m_source &src, uint32_t k)
{
  uint64_t n = uint64_t(k) * src.fps_num * st.vin_den / (uint64_t(src.fps_den) * st.vin_num);
  return src.frames ? long(n % uint64_t(src.frames)) : 0;
}

// Opens a .y4m file (8-bit 4:2:0) into src, closing what it held; NULL or
// "" leaves it closed. 0, or -1 with the reason printed.
int y4m_open(y4m_source &src, const char *path, const char *what)
{
  if (src.f) {
    fclose(src.f);
    src = y4m_source();
  }
  if (!path || !*path)
    return 0;
  FILE *f = fopen(path, "rb");
  if (!f) {
    log("cannot open the %s file %s", what, path);
    return -1;
  }
  char line[256];
  if (!fgets(line, sizeof line, f) || strncmp(line, "YUV4MPEG2 ", 10) != 0) {
    log("%s: not a YUV4MPEG2 file (only .y4m sources are read)", path);
    fclose(f);
    return -1;
  }
  int w = 0, h = 0;
  unsigned fn = 30, fd = 1;
  bool c420 = true;
  for (char *tok = strtok(line + 10, " \n"); tok; tok = strtok(nullptr, " \n")) {
    if (tok[0] == 'W')
      w = atoi(tok + 1);
    else if (tok[0] == 'H')
      h = atoi(tok + 1);
    else if (tok[0] == 'F')
      sscanf(tok + 1, "%u:%u", &fn, &fd);
    else if (tok[0] == 'C')
      c420 = strncmp(tok + 1, "420", 3) == 0;
  }
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || (w | h) & 1 || !c420 || !fn || !fd) {
    log("%s: unsupported stream (8-bit 4:2:0, even sizes up to 4096 only)", path);
    fclose(f);
    return -1;
  }
  src.f = f;
  src.path = path;
  src.w = w, src.h = h, src.fps_num = fn, src.fps_den = fd;
  src.data = ftell(f);
  fseek(f, 0, SEEK_END);
  long total = ftell(f) - src.data;
  src.frames = total / long(size_t(w) * h * 3 / 2 + 6);
  if (src.frames <= 0) {
    log("%s: no frames", path);
    fclose(f);
    src = y4m_source();
    return -1;
  }
  src.pic.resize(w, h);
  return 0;
}

}  // namespace

namespace {

// The digital zoom's view of the sensor: the part of the whole view that
// the video input's capture window takes (see vin_model_get_view).
vin_model_view_t zoom_view()
{
  vin_model_view_t v;
  (void)vin_model_get_view(&v);
  return v;
}

bool whole(const vin_model_view_t &v) { return v.x == 0 && v.y == 0 && v.w >= 65536 && v.h >= 65536; }

// The camera's optics for the gyro's turn: a 5.00 mm lens (the fixed lens's
// focal length) over 1.4 um pixels, 62.3 readout pixels a degree.
constexpr double PX_PER_DEG = 5.0 / 0.0014 * M_PI / 180;

// The view of the scene in 1/65536 of the whole view (signed: a turned
// camera can look past the scene's edge, whose pixels then repeat).
struct scene_view {
  int64_t x = 0, y = 0, w = 65536, h = 65536;
  bool whole = true;
};

// The zoom's view, moved against the camera's turn when shake is set: the
// turn moves the scene across the picture by its angle, so the view that
// shows the scene moves the other way.
scene_view view_of_scene(bool shake)
{
  vin_model_view_t v = zoom_view();
  scene_view s;
  s.x = v.x, s.y = v.y, s.w = v.w, s.h = v.h;
  s.whole = whole(v);
  uint32_t rw = 0, rh = 0;
  if (shake)
    vin_model_get_whole(&rw, &rh);
  if (rw && rh) {
    vtime_t t = vcpu_now();
    int64_t sx = llround(gyro_model_angle(0, t) * PX_PER_DEG * 65536 / rw);
    int64_t sy = llround(gyro_model_angle(1, t) * PX_PER_DEG * 65536 / rh);
    if (sx || sy) {
      s.x -= sx, s.y -= sy;
      s.whole = false;
    }
  }
  return s;
}

// Pixel (x, y) of a w x h picture of the view lies at (x + ox, y + oy) of
// the whole view drawn at vw x vh.
struct view_map {
  int ox = 0, oy = 0, vw = 0, vh = 0;
};

view_map map_view(int w, int h, bool shake)
{
  scene_view v = view_of_scene(shake);
  view_map m;
  m.vw = w, m.vh = h;
  if (v.whole)
    return m;
  m.vw = int(int64_t(w) * 65536 / v.w);
  m.vh = int(int64_t(h) * 65536 / v.h);
  m.ox = int(v.x * m.vw / 65536);
  m.oy = int(v.y * m.vh / 65536);
  return m;
}

// Fixed-point bilinear scaling of the part of a plane from (x0, y0) of
// rw x rh (16.16 source pixels; the origin may lie before the plane, whose
// edge pixels then repeat) to dw x dh.
void scale_rect(const uint8_t *src, int sw, int sh, int64_t x0, int64_t y0, uint64_t rw, uint64_t rh,
                uint8_t *dst, int dw, int dh)
{
  uint32_t fx = dw > 1 ? uint32_t((rw - 65536) / uint32_t(dw - 1)) : 0;
  uint32_t fy = dh > 1 ? uint32_t((rh - 65536) / uint32_t(dh - 1)) : 0;
  auto at = [](int64_t p, int n, int &i0, int &i1, uint32_t &wt) {
    if (p < 0)
      p = 0;
    i0 = int(p >> 16) < n ? int(p >> 16) : n - 1;
    i1 = i0 + 1 < n ? i0 + 1 : i0;
    wt = uint32_t(p >> 8) & 0xff;
  };
  for (int y = 0; y < dh; y++) {
    int y0i, y1;
    uint32_t wy;
    at(y0 + int64_t(y) * fy, sh, y0i, y1, wy);
    for (int x = 0; x < dw; x++) {
      int x0i, x1;
      uint32_t wx;
      at(x0 + int64_t(x) * fx, sw, x0i, x1, wx);
      uint32_t a = src[y0i * sw + x0i] * (256 - wx) + src[y0i * sw + x1] * wx;
      uint32_t c = src[y1 * sw + x0i] * (256 - wx) + src[y1 * sw + x1] * wx;
      dst[y * dw + x] = uint8_t((a * (256 - wy) + c * wy + 32768) >> 16);
    }
  }
}

// The clip's current frame through the zoom's view at w x h, shaken by the
// camera's turn when shake is set.
void scale_clip(picture &dst, int w, int h, bool shake)
{
  scene_view v = view_of_scene(shake);
  if (v.whole) {
    scale_plane(y4m.pic.y.data(), y4m.w, y4m.h, dst.y.data(), w, h);
    scale_plane(y4m.pic.u.data(), y4m.w / 2, y4m.h / 2, dst.u.data(), w / 2, h / 2);
    scale_plane(y4m.pic.v.data(), y4m.w / 2, y4m.h / 2, dst.v.data(), w / 2, h / 2);
    return;
  }
  for (int p = 0; p < 3; p++) {
    int sw = p ? y4m.w / 2 : y4m.w, sh = p ? y4m.h / 2 : y4m.h, dw = p ? w / 2 : w, dh = p ? h / 2 : h;
    const uint8_t *src = (p == 0 ? y4m.pic.y : p == 1 ? y4m.pic.u : y4m.pic.v).data();
    uint8_t *out = (p == 0 ? dst.y : p == 1 ? dst.u : dst.v).data();
    scale_rect(src, sw, sh, v.x * sw, v.y * sh, uint64_t(v.w) * uint32_t(sw), uint64_t(v.h) * uint32_t(sh),
               out, dw, dh);
  }
}

}  // namespace

// Fixed-point bilinear scaling of one plane (16.16 steps).
void scale_plane(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh)
{
  if (sw == dw && sh == dh) {  // the same size: a copy
    memcpy(dst, src, size_t(sw) * size_t(sh));
    return;
  }
  uint32_t fx = dw > 1 ? uint32_t((uint64_t(sw - 1) << 16) / uint32_t(dw - 1)) : 0;
  uint32_t fy = dh > 1 ? uint32_t((uint64_t(sh - 1) << 16) / uint32_t(dh - 1)) : 0;
  for (int y = 0; y < dh; y++) {
    uint32_t py = uint32_t(y) * fy;
    int y0 = int(py >> 16), y1 = y0 + 1 < sh ? y0 + 1 : y0;
    uint32_t wy = (py >> 8) & 0xff;
    for (int x = 0; x < dw; x++) {
      uint32_t px = uint32_t(x) * fx;
      int x0 = int(px >> 16), x1 = x0 + 1 < sw ? x0 + 1 : x0;
      uint32_t wx = (px >> 8) & 0xff;
      uint32_t a = src[y0 * sw + x0] * (256 - wx) + src[y0 * sw + x1] * wx;
      uint32_t c = src[y1 * sw + x0] * (256 - wx) + src[y1 * sw + x1] * wx;
      dst[y * dw + x] = uint8_t((a * (256 - wy) + c * wy + 32768) >> 16);
    }
  }
}


// The source picture for VIN picture k at w x h, already through the
// pipeline (8-bit 4:2:0).
void source_picture(uint32_t k, int w, int h, picture &out)
{
  if (out.w != w || out.h != h || out.y.size() != size_t(w) * size_t(h))  // every sample is written below
    out.resize(w, h);
  if (avin.f && adv7403_model_driving() && y4m_read_frame(avin, y4m_frame_of(avin, k))) {
    scale_plane(avin.pic.y.data(), avin.w, avin.h, out.y.data(), w, h);
    scale_plane(avin.pic.u.data(), avin.w / 2, avin.h / 2, out.u.data(), w / 2, h / 2);
    scale_plane(avin.pic.v.data(), avin.w / 2, avin.h / 2, out.v.data(), w / 2, h / 2);
    return;
  }
  if (y4m.f) {
    if (y4m_read_frame(y4m_frame_of(y4m, k))) {
      picture &dst = scene.active ? scene_src : out;
      if (scene.active && (dst.w != w || dst.h != h))
        dst.resize(w, h);
      scale_clip(dst, w, h, true);
      if (!scene.active) {
        focus_apply(out);
        return;
      }
    }
  }
  bool from_clip = y4m.f && scene.active;
  // A clip's pictures are what the sensor gives at 1/30 s and 0 dB, three
  // tenths of the 10 ms the exposure factor counts from.
  constexpr int CLIP_REF = 307;
  // White-balance gains (1024 = 1.0); without any the illuminant's tint
  // stays in the picture.
  int gr, gg, gb;
  wb_gains(gr, gg, gb);
  // The raw signal: radiance times the sensor's exposure and analogue gain
  // (1.0 until the sensor is programmed) and the scene's brightness.
  int ex = int(int64_t(ov5653_model_exposure_q10()) * scene.bright_q10 / 1024);
  if (from_clip)
    ex = int(int64_t(ex) * CLIP_REF / 1024);
  const int *il = scene.light;
  // RGB to YUV: 0x2007's matrix in 1/1024 units when given, else BT.601.
  int m[9] = {263, 516, 100, -152, -298, 450, 450, -377, -73};
  int off[3] = {16, 128, 128};
  if (st.rgb2yuv_valid) {
    // Two's complement of 13 bits (the matrix), 11 (Y) and 10 (U, V).
    auto sx = [](int16_t v, int bits) {
      int m = 1 << bits, x = int(uint16_t(v)) & (m - 1);
      return x >= m / 2 ? x - m : x;
    };
    for (int i = 0; i < 9; i++)
      m[i] = sx(st.rgb2yuv.matrix[i], 13);
    off[0] = sx(st.rgb2yuv.y_offset, 11), off[1] = sx(st.rgb2yuv.u_offset, 10);
    off[2] = sx(st.rgb2yuv.v_offset, 10);
  }
  view_map vm = map_view(w, h, true);
  array_map am = array_map_of(w, h);
  vig_grid vg;
  bool vig = vig_load(vg);
  for (int y = 0; y < h; y += 2) {
    int exr[2] = {int(int64_t(ex) * flicker_q10(k, y, h) / 1024),
                  int(int64_t(ex) * flicker_q10(k, y + 1, h) / 1024)};
    for (int x = 0; x < w; x += 2) {
      int su = 0, sv = 0;
      for (int j = 0; j < 2; j++) {
        for (int i = 0; i < 2; i++) {
          int r, g, b;
          if (from_clip)
            clip_rgb(scene_src, x + i, y + j, r, g, b);
          else
            pattern_rgb(k, x + i + vm.ox, y + j + vm.oy, vm.vw, vm.vh, r, g, b);
          // Illuminant, lens and exposure make the raw signal, which clips;
          // then the gains.
          int e = shading ? int(int64_t(exr[j]) * shade_q10(am, x + i, y + j) / 1024) : exr[j];
          r = int(int64_t(r) * il[0] / 1024 * e / 1024);
          g = int(int64_t(g) * il[1] / 1024 * e / 1024);
          b = int(int64_t(b) * il[2] / 1024 * e / 1024);
          if (vig) {
            int vq[3];
            vig_gains(vg, am, x + i, y + j, vq);
            r = r * vq[0] / 1024, g = g * vq[1] / 1024, b = b * vq[2] / 1024;
          }
          r = r > 255 ? 255 : r, g = g > 255 ? 255 : g, b = b > 255 ? 255 : b;
          r = r * gr / 1024;
          g = g * gg / 1024;
          b = b * gb / 1024;
          r = r > 255 ? 255 : r, g = g > 255 ? 255 : g, b = b > 255 ? 255 : b;
          out.y[size_t(y + j) * w + x + i] = clip8(((m[0] * r + m[1] * g + m[2] * b) >> 10) + off[0]);
          su += ((m[3] * r + m[4] * g + m[5] * b) >> 10) + off[1];
          sv += ((m[6] * r + m[7] * g + m[8] * b) >> 10) + off[2];
        }
      }
      out.u[size_t(y / 2) * (w / 2) + x / 2] = clip8(su / 4);
      out.v[size_t(y / 2) * (w / 2) + x / 2] = clip8(sv / 4);
    }
  }
  focus_apply(out);
}

// The readout's luma projections: the file's picture seen through the
// whole readout, moved by the camera's turn (the view moves against it, so
// the scene's content moves with it across the picture), sampled bilinearly.
bool readout_projections(uint32_t k, std::vector<double> &col, std::vector<double> &row, double &scale)
{
  if (!y4m.f || !y4m_read_frame(y4m_frame_of(y4m, k)))
    return false;
  uint32_t rw = 0, rh = 0;
  vin_model_get_whole(&rw, &rh);
  int w = y4m.w, h = y4m.h;
  scale = rw ? double(rw) / w : 1.0;
  vtime_t t = vcpu_now();
  double sx = gyro_model_angle(0, t) * PX_PER_DEG / scale, sy = gyro_model_angle(1, t) * PX_PER_DEG / scale;
  int x0 = w / 4, x1 = 3 * w / 4, y0 = h / 4, y1 = 3 * h / 4;
  col.assign(size_t(x1 - x0), 0.0);
  row.assign(size_t(y1 - y0), 0.0);
  const uint8_t *src = y4m.pic.y.data();
  auto at = [&](int x, int y) {
    x = x < 0 ? 0 : x >= w ? w - 1 : x;
    y = y < 0 ? 0 : y >= h ? h - 1 : y;
    return double(src[size_t(y) * size_t(w) + size_t(x)]);
  };
  // Picture pixel (x, y) shows the scene at (x - sx, y - sy).
  double fx = floor(-sx), fy = floor(-sy), ax = -sx - fx, ay = -sy - fy;
  int ix = int(fx), iy = int(fy);
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      double v = (1 - ay) * ((1 - ax) * at(x + ix, y + iy) + ax * at(x + ix + 1, y + iy)) +
                 ay * ((1 - ax) * at(x + ix, y + iy + 1) + ax * at(x + ix + 1, y + iy + 1));
      col[size_t(x - x0)] += v;
      row[size_t(y - y0)] += v;
    }
  return true;
}

// The picture as the DSP's 4:2:2 semi-planar picture: Y, then interleaved
// CbCr at y_addr + pitch * height (each chroma line repeated).
void store_422(const picture &p, uint32_t y_addr, uint32_t pitch)
{
  uint8_t *d = dram_at(y_addr, pitch * uint32_t(p.h) * 2);
  if (!d)
    return;
  for (int y = 0; y < p.h; y++)
    memcpy(d + size_t(y) * pitch, &p.y[size_t(y) * p.w], size_t(p.w));
  uint8_t *c = d + size_t(pitch) * p.h;
  for (int y = 0; y < p.h; y++) {
    const uint8_t *u = &p.u[size_t(y / 2) * (p.w / 2)];
    const uint8_t *v = &p.v[size_t(y / 2) * (p.w / 2)];
    uint8_t *line = c + size_t(y) * pitch;
    for (int x = 0; x < p.w / 2; x++) {
      line[2 * x] = u[x];
      line[2 * x + 1] = v[x];
    }
  }
}

}  // namespace dspsim

using namespace dspsim;

int dsp_model_set_sensor(const char *path) { return y4m_open(y4m, path, "sensor"); }

// A file that cannot be used leaves the one in place.
int dsp_model_set_avin(const char *path)
{
  y4m_source next;
  if (y4m_open(next, path, "video input") != 0)
    return -1;
  if (avin.f)
    fclose(avin.f);
  avin = std::move(next);
  return 0;
}

namespace dspsim {

namespace {

uint16_t sat16(uint64_t v) { return v > 0xffffu ? 0xffffu : uint16_t(v); }

// The clip's current frame at the size of the picture the statistics are
// taken on (the preview and the encode pictures differ in size).
picture stats_src;
long stats_frame = -1;
vin_model_view_t stats_view;
view_map stats_vm;   // the zoom's view of the picture the statistics are taken on
array_map stats_am;  // the statistics picture's place on the array

void scale_clip_for_stats(const picture &pic)
{
  vin_model_view_t v = zoom_view();
  if (stats_src.w == pic.w && stats_src.h == pic.h && stats_frame == y4m.loaded &&
      !memcmp(&v, &stats_view, sizeof v))
    return;
  stats_src.resize(pic.w, pic.h);
  scale_clip(stats_src, pic.w, pic.h, false);
  stats_frame = y4m.loaded;
  stats_view = v;
}

// The raw signal of a pixel (14 bits per colour) before white balance:
// the pattern under its illuminant times the sensor's exposure and gain,
// or, for a file source, the picture's colours.
void raw_rgb(uint32_t k, const picture &pic, int x, int y, int ex, int &r, int &g, int &b)
{
  if (y4m.f && !scene.active) {
    clip_rgb(pic, x, y, r, g, b);
  } else {
    // The scene's radiance: the clip's source colours, or the pattern.
    if (y4m.f) {
      clip_rgb(stats_src, x, y, r, g, b);
      ex = int(int64_t(ex) * 307 / 1024);  // the clip's 1/30 s, as in source_picture
    } else {
      pattern_rgb(k, x + stats_vm.ox, y + stats_vm.oy, stats_vm.vw, stats_vm.vh, r, g, b);
    }
    if (shading)
      ex = int(int64_t(ex) * shade_q10(stats_am, x, y) / 1024);
    r = int(int64_t(r) * scene.light[0] / 1024 * ex / 1024);
    g = int(int64_t(g) * scene.light[1] / 1024 * ex / 1024);
    b = int(int64_t(b) * scene.light[2] / 1024 * ex / 1024);
  }
  r = (r > 255 ? 255 : r) << 6;
  g = (g > 255 ? 255 : g) << 6;
  b = (b > 255 ? 255 : b) << 6;
}

}  // namespace

// The 3A statistics of this frame into the next block of the 3A ring, when
// 0x2004 enabled any: AE/AWB tiles, AF tiles (when enabled), then the four
// histograms. The tiles are placed on the capture window and mapped onto the
// picture the stand-in computes. Returns the block's ARM address, or 0.
uint32_t aaa_stats(uint32_t k, const picture &pic)
{
  const dsp_wire_aaa_setup_t &a = st.aaa;
  if (!(a.ae_awb_enb || a.histogram_enb || a.af_enb) || a.data_fifo_base == 0 || pic.w == 0)
    return 0;
  uint32_t base = arm_addr(a.data_fifo_base), limit = arm_addr(a.data_fifo_limit);
  if (limit < base + AAA_BLOCK - 1)
    return 0;
  if (base + st.aaa_next + AAA_BLOCK - 1 > limit)
    st.aaa_next = 0;
  uint32_t addr = base + st.aaa_next;
  uint8_t *out = dram_at(addr, AAA_BLOCK);
  if (!out)
    return 0;
  memset(out, 0, AAA_BLOCK);
  st.aaa_next += AAA_BLOCK;
  int ex = int(int64_t(ov5653_model_exposure_q10()) * scene.bright_q10 / 1024);
  if (y4m.f && scene.active)
    scale_clip_for_stats(pic);
  stats_vm = map_view(pic.w, pic.h, false);
  stats_am = array_map_of(pic.w, pic.h);
  int cw = st.pre.vidcap_w ? st.pre.vidcap_w : pic.w, ch = st.pre.vidcap_h ? st.pre.vidcap_h : pic.h;
  auto px = [&](int wx) { return int(int64_t(wx) * pic.w / cw); };
  auto py = [&](int wy) { return int(int64_t(wy) * pic.h / ch); };
  auto luma = [](int r, int g, int b) { return (r * 306 + g * 601 + b * 117) >> 10; };
  uint8_t *p = out;
  int ntiles = a.ae_awb_tile_num_col * a.ae_awb_tile_num_row;
  if (ntiles > 96)
    ntiles = 96;
  for (int t = 0; t < ntiles; t++, p += 12) {
    int c = t % a.ae_awb_tile_num_col, rw = t / a.ae_awb_tile_num_col;
    int x0 = px(a.ae_awb_tile_col_start + c * a.ae_awb_tile_width);
    int y0 = py(a.ae_awb_tile_row_start + rw * a.ae_awb_tile_height);
    int x1 = px(a.ae_awb_tile_col_start + (c + 1) * a.ae_awb_tile_width);
    int y1 = py(a.ae_awb_tile_row_start + (rw + 1) * a.ae_awb_tile_height);
    uint64_t sr = 0, sg = 0, sy = 0, sb = 0, sall = 0, nsat = 0;
    for (int y = y0; y < y1 && y < pic.h; y++) {
      int exr = int(int64_t(ex) * flicker_q10(k, y, pic.h) / 1024);
      for (int x = x0; x < x1 && x < pic.w; x++) {
        int r, g, b;
        raw_rgb(k, pic, x, y, exr, r, g, b);
        int yy = luma(r, g, b);
        sall += uint64_t(yy);
        // A pixel with a clipped channel has lost its colour: it is counted
        // as saturated and left out of the colour sums.
        if (r >= 16320 || g >= 16320 || b >= 16320) {
          nsat++;
          continue;
        }
        if (yy < int(a.ae_awb_pix_min_value) || yy > int(a.ae_awb_pix_max_value))
          continue;
        sr += uint64_t(r), sg += uint64_t(g), sb += uint64_t(b), sy += uint64_t(yy);
      }
    }
    // The sums are the capture window's: the picture's pixels stand for
    // cw x ch / (w x h) pixels each.
    auto cap = [&](uint64_t v) {
      return v * uint64_t(cw) * uint64_t(ch) / (uint64_t(pic.w) * uint64_t(pic.h));
    };
    put_le16(p + 0, sat16(cap(sr) >> a.ae_awb_tile_rgb_shift));
    put_le16(p + 2, sat16(cap(sg) >> a.ae_awb_tile_rgb_shift));
    put_le16(p + 4, sat16(cap(sy) >> a.ae_awb_tile_y_shift));
    put_le16(p + 6, sat16(cap(sb) >> a.ae_awb_tile_rgb_shift));
    put_le16(p + 8, sat16(cap(sall) >> a.ae_awb_tile_y_shift));
    put_le16(p + 10, sat16(cap(nsat)));
  }
  if (a.af_enb) {
    int naf = a.af_tile_num_col * a.af_tile_num_row;
    if (naf > 40)
      naf = 40;
    for (int t = 0; t < naf; t++, p += 8) {
      int c = t % a.af_tile_num_col, rw = t / a.af_tile_num_col;
      int x0 = px(a.af_tile_col_start + c * a.af_tile_width),
          x1 = px(a.af_tile_col_start + (c + 1) * a.af_tile_width);
      int y0 = py(a.af_tile_row_start + rw * a.af_tile_height),
          y1 = py(a.af_tile_row_start + (rw + 1) * a.af_tile_height);
      uint64_t sy = 0, fv1 = 0, fv2 = 0;
      for (int y = y0; y < y1 && y < pic.h; y++) {
        for (int x = x0; x < x1 && x < pic.w; x++) {
          int v = pic.y[size_t(y) * pic.w + x];
          sy += uint64_t(v);
          if (x + 1 < pic.w)
            fv1 += uint64_t(abs(pic.y[size_t(y) * pic.w + x + 1] - v));
          if (y + 1 < pic.h)
            fv2 += uint64_t(abs(pic.y[size_t(y + 1) * pic.w + x] - v));
        }
      }
      // As the AE/AWB sums: the capture window's, each picture pixel
      // standing for cw x ch / (w x h) of them.
      auto cap = [&](uint64_t v) {
        return v * uint64_t(cw) * uint64_t(ch) / (uint64_t(pic.w) * uint64_t(pic.h));
      };
      put_le16(p + 0, sat16(cap(sy) >> a.af_tile_y_shift));
      put_le16(p + 2, sat16(cap(fv1) >> a.af_tile_focus_value_shift));
      put_le16(p + 4, sat16(cap(fv2) >> a.af_tile_focus_value_shift));
    }
  }
  // Histograms: 64 bins of the 14-bit values, Y, R, G, B, over the picture.
  uint32_t hist[4][64] = {};
  for (int y = 0; y < pic.h; y += 2) {
    int exr = int(int64_t(ex) * flicker_q10(k, y, pic.h) / 1024);
    for (int x = 0; x < pic.w; x += 2) {
      int r, g, b;
      raw_rgb(k, pic, x, y, exr, r, g, b);
      hist[0][luma(r, g, b) >> 8]++;
      hist[1][r >> 8]++;
      hist[2][g >> 8]++;
      hist[3][b >> 8]++;
    }
  }
  for (int h = 0; h < 4; h++)
    for (int i = 0; i < 64; i++)
      put_le32(p + 4 * (64 * h + i), hist[h][i]);
  return addr;
}

}  // namespace dspsim

void dsp_model_scene_ev(int ev_q8)
{
  scene.bright_q10 = int64_t(std::exp2(ev_q8 / 256.0) * 1024.0 + 0.5);
  scene.active = true;
}

void dsp_model_scene_light(uint32_t r, uint32_t g, uint32_t b)
{
  scene.light[0] = int(r), scene.light[1] = int(g), scene.light[2] = int(b);
  scene.active = true;
}

void dsp_model_scene_mains(int hz)
{
  scene.mains = hz == 50 || hz == 60 ? hz : 0;
  scene.active = true;
}

void dsp_model_set_shading(int on)
{
  shading = on != 0;
  if (shading)
    scene.active = true;  // shading acts on the scene's radiance
}

void dsp_model_scene_off(void)
{
  scene = scene_state();
  dsp_model_scene_focus(-1);
}
