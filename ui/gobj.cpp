// The GUI graphics-object engine: two channels, each a canvas over the OSD
// buffers of its output with line tables for both buffers, 8 layers of 128
// object slots, and the redraw. An update request only notes its area and
// the lowest layer position that changed; the refresh redraws that area of
// each channel from there up, layers bottom up and objects in the order
// they were added, over the OSD's fill value where it starts from the
// bottom.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/gfx/gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "ui/gobj_draw.h"
#include "ui/gobj_engine.h"
#include "ui/gobj_scale.h"

namespace {

gobj_channel_t chan[2];
int16_t saved[GOBJ_SAVE_SLOTS][GOBJ_SLOTS + 1];  // shared by both channels, each ending with -1
const gfx_layout_t *layouts;
uint32_t layout_count;
gobj_dirty_t dirty[2];
int output_mode;  // GOBJ_MODE_BOTH, 0 or 1
int deferred;     // 0: refresh after every request
int page_flip;    // 1: a refresh shows the drawn page and copies it into the other
// The part of each output's OSD that the refresh wrote.
gobj_rect_t push[2];
bool has_push[2];

void note_push(int out, const gobj_rect_t &r)
{
  if (has_push[out]) {
    gobj_rect_union(&push[out], &r);
  } else {
    push[out] = r;
    has_push[out] = true;
  }
}

// The last id added to a layer: an update of that id at that position
// draws it over what is there. Any other update (a removal, a changed
// text or bitmap, a move) redraws its area from the background.
struct {
  int layer, pos, id;
} last_add[2] = {{-1, -1, -1}, {-1, -1, -1}};

// A channel whose output is of another size than its layout, or turned,
// draws into a layout-resolution buffer from the HEAP pool (given by the
// graphics manager when software scaling is on) and the scaler brings the
// drawn area into the output's OSD.
struct layout_buffer {
  void *raw;
  uint8_t *pixels;
  uint32_t size;
  int w, h;     // the layout being drawn
  bool scaled;  // the channel draws here
  uint8_t *rows[GOBJ_MAX_LINES];
} lbuf[2];

int canvas_w(int ch) { return lbuf[ch].scaled ? lbuf[ch].w : chan[ch].width; }
int canvas_h(int ch) { return lbuf[ch].scaled ? lbuf[ch].h : chan[ch].height; }

int angle_of(int ch)
{
  int a = gfx_rotation_angle(ch);
  return a == 90 || a == 180 || a == 270 ? a : 0;
}

// Whether channel ch draws through its layout buffer: the output's size
// differs from the layout's or the output is turned.
void choose_path(int ch)
{
  layout_buffer &b = lbuf[ch];
  gobj_channel_t &c = chan[ch];
  const gobj_t *screen = c.cur && c.cur->count ? c.cur->objs[0] : nullptr;
  b.scaled = false;
  if (!b.pixels || !screen || !c.width || !screen->w || !screen->h || screen->h > GOBJ_MAX_LINES)
    return;
  if (uint32_t(screen->w) * screen->h > b.size)
    return;
  if (screen->w == c.width && screen->h == c.height && !angle_of(ch))
    return;
  b.w = screen->w, b.h = screen->h;
  for (int y = 0; y < b.h; y++)
    b.rows[y] = b.pixels + size_t(y) * b.w;
  b.scaled = true;
}

void clear_dirty(gobj_dirty_t &d)
{
  memset(&d, 0, sizeof d);
  d.low_layer = GOBJ_LAYERS;
  d.low_pos = GOBJ_SLOTS;
}

bool bad_ch(int ch) { return ch < 0 || ch > 1; }
bool bad_layer(int layer) { return layer < 0 || layer >= GOBJ_LAYERS; }

void clear_layers(gobj_layer_t *l)
{
  for (int i = 0; i < GOBJ_LAYERS; i++) {
    l[i].visible = 1;
    l[i].count = 0;
    for (int16_t &id : l[i].id)
      id = -1;
  }
}

// Builds the channel's line tables over its output's OSD buffers.
bool attach(int ch)
{
  gobj_channel_t &c = chan[ch];
  display_osd_t *o = mw_disp_cmd_get_osd(uint32_t(ch));
  if (!o || !o->buf_a || !o->width || !o->height || o->height > GOBJ_MAX_LINES) {
    c.width = c.height = 0;
    return false;
  }
  c.width = o->width, c.height = o->height, c.pitch = o->pitch;
  c.has_b = o->buf_b ? 1 : 0;
  for (uint32_t y = 0; y < o->height; y++) {
    c.lines[0][y] = o->buf_a + y * o->pitch;
    c.lines[1][y] = o->buf_b ? o->buf_b + y * o->pitch : nullptr;
  }
  return true;
}

const gobj_t *object(const gobj_channel_t &c, int id)
{
  if (!c.cur || id < 0 || uint32_t(id) >= c.cur->count)
    return nullptr;
  return c.cur->objs[id];
}

gobj_rect_t object_rect(const gobj_t *g)
{
  return {g->x, g->y, uint16_t(g->x + g->w - 1), uint16_t(g->y + g->h - 1)};
}

// Texts, bitmaps and shapes are drawn by their kind; an object of any other
// kind is a rectangle filled with its colour's low byte. All of them stay
// inside the current rectangle. A shape reaching out of the layout is
// named (a plain rectangle only with render mode 3), and drawn all the same.
void draw_object(int ch, int id, const gobj_t *g)
{
  const gobj_channel_t &c = chan[ch];
  const gobj_t *screen = c.cur && c.cur->count ? c.cur->objs[0] : nullptr;
  if (screen && (g->header & GOBJ_KIND_MASK) == GOBJ_KIND_SHAPE &&
      ((g->header & GOBJ_SUBKIND_MASK) != 1 || g->attr >> 24 == 3) &&
      (g->x + g->w > screen->w || g->y + g->h > screen->h))
    printk("[Fatal Error]: GUI object id %d (%d,%d,%d,%d) is out of layout's range (0,0,%d,%d)!!", id, g->x,
           g->y, g->x + g->w - 1, g->y + g->h - 1, screen->w - 1, screen->h - 1);
  switch (g->header & GOBJ_KIND_MASK) {
  case GOBJ_KIND_TEXT: (void)gobj_draw_text_obj(ch, g); break;
  case GOBJ_KIND_BITMAP: (void)gobj_draw_bitmap_obj(ch, g); break;
  case GOBJ_KIND_SHAPE: (void)gobj_draw_shape_obj(g); break;
  default: (void)gobj_fill(g->x, g->x + g->w - 1, g->y, g->y + g->h - 1, uint8_t(g->colour)); break;
  }
}

// Notes a redraw of r from (layer, pos) up on channel ch.
void queue(int ch, int requested, gobj_rect_t r, int layer, int pos)
{
  gobj_dirty_t &d = dirty[ch];
  if (!chan[ch].width)
    return;
  gobj_rect_t full = {0, 0, uint16_t(canvas_w(ch) - 1), uint16_t(canvas_h(ch) - 1)};
  if (!gobj_rect_intersect(&r, &full))
    return;
  if (ch == requested)
    d.changes++;
  if (d.has_acc) {
    gobj_rect_union(&d.acc, &r);
  } else {
    d.acc = r;
    d.has_acc = 1;
  }
  if (layer < d.low_layer) {
    d.low_layer = uint8_t(layer);
    d.low_pos = uint8_t(pos);
  } else if (layer == d.low_layer && pos < d.low_pos) {
    d.low_pos = uint8_t(pos);
  }
}

// Notes area r of the drawing channel src's canvas for channel ch to copy.
void note_copy(int ch, int src, gobj_rect_t r)
{
  gobj_dirty_t &d = dirty[ch];
  if (!chan[ch].width || !chan[src].width)
    return;
  gobj_rect_t full = {0, 0, uint16_t(canvas_w(src) - 1), uint16_t(canvas_h(src) - 1)};
  if (!gobj_rect_intersect(&r, &full))
    return;
  if (d.has_copy) {
    gobj_rect_union(&d.copy, &r);
  } else {
    d.copy = r;
    d.has_copy = 1;
  }
}

// An update request of area r from (layer, pos) up, by output mode.
int request(int ch, gobj_rect_t r, int layer, int pos)
{
  if (layer < 0 || layer >= GOBJ_LAYERS || pos < 0 || pos >= GOBJ_SLOTS)
    layer = 0, pos = 0;
  if (output_mode == GOBJ_MODE_BOTH) {
    queue(0, ch, r, layer, pos);
    queue(1, ch, r, layer, pos);
  } else {
    queue(output_mode, ch, r, layer, pos);
    note_copy(1 - output_mode, output_mode, r);
  }
  return deferred ? 0 : gobj_refresh();
}

// Redraws area r of output out's canvas with the objects of channel
// drawn from that channel's lowest dirty position up.
void redraw(int out, int drawn, gobj_rect_t r)
{
  gobj_channel_t &o = chan[out];
  const gobj_channel_t &c = chan[drawn];
  const gobj_dirty_t &d = dirty[drawn];
  const layout_buffer &lb = lbuf[out];
  if (!o.width)
    return;
  gobj_rect_t full = {0, 0, uint16_t(canvas_w(out) - 1), uint16_t(canvas_h(out) - 1)};
  if (!gobj_rect_intersect(&r, &full))
    return;
  int buf = gobj_draw_buffer(out);
  if (lb.scaled)
    gobj_set_target(lb.rows, lb.w, lb.h);
  else
    gobj_set_target(o.lines[buf], o.width, o.height);
  gobj_set_clip(&r);
  int low = d.low_layer, pos = d.low_pos;
  if (low >= GOBJ_LAYERS)
    low = 0, pos = 0;  // only copied here: everything under it
  if (low == 0 && pos == 0) {
    display_osd_t *osd = mw_disp_cmd_get_osd(uint32_t(out));
    (void)gobj_fill(r.x0, r.x1, r.y0, r.y1, osd ? osd->fill : 0);
  }
  for (int k = low; k < GOBJ_LAYERS; k++) {
    const gobj_layer_t &l = c.layer[k];
    if (!l.visible)
      continue;
    for (int i = k == low ? pos : 0; i < l.count; i++) {
      const gobj_t *g = l.id[i] >= 0 ? object(c, l.id[i]) : nullptr;
      if (!g || !g->w || !g->h)
        continue;
      gobj_rect_t gr = object_rect(g);
      if (gobj_rect_overlap(&gr, &r))
        draw_object(drawn, l.id[i], g);
    }
  }
  gobj_set_target(nullptr, 0, 0);
  if (lb.scaled) {
    gobj_rect_t done = {0, 0, uint16_t(o.width - 1), uint16_t(o.height - 1)};
    int angle = angle_of(out);
    if (angle) {
      // The turned picture fills the output.
      int ox = angle == 270 ? 0 : o.width, oy = angle == 90 ? 0 : o.height;
      (void)gobj_rotate_area(lb.rows, lb.w, lb.h, o.lines[buf], o.width, o.height, angle, ox, oy, -1);
    } else {
      (void)gobj_scale_area(lb.rows, lb.w, lb.h, o.lines[buf], o.width, o.height, &r, &done, -1);
    }
    note_push(out, done);
  } else {
    note_push(out, r);
  }
  o.draws++;
}

// Brings area r of channel src's drawn picture into output out's OSD,
// scaled from src's canvas to out's size.
void copy_from(int out, int src, gobj_rect_t r)
{
  gobj_channel_t &o = chan[out], &c = chan[src];
  if (!o.width || !c.width)
    return;
  uint8_t *const *from = lbuf[src].scaled ? lbuf[src].rows : c.lines[gobj_draw_buffer(src)];
  gobj_rect_t done;
  (void)gobj_scale_area(from, canvas_w(src), canvas_h(src), o.lines[gobj_draw_buffer(out)], o.width, o.height,
                        &r, &done, -1);
  o.draws++;
}

}  // namespace

