// The OSD drawing primitives and the text, bitmap and shape objects. The
// drawing target is a row table; every clipped primitive stays inside the
// current rectangle and the target's size.
#include "ui/gobj_draw.h"

#include <string.h>

#include "comsvc/print/printk.h"

namespace {

// rows[y] points at the first pixel of row y. A null entry marks a row that put and gobj_fill
// skip. The table is used in place, not copied, so it must stay valid while drawing goes on.
uint8_t *const *rows;
int tw, th;
// Both corners inclusive. gobj_set_target resets it to the whole target, so a narrower rectangle
// has to be set after the target.
gobj_rect_t clip_rect;
uint8_t transparent = 0xff;
int screen_source[2], screen_height[2];

int min(int a, int b) { return a < b ? a : b; }
int max(int a, int b) { return a > b ? a : b; }

// The current rectangle cut to the target.
void bounds(int *x0, int *y0, int *x1, int *y1)
{
  *x0 = clip_rect.x0, *y0 = clip_rect.y0;
  *x1 = min(clip_rect.x1, tw - 1), *y1 = min(clip_rect.y1, th - 1);
}

// Tests for a null row but not the range of x and y: the caller must have cut both to the target
// first.
void put(int x, int y, uint8_t v)
{
  if (uint8_t *r = rows[y])
    r[x] = v;
}

int box_width(const gobj_rect_t &b) { return b.x1 - b.x0 + 1; }
int box_height(const gobj_rect_t &b) { return b.y1 - b.y0 + 1; }

// Position of a line of width w and height h in a box by alignment code.
void align_in(const gobj_rect_t &box, int align, int w, int h, int *x, int *y)
{
  int hor = 0, ver = 0;  // 0 left/top, 1 centre/middle, 2 right/bottom
  switch (align) {
  case 0x40: ver = 1; break;
  case 0x50: break;
  case 0x60: ver = 2; break;
  case 0x70: hor = 1, ver = 1; break;
  case 0x80: hor = 1; break;
  case 0x90: hor = 1, ver = 2; break;
  case 0xa0: hor = 2, ver = 1; break;
  case 0xb0: hor = 2; break;
  case 0xc0: hor = 2, ver = 2; break;
  default: break;
  }
  *x = hor == 0 ? box.x0 : hor == 2 ? box.x1 - w + 1 : box.x0 + (box_width(box) - w) / 2;
  *y = ver == 0 ? box.y0 : ver == 2 ? box.y1 - h + 1 : box.y0 + (box_height(box) - h) / 2;
}

bool intersect(const gobj_rect_t &a, const gobj_rect_t &b, gobj_rect_t *out)
{
  // The corners are worked out before *out is written, so out may be one of the inputs;
  // gobj_draw_bitmap_obj relies on this. Boxes that share a single row or column of pixels still
  // count as overlapping.
  int x0 = max(a.x0, b.x0), y0 = max(a.y0, b.y0), x1 = min(a.x1, b.x1), y1 = min(a.y1, b.y1);
  if (x0 > x1 || y0 > y1)
    return false;
  *out = {uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1)};
  return true;
}

gobj_rect_t object_box(const gobj_t *o)
{
  // The corners are inclusive, hence the - 1: x = 10 with w = 5 covers columns 10..14.
  return {o->x, o->y, uint16_t(o->x + o->w - 1), uint16_t(o->y + o->h - 1)};
}

}  // namespace

void gobj_set_target(uint8_t *const *r, int width, int height)
{
  // A null table forces the size to 0, which makes the right and bottom limits from bounds -1, so
  // clipped drawing finds nothing to do.
  rows = r, tw = r ? width : 0, th = r ? height : 0;
  clip_rect = {0, 0, uint16_t(tw ? tw - 1 : 0), uint16_t(th ? th - 1 : 0)};
}

void gobj_set_clip(const gobj_rect_t *clip)
{
  // Null leaves the current rectangle as it was. A rectangle larger than the target is accepted
  // here, since bounds cuts it at each use.
  if (clip)
    clip_rect = *clip;
}

void gobj_set_transparent(uint8_t index) { transparent = index; }
uint8_t gobj_get_transparent(void) { return transparent; }

