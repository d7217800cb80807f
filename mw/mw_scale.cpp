// Software image scaler: nearest-neighbour scaling of a rectangle of one
// picture into a rectangle of another, by repeat counts per source sample.
#include <string.h>

#include "mw/mw_util.h"

namespace {

constexpr uint32_t MAX_SIDE = 4096;  // the widest picture the tables hold

// counts[i] = how many destination samples source sample i gives: each
// starts at 1, and the difference to m is spread over the n source samples
// at regular intervals (adding one, or taking one from the next sample that
// still has one).
void repeat_table(uint16_t *counts, uint32_t n, uint32_t m)
{
  for (uint32_t i = 0; i < n; i++)
    counts[i] = 1;
  if (m >= n) {
    uint32_t d = m - n;
    for (uint32_t i = 0; i < d; i++)
      counts[uint64_t(i) * n / d]++;
    return;
  }
  uint32_t d = n - m;
  for (uint32_t i = 0; i < d; i++) {
    uint32_t k = uint32_t(uint64_t(i) * n / d);
    while (counts[k] == 0)
      k = (k + 1) % n;
    counts[k]--;
  }
}

bool fits(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bw, uint32_t bh)
{
  return w > 0 && h > 0 && x + w - 1 < bw && y + h - 1 < bh;
}

// One plane of samples of size bytes each, with pitch bytes a row.
struct plane {
  uint8_t *base;
  uint32_t pitch;
};

void scale_plane(plane src, plane dst, uint32_t size, uint32_t sx, uint32_t sy, uint32_t sw, uint32_t sh,
                 uint32_t dx, uint32_t dy, uint32_t dw, uint32_t dh)
{
  static uint16_t cols[MAX_SIDE], rows[MAX_SIDE];
  repeat_table(cols, sw, dw);
  repeat_table(rows, sh, dh);
  uint32_t out_y = dy;
  for (uint32_t r = 0; r < sh; r++) {
    if (rows[r] == 0)
      continue;
    const uint8_t *in = src.base + (sy + r) * src.pitch + sx * size;
    uint8_t *first = dst.base + out_y * dst.pitch + dx * size;
    uint8_t *out = first;
    for (uint32_t c = 0; c < sw; c++)
      for (uint16_t k = 0; k < cols[c]; k++, out += size)
        memcpy(out, in + c * size, size);
    for (uint16_t k = 1; k < rows[r]; k++)
      memcpy(dst.base + (out_y + k) * dst.pitch + dx * size, first, dw * size);
    out_y += rows[r];
  }
}

}  // namespace

int mw_scale_image(const mw_scale_req_t *q)
{
  if (q == nullptr || q->src == nullptr || q->dst == nullptr || q->layout > 2)
    return -1;
  if (!fits(q->sx, q->sy, q->sw, q->sh, q->src_w, q->src_h) ||
      !fits(q->dx, q->dy, q->dw, q->dh, q->dst_w, q->dst_h))
    return -1;
  if (q->sw == 1 || q->sh == 1 || q->src_w > MAX_SIDE || q->dst_w > MAX_SIDE || q->src_h > MAX_SIDE ||
      q->dst_h > MAX_SIDE)
    return -1;
  plane sy = {q->src, q->src_w}, dy = {q->dst, q->dst_w};
  scale_plane(sy, dy, 1, q->sx, q->sy, q->sw, q->sh, q->dx, q->dy, q->dw, q->dh);
  if (q->layout == 2)
    return 0;
  // Interleaved chroma pairs after the luma plane, half as wide; half as
  // high too in layout 0.
  uint32_t vs = q->layout == 0 ? 2 : 1;
  plane sc = {q->src + q->src_w * q->src_h, q->src_w}, dc = {q->dst + q->dst_w * q->dst_h, q->dst_w};
  uint32_t sw = q->sw / 2, sh = q->sh / vs, dw = q->dw / 2, dh = q->dh / vs;
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
    return 0;
  scale_plane(sc, dc, 2, q->sx / 2, q->sy / vs, sw, sh, q->dx / 2, q->dy / vs, dw, dh);
  return 0;
}