void gobj_engine_init(const gfx_layout_t *l, uint32_t count)
{
  layouts = l;
  layout_count = l ? count : 0;
  if (l)
    return;
  memset(chan, 0, sizeof chan);
  for (gobj_channel_t &c : chan) {
    c.layout = -1;
    clear_layers(c.layer);
  }
  for (int16_t *s : saved)
    s[0] = -1;
  for (gobj_dirty_t &d : dirty)
    clear_dirty(d);
  // A new start has a new HEAP pool: the layout buffers of an earlier one
  // are not kept.
  for (layout_buffer &b : lbuf)
    b = {};
  for (auto &a : last_add)
    a = {-1, -1, -1};
  output_mode = 0;
  deferred = 0;
  page_flip = 0;
  has_push[0] = has_push[1] = false;
}

gobj_channel_t *gobj_get_channel(int ch) { return bad_ch(ch) ? nullptr : &chan[ch]; }

// Channel 1 is skipped by the graphics commands; so is channel 0 in
// dual-output mode.
int gobj_channel_enabled(int ch)
{
  if (ch == 1)
    return 1;
  int32_t dual = 0;
  (void)mw_disp_cmd_get_param(MW_DISP_PARAM_DUAL, &dual);
  return dual ? 1 : ch;
}

int gobj_display_init(void)
{
  for (int ch = 0; ch < 2; ch++)
    chan[ch].set_up = attach(ch) ? 1 : 0;
  return 0;
}

