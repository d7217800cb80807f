// The OSD software scaler and rotation. An unturned output is scaled by one
// period of the reduced ratio per axis, so that a dirty rectangle widened
// to whole periods repeats the same pixels from one update to the next; a
// turned output and off-screen objects use the term tables, which spread
// the extra or missing pixels over the axis.
#include "ui/gobj_scale.h"

#include <string.h>

#include "comsvc/print/printk.h"

namespace {

// Both axes and the two sets of tables below are scratch space shared by all calls and refilled by
// each one, so two scalings must not run at the same time.
gobj_axis_t axis_x, axis_y;
uint16_t col_of[GOBJ_SCALE_MAX_COLS];  // the source column of each destination column
int8_t turn_cols[GOBJ_SCALE_MAX_COLS], turn_rows[GOBJ_SCALE_MAX_ROWS];

int min(int a, int b) { return a < b ? a : b; }

void write(uint8_t *const *rows, int w, int h, int x, int y, uint8_t v)
{
  if (x >= 0 && y >= 0 && x < w && y < h && rows[y])
    rows[y][x] = v;
}

}  // namespace

// Euclid's remainders: 1920 and 720 leave 480, then 240, then 0, so the result is 240.
int gobj_gcd(int a, int b)
{
  while (b) {
    int t = a % b;
    a = b;
    b = t;
  }
  return a < 0 ? -a : a;
}

// For 720 to 1920 the divisor 240 reduces the ratio to 3:8, and the three source pixels of a
// period get the counts 3, 3 and 2, which add up to 8.
int gobj_scale_axis(gobj_axis_t *a, int src, int dst)
{
  if (src <= 0 || dst <= 0 || src > GOBJ_SCALE_MAX_COLS || dst > GOBJ_SCALE_MAX_COLS)
    return -1;
  int g = gobj_gcd(src, dst);
  a->src = src / g, a->dst = dst / g;
  int diff = a->dst - a->src;
  a->op = diff == 0    ? GOBJ_LINE_COPY
          : diff == 1  ? GOBJ_LINE_EXPAND
          : diff == -1 ? GOBJ_LINE_SHRINK
                       : GOBJ_LINE_PATTERN;
  // Entries past the period keep values of earlier calls, so readers must index with the pixel
  // position modulo src.
  memset(a->count, 0, size_t(a->src));
  if (a->op == GOBJ_LINE_PATTERN) {
    for (int i = 0; i < a->dst; i++)
      a->count[int64_t(a->src) * i / a->dst]++;
    return 0;
  }
  // Copy, expand (the period's last pixel twice) or shrink (its last one
  // dropped).
  memset(a->count, 1, size_t(a->src));
  a->count[a->src - 1] = int8_t(1 + diff);
  return 0;
}

// With a ratio of 3:8, first 4 and len 3 widen to the source span 3 to 8, and the destination span
// starts at 8 and is 16 long.
void gobj_scale_widen(const gobj_axis_t *a, int src_len, int *first, int *len, int *dst_first, int *dst_len)
{
  int start = *first - *first % a->src;
  int end = *first + *len;
  // An axis built from src_len has a period that divides it, so this limit still ends on a whole
  // period.
  end = min(src_len, (end + a->src - 1) / a->src * a->src);
  *first = start;
  *len = end > start ? end - start : 0;
  *dst_first = start / a->src * a->dst;
  *dst_len = *len / a->src * a->dst;
}

// Going from 720 to 1280 needs 560 more pixels: the terms 2, 4 and 36 add 360, 180 and 20. Going
// from 720 to 480 gives the single term -3, which drops every third pixel.
int gobj_scale_tables(int src, int dst, int *terms, int8_t *count, int max)
{
  if (src <= 0 || dst <= 0 || src > max || dst > 0x7fff)
    return -1;
  for (int i = 0; i < src; i++)
    count[i] = 1;
  int d = dst - src, n = 0;
  if (!d)
    return 0;
  // Halve a period until one pixel every |t| adds no more than is left.
  while (n < GOBJ_SCALE_MAX_TERMS) {
    // The remainder divides the axis evenly, so one last term places all of it; the sign of d
    // carries over to the term.
    if (src % d == 0) {
      terms[n++] = src / d;
      break;
    }
    int p = src, t = d < 0 ? -1 : 1, ad = d < 0 ? -d : d;
    while (ad <= p && p > 1) {
      p /= 2;
      t *= 2;
    }
    terms[n++] = t;
    d = d < 0 ? d + p : d - p;
    if (!d)
      break;
  }
  for (int k = 0; k < n; k++) {
    int t = terms[k], step = t < 0 ? -t : t;
    for (int i = 0; i < src; i += step) {
      if (t > 0) {
        // The counts are int8_t, so they stop at 127 instead of wrapping.
        if (count[i] < 127)
          count[i]++;
        continue;
      }
      // A pixel that an earlier term already dropped cannot be dropped again, so the loss moves on
      // to the next one still present.
      int j = i;
      while (j < src && !count[j])
        j++;
      if (j < src)
        count[j]--;
    }
  }
  return n;
}