void gobj_set_screen_font(int chan, int source, int height)
{
  if (chan == 0 || chan == 1)
    screen_source[chan] = source, screen_height[chan] = height;
}

int gobj_fill(int x0, int x1, int y0, int y1, uint8_t colour)
{
  if (!rows)
    return 0;
  // Corners may come in either order. The XOR swap runs just when the two values differ, and they
  // are separate variables, so neither is lost.
  if (x0 > x1)
    x0 ^= x1, x1 ^= x0, x0 ^= x1;
  if (y0 > y1)
    y0 ^= y1, y1 ^= y0, y0 ^= y1;
  int cx0, cy0, cx1, cy1;
  bounds(&cx0, &cy0, &cx1, &cy1);
  x0 = max(x0, cx0), y0 = max(y0, cy0), x1 = min(x1, cx1), y1 = min(y1, cy1);
  // A range outside the rectangle comes out of the cut reversed: columns 50..60 against 0..39 give
  // x0 = 50, x1 = 39. Without the x0 <= x1 test the negative length would become a huge size_t in
  // memset.
  for (int y = y0; y <= y1 && x0 <= x1; y++)
    if (uint8_t *r = rows[y])
      memset(r + x0, colour, size_t(x1 - x0 + 1));
  return 0;
}

int gobj_draw_rect(gobj_rect_t *r, const gobj_style_t *s, uint32_t border)
{
  // The low half of border is the width of the left and right sides, the high half that of top and
  // bottom; a zero high half takes the side width. 0x00020003 gives sides of 3 and top and bottom
  // of 2. With a zero low half no border is drawn, whatever the high half says.
  int side = int(border & 0xffff), top = int(border >> 16);
  if (!top)
    top = side;
  int x0 = r->x0, y0 = r->y0, x1 = r->x1, y1 = r->y1;
  if (side) {
    // Both size checks come before the first fill, so a -1 return leaves the target and *r
    // untouched.
    if (y0 + top - 1 >= y1) {
      printk("ERR: Horizontal line width is too large to draw a too small rectangle.");
      printk("ERR: Rectangle info: (top,bottom,width) = (%d,%d,%d)", y0, y1, top);
      return -1;
    }
    if (x0 + side - 1 >= x1) {
      printk("ERR: Vertical line width is too large to draw a too small rectangle.");
      printk("ERR: Rectangle info: (left,right,width) = (%d,%d,%d)", x0, x1, side);
      return -1;
    }
    // Top and bottom span the full width and take the corners; the sides then fill the rows
    // between. Each step moves its edge inwards, so that *r ends up holding the inside of the
    // border.
    gobj_fill(x0, x1, y0, y0 + top - 1, s->border);
    y0 += top;
    gobj_fill(x0, x1, y1 - top + 1, y1, s->border);
    y1 -= top;
    gobj_fill(x0, x0 + side - 1, y0, y1, s->border);
    x0 += side;
    gobj_fill(x1 - side + 1, x1, y0, y1, s->border);
    x1 -= side;
  }
  *r = {uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1)};
  // Two wide borders can pass the checks and still meet: rows 0..5 with top 4 leave y0 = 4, y1 =
  // 1. gobj_fill would swap such corners and paint over the border, so the fill is skipped.
  if ((s->fill_on & 1) && x1 >= x0 && y1 >= y0)
    gobj_fill(x0, x1, y0, y1, s->fill);
  return 0;
}

