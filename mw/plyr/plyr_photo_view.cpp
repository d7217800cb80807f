// The photo pipe's rescale computation, pan limits, fades and capture
// strips. Zoom factors are real numbers (output pixels per picture pixel);
// the centre keeps half the visible extent (plus 16 pixels on the right)
// inside the picture.
#include "mw/plyr/plyr_photo_view.h"

#include <string.h>

#include <utility>

namespace {

// Codes 1 and 2 are the quarter turns that exchange width and height. 3 (half turn) and 4 (x
// mirrored) keep them.
bool turned(uint32_t rotation) { return rotation == 1 || rotation == 2; }

struct extent {
  double zx, zy;
  uint32_t vis_w, vis_h;  // visible size on the output, as not turned
  int32_t hx, hy;         // half the visible extent in picture pixels
  uint32_t disp_w, disp_h;
};

extent extent_of(const plyr_photo_view_t *v)
{
  extent e{};
  uint32_t dw = v->disp_w, dh = v->disp_h, ww = v->win_w, wh = v->win_h;
  // From here on, display and window are in the picture's own axes. plyr_photo_rescale swaps the
  // results back for the output.
  if (turned(v->rotation)) {
    std::swap(dw, dh);
    std::swap(ww, wh);
  }
  uint32_t uw = dw & ~15u, uh = dh & ~7u;
  uint32_t zoom = v->zoom ? v->zoom : 100;
  double step = double(v->step_factor ? v->step_factor : 0x100);
  double scale = double(v->window_scale ? v->window_scale : 0x100);
  double pw = v->pic_w ? double(v->pic_w) : 1, ph = v->pic_h ? double(v->pic_h) : 1;
  // step and scale are in 1/256 each, so their product drops 16 bits. With both at 0x100, a 960
  // wide window, zoom 200 and a 4000 wide picture, zx is 960 * 2 / 4000 = 0.48.
  e.zx = double(uint64_t(double(ww) * step * scale) >> 16) * zoom / 100.0 / pw;
  e.zy = double(wh) * zoom / 100.0 / ph;
  double vw, vh;
  // With rounding the visible size follows the zoomed picture. Without it the window and step
  // factor alone decide, whatever the zoom.
  if (v->window_rounding) {
    vw = pw * e.zx;
    vh = ph * e.zy;
  } else {
    vw = double(ww) * step / 256.0;
    vh = double(wh);
  }
  e.vis_w = vw > uw ? uw : uint32_t(vw);
  e.vis_h = vh > uh ? uh : uint32_t(vh);
  // Rounds up to whole picture pixels: 960 visible at 0.48 gives a half extent of 1000.
  e.hx = e.zx > 0 ? int32_t(e.vis_w / e.zx / 2 + 0.9999999) : 0;
  e.hy = e.zy > 0 ? int32_t(e.vis_h / e.zy / 2 + 0.9999999) : 0;
  e.disp_w = dw;
  e.disp_h = dh;
  return e;
}

void clamp_centre(const plyr_photo_view_t *v, const extent &e, int32_t &cx, int32_t &cy)
{
  int32_t pw = int32_t(v->pic_w), ph = int32_t(v->pic_h);
  // The low limit is tested last, so it wins when the picture is smaller than the extent. For
  // width 4000 and hx 1000, the centre x stops at 2983, made even as 2982.
  if (pw - cx - 1 < e.hx + 16)
    cx = pw - e.hx - 17;
  if (cx < e.hx)
    cx = e.hx;
  cx &= ~1;
  if (ph - cy - 1 < e.hy)
    cy = ph - e.hy - 1;
  if (cy < e.hy)
    cy = e.hy;
}

// Screen moves as picture moves for the rotation.
void to_picture(uint32_t rotation, int32_t dx, int32_t dy, int32_t &px, int32_t &py)
{
  switch (rotation) {
  case 1: px = dy, py = -dx; break;
  case 2: px = -dy, py = dx; break;
  case 3: px = -dx, py = -dy; break;
  case 4: px = -dx, py = dy; break;
  default: px = dx, py = dy; break;
  }
}

}  // namespace