int gobj_draw_buffer(int ch)
{
  if (bad_ch(ch))
    return 0;
  int32_t dbuf = 0, back = 0;
  (void)mw_disp_cmd_get_param(MW_DISP_PARAM_DOUBLE_BUF, &dbuf);
  if (ch == 0)
    (void)mw_disp_cmd_get_param(MW_DISP_PARAM_BACK_INDEX, &back);
  else if (display_osd_t *o = mw_disp_cmd_get_osd(1))
    back = o->back;
  return dbuf && back == 1 && chan[ch].has_b ? 1 : 0;
}

int gobj_set_layout(int ch, int layout)
{
  if (bad_ch(ch) || layout < 0 || uint32_t(layout) >= layout_count)
    return -1;
  gobj_channel_t &c = chan[ch];
  c.layout = int16_t(layout);
  c.cur = &layouts[layout];
  // The screen object names the layout's font and its bitmap set is the
  // layout's own.
  if (const gobj_t *screen = c.cur->count ? c.cur->objs[0] : nullptr) {
    int source = screen->header & GOBJ_SUBKIND_MASK, height = int(screen->value);
    gobj_set_screen_font(ch, source, height);
    (void)gobj_load_font_page(ch, source, height, screen->colour);
  }
  (void)gobj_select_bitmap_set(ch, layout < GUI_MAX_BMP_SETS ? layout : 0);
  (void)gobj_select_memory_bitmaps(ch, layout);
  (void)attach(ch);
  c.set_up = c.width ? 1 : 0;
  choose_path(ch);
  return 0;
}