void gobj_draw_glyphs(int chan, int x, int y, const gobj_rect_t *clip, const uint16_t *text, int count,
                      const uint8_t colours[2])
{
  const gui_page_t *chain = gobj_page_chain(chan);
  if (!rows || !chain || !text)
    return;
  // The limits come from the clip argument and the target's size, not from the current rectangle;
  // callers that want the latter pass it in.
  int cx0 = max(clip->x0, 0), cy0 = max(clip->y0, 0);
  int cx1 = min(clip->x1, tw - 1), cy1 = min(clip->y1, th - 1);
  for (int i = 0; i < count && text[i] && x <= cx1; i++) {
    int adv = 0, col = 0;
    const gui_page_t *p = gobj_glyph(chain, text[i], &adv, &col);
    // A character without a page still moves x by adv, so the following glyphs keep their places.
    if (!p) {
      x += adv;
      continue;
    }
    int last = min(x + adv - 1, cx1);
    for (int py = max(y, cy0); py <= min(y + p->height - 1, cy1); py++) {
      const uint8_t *src = p->strip + size_t(py - y) * p->pitch;
      for (int px = max(x, cx0); px <= last; px++) {
        // The strip packs four 2-bit pixels to a byte, leftmost in the top bits. With col = 5 and
        // px - x = 2, c is 7: byte 1, shift 6 - 2 * 3 = 0. Value 1 takes colours[1], 2 takes
        // colours[0]; 0 and 3 leave the target as it is.
        int c = col + (px - x);
        int v = (src[c / 4] >> (6 - 2 * (c % 4))) & 3;
        uint8_t colour = v == 1 ? colours[1] : colours[0];
        if ((v == 1 || v == 2) && colour != transparent)
          put(px, py, colour);
      }
    }
    x += adv;
  }
}

void gobj_draw_bitmap(int, int x, int y, const gobj_rect_t *clip, const gui_bmp_t *bmp, int)
{
  if (!rows || !bmp)
    return;
  const uint8_t *c = reinterpret_cast<const uint8_t *>(bmp) + GUI_BMP_HDR_SIZE;
  bool see_through = bmp->flags & GUI_BMP_TRANSPARENT;
  uint8_t tr = uint8_t(bmp->transparent);
  int cx0 = max(clip->x0, 0), cy0 = max(clip->y0, 0);
  int cx1 = min(clip->x1, tw - 1), cy1 = min(clip->y1, th - 1);
  // The data has no row index, so pos runs on through the whole bitmap. Rows above the clip must
  // still be decoded to find the next one; rows below it can be dropped, which is why the loop
  // stops at cy1.
  uint32_t pos = 0;
  for (int r = 0; r < bmp->height && y + r <= cy1; r++)
    for (int col = 0; col < bmp->width;) {
      uint8_t b = c[pos++];
      // The low 7 bits hold the run length less one, giving 1..128. With the top bit set that many
      // separate pixels follow; otherwise one pixel is repeated. 0x83 is followed by four pixel
      // bytes, 0x03 by one byte drawn four times.
      int n = (b & 0x7f) + 1;
      bool lit = b & 0x80;
      int py = y + r;
      for (int k = 0; k < n && py >= cy0; k++) {
        uint8_t v = lit ? c[pos + uint32_t(k)] : c[pos];
        int px = x + col + k;
        if (px >= cx0 && px <= cx1 && !(see_through && v == tr))
          put(px, py, v);
      }
      // Done even when the run was clipped, as the next control byte lies right behind this run's
      // data. col restarts at 0 on each row, so a run is not carried over into the next one.
      pos += lit ? uint32_t(n) : 1;
      col += n;
    }
}

const uint16_t *gobj_draw_text_line(int chan, const gobj_rect_t *box, const gobj_rect_t *clip,
                                    const uint16_t *line_start, const uint16_t *text,
                                    const uint8_t colours[2], int align, int)
{
  const gui_page_t *chain = gobj_page_chain(chan);
  // The limit, box width less 5, must match the one in gobj_draw_text_obj, or drawn and skipped
  // lines would break at different places. A null end means the rest of the text fits on this
  // line; it is returned as is and ends the caller's loop.
  const uint16_t *end = gobj_find_line_end(chain, line_start, text, box_width(*box) - 5, 1);
  int n = 0;
  if (end)
    n = int(end - text);
  else
    while (text[n])
      n++;
  // Spaces that end the line are neither measured nor drawn: a run-time
  // slot's stored text is padded with them to its room, and they would move
  // a centred or right-aligned text.
  int m = n;
  while (m > 0 && text[m - 1] == ' ')
    m--;
  int w = gobj_text_width(chain, text, m), h = gobj_page_height(chain), x, y;
  align_in(*box, align, w, h, &x, &y);
  gobj_draw_glyphs(chan, x, y, clip, text, m, colours);
  return end;
}

