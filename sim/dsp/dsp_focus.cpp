// Focus of the scene through a motor lens: with a subject distance set
// (`dsp scene focus POS`) and a motor lens fitted, the picture is blurred
// by a box of radius |focus position - POS| / FOCUS_UNITS_PER_PIXEL pixels
// (fractional radii blend the two neighbouring boxes), so that the picture,
// and the AF statistics taken on it, are sharpest with the lens at POS.
#include <cstdlib>
#include <cstring>

#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"
#include "sim/models/lens_model.h"

namespace dspsim {

namespace {

constexpr int FOCUS_UNITS_PER_PIXEL = 8;
constexpr int MAX_RADIUS = 256;

int subject = -1;  // the focus position that is sharp; -1: none

// One pass of a box of radius r along rows (step 1) or columns (step w),
// edges repeated.
void box_pass(const uint8_t *src, uint8_t *dst, int w, int h, int r, bool rows)
{
  int n = rows ? w : h, lines = rows ? h : w;
  size_t step = rows ? 1 : size_t(w), line_step = rows ? size_t(w) : 1;
  int div = 2 * r + 1;
  for (int l = 0; l < lines; l++) {
    const uint8_t *s = src + size_t(l) * line_step;
    uint8_t *d = dst + size_t(l) * line_step;
    auto at = [&](int i) { return int(s[size_t(i < 0 ? 0 : i >= n ? n - 1 : i) * step]); };
    int sum = 0;
    for (int i = -r; i <= r; i++)
      sum += at(i);
    for (int i = 0; i < n; i++) {
      d[size_t(i) * step] = uint8_t((sum + div / 2) / div);
      sum += at(i + r + 1) - at(i - r);
    }
  }
}

void box_blur(std::vector<uint8_t> &plane, int w, int h, int r, std::vector<uint8_t> &out)
{
  out.resize(plane.size());
  if (r <= 0) {
    out = plane;
    return;
  }
  std::vector<uint8_t> tmp(plane.size());
  box_pass(plane.data(), tmp.data(), w, h, r, true);
  box_pass(tmp.data(), out.data(), w, h, r, false);
}

// Radius r0 + frac / 256 on one plane.
void blur_plane(std::vector<uint8_t> &plane, int w, int h, int r_q8)
{
  if (w <= 0 || h <= 0 || r_q8 <= 0)
    return;
  int r0 = r_q8 >> 8, frac = r_q8 & 0xff;
  std::vector<uint8_t> a, b;
  box_blur(plane, w, h, r0, a);
  if (frac) {
    box_blur(plane, w, h, r0 + 1, b);
    for (size_t i = 0; i < plane.size(); i++)
      plane[i] = uint8_t((a[i] * (256 - frac) + b[i] * frac + 128) >> 8);
  } else {
    plane.swap(a);
  }
}

}  // namespace

// The blur radius in 1/256 pixel for the lens's position now; 0 in focus.
int focus_blur_q8(void)
{
  if (subject < 0 || !lens_model_kind())
    return 0;
  int d = std::abs(int(lens_model_focus()) - subject);
  int r = d * 256 / FOCUS_UNITS_PER_PIXEL;
  return r > MAX_RADIUS * 256 ? MAX_RADIUS * 256 : r;
}

void focus_apply(picture &p)
{
  int r = focus_blur_q8();
  if (!r)
    return;
  blur_plane(p.y, p.w, p.h, r);
  blur_plane(p.u, p.w / 2, p.h / 2, r / 2);
  blur_plane(p.v, p.w / 2, p.h / 2, r / 2);
}

}  // namespace dspsim

void dsp_model_scene_focus(int pos) { dspsim::subject = pos < 0 ? -1 : pos; }
int dsp_model_scene_focus_get(void) { return dspsim::subject; }