void plyr_photo_rescale(plyr_photo_view_t *v, plyr_rescale_req_t *out)
{
  extent e = extent_of(v);
  // Writes the clamped centre back into the view, which also catches moves that plyr_photo_pan
  // added without a limit.
  clamp_centre(v, e, v->centre_x, v->centre_y);
  uint32_t vw = e.vis_w, vh = e.vis_h, dw = e.disp_w, dh = e.disp_h;
  if (turned(v->rotation)) {
    std::swap(vw, vh);
    std::swap(dw, dh);
  }
  vw &= ~15u;
  vh &= ~7u;
  memset(out, 0, sizeof *out);
  out->centre_x = uint16_t(v->centre_x);
  out->centre_y = uint16_t(v->centre_y);
  // Alignment 0, 1 or 2 puts the spare space after, around or before the picture: 960 less 640
  // gives offset 0, 160 or 320.
  out->offset_x = uint16_t(dw > vw ? v->halign * (dw - vw) / 2 : 0);
  out->offset_y = uint16_t(dh > vh ? v->valign * (dh - vh) / 2 : 0);
  out->vis_w = uint16_t(vw);
  out->vis_h = uint16_t(vh);
  out->zoom_x = uint32_t(e.zx * 65536.0);
  out->zoom_y = uint32_t(e.zy * 65536.0);
  out->one = 1;
}

// Leaves the view alone and shortens the move to what the clamped centre allows. A bit is set only
// when a wanted direction is left with no movement at all, not when it is merely shortened.
uint32_t plyr_photo_pan_check(const plyr_photo_view_t *v, int32_t *dx, int32_t *dy)
{
  extent e = extent_of(v);
  int32_t px, py;
  to_picture(v->rotation, *dx, *dy, px, py);
  int32_t pw = int32_t(v->pic_w), ph = int32_t(v->pic_h);
  int32_t max_x = (pw - e.hx - 17) & ~1, max_y = ph - e.hy - 1;  // the centre x is kept even
  auto clamp = [](int32_t m, int32_t lo, int32_t hi) { return m < lo ? lo : m > hi ? hi : m; };
  // Limits are relative to the present centre: at 2900 with a maximum of 2982, a move of 200
  // becomes 82. The upper limit is never below the lower one.
  px = clamp(px, e.hx - v->centre_x,
             max_x - v->centre_x > e.hx - v->centre_x ? max_x - v->centre_x : e.hx - v->centre_x);
  py = clamp(py, e.hy - v->centre_y,
             max_y - v->centre_y > e.hy - v->centre_y ? max_y - v->centre_y : e.hy - v->centre_y);
  // Back to screen moves.
  int32_t sx, sy;
  // The inverse of to_picture; both switches must change together.
  switch (v->rotation) {
  case 1: sx = -py, sy = px; break;
  case 2: sx = py, sy = -px; break;
  case 3: sx = -px, sy = -py; break;
  case 4: sx = -px, sy = py; break;
  default: sx = px, sy = py; break;
  }
  uint32_t bits = 0;
  // Needs the caller's original move, so it comes before the results are stored.
  if (*dx != 0 && sx == 0)
    bits |= *dx > 0 ? 1u : 2u;
  if (*dy != 0 && sy == 0)
    bits |= *dy > 0 ? 4u : 8u;
  *dx = sx;
  *dy = sy;
  return bits;
}

void plyr_photo_pan(plyr_photo_view_t *v, int32_t dx, int32_t dy)
{
  int32_t px, py;
  to_picture(v->rotation, dx, dy, px, py);
  v->centre_x += px;
  v->centre_y += py;
}

void plyr_photo_fade(uint32_t alpha_start, uint32_t duration_ms, uint32_t rate_code, uint32_t *frames,
                     uint32_t *step)
{
  // Frame period in 1/180000 s: 6006 is 29.97 frames per second, 3003 is 59.94, and other codes
  // are the rate itself.
  uint32_t period = rate_code == 0 ? 6006 : rate_code == 1 ? 3003 : 180000 / rate_code;
  // 500 ms at code 0 gives 14 frames, and alpha 255 then steps by 18. The 64-bit product matters
  // from 23861 ms on.
  uint32_t n = uint32_t(uint64_t(duration_ms) * 180000u / period / 1000u);
  *frames = n;
  uint32_t s = n ? alpha_start / n : 0;
  *step = s ? s : 1;
}

void plyr_photo_capture_strips(uint32_t w, uint32_t h, uint32_t *lines, uint32_t *columns)
{
  *lines = *columns = 0;
  if (w == 0 || h == 0)
    return;
  // 0x15555 is 4:3 in 16.16, the shape of the 160x120 target, which needs no strips.
  uint32_t ratio = uint32_t((uint64_t(w) << 16) / h);
  if (ratio == 0x15555)
    return;
  if (ratio > 0x15555) {
    // Wider than 4:3: 1920x1080 scales to 90 lines, leaving 15 above and below.
    uint32_t th = h * 160 / w;
    *lines = th < 120 ? (120 - th) / 2 : 0;
  } else {
    // Narrower: a square picture scales to 120 columns, leaving 20 at each side.
    uint32_t tw = w * 120 / h;
    *columns = tw < 160 ? (160 - tw) / 2 : 0;
  }
}