int gobj_update_channel(int ch, int layer, int pos)
{
  if (bad_ch(ch))
    return -1;
  gobj_channel_t &c = chan[ch];
  if (!c.width)
    return 0;
  last_add[ch] = {-1, -1, -1};
  return request(ch, {0, 0, uint16_t(canvas_w(ch) - 1), uint16_t(canvas_h(ch) - 1)}, layer, pos);
}

int gobj_update_object(int ch, int id, int layer, int pos)
{
  if (bad_ch(ch))
    return -1;
  gobj_channel_t &c = chan[ch];
  const gobj_t *g = object(c, id);
  if (!c.width || !g || !g->w || !g->h)
    return 0;
  bool added = last_add[ch].id == id && last_add[ch].layer == layer && last_add[ch].pos == pos;
  last_add[ch] = {-1, -1, -1};
  if (!added)
    layer = 0, pos = 0;
  return request(ch, object_rect(g), layer, pos);
}

int gobj_refresh(void)
{
  // The drawing channels first, then the output that copies from one.
  for (int out = 0; out < 2; out++)
    if ((output_mode == GOBJ_MODE_BOTH || output_mode == out) && dirty[out].has_acc)
      redraw(out, out, dirty[out].acc);
  for (int out = 0; out < 2; out++)
    if (output_mode != GOBJ_MODE_BOTH && output_mode != out && dirty[out].has_copy)
      copy_from(out, output_mode, dirty[out].copy);
  // With page flipping, output 0 shows the page just drawn and the other
  // page takes the same area, so that both pages hold the same picture.
  if (page_flip && has_push[0] && chan[0].has_b) {
    int drawn = gobj_draw_buffer(0);
    (void)mw_display_cmd(MW_DISP_FLIP_OSD, 0, 0);
    int now = gobj_draw_buffer(0);
    if (now != drawn)
      (void)gobj_copy_area(0, drawn, 0, now, &push[0], -1);
  }
  for (gobj_dirty_t &d : dirty)
    clear_dirty(d);
  has_push[0] = has_push[1] = false;
  return 0;
}