int gobj_draw_text_obj(int chan, const gobj_t *o)
{
  const gui_page_t *chain = gobj_page_chain(chan);
  if (!chain || chan < 0 || chan > 1)
    return 0;
  uint8_t colours[2] = {uint8_t(o->colour >> 8), uint8_t(o->colour)};  // outline, body
  const uint16_t *text = gobj_prepare_string(chan, int(o->value), gobj_page_height(chain),
                                             screen_source[chan]);
  // Fetched again after gobj_prepare_string, so that measuring and drawing use the chain as it
  // stands now and not the pointer taken before the call.
  chain = gobj_page_chain(chan);
  int h = gobj_page_height(chain);
  // The lines are clipped to a copy of the current rectangle, not to the object's box; the box
  // sets position and line breaks.
  gobj_rect_t box = object_box(o), clip = clip_rect;
  int align = o->header & GOBJ_ALIGN_MASK;
  // A text of one line (not counting the spaces that pad it) is aligned in
  // the whole box; longer texts go line by line from the box's top.
  int n = 0, m;
  while (text[n])
    n++;
  for (m = n; m > 0 && text[m - 1] == ' ';)
    m--;
  // One line means that the whole text fits, or that it does once its padding is taken off. The
  // second test needs m < n because without padding the first has already decided.
  if (!gobj_find_line_end(chain, text, text, box_width(box) - 5, 1) ||
      (m < n && gobj_text_width(chain, text, m) < box_width(box) - 5)) {
    gobj_rect_t any;
    if (*text && intersect(box, clip, &any))
      (void)gobj_draw_text_line(chan, &box, &clip, text, text, colours, align, 0);
    return 0;
  }
  // A line is drawn just when its full height fits: in rows 0..49 with h = 20, lines start at 0
  // and 20, and the one at 40 would end at 59. A line outside the clip is still measured, since
  // the next one starts where it ends.
  for (int y = box.y0; text && *text && y + h - 1 <= box.y1; y += h) {
    gobj_rect_t line = {box.x0, uint16_t(y), box.x1, uint16_t(y + h - 1)}, any;
    if (intersect(line, clip, &any))
      text = gobj_draw_text_line(chan, &line, &clip, text, text, colours, align, 0);
    else
      text = gobj_find_line_end(chain, text, text, box_width(box) - 5, 1);
  }
  return 0;
}

int gobj_draw_bitmap_obj(int chan, const gobj_t *o)
{
  int src = o->header & GOBJ_SUBKIND_MASK;
  const gui_bmp_t *b = src == 1   ? gobj_memory_bmp(chan, int(o->value))
                       : src == 3 ? gobj_load_one_bmp_pack(chan, int(o->value))
                                  : gobj_load_one_bmp_rom(chan, int(o->value));
  if (!b)
    return 0;
  // The bitmap is placed at the object's top-left corner without scaling, so what shows is the
  // overlap of object box, bitmap size and current rectangle.
  gobj_rect_t box = object_box(o),
              size = {o->x, o->y, uint16_t(o->x + b->width - 1), uint16_t(o->y + b->height - 1)};
  gobj_rect_t c;
  if (intersect(box, size, &c) && intersect(c, clip_rect, &c))
    gobj_draw_bitmap(chan, o->x, o->y, &c, b, 0);
  return 0;
}

// ---- Rounded shapes ----------------------------------------------------------------------------

