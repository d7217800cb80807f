// The OSD drawing primitives and the text, bitmap and shape objects. The
// drawing target is a row table; every clipped primitive stays inside the
// current rectangle and the target's size.
#include "ui/gobj_draw.h"

#include <string.h>

#include "comsvc/print/printk.h"

namespace {

uint8_t *const *rows;
int tw, th;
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
  int x0 = max(a.x0, b.x0), y0 = max(a.y0, b.y0), x1 = min(a.x1, b.x1), y1 = min(a.y1, b.y1);
  if (x0 > x1 || y0 > y1)
    return false;
  *out = {uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1)};
  return true;
}

gobj_rect_t object_box(const gobj_t *o)
{
  return {o->x, o->y, uint16_t(o->x + o->w - 1), uint16_t(o->y + o->h - 1)};
}

}  // namespace

void gobj_set_target(uint8_t *const *r, int width, int height)
{
  rows = r, tw = r ? width : 0, th = r ? height : 0;
  clip_rect = {0, 0, uint16_t(tw ? tw - 1 : 0), uint16_t(th ? th - 1 : 0)};
}

void gobj_set_clip(const gobj_rect_t *clip)
{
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
  if (x0 > x1)
    x0 ^= x1, x1 ^= x0, x0 ^= x1;
  if (y0 > y1)
    y0 ^= y1, y1 ^= y0, y0 ^= y1;
  int cx0, cy0, cx1, cy1;
  bounds(&cx0, &cy0, &cx1, &cy1);
  x0 = max(x0, cx0), y0 = max(y0, cy0), x1 = min(x1, cx1), y1 = min(y1, cy1);
  for (int y = y0; y <= y1 && x0 <= x1; y++)
    if (uint8_t *r = rows[y])
      memset(r + x0, colour, size_t(x1 - x0 + 1));
  return 0;
}

int gobj_draw_rect(gobj_rect_t *r, const gobj_style_t *s, uint32_t border)
{
  int side = int(border & 0xffff), top = int(border >> 16);
  if (!top)
    top = side;
  int x0 = r->x0, y0 = r->y0, x1 = r->x1, y1 = r->y1;
  if (side) {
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
  int cx0 = max(clip->x0, 0), cy0 = max(clip->y0, 0);
  int cx1 = min(clip->x1, tw - 1), cy1 = min(clip->y1, th - 1);
  for (int i = 0; i < count && text[i] && x <= cx1; i++) {
    int adv = 0, col = 0;
    const gui_page_t *p = gobj_glyph(chain, text[i], &adv, &col);
    if (!p) {
      x += adv;
      continue;
    }
    int last = min(x + adv - 1, cx1);
    for (int py = max(y, cy0); py <= min(y + p->height - 1, cy1); py++) {
      const uint8_t *src = p->strip + size_t(py - y) * p->pitch;
      for (int px = max(x, cx0); px <= last; px++) {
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
  uint32_t pos = 0;
  for (int r = 0; r < bmp->height && y + r <= cy1; r++)
    for (int col = 0; col < bmp->width;) {
      uint8_t b = c[pos++];
      int n = (b & 0x7f) + 1;
      bool lit = b & 0x80;
      int py = y + r;
      for (int k = 0; k < n && py >= cy0; k++) {
        uint8_t v = lit ? c[pos + uint32_t(k)] : c[pos];
        int px = x + col + k;
        if (px >= cx0 && px <= cx1 && !(see_through && v == tr))
          put(px, py, v);
      }
      pos += lit ? uint32_t(n) : 1;
      col += n;
    }
}

const uint16_t *gobj_draw_text_line(int chan, const gobj_rect_t *box, const gobj_rect_t *clip,
                                    const uint16_t *line_start, const uint16_t *text,
                                    const uint8_t colours[2], int align, int)
{
  const gui_page_t *chain = gobj_page_chain(chan);
  const uint16_t *end = gobj_find_line_end(chain, line_start, text, box_width(*box) - 5, 1);
  int n = 0;
  if (end)
    n = int(end - text);
  else
    while (text[n])
      n++;
  int w = gobj_text_width(chain, text, n), h = gobj_page_height(chain), x, y;
  align_in(*box, align, w, h, &x, &y);
  gobj_draw_glyphs(chan, x, y, clip, text, n, colours);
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
  chain = gobj_page_chain(chan);
  int h = gobj_page_height(chain);
  gobj_rect_t box = object_box(o), clip = clip_rect;
  int align = o->header & GOBJ_ALIGN_MASK;
  // A text of one line is aligned in the whole box; longer texts go line
  // by line from the box's top.
  if (!gobj_find_line_end(chain, text, text, box_width(box) - 5, 1)) {
    gobj_rect_t any;
    if (*text && intersect(box, clip, &any))
      (void)gobj_draw_text_line(chan, &box, &clip, text, text, colours, align, 0);
    return 0;
  }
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
  const gui_bmp_t *b = src == 1   ? nullptr  // memory bitmaps are not kept by this engine
                       : src == 3 ? gobj_load_one_bmp_pack(chan, int(o->value))
                                  : gobj_load_one_bmp_rom(chan, int(o->value));
  if (!b)
    return 0;
  gobj_rect_t box = object_box(o),
              size = {o->x, o->y, uint16_t(o->x + b->width - 1), uint16_t(o->y + b->height - 1)};
  gobj_rect_t c;
  if (intersect(box, size, &c) && intersect(c, clip_rect, &c))
    gobj_draw_bitmap(chan, o->x, o->y, &c, b, 0);
  return 0;
}

int gobj_draw_shape_obj(const gobj_t *o)
{
  gobj_style_t s;
  uint32_t fill_mode = o->shown & 0xf0;
  if (fill_mode == 0x10)
    s = {uint8_t(o->colour), uint8_t(o->colour), 0, 1};
  else
    s = {uint8_t(o->colour >> 8), uint8_t(o->colour), 0, uint8_t(fill_mode == 0x20 ? 0 : 1)};
  gobj_rect_t r = object_box(o);
  switch (o->header & GOBJ_SUBKIND_MASK) {
  case 1: return gobj_draw_rect(&r, &s, o->value);
  default: return 0;  // the rounded forms are not drawn by this engine
  }
}