void gobj_set_double_buffer(int on) { page_flip = on ? 1 : 0; }

int gobj_copy_area(int src_buf, int src_page, int dst_buf, int dst_page, gobj_rect_t *rect, int dst_row)
{
  auto rows_of = [](int buf, int page, int *w, int *h) -> uint8_t *const * {
    if (buf == 0 || buf == 1) {
      *w = chan[buf].width, *h = chan[buf].height;
      return page == 0 || (page == 1 && chan[buf].has_b) ? chan[buf].lines[page] : nullptr;
    }
    if ((buf == 2 || buf == 3) && lbuf[buf - 2].scaled) {
      *w = lbuf[buf - 2].w, *h = lbuf[buf - 2].h;
      return lbuf[buf - 2].rows;
    }
    return nullptr;
  };
  int sw = 0, sh = 0, dw = 0, dh = 0;
  uint8_t *const *src = rows_of(src_buf, src_page, &sw, &sh);
  uint8_t *const *dst = rows_of(dst_buf, dst_page, &dw, &dh);
  if (!src || !dst || !rect || rect->x0 > rect->x1 || rect->y0 > rect->y1)
    return -1;
  // Whole groups of 4 pixels.
  rect->x0 = uint16_t(rect->x0 & ~3u);
  rect->x1 = uint16_t(rect->x1 | 3u);
  int w = (sw < dw ? sw : dw), h = (sh < dh ? sh : dh);
  int x1 = rect->x1 < w ? rect->x1 : w - 1, y1 = rect->y1 < h ? rect->y1 : h - 1;
  if (dst_row >= dh)
    return -1;
  for (int y = rect->y0; y <= y1 && rect->x0 <= x1; y++) {
    uint8_t *d = dst[dst_row < 0 ? y : dst_row];
    if (d && src[y])
      memmove(d + rect->x0, src[y] + rect->x0, size_t(x1 - rect->x0 + 1));
  }
  return 0;
}

int gobj_set_output_mode(int mode)
{
  if (mode < -1 || mode > 1)
    return -1;
  output_mode = mode;
  return 0;
}

int gobj_get_output_mode(void) { return output_mode; }

