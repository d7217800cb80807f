// The GUI graphics-object engine: two channels, each a canvas over the OSD
// buffers of its output with line tables for both buffers, 8 layers of 128
// object slots, and the redraw. Every object is drawn as a rectangle filled
// with its background colour byte, layers bottom up and objects in the
// order they were added, over the OSD's fill value.
#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/gfx/gobj.h"
#include "ui/gobj_draw.h"

namespace {

gobj_channel_t chan[2];
int16_t saved[GOBJ_SAVE_SLOTS][GOBJ_SLOTS + 1];  // shared by both channels, each ending with -1
const gfx_layout_t *layouts;
uint32_t layout_count;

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

void fill_rect(gobj_channel_t &c, int buf, int x0, int y0, int w, int h, uint8_t v)
{
  int x1 = x0 + w > c.width ? c.width : x0 + w;
  int y1 = y0 + h > c.height ? c.height : y0 + h;
  if (x0 < 0)
    x0 = 0;
  if (y0 < 0)
    y0 = 0;
  for (int y = y0; y < y1; y++)
    if (uint8_t *l = c.lines[buf][y])
      memset(l + x0, v, size_t(x1 > x0 ? x1 - x0 : 0));
}

// Texts, bitmaps and shapes are drawn by their kind; an object of any other
// kind is a rectangle filled with its colour's low byte.
void draw_object(gobj_channel_t &c, int ch, int buf, const gobj_t *g)
{
  switch (g->header & GOBJ_KIND_MASK) {
  case GOBJ_KIND_TEXT: (void)gobj_draw_text_obj(ch, g); break;
  case GOBJ_KIND_BITMAP: (void)gobj_draw_bitmap_obj(ch, g); break;
  case GOBJ_KIND_SHAPE: (void)gobj_draw_shape_obj(g); break;
  default: fill_rect(c, buf, g->x, g->y, g->w, g->h, uint8_t(g->colour)); break;
  }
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
  (void)attach(ch);
  c.set_up = c.width ? 1 : 0;
  return 0;
}

int gobj_update_channel(int ch, int, int)
{
  if (bad_ch(ch))
    return -1;
  gobj_channel_t &c = chan[ch];
  if (!c.width)
    return 0;
  display_osd_t *o = mw_disp_cmd_get_osd(uint32_t(ch));
  uint8_t fill = o ? o->fill : 0;
  int buf = gobj_draw_buffer(ch);
  fill_rect(c, buf, 0, 0, c.width, c.height, fill);
  gobj_set_target(c.lines[buf], c.width, c.height);
  for (const gobj_layer_t &l : c.layer) {
    if (!l.visible)
      continue;
    for (int16_t id : l.id) {
      const gobj_t *g = id >= 0 ? object(c, id) : nullptr;
      if (g && g->w && g->h)
        draw_object(c, ch, buf, g);
    }
  }
  gobj_set_target(nullptr, 0, 0);
  c.draws++;
  return 0;
}

// One object's area is redrawn with everything that overlaps it: the
// whole canvas is small enough to redraw at once.
int gobj_update_object(int ch, int, int, int) { return gobj_update_channel(ch, 0, 0); }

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
  return l.count++;
}

int gobj_layer_remove(int ch, int layer, int id)
{
  int pos = gobj_layer_find(ch, layer, id);
  if (pos < 0)
    return -1;
  gobj_layer_t &l = chan[ch].layer[layer];
  memmove(&l.id[pos], &l.id[pos + 1], size_t(GOBJ_SLOTS - pos - 1) * sizeof l.id[0]);
  l.id[GOBJ_SLOTS - 1] = -1;
  l.count--;
  return pos;
}

int gobj_layers_clear(int ch)
{
  if (bad_ch(ch))
    return -1;
  clear_layers(chan[ch].layer);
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

// Scalers from the GUI buffer to an output come with the scaler engine;
// the OSD is shown unscaled meanwhile.
int gobj_vout_sw_scale(int, int, int, int) { return 0; }

int gobj_vout_update(int ch) { return gobj_update_channel(ch, 0, 0); }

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