int gobj_scale_area(uint8_t *const *src, int src_w, int src_h, uint8_t *const *dst, int dst_w, int dst_h,
                    const gobj_rect_t *r, gobj_rect_t *out, int transparent)
{
  if (src_h > GOBJ_SCALE_MAX_ROWS || dst_h > GOBJ_SCALE_MAX_ROWS ||
      gobj_scale_axis(&axis_x, src_w, dst_w) < 0 || gobj_scale_axis(&axis_y, src_h, dst_h) < 0) {
    printk("gobj: cannot scale %dx%d to %dx%d", src_w, src_h, dst_w, dst_h);
    return -1;
  }
  int x = r->x0, w = r->x1 - r->x0 + 1, y = r->y0, h = r->y1 - r->y0 + 1;
  // The all-zero rectangle measures one by one here and ends the call with dst and out untouched.
  if (w <= 1 || h <= 1)
    return 0;
  int dx0, dw, dy0, dh;
  gobj_scale_widen(&axis_x, src_w, &x, &w, &dx0, &dw);
  gobj_scale_widen(&axis_y, src_h, &y, &h, &dy0, &dh);
  int span = min(dw, dst_w - dx0);
  // Built once per call and indexed from dx0, so that every row uses the same source columns.
  for (int sx = x, dx = 0; sx < x + w && dx < span; sx++)
    for (int k = axis_x.count[sx % axis_x.src]; k > 0 && dx < span; k--)
      col_of[dx++] = uint16_t(sx);
  int dy = dy0;
  for (int sy = y; sy < y + h && dy < dst_h; sy++) {
    const uint8_t *s = src[sy];
    // A row is converted once; its repeats copy the converted row, unless
    // transparent pixels leave holes that each repeat must keep.
    const uint8_t *done = nullptr;
    // A missing source or destination row still advances dy, which keeps the rows after it in
    // place.
    for (int rep = axis_y.count[sy % axis_y.src]; rep > 0 && dy < dst_h; rep--, dy++) {
      uint8_t *d = dst[dy];
      if (!s || !d)
        continue;
      if (done && transparent < 0) {
        memcpy(d + dx0, done + dx0, size_t(span));
        continue;
      }
      if (axis_x.op == GOBJ_LINE_COPY && transparent < 0) {
        memcpy(d + dx0, s + x, size_t(min(w, dst_w - dx0)));
      } else if (transparent < 0) {
        for (int i = 0; i < span; i++)
          d[dx0 + i] = s[col_of[i]];
      } else {
        for (int i = 0; i < span; i++)
          if (int(s[col_of[i]]) != transparent)
            d[dx0 + i] = s[col_of[i]];
      }
      done = d;
    }
  }
  if (out)
    *out = {uint16_t(dx0), uint16_t(dy0), uint16_t(min(dx0 + dw, dst_w) - 1),
            uint16_t(min(dy0 + dh, dst_h) - 1)};
  return 0;
}

void gobj_rotate_point(int angle, int *x, int *y)
{
  int px = *x, py = *y;
  switch (angle) {
  case 90: *x = -py, *y = px; break;
  case 180: *x = -px, *y = -py; break;
  case 270: *x = py, *y = -px; break;
  default: break;
  }
}