void gobj_set_deferred(int on) { deferred = on ? 1 : 0; }

const gobj_dirty_t *gobj_get_dirty(int ch) { return bad_ch(ch) ? nullptr : &dirty[ch]; }

// ---- Rectangles --------------------------------------------------------------------------------

int gobj_point_in_rect(const gobj_rect_t *r, int x, int y)
{
  return x >= r->x0 && x <= r->x1 && y >= r->y0 && y <= r->y1;
}

int gobj_rect_contains(const gobj_rect_t *o, const gobj_rect_t *i)
{
  return i->x0 >= o->x0 && i->x1 <= o->x1 && i->y0 >= o->y0 && i->y1 <= o->y1;
}

int gobj_rect_overlap(const gobj_rect_t *a, const gobj_rect_t *b)
{
  return a->x0 <= b->x1 && b->x0 <= a->x1 && a->y0 <= b->y1 && b->y0 <= a->y1;
}

int gobj_rect_intersect(gobj_rect_t *r, const gobj_rect_t *o)
{
  if (!gobj_rect_overlap(r, o))
    return 0;
  r->x0 = r->x0 > o->x0 ? r->x0 : o->x0;
  r->y0 = r->y0 > o->y0 ? r->y0 : o->y0;
  r->x1 = r->x1 < o->x1 ? r->x1 : o->x1;
  r->y1 = r->y1 < o->y1 ? r->y1 : o->y1;
  return 1;
}

void gobj_rect_union(gobj_rect_t *r, const gobj_rect_t *o)
{
  if (!r->x0 && !r->y0 && !r->x1 && !r->y1) {
    *r = *o;
    return;
  }
  r->x0 = r->x0 < o->x0 ? r->x0 : o->x0;
  r->y0 = r->y0 < o->y0 ? r->y0 : o->y0;
  r->x1 = r->x1 > o->x1 ? r->x1 : o->x1;
  r->y1 = r->y1 > o->y1 ? r->y1 : o->y1;
}

int gobj_rect_shrink(gobj_rect_t *r, int n)
{
  if (r->x0 + 2 * n > r->x1 || r->y0 + 2 * n > r->y1)
    return 0;
  r->x0 = uint16_t(r->x0 + n), r->y0 = uint16_t(r->y0 + n);
  r->x1 = uint16_t(r->x1 - n), r->y1 = uint16_t(r->y1 - n);
  return 1;
}

int gobj_rect_width(const gobj_rect_t *r) { return r->x1 - r->x0 + 1; }
int gobj_rect_height(const gobj_rect_t *r) { return r->y1 - r->y0 + 1; }

int gobj_layer_find(int ch, int layer, int id)
{
  if (bad_ch(ch) || bad_layer(layer))
    return -1;
  const gobj_layer_t &l = chan[ch].layer[layer];
  for (int i = 0; i < GOBJ_SLOTS; i++)
    if (l.id[i] == id)
      return i;
  return -1;
}

int gobj_layer_add(int ch, int layer, int id)
{
  if (bad_ch(ch) || bad_layer(layer) || id < 0)
    return -1;
  gobj_layer_t &l = chan[ch].layer[layer];
  if (l.count >= GOBJ_SLOTS) {
    printk("gobj: layer %d of channel %d is full", layer, ch);
    return -1;
  }
  l.id[l.count] = int16_t(id);
  last_add[ch] = {layer, l.count, id};
  return l.count++;
}

int gobj_layer_remove(int ch, int layer, int id)
{
  int pos = gobj_layer_find(ch, layer, id);
  if (pos < 0)
    return -1;
  gobj_layer_t &l = chan[ch].layer[layer];
  last_add[ch] = {-1, -1, -1};
  memmove(&l.id[pos], &l.id[pos + 1], size_t(GOBJ_SLOTS - pos - 1) * sizeof l.id[0]);
  l.id[GOBJ_SLOTS - 1] = -1;
  l.count--;
  return pos;
}