namespace {

// sin(d) x 1024 for d = 0..90.
const int16_t SINE[91] = {
    0,   18,  36,   54,   71,   89,   107,  125,  143,  160,  178,  195,  213,  230,  248, 265, 282, 299, 316,
    333, 350, 367,  384,  400,  416,  433,  449,  465,  481,  496,  512,  527,  543,  558, 573, 587, 602, 616,
    630, 644, 658,  672,  685,  698,  711,  724,  737,  749,  761,  773,  784,  796,  807, 818, 828, 839, 849,
    859, 868, 878,  887,  896,  904,  912,  920,  928,  935,  943,  949,  956,  962,  968, 974, 979, 984, 989,
    994, 998, 1002, 1005, 1008, 1011, 1014, 1016, 1018, 1020, 1022, 1023, 1023, 1024, 1024};

int norm_angle(int a)
{
  // The remainder keeps the sign of a in C++, so -90 stays -90 and needs the 360 added to become
  // 270.
  a %= 360;
  return a < 0 ? a + 360 : a;
}

int sine(int a)
{
  // The other quarters are mirrored onto the 0..90 table: 210 reads -SINE[30] = -512.
  a = norm_angle(a);
  if (a <= 90)
    return SINE[a];
  if (a <= 180)
    return SINE[180 - a];
  if (a <= 270)
    return -SINE[a - 180];
  return -SINE[360 - a];
}

int cosine(int a) { return sine(a + 90); }

// Whether the direction (dx, up) lies on the counter-clockwise sweep from
// angle start to angle end (0 = right, 90 = up); equal angles sweep all.
bool in_sweep(int dx, int up, int start, int end)
{
  start = norm_angle(start), end = norm_angle(end);
  if (start == end)
    return true;
  int64_t sx = cosine(start), sy = sine(start), ex = cosine(end), ey = sine(end);
  // Cross products: from_start is not negative when the direction lies up to 180 degrees
  // counter-clockwise of start, to_end when it lies up to 180 degrees clockwise of end. The centre
  // gives 0 for both and so belongs to any sweep.
  int64_t from_start = sx * up - sy * dx, to_end = dx * ey - up * ex;
  int sweep = norm_angle(end - start);
  // Up to half a turn the sweep is where both half planes overlap; beyond that it is their union.
  // 270 to 90 sweeps 180 and leaves dx >= 0, the right half. 0 to 270 takes the upper half and the
  // left half together, three quarters.
  if (sweep <= 180)
    return from_start >= 0 && to_end >= 0;
  return from_start >= 0 || to_end >= 0;
}

void plot(int x, int y, uint8_t v)
{
  int x0, y0, x1, y1;
  // Unlike put, this takes any coordinates. Without a target the bounds are empty, so the null row
  // table is not read.
  bounds(&x0, &y0, &x1, &y1);
  if (x >= x0 && x <= x1 && y >= y0 && y <= y1)
    put(x, y, v);
}

// Pixels around (cx, cy) whose distance d has inner < d <= outer (in
// half-pixel rounding: d^2 compared with (n + 1/2)^2), on the sweep from
// start to end. inner -1 takes the centre too.
void ring(int cx, int cy, int inner, int outer, int start, int end, uint8_t v)
{
  if (outer < 0)
    return;
  // (n + 1/2)^2 is n^2 + n + 1/4, and d^2 is whole, so comparing with n^2 + n suffices. For outer
  // = 2 the limit is 6: offset (2, 1) with 5 is in, (2, 2) with 8 is out. A disc of radius r and a
  // ring from r outwards therefore meet with no gap or overlap.
  int64_t lo = inner < 0 ? -1 : int64_t(inner) * inner + inner, hi = int64_t(outer) * outer + outer;
  for (int dy = -outer; dy <= outer; dy++)
    for (int dx = -outer; dx <= outer; dx++) {
      int64_t d2 = int64_t(dx) * dx + int64_t(dy) * dy;
      // Screen rows grow downwards while angles count upwards, hence -dy.
      if (d2 > lo && d2 <= hi && in_sweep(dx, -dy, start, end))
        plot(cx + dx, cy + dy, v);
    }
}

// Rows y0..y0 + rows - 1 over columns x0..x1, clipped.
void band(int x0, int x1, int y0, int rows, uint8_t v)
{
  // Zero rows must stop here: gobj_fill would swap y0 and y0 - 1 and paint two rows.
  if (rows > 0)
    (void)gobj_fill(x0, x1, y0, y0 + rows - 1, v);
}

// A bar whose ends are half circles (left, right or both) of radius r and
// border w: the inside first, the border over it.
void rounded_bar(const gobj_rect_t &R, const gobj_style_t &s, int w, int r, bool left, bool right)
{
  // The half circles are centred r + w in from the ends. For rows 0..20 and w = 2 the caller
  // passes r = 8, so cy = 10 and the outer radius of 10 just reaches both edges.
  int cy = R.y0 + w + r, lx = R.x0 + r + w, rx = R.x1 - r - w;
  int in_x0 = left ? R.x0 + r : R.x0 + w, in_x1 = right ? R.x1 - r : R.x1 - w;
  if (s.fill_on & 1) {
    if (left)
      ring(lx, cy, -1, r, 90, 270, s.fill);
    if (right)
      ring(rx, cy, -1, r, 270, 90, s.fill);
    (void)gobj_fill(in_x0, in_x1, R.y0 + w, R.y1 - w, s.fill);
  }
  if (!w)
    return;
  if (left)
    ring(lx, cy, r, r + w, 90, 270, s.border);
  else
    (void)gobj_fill(R.x0, R.x0 + w - 1, R.y0 + w, R.y1 - w, s.border);
  if (right)
    ring(rx, cy, r, r + w, 270, 90, s.border);
  else
    (void)gobj_fill(R.x1 - w + 1, R.x1, R.y0 + w, R.y1 - w, s.border);
  int bx0 = left ? R.x0 + r : R.x0, bx1 = right ? R.x1 - r : R.x1;
  band(bx0, bx1, R.y0, w, s.border);
  band(bx0, bx1, R.y1 - w + 1, w, s.border);
}

}  // namespace