void gobj_rotate_rect(int angle, int off_x, int off_y, gobj_rect_t *r)
{
  int x0 = r->x0, y0 = r->y0, x1 = r->x1, y1 = r->y1;
  gobj_rotate_point(angle, &x0, &y0);
  gobj_rotate_point(angle, &x1, &y1);
  // An offset is an edge, one past the last pixel: with 90 degrees and off_x 720, source row 0
  // lands in column 719.
  int ox = off_x > 0 ? off_x - 1 : off_x, oy = off_y > 0 ? off_y - 1 : off_y;
  x0 += ox, x1 += ox, y0 += oy, y1 += oy;
  if (x0 > x1)
    x0 ^= x1, x1 ^= x0, x0 ^= x1;
  if (y0 > y1)
    y0 ^= y1, y1 ^= y0, y0 ^= y1;
  // The fields are unsigned, so a negative corner would otherwise wrap to a large coordinate.
  r->x0 = uint16_t(x0 < 0 ? 0 : x0), r->y0 = uint16_t(y0 < 0 ? 0 : y0);
  r->x1 = uint16_t(x1 < 0 ? 0 : x1), r->y1 = uint16_t(y1 < 0 ? 0 : y1);
}

// Mode 10 returns first and keeps the caller's values at every angle. Angles 0 and 180 ignore the
// other modes; mode 0 keeps the values only at 90 and 270.
void gobj_placement(int angle, int mode, int a, int b, int bw, int bh, int *x, int *y)
{
  if (mode == 10)
    return;
  if (angle == 0) {
    *x = 0, *y = 0;
    return;
  }
  if (angle == 180) {
    *x = bw, *y = bh;
    return;
  }
  if ((angle != 90 && angle != 270) || mode < 1 || mode > 9)
    return;
  int col = (mode - 1) / 3, row = (mode - 1) % 3;  // 0 near, 1 centre, 2 far
  // A turn by 90 makes x negative, so x is the picture's right edge: a 480 and bw 720 centre at
  // 600, which leaves 120 on both sides. At 270 the same holds for y and the bottom edge.
  if (angle == 90) {
    *x = col == 0 ? a : col == 1 ? (a + bw) / 2 : bw;
    *y = row == 0 ? 0 : row == 1 ? (bh - b) / 2 : bh - b;
  } else {
    *x = col == 0 ? 0 : col == 1 ? (bw - a) / 2 : bw - a;
    *y = row == 0 ? b : row == 1 ? b - (b - bh) / 2 : bh;
  }
}

int gobj_rotate_area(uint8_t *const *src, int src_w, int src_h, uint8_t *const *dst, int dst_w, int dst_h,
                     int angle, int off_x, int off_y, int transparent)
{
  if (angle != 90 && angle != 180 && angle != 270)
    angle = 0;
  bool side = angle == 90 || angle == 270;
  // The scaling happens before the turn, so at 90 and 270 the source width is fitted to the
  // output's height.
  int tw = side ? dst_h : dst_w, th = side ? dst_w : dst_h;  // the picture's size before turning
  int terms[GOBJ_SCALE_MAX_TERMS];
  if (gobj_scale_tables(src_w, tw, terms, turn_cols, GOBJ_SCALE_MAX_COLS) < 0 ||
      gobj_scale_tables(src_h, th, terms, turn_rows, GOBJ_SCALE_MAX_ROWS) < 0) {
    printk("gobj: cannot turn %dx%d onto %dx%d", src_w, src_h, dst_w, dst_h);
    return -1;
  }
  int ox = off_x > 0 ? off_x - 1 : off_x, oy = off_y > 0 ? off_y - 1 : off_y;
  int ty = 0;
  for (int sy = 0; sy < src_h; sy++) {
    const uint8_t *s = src[sy];
    for (int ry = turn_rows[sy]; ry > 0; ry--, ty++) {
      int tx = 0;
      for (int sx = 0; sx < src_w; sx++)
        for (int rx = turn_cols[sx]; rx > 0; rx--, tx++) {
          if (!s || int(s[sx]) == transparent)
            continue;
          int px = tx, py = ty;
          gobj_rotate_point(angle, &px, &py);
          px += ox, py += oy;
          // Pixels that fall outside are pulled onto the border instead of being dropped, so there
          // a later pixel overwrites an earlier one.
          px = px < 0 ? 0 : px >= dst_w ? dst_w - 1 : px;
          py = py < 0 ? 0 : py >= dst_h ? dst_h - 1 : py;
          write(dst, dst_w, dst_h, px, py, s[sx]);
        }
    }
  }
  return 0;
}