// The channel's objects are hidden (the graphics manager's clear), the
// save slots emptied, every object of the current layout loses its shown
// and saved bits, and the bitmaps its folder and ROMFS bitmap objects hold
// are released.
int gobj_layout_reset(int ch)
{
  if (bad_ch(ch))
    return -1;
  (void)mw_gfx_cmd(MW_GFX_CLEAR, ch, 0);
  for (int16_t *s : saved)
    s[0] = -1;
  gobj_channel_t &c = chan[ch];
  for (uint32_t id = 0; c.cur && id < c.cur->count; id++) {
    gobj_t *g = c.cur->objs[id];
    if (!g)
      continue;
    g->shown = uint16_t(g->shown & ~(0x3u << (2 + ch)));
    (void)gobj_bitmap_obj_release(ch, int(id));
  }
  return 0;
}

int gobj_bitmap_obj_release(int ch, int id)
{
  const gobj_t *g = bad_ch(ch) ? nullptr : object(chan[ch], id);
  if (!g || (g->header & GOBJ_KIND_MASK) != GOBJ_KIND_BITMAP ||
      (g->header & GOBJ_SUBKIND_MASK) == GUI_SRC_MEM)
    return -1;
  return gobj_release_one_bmp(ch, int(g->value));
}

int gobj_layers_clear(int ch)
{
  if (bad_ch(ch))
    return -1;
  clear_layers(chan[ch].layer);
  last_add[ch] = {-1, -1, -1};
  return 0;
}

// A save slot holds at most 128 ids and its end mark: a save of more live
// ids than that is refused, not cut.
int gobj_layers_save(int ch, int slot)
{
  if (bad_ch(ch) || slot < 0 || slot >= GOBJ_SAVE_SLOTS)
    return -1;
  const gobj_layer_t *l = chan[ch].layer;
  int n = 0;
  for (int k = 0; k < GOBJ_LAYERS; k++)
    n += l[k].count;
  if (n > GOBJ_SLOTS) {
    printk("gobj: save slot %d cannot hold the %d ids of channel %d", slot, n, ch);
    return -1;
  }
  int16_t *s = saved[slot];
  for (int k = 0; k < GOBJ_LAYERS; k++)
    for (int i = 0; i < l[k].count; i++) {
      *s++ = l[k].id[i];
      if (gobj_t *g = const_cast<gobj_t *>(object(chan[ch], l[k].id[i])))
        g->shown = uint16_t(g->shown | 1u << (3 + ch));
    }
  *s = -1;
  return 0;
}

// The saved ids are shown again in their saved order, each on the layer
// its object names.
int gobj_layers_restore(int ch, int slot)
{
  if (bad_ch(ch) || slot < 0 || slot >= GOBJ_SAVE_SLOTS)
    return -1;
  clear_layers(chan[ch].layer);
  for (int i = 0; i <= GOBJ_SLOTS && saved[slot][i] >= 0; i++) {
    int16_t id = saved[slot][i];
    const gobj_t *g = object(chan[ch], id);
    int layer = g ? (g->header >> GOBJ_LAYER_SHIFT) & 0xf : 0;
    if (bad_layer(layer) || gobj_layer_add(ch, layer, id) < 0)
      return -1;
  }
  return 0;
}

namespace {

int find_layout(bool largest, int *index, int *width, int *height)
{
  int best = -1;
  uint32_t best_area = 0;
  for (uint32_t i = 0; i < layout_count; i++) {
    const gobj_t *o = layouts[i].count ? layouts[i].objs[0] : nullptr;
    if (!o)
      continue;
    uint32_t a = uint32_t(o->w) * o->h;
    if (best < 0 || (largest ? a > best_area : a < best_area)) {
      best = int(i);
      best_area = a;
    }
  }
  if (best < 0)
    return -1;
  const gobj_t *o = layouts[best].objs[0];
  if (index)
    *index = best;
  if (width)
    *width = o->w;
  if (height)
    *height = o->h;
  return 0;
}

}  // namespace