int gobj_draw_round_rect(gobj_rect_t *rect, const gobj_style_t *s, uint32_t border, uint32_t radius)
{
  int w = int(border & 0xffff), r = int(radius);
  // The centres of the four corner circles. If they meet or cross, nothing is drawn and 0 is
  // returned: columns 0..19 with w = 2 and r = 8 give L = 10, R = 9. Unlike gobj_draw_rect, *rect
  // is left unchanged.
  int L = rect->x0 + w + r, R = rect->x1 - w - r, T = rect->y0 + w + r, B = rect->y1 - w - r;
  if (L >= R || T >= B)
    return 0;
  if (s->fill_on & 1) {
    ring(R, T, -1, r, 0, 90, s->fill);
    ring(L, T, -1, r, 90, 180, s->fill);
    ring(L, B, -1, r, 180, 270, s->fill);
    ring(R, B, -1, r, 270, 0, s->fill);
    (void)gobj_fill(rect->x0 + w, L, T, B, s->fill);
    (void)gobj_fill(R, rect->x1 - w, T, B, s->fill);
    (void)gobj_fill(L, R, rect->y0 + w, rect->y1 - w, s->fill);
  }
  if (!w)
    return 0;
  ring(R, T, r, r + w, 0, 90, s->border);
  ring(L, T, r, r + w, 90, 180, s->border);
  ring(L, B, r, r + w, 180, 270, s->border);
  ring(R, B, r, r + w, 270, 0, s->border);
  band(L, R, rect->y0, w, s->border);
  band(L, R, rect->y1 - w + 1, w, s->border);
  (void)gobj_fill(rect->x0, rect->x0 + w - 1, T, B, s->border);
  (void)gobj_fill(rect->x1 - w + 1, rect->x1, T, B, s->border);
  return 0;
}

int gobj_draw_circle(int cx, int cy, int r, const gobj_style_t *s, int border)
{
  if (r < 0)
    return 0;
  // With r = 10 and border = 3 the ring covers distances above 7 up to 10, and the fill the rest.
  // A border wider than r makes inner negative: the ring then becomes a full disc and the fill is
  // skipped. The equal angles 0, 0 select the full turn.
  int inner = border > 0 ? r - border : r;
  if (border > 0)
    ring(cx, cy, inner, r, 0, 0, s->border);
  if ((s->fill_on & 1) && inner >= 0)
    ring(cx, cy, -1, inner, 0, 0, s->fill);
  return 0;
}

int gobj_draw_arc(int cx, int cy, int r, int start, int end, const gobj_style_t *s, int width)
{
  // Raises a radius too small for the line: r = 3 with width = 10 becomes 6. r - width may still
  // be negative, which ring treats as reaching the centre.
  if (r - width / 2 < 1)
    r = 1 + width / 2;
  if (s->fill_on & 1)
    ring(cx, cy, -1, r, start, end, s->fill);
  if (width > 0)
    ring(cx, cy, r - width, r, start, end, s->border);
  return 0;
}

int gobj_fill_sector(int cx, int cy, int r, int start, int end, uint8_t colour)
{
  ring(cx, cy, -1, r, start, end, colour);
  return 0;
}

namespace {

// Whether a pixel lies in the ellipse of semi-axes a and b (squared): dx2
// and dy2 are its offsets from the (possibly half-pixel) centre, doubled.
bool in_ellipse(int dx2, int dy2, int64_t a2, int64_t b2)
{
  // The ellipse equation multiplied by 4 * a2 * b2, which avoids division; the 4 makes up for the
  // doubled offsets.
  return int64_t(dx2) * dx2 * b2 + int64_t(dy2) * dy2 * a2 <= 4 * a2 * b2;
}

}  // namespace

int gobj_draw_ellipse(gobj_rect_t *rect, const gobj_style_t *s, int border)
{
  int w = rect->x1 - rect->x0 + 1, h = rect->y1 - rect->y0 + 1;
  // A width or height of 4 or less gives a semi-axis of at most 1, and nothing is drawn.
  int a = (w - 1) / 2, b = (h - 1) / 2;
  if (a <= 1 || b <= 1)
    return 0;
  // Kept doubled because an even size puts the centre between two pixels: columns 0..19 have it at
  // 9.5, stored as 19.
  int cx2 = rect->x0 + rect->x1, cy2 = rect->y0 + rect->y1;  // doubled centre
  int ia = border > 0 ? a - border : a, ib = border > 0 ? b - border : b;
  int64_t a2 = int64_t(a) * a, b2 = int64_t(b) * b, ia2 = int64_t(ia) * ia, ib2 = int64_t(ib) * ib;
  bool inner = ia > 0 && ib > 0;
  for (int y = rect->y0; y <= rect->y1; y++)
    for (int x = rect->x0; x <= rect->x1; x++) {
      int dx2 = 2 * x - cx2, dy2 = 2 * y - cy2;
      if (!in_ellipse(dx2, dy2, a2, b2))
        continue;
      // Without a border the whole ellipse counts as inside. A border as thick as a semi-axis
      // leaves no inside, so all of it takes the border colour.
      bool in = border <= 0 || (inner && in_ellipse(dx2, dy2, ia2, ib2));
      if (!in)
        plot(x, y, s->border);
      else if (s->fill_on & 1)
        plot(x, y, s->fill);
    }
  return 0;
}

int gobj_draw_shape_obj(const gobj_t *o)
{
  gobj_style_t s;
  uint32_t fill_mode = o->shown & 0xf0;
  // Mode 0x10 paints border and inside in the low colour byte, 0x20 leaves the inside unpainted,
  // and other modes use both bytes: colour 0x1234 gives border 0x12 and fill 0x34.
  if (fill_mode == 0x10)
    s = {uint8_t(o->colour), uint8_t(o->colour), 0, 1};
  else
    s = {uint8_t(o->colour >> 8), uint8_t(o->colour), 0, uint8_t(fill_mode == 0x20 ? 0 : 1)};
  gobj_rect_t r = object_box(o);
  // rr is the end radius that fits between the top and bottom borders; the bars raise a negative
  // one to 0. Just the rectangle receives the whole of o->value, with its separate top width.
  int w = int(o->value & 0xffff), rr = (r.y1 - r.y0 - 2 * w) / 2;
  uint32_t mode = o->attr >> 24, low = o->attr & 0xffffff;
  switch (o->header & GOBJ_SUBKIND_MASK) {
  case 1: return gobj_draw_rect(&r, &s, o->value);
  case 2: rounded_bar(r, s, w, rr < 0 ? 0 : rr, true, true); return 0;
  case 3: rounded_bar(r, s, w, rr < 0 ? 0 : rr, true, false); return 0;
  case 4: rounded_bar(r, s, w, rr < 0 ? 0 : rr, false, true); return 0;
  case 5: return gobj_draw_ellipse(&r, &s, w);
  case 6: return mode == 3 && low ? gobj_draw_round_rect(&r, &s, uint32_t(w), low) : 0;
  // low packs two 12-bit angles, start above end: 0x05a0b4 sweeps from 90 to 180. The sector takes
  // the low colour byte directly, so the fill mode has no effect on it.
  case 7:
    if (mode == 4 && rr > 0)
      return gobj_fill_sector((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, rr, int(low >> 12), int(low & 0xfff),
                              uint8_t(o->colour));
    return 0;
  default: return 0;
  }
}