int gobj_find_largest_layout(int *index, int *width, int *height)
{
  return find_layout(true, index, width, height);
}
int gobj_find_smallest_layout(int *index, int *width, int *height)
{
  return find_layout(false, index, width, height);
}

// Buffer 2 or 3: the layout-resolution buffer of channel 0 or 1, kept when
// it is large enough. Other buffers are not kept by this engine.
int gobj_vout_sw_scale(int buf, int, int width, int height)
{
  if (buf != 2 && buf != 3)
    return 0;
  if (width <= 0 || height <= 0 || height > GOBJ_MAX_LINES)
    return -1;
  layout_buffer &b = lbuf[buf - 2];
  uint32_t need = uint32_t(width) * uint32_t(height);
  if (b.pixels && b.size >= need)
    return 0;
  if (b.raw)
    (void)mw_mpl_rel(MW_POOL_HEAP, b.raw);
  b = {};
  void *aligned = nullptr, *raw = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &aligned, &raw, need) < 0 || !aligned) {
    printk("gobj: no HEAP block of %u bytes for the layout buffer of VOUT-%d", unsigned(need), buf - 2);
    return -1;
  }
  b.raw = raw, b.pixels = static_cast<uint8_t *>(aligned), b.size = need;
  printk("@@@@@@ (VOUT-%d SW. Scalar) Remain HEAP_MPLID: %d @@@@@@", buf - 2, int(mw_mpl_chk(MW_POOL_HEAP)));
  return 0;
}

// A turn of the output takes the scaled path (or leaves it) and redraws.
int gobj_vout_update(int ch)
{
  if (bad_ch(ch))
    return -1;
  choose_path(ch);
  return gobj_update_channel(ch, 0, 0);
}

// ---- Language and string width ---------------------------------------------------------------

int gobj_switch_language(int lang)
{
  if (gobj_set_language(lang) != 0)
    return -1;
  for (int ch = 0; ch < 2; ch++) {
    gobj_channel_t &c = chan[ch];
    const gobj_t *screen = c.cur && c.cur->count ? c.cur->objs[0] : nullptr;
    if (gobj_channel_enabled(ch) == 1 || !screen)
      continue;
    (void)gobj_load_font_page(ch, screen->header & GOBJ_SUBKIND_MASK, int(screen->value), screen->colour);
    (void)gobj_update_channel(ch, 0, 0);
  }
  return 0;
}

int gobj_get_string_width(int index, int selector)
{
  const gobj_t *screen = nullptr;
  int sel_layout = selector <= 1 ? selector : 0;
  if (sel_layout >= 0 && uint32_t(sel_layout) < layout_count && layouts[sel_layout].count)
    screen = layouts[sel_layout].objs[0];
  if (!screen || selector < 0)
    return -1;
  int source = screen->header & GOBJ_SUBKIND_MASK;
  const gui_page_t *chain;
  const uint16_t *text;
  if (selector <= 1) {
    if (!chan[selector].width)
      return 0;
    text = gobj_prepare_string(0, index, int(screen->value), source);
    chain = gobj_page_chain(selector);
  } else {
    text = gobj_prepare_string(0, index, selector, source);
    uint16_t probe = text[0] ? text[0] : gobj_replacement_char() ? gobj_replacement_char() : '?';
    chain = gobj_font_chain(selector, probe);
    if (!chain) {
      printk("WARNING: Cannot get string width by given font height %d", selector);
      return -1;
    }
  }
  const uint16_t *end = gobj_find_line_end(chain, text, text, 1920, 1);
  int n = 0;
  if (end)
    n = int(end - text);
  else
    while (text[n])
      n++;
  return gobj_text_width(chain, text, n);
}
