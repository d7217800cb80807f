// The OSD graphics implementation: the settings, the layout table, the
// per-channel commands (show, hide, move, resize, layers, hit test,
// rotation) through one dispatcher, double buffering of the OSD and the
// save of the OSD as an 8-bit BMP file. The drawing is the GUI engine's.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/gfx/gfx.h"
#include "mw/mw_util.h"

namespace {

// The highest index into the settings, not their number: arrays that hold them need SETTINGS + 1
// entries.
constexpr uint32_t SETTINGS = MW_GFX_PARAM_LAST - MW_GFX_PARAM_BASE;
// Widest canvas save_bmp accepts, in pixels of one byte. It is a multiple of 4, so a row padded to
// a multiple of 4 still fits.
constexpr uint32_t ROW_BUF = 1920;
constexpr uint32_t BMP_HEADER = 1078;  // file and information headers and the palette

// One channel's last rotation request. v1 and v2 are written for mode 10 alone, so a later request
// in another mode leaves the earlier pair in place.
struct gfx_rotation {
  int32_t angle, prev, mode, v1, v2;
};

// State shared by the operations, the command dispatcher and the BMP writer; gfx_init wipes it
// back to the defaults. The layout table is kept by address, not copied, and the commands write
// positions, flags and values straight into its objects, so the table must stay alive and its
// objects writable as long as commands may arrive. first_done and rot are indexed by channel and
// have room for channels 0 and 1.
struct gfx_context {
  uint32_t layout_count;
  const gfx_layout_t *layouts;
  int32_t handles[4];
  uint8_t enabled;
  uint8_t transparent;
  uint8_t fill;
  uint8_t first_done[2];
  int32_t setting[SETTINGS + 1];  // by id - MW_GFX_PARAM_BASE
  // 64 units with the terminator, so the longest folder name has 63 characters.
  uint16_t folder[64];
  gfx_rotation rot[2];
  uint32_t bmp_counter;
  int32_t blend_handle[8];
  int32_t engine_a, engine_b;
};

gfx_context gc;
// Holds one BMP row at a time. It is static, which keeps almost 2 KB off the caller's stack, but
// two saves must not run at once.
uint8_t row[ROW_BUF];

const uint16_t RESOURCE_FOLDER[] = {'d', ':', '\\', 'r', 'e', 's', 'o', 'u', 'r', 'c', 'e', '\\', 0};
// The place in this list is the id minus MW_GFX_PARAM_BASE, so entry 9 (1280) belongs to id base +
// 9. The order must follow the ids.
constexpr int32_t DEFAULTS[SETTINGS + 1] = {0, 1, 4, 0x80, 0x80, 0, 0, 1, 0, 1280, 720, 1, 0, 0, 2};

// The result code is dropped: v starts at 0, so a read that fails without writing counts as 0,
// which for the dual parameter means one output.
int32_t display_param(uint32_t id)
{
  int32_t v = 0;
  (void)mw_disp_cmd_get_param(id, &v);
  return v;
}

// Makes no range check. Callers pass one of the fixed ids or check the id first, as gfx_set_param
// and gfx_get_param do. It returns a reference, so it serves for reading and for writing.
int32_t &setting(uint32_t id) { return gc.setting[id - MW_GFX_PARAM_BASE]; }

void redraw(int ch) { (void)gobj_update_channel(ch, 0, 0); }

// ---- Operations --------------------------------------------------------------------------------

int gfx_init()
{
  // The wipe comes first, since the fields set below have start values other than zero.
  memset(&gc, 0, sizeof gc);
  for (int32_t &h : gc.handles)
    h = -1;
  memcpy(gc.setting, DEFAULTS, sizeof gc.setting);
  mw_wcscpy(gc.folder, RESOURCE_FOLDER);
  gc.transparent = 0xff;
  gc.bmp_counter = 1;
  gc.engine_a = 90, gc.engine_b = 9;
  gobj_engine_init(nullptr, 0);
  return 1;
}

int gfx_enable(int32_t, int32_t)
{
  gc.enabled = 1;
  return 0;
}

int gfx_disable(int32_t, int32_t)
{
  gc.enabled = 0;
  return 0;
}

int gfx_set_param(int32_t id, int32_t value)
{
  // As unsigned, a negative id becomes a huge number and fails the upper bound below.
  uint32_t u = uint32_t(id);
  if (u == MW_GFX_PARAM_FOLDER) {
    const uint16_t *s = mw_cmd_ptr<const uint16_t>(uint32_t(value));
    // The length is checked before the copy, so a missing or too long name leaves the old folder
    // untouched. Exactly 64 characters are refused because the terminator would no longer fit.
    if (!s || mw_wcslen(s) >= 64)
      return -1;
    mw_wcscpy(gc.folder, s);
    return 0;
  }
  if (u < MW_GFX_PARAM_FIRST || u > MW_GFX_PARAM_LAST || u == MW_GFX_PARAM_NONE)
    return -1;
  setting(u) = value;
  return 0;
}

// The second argument carries the address of the answer, not a value. For the folder the caller's
// buffer needs room for up to 64 units, as no size is passed; for the other settings it is one
// int32_t.
int gfx_get_param(int32_t id, int32_t out)
{
  uint32_t u = uint32_t(id);
  if (u == MW_GFX_PARAM_FOLDER) {
    uint16_t *d = mw_cmd_ptr<uint16_t>(uint32_t(out));
    if (!d)
      return -1;
    mw_wcscpy(d, gc.folder);
    return 0;
  }
  int32_t *p = mw_cmd_ptr<int32_t>(uint32_t(out));
  if (!p || u < MW_GFX_PARAM_FIRST || u > MW_GFX_PARAM_LAST || u == MW_GFX_PARAM_NONE)
    return -1;
  *p = setting(u);
  return 0;
}

int gfx_op6(int32_t, int32_t) { return 0; }

// ---- Layouts -----------------------------------------------------------------------------------

gobj_t *layout_obj(uint32_t layout, int id)
{
  // An object's id is its index in the layout's array, so the same id names the matching object in
  // each layout. The sign test stands before the cast, and an id past the end of a shorter layout
  // gives null, which the loops over the layouts rely on to skip it.
  if (layout >= gc.layout_count || id < 0 || uint32_t(id) >= gc.layouts[layout].count)
    return nullptr;
  return gc.layouts[layout].objs[id];
}

// Looks the id up in the layout the channel has selected. A negative layout means none is
// selected, and the answer is null.
gobj_t *cur_obj(int ch, int id)
{
  const gobj_channel_t *c = gobj_get_channel(ch);
  return c && c->layout >= 0 ? layout_obj(uint32_t(c->layout), id) : nullptr;
}

int select_layout(int ch, int layout)
{
  if (gobj_set_layout(ch, layout) < 0)
    return -1;
  // A channel's first selection sets the layout without drawing; from the second on, the channel
  // is redrawn. The flag is cleared by gfx_init alone, so a new layout table does not bring the
  // silent first selection back.
  if (gc.first_done[ch])
    redraw(ch);
  gc.first_done[ch] = 1;
  return 0;
}

// Installs a new table, sizes the OSD for it and selects the start layouts: layout 0 on channel 0
// and, with dual output, the smallest layout on channel 1. The table is stored before the size
// steps that can fail, so after -1 from one of those the new table is already in place.
int set_layouts(uint32_t count, const gfx_layout_t *layouts)
{
  if (!count || !layouts)
    return -1;
  int32_t dual = display_param(MW_DISP_PARAM_DUAL);
  gc.layout_count = count;
  gc.layouts = layouts;
  // The engine must know the table before the two searches below, which take no table argument.
  gobj_engine_init(layouts, count);
  int li = 0, lw = 0, lh = 0, si = 0, sw = 0, sh = 0;
  if (gobj_find_largest_layout(&li, &lw, &lh) < 0 || gobj_find_smallest_layout(&si, &sw, &sh) < 0)
    return -1;
  if (setting(MW_GFX_PARAM_SW_SCALER2) == 1)
    (void)gobj_vout_sw_scale(4, 0, lw, lh);
  // The canvas is as large as the largest layout, so switching layouts needs no new size. With the
  // software scaler on and a 0 from the display's buffer query, the configured maximum replaces
  // it, and the layout sizes go to the scaler instead.
  display_wh_t canvas = {uint32_t(lw), uint32_t(lh)};
  if (setting(MW_GFX_PARAM_SW_SCALER) == 1 && !mw_display_cmd(MW_DISP_GET_OSD_BUF, 0, 0)) {
    (void)gobj_vout_sw_scale(2, 0, lw, lh);
    if (dual)
      (void)gobj_vout_sw_scale(3, 0, sw, sh);
    canvas = {uint32_t(setting(MW_GFX_PARAM_MAX_WIDTH)), uint32_t(setting(MW_GFX_PARAM_MAX_HEIGHT))};
  }
  if (mw_disp_cmd_size_osd(0, &canvas) < 0)
    return -1;
  (void)select_layout(0, 0);
  if (dual) {
    display_wh_t small = {uint32_t(sw), uint32_t(sh)};
    (void)mw_disp_cmd_size_osd(1, &small);
    (void)select_layout(1, si);
  }
  return 0;
}

// ---- Per-channel commands ----------------------------------------------------------------------

int show(int ch, int id)
{
  const gobj_channel_t *c = gobj_get_channel(ch);
  gobj_t *o = cur_obj(ch, id);
  if (!c || !o)
    return -1;
  if (!c->width)
    return 0;  // no canvas: nothing to show on
  // The layer is a 4-bit field in the object's header and can read up to 15, hence the test
  // against GOBJ_LAYERS before the layer is indexed below.
  int layer = (o->header >> GOBJ_LAYER_SHIFT) & 0xf;
  // Bit 4 << ch marks the object as shown on a channel: 4 for channel 0, 8 for channel 1. An
  // object already shown is looked up rather than added, so its id does not enter the list twice.
  int pos = (o->shown & (4u << ch)) ? gobj_layer_find(ch, layer, id) : gobj_layer_add(ch, layer, id);
  if (pos < 0)
    return -1;
  for (uint32_t l = 0; l < gc.layout_count; l++)
    if (gobj_t *g = layout_obj(l, id))
      g->shown = uint16_t(g->shown | (4u << ch));
  // On a hidden layer the object is listed and marked but not drawn; showing the layer later
  // redraws the channel.
  if (layer < GOBJ_LAYERS && c->layer[layer].visible)
    (void)gobj_update_object(ch, id, layer, pos);
  return 0;
}

int hide(int ch, int id)
{
  gobj_t *o = cur_obj(ch, id);
  if (!o)
    return -1;
  // Hiding an object that is not shown succeeds without touching the layer list.
  if (!(o->shown & (4u << ch)))
    return 0;
  int layer = (o->header >> GOBJ_LAYER_SHIFT) & 0xf;
  // The id leaves the list before the update, which gets the place the object held.
  int pos = gobj_layer_remove(ch, layer, id);
  for (uint32_t l = 0; l < gc.layout_count; l++)
    if (gobj_t *g = layout_obj(l, id))
      g->shown = uint16_t(g->shown & ~(4u << ch));
  (void)gobj_update_object(ch, id, layer, pos);
  return 0;
}

// Arguments of move and resize; for a resize x and y point to the new width and height.
struct gfx_xy_req {
  int32_t id;
  int32_t *x, *y;
};

// Changes the object in the channel's current layout alone, unlike from_output, which changes it
// in each layout. Values are cut to 16 bits.
int move_or_size(int ch, const gfx_xy_req *q, bool size)
{
  if (!q || !q->x || !q->y)
    return -1;
  gobj_t *o = cur_obj(ch, q->id);
  if (!o)
    return -1;
  // A shown object is hidden while it still has its old place and size, then changed, then shown
  // again. Changing it first would make the hide work on the new rectangle and leave the old one
  // on screen.
  bool was = o->shown & (4u << ch);
  if (was)
    (void)hide(ch, q->id);
  if (size)
    o->w = uint16_t(*q->x), o->h = uint16_t(*q->y);
  else
    o->x = uint16_t(*q->x), o->y = uint16_t(*q->y);
  if (was)
    (void)show(ch, q->id);
  return 0;
}

// From output coordinates: x and y are arrays with one value per layout.
struct gfx_out_req {
  int32_t id;
  const int32_t *x, *y;
};

// Scales positions or sizes given in pixels of the output to the OSD and stores them in each
// layout that has the object.
int from_output(int ch, const gfx_out_req *q, bool size)
{
  if (!q || !q->x || !q->y)
    return -1;
  display_dev_rec_t d{};
  // A zero active size is refused here because both are divisors below.
  if (mw_disp_cmd_get_device(uint32_t(ch), &d) < 0 || !d.act_w || !d.act_h)
    return -1;
  // Object 0 of the current layout supplies the OSD's width and height for the scale.
  const gobj_t *o0 = cur_obj(ch, 0);
  gobj_t *o = cur_obj(ch, q->id);
  if (!o0 || !o)
    return -1;
  // Scale factors with 20 fraction bits. With object 0 at 960 wide on a 1920 output, sx is 524288,
  // one half, and x = 300 becomes 300 * 524288 >> 20 = 150. Both steps round down. The shift is
  // done in 32 bits, so object 0 must be less than 4096 wide and high; the products below are
  // widened to 64 bits.
  uint32_t sx = (uint32_t(o0->w) << 20) / d.act_w, sy = (uint32_t(o0->h) << 20) / d.act_h;
  bool was = o->shown & (4u << ch);
  if (was)
    (void)hide(ch, q->id);
  bool mirrored = d.rot;
  for (uint32_t l = 0; l < gc.layout_count; l++) {
    gobj_t *g = layout_obj(l, q->id);
    if (!g)
      continue;
    if (size) {
      g->w = uint16_t((uint64_t(uint32_t(q->x[l])) * sx) >> 20);
      g->h = uint16_t((uint64_t(uint32_t(q->y[l])) * sy) >> 20);
    } else {
      int32_t x = mirrored ? int32_t(d.act_w) - q->x[l] - g->w : q->x[l];
      g->x = uint16_t((uint64_t(uint32_t(x < 0 ? 0 : x)) * sx) >> 20);
      g->y = uint16_t((uint64_t(uint32_t(q->y[l])) * sy) >> 20);
    }
  }
  if (was)
    (void)show(ch, q->id);
  return 0;
}

// Asking for the state the layer already has returns -1, like a bad layer, and causes no redraw.
int layer_visibility(int ch, int layer, bool visible)
{
  gobj_channel_t *c = gobj_get_channel(ch);
  if (!c || layer < 0 || layer >= GOBJ_LAYERS || c->layer[layer].visible == (visible ? 1 : 0))
    return -1;
  c->layer[layer].visible = visible ? 1 : 0;
  redraw(ch);
  return 0;
}

int layer_clear(int ch, int layer)
{
  gobj_channel_t *c = gobj_get_channel(ch);
  if (!c || layer < 0 || layer >= GOBJ_LAYERS)
    return -1;
  gobj_layer_t &l = c->layer[layer];
  // Takes ids from the end until the list is empty; the loop ends because each removal lowers the
  // count. The id is read before the removal, as the shown marks still have to be cleared with it.
  while (l.count) {
    int id = l.id[l.count - 1];
    (void)gobj_layer_remove(ch, layer, id);
    for (uint32_t k = 0; k < gc.layout_count; k++)
      if (gobj_t *g = layout_obj(k, id))
        g->shown = uint16_t(g->shown & ~(4u << ch));
  }
  // An emptied layer becomes visible again, even if it was hidden before.
  l.visible = 1;
  redraw(ch);
  return 0;
}

// Clears the shown marks while the lists still hold the ids, and empties the lists in one call
// afterwards. In the other order there would be no ids left to find the marked objects.
int clear_all(int ch)
{
  for (int layer = 0; layer < GOBJ_LAYERS; layer++) {
    gobj_channel_t *c = gobj_get_channel(ch);
    if (!c)
      return -1;
    gobj_layer_t &l = c->layer[layer];
    for (int i = 0; i < l.count; i++)
      for (uint32_t k = 0; k < gc.layout_count; k++)
        if (gobj_t *g = layout_obj(k, l.id[i]))
          g->shown = uint16_t(g->shown & ~(4u << ch));
  }
  (void)gobj_layers_clear(ch);
  redraw(ch);
  return 0;
}

struct gfx_point {
  int32_t x, y;
};

// The topmost object of a visible layer holding the point.
int hit_test(int ch, const gfx_point *p)
{
  const gobj_channel_t *c = gobj_get_channel(ch);
  if (!p || !c)
    return -1;
  if (!c->width)
    return 0;
  // Searches from the highest layer and the end of its list downwards, so the first hit is the one
  // on top. The right and bottom edges are outside: x = 100 with w = 50 covers 100 to 149. A miss
  // gives -1, while a channel without a canvas gives 0.
  for (int layer = GOBJ_LAYERS - 1; layer >= 0; layer--) {
    const gobj_layer_t &l = c->layer[layer];
    if (!l.visible)
      continue;
    for (int i = int(l.count) - 1; i >= 0; i--) {
      const gobj_t *o = cur_obj(ch, l.id[i]);
      if (o && p->x >= o->x && p->x < o->x + o->w && p->y >= o->y && p->y < o->y + o->h)
        return l.id[i];
    }
  }
  return -1;
}

// v1 and v2 are read for mode 10 alone.
struct gfx_rot_req {
  int32_t angle, mode, v1, v2;
};

int rotate(int ch, const gfx_rot_req *q)
{
  if (!q)
    return -1;
  if (ch == 1 && !setting(MW_GFX_PARAM_ROTATE_SECOND)) {
    printk("Daul vout rotation is not supported!");
    return -1;
  }
  int32_t a = q->angle;
  // Brings the angle into 0 to 359 and then down to a quarter turn: -90 becomes 270, 100 becomes
  // 90 and 450 becomes 90.
  while (a < 0)
    a += 360;
  a = a % 360 / 90 * 90;
  gfx_rotation &r = gc.rot[ch];
  r.prev = r.angle;
  r.angle = a;
  r.mode = q->mode;
  // Mode 10 stores the two extra values and skips the video output update; the OSD fill and the
  // redraws below run in both cases.
  if (q->mode == 10) {
    r.v1 = q->v1, r.v2 = q->v2;
  } else {
    (void)gobj_vout_update(ch);
  }
  // The OSD is filled before the redraw: the engine refreshes at once, and
  // a fill after it would leave the turned picture blank (the turned copy
  // writes no transparent pixels, so the fill also clears the old picture).
  (void)mw_display_cmd(MW_DISP_FILL_OSD, 0, gc.fill);
  redraw(0);
  redraw(1);
  return 0;
}

// ---- The OSD as a BMP file ---------------------------------------------------------------------

void put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
// Low byte first, as BMP requires: 0x12345678 is stored as 78 56 34 12. Writing bytes also suits
// fields at unaligned offsets such as 2 and 10.
void put32(uint8_t *p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

// With an element size of 1 the count returned is in bytes, so a partial write shows up as a
// smaller number.
bool write_all(ff_file_t *f, const void *buf, uint32_t n) { return ff_fwrite(buf, 1, n, f) == n; }

// Writes the picture in the channel's current draw buffer as an uncompressed 8-bit BMP: header and
// palette first, then the rows. Palette and transparency come from OSD 0 whichever channel is
// asked for.
int save_bmp(int ch)
{
  const gobj_channel_t *c = gobj_get_channel(ch);
  const display_osd_t *o = mw_disp_cmd_get_osd(0);
  if (!c || !c->width || !o) {
    printk("Save OSD as bitmap: no canvas");
    return -1;
  }
  uint32_t w = c->width, h = c->height;
  if (w > ROW_BUF) {
    printk("Save OSD as bitmap: a canvas %u pixels wide is wider than the row buffer (%u)", unsigned(w),
           unsigned(ROW_BUF));
    return -1;
  }
  int32_t slot = VXP_system_cmd(MW_SYS_GET_ACTIVE_SLOT, 0, 0);
  char name[] = "D:\\OSD_0000.bmp";
  // The slot number picks the drive letter, 0 giving A; a negative answer falls back to D.
  name[0] = char('A' + (slot < 0 ? 3 : slot));
  uint32_t n = gc.bmp_counter % 10000;
  // Fills the four digits at places 10 down to 7, lowest digit first, so counter 12 gives 0012.
  // After 9999 the names start again at 0000.
  for (int i = 10; i >= 7; i--, n /= 10)
    name[i] = char('0' + n % 10);
  uint16_t wname[sizeof name];
  for (size_t i = 0; i < sizeof name; i++)
    wname[i] = uint8_t(name[i]);
  static const uint16_t MODE_W[] = {'w', 0};
  // The file system takes names in 8-bit or 16-bit characters by its current mode. The choice is
  // kept because the removal after a failure must use the same form of the name.
  bool narrow = ff_get_code_mode() == FF_CODE_8BIT;
  ff_file_t *f = narrow ? ff_fopen(name, "w") : ff_fopen(wname, MODE_W);
  if (!f) {
    printk("Cannot open file when save osd as bitmap!");
    return -1;
  }
  // BMP rows are padded to a multiple of 4 bytes: w = 721 gives 724.
  uint32_t row_size = (w + 3) & ~3u;
  uint8_t hdr[BMP_HEADER] = {};
  hdr[0] = 'B', hdr[1] = 'M';                 // signature
  put32(hdr + 2, row_size * h + BMP_HEADER);  // file size
  put32(hdr + 6, 0);                          // reserved
  put32(hdr + 10, BMP_HEADER);                // pixel offset
  put32(hdr + 14, 40);                        // information header size
  put32(hdr + 18, w);                         // width
  put32(hdr + 22, h);                         // height, bottom row first
  put16(hdr + 26, 1);                         // planes
  put16(hdr + 28, 8);                         // bits per pixel
  put32(hdr + 30, 0);                         // no compression
  put32(hdr + 34, row_size * h);              // image size
  put32(hdr + 38, 0);                         // horizontal resolution
  put32(hdr + 42, 0);                         // vertical resolution
  put32(hdr + 46, 0);                         // colours used
  put32(hdr + 50, 0);                         // important colours
  // The source has three bytes per colour in the order red, green, blue, while BMP wants blue,
  // green, red and a spare byte, which stays 0. Without a palette the entries stay black.
  const uint8_t *rgb = o->user_palette;
  for (uint32_t i = 0; i < 256 && rgb; i++) {
    hdr[54 + 4 * i] = rgb[3 * i + 2];  // blue
    hdr[55 + 4 * i] = rgb[3 * i + 1];  // green
    hdr[56 + 4 * i] = rgb[3 * i];      // red
  }
  bool ok = write_all(f, hdr, sizeof hdr);
  int buf = gobj_draw_buffer(ch);
  // Counts from h - 1 down to 0, as a BMP with positive height starts with the bottom row; it
  // stops at the first failed write.
  for (uint32_t y = h; ok && y-- > 0;) {
    const uint8_t *line = c->lines[buf][y];
    // Zeroes the padding as well, and makes a missing line a row of index 0.
    memset(row, 0, row_size);
    for (uint32_t x = 0; x < w && line; x++) {
      uint8_t v = line[x];
      // BMP keeps no transparency here, so the transparent index and indices whose entry in values
      // is 0 are written as index 0.
      bool clear = v == gc.transparent || (o->values && o->values[v] == 0);
      row[x] = clear ? 0 : v;
    }
    ok = write_all(f, row, row_size);
  }
  // Closing can still write buffered data, so its failure counts as a failed save.
  if (ff_fclose(f) != 0)
    ok = false;
  if (!ok) {
    // A short file on a full card is no bitmap: it goes.
    (void)(narrow ? ff_remove(name) : ff_remove(wname));
    printk("Save OSD as bitmap: writing %s failed", name);
    return -1;
  }
  printk("Save OSD as bitmap successfully. (%s)", name);
  // The number moves on after success alone; a failed save leaves its name for the next try.
  gc.bmp_counter++;
  return 0;
}

// ---- Double buffering --------------------------------------------------------------------------

// The blending areas' planes; the handle of each configured area (its
// record, which the video side reads) for MW_GFX_BLEND_HANDLE.
int blend_config(int32_t count, const gb_config_t *configs)
{
  if (count < 0 || (count > 0 && !configs))
    return -1;
  int r = gblend_config(count, configs);
  // The handles are taken after the configuration and rewritten for all 8 places, so areas past
  // count or with size 0 lose their old handle. The test i < count comes first and keeps configs
  // from being read when count is 0 and it is null.
  for (int i = 0; i < 8; i++) {
    const gb_area *a = i < count && configs[i].size ? gblend_area(i) : nullptr;
    gc.blend_handle[i] = a ? mw_cmd_arg(a) : 0;
  }
  return r;
}

// Buffers are touched when the setting really changes; a repeated on or off just sends the display
// parameter again.
int double_buffer(int32_t on)
{
  int32_t cur = setting(MW_GFX_PARAM_DOUBLE_BUF);
  display_osd_t *o = mw_disp_cmd_get_osd(0);
  const gobj_channel_t *c = gobj_get_channel(0);
  if (!on && cur) {
    // Back to buffer A alone: it takes what was drawn and is shown.
    if (o && c && c->width && o->buf_b) {
      // If buffer B was being drawn, its rows are copied to A before the flip, so that A holds the
      // latest picture when it is shown.
      if (gobj_draw_buffer(0) == 1)
        for (uint32_t y = 0; y < c->height; y++)
          memcpy(c->lines[0][y], c->lines[1][y], c->width);
      o->back = 2;
      (void)mw_display_cmd(MW_DISP_FLIP_OSD, 0, 0);
    }
    if (o)
      o->back = 0;
  } else if (on && !cur) {
    for (int ch = 0; ch < 2; ch++) {
      const gobj_channel_t *k = gobj_get_channel(ch);
      // Refused before anything is changed if a channel with an output has not been set up.
      if (mw_display_cmd(MW_DISP_HAS_OUTPUT, ch, 0) == 1 && !k->set_up) {
        printk("Graphics: Double buffer is not supported");
        return -1;
      }
    }
    // B starts as a copy of A, since later drawing may change just parts of the picture and the
    // rest must already be there.
    if (o && c && c->width && o->buf_b) {
      for (uint32_t y = 0; y < c->height; y++)
        memcpy(o->buf_b + y * o->pitch, c->lines[0][y], c->width);
      o->back = 1;  // buffer B is drawn from now on
    }
  }
  (void)mw_display_cmd(MW_DISP_SET_PARAM, int32_t(MW_DISP_PARAM_DOUBLE_BUF), on ? 1 : 0);
  setting(MW_GFX_PARAM_DOUBLE_BUF) = on ? 1 : 0;
  return 0;
}

// ---- Commands ----------------------------------------------------------------------------------

int per_channel(int32_t ch, mw_cmd_t cmd, int32_t p2);

// Applies fn to the object in each layout that has the id, so a change survives a layout switch,
// then updates it on the channels where it is shown. It returns -1 if no layout has the id.
int every_layout_obj(int id, void (*fn)(gobj_t *, int32_t), int32_t v)
{
  bool any = false;
  for (uint32_t l = 0; l < gc.layout_count; l++)
    if (gobj_t *g = layout_obj(l, id)) {
      fn(g, v);
      any = true;
    }
  if (!any)
    return -1;
  for (int ch = 0; ch < 2; ch++)
    if (const gobj_t *o = cur_obj(ch, id))
      if (o->shown & (4u << ch))
        (void)gobj_update_object(ch, id, (o->header >> GOBJ_LAYER_SHIFT) & 0xf, 0);
  return 0;
}

// The set-string call's record: the string's index and its new text.
struct gfx_string_req {
  int32_t index;
  const uint16_t *text;
};

// The selected resources from their source; each failed load prints its
// own message and the others still load: 0, or -1 when one failed.
int load_resources(const gfx_res_req_t *q)
{
  if (q == nullptr || (q->source != MW_GFX_RES_FROM_ROM && q->source != MW_GFX_RES_FROM_PACK)) {
    printk("gfx: resources from source %d cannot be loaded", q ? int(q->source) : -1);
    return -1;
  }
  bool rom = q->source == MW_GFX_RES_FROM_ROM;
  int r = 0;
  if ((q->mask & MW_GFX_RES_FONTS) && (rom ? gobj_load_fonts_rom() : gobj_load_fonts_pack()) != 0)
    r = -1;
  if ((q->mask & MW_GFX_RES_STRINGS) && (rom ? gobj_load_strings_rom() : gobj_load_strings_pack()) != 0)
    r = -1;
  if ((q->mask & MW_GFX_RES_BITMAPS) && (rom ? gobj_load_bitmaps_rom() : gobj_load_bitmaps_pack()) != 0)
    r = -1;
  return r;
}

// Entry point for the commands. The meaning of p1 and p2 depends on the command, and records
// arrive as addresses packed into 32 bits. The first switch handles commands for the whole OSD or
// with their own channel rules; the second passes the listed ones to per_channel with p1 as the
// channel. Unknown commands return -1.
int gfx_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  switch (cmd) {
  case MW_GFX_RESOURCES: return load_resources(mw_cmd_ptr<const gfx_res_req_t>(uint32_t(p1)));
  case MW_GFX_LANGUAGE: return gobj_switch_language(p1);
  case MW_GFX_FONT_PAGES: {
    const int32_t *words = mw_cmd_ptr<const int32_t>(uint32_t(p1));
    if (!words)
      return -1;
    // Object 0 of each layout takes its own word, so the array needs one entry per layout.
    for (uint32_t l = 0; l < gc.layout_count; l++)
      if (gobj_t *g = layout_obj(l, 0))
        g->value = uint32_t(words[l]);
    redraw(0);
    return 0;
  }
  case MW_GFX_SET_LAYOUTS: return set_layouts(uint32_t(p1), mw_cmd_ptr<const gfx_layout_t>(uint32_t(p2)));
  case MW_GFX_SET_TEXT:
  case MW_GFX_SET_BITMAP: {
    bool text = cmd == MW_GFX_SET_TEXT;
    // Falls back to layout 0 when channel 0 has no layout yet or its layout lacks the id. The kind
    // check keeps a text value out of a bitmap object and the reverse.
    const gobj_t *o = cur_obj(0, p1) ? cur_obj(0, p1) : layout_obj(0, p1);
    if (!o || (o->header & GOBJ_KIND_MASK) != (text ? GOBJ_KIND_TEXT : GOBJ_KIND_BITMAP))
      return -1;
    return every_layout_obj(
        p1, [](gobj_t *g, int32_t v) { g->value = uint32_t(v); }, p2);
  }
  case MW_GFX_SET_COLOUR: {
    const int32_t *fb = mw_cmd_ptr<const int32_t>(uint32_t(p2));
    const gobj_t *o = layout_obj(0, p1);
    if (!fb || !o || (o->header & GOBJ_KIND_MASK) == GOBJ_KIND_BITMAP)
      return -1;
    // Foreground goes in the high byte, background in the low one: 0x12 and 0x34 give 0x1234.
    return every_layout_obj(
        p1, [](gobj_t *g, int32_t v) { g->colour = uint16_t(v); },
        int32_t((fb[0] & 0xff) << 8 | (fb[1] & 0xff)));
  }
  case MW_GFX_SET_STYLE:
    return every_layout_obj(
        p1,
        [](gobj_t *g, int32_t v) { g->header = uint16_t((g->header & ~GOBJ_STYLE_MASK) | ((v & 0xf) << 4)); },
        p2);
  case MW_GFX_SET_ATTR:
    return every_layout_obj(
        p1, [](gobj_t *g, int32_t v) { g->attr = uint32_t(v); }, p2);
  case MW_GFX_DISPLAY_INIT: return gobj_display_init() < 0 ? -1 : 0;
  case MW_GFX_SET_FILL:
    // The first redraw runs with the layers emptied, after the OSD is filled with the new value;
    // the second draws the objects once the saved lists are back. Saving must come before
    // clearing, or there would be nothing to restore.
    gc.fill = uint8_t(p1);
    (void)gobj_layers_save(0, 0);
    (void)gobj_layers_clear(0);
    (void)mw_display_cmd(MW_DISP_FILL_OSD, 0, gc.fill);
    redraw(0);
    (void)gobj_layers_restore(0, 0);
    redraw(0);
    return 0;
  case MW_GFX_SET_TRANSPARENT: gc.transparent = uint8_t(p1); return 0;
  case MW_GFX_DOUBLE_BUF_ON:
    (void)mw_display_cmd(MW_DISP_SET_PARAM, int32_t(MW_DISP_PARAM_DOUBLE_BUF), 1);
    // Sets the state alone; unlike double_buffer it copies no picture between the buffers.
    setting(MW_GFX_PARAM_DOUBLE_BUF) = 1;
    return 0;
  case MW_GFX_DOUBLE_BUF: return double_buffer(p1);
  case MW_GFX_GET_STRING_WIDTH: return gobj_get_string_width(p1, p2);
  case MW_GFX_GET_STRING: {
    // The text goes in here: the record's index and text are handed to gobj_set_string along with
    // p1.
    const gfx_string_req *q = mw_cmd_ptr<const gfx_string_req>(uint32_t(p2));
    return q ? gobj_set_string(p1, q->index, q->text) : -1;
  }
  case MW_GFX_BLEND_CREATE:
    if (gblend_area_create() != 0)
      return -1;
    // The old handles are addresses of areas from before the creation, so they are dropped until
    // blend_config fills them again.
    memset(gc.blend_handle, 0, sizeof gc.blend_handle);
    return gblend_init(uint32_t(p1));
  case MW_GFX_BLEND_OP: return blend_config(p1, mw_cmd_ptr<const gb_config_t>(uint32_t(p2)));
  case MW_GFX_BLEND_DRAW: {
    const gfx_blend_draw_req *q = mw_cmd_ptr<const gfx_blend_draw_req>(uint32_t(p2));
    const gobj_t *o = q ? cur_obj(0, q->object) : nullptr;
    if (!o) {
      printk("ERR: gblend draw: no object %d in channel 0's layout", q ? int(q->object) : -1);
      return -1;
    }
    return gblend_draw(p1 & 0xff, o, q->width, q->height, q->fixed);
  }
  case MW_GFX_BLEND_HANDLE: {
    int32_t *out = mw_cmd_ptr<int32_t>(uint32_t(p2));
    static const int32_t ZERO = 0;
    if (p1 < 0 || p1 >= 8 || !gc.blend_handle[p1]) {
      // On failure the caller still gets the address of a zero word, so reading through the handle
      // finds 0.
      if (out)
        *out = mw_cmd_arg(&ZERO);
      return -1;
    }
    if (out)
      *out = gc.blend_handle[p1];
    return 0;
  }
  case MW_GFX_RELAYOUT: {
    const gobj_channel_t *c = gobj_get_channel(p1);
    if (!gc.layout_count || !c || c->layout < 0 || (p1 == 1 && !display_param(MW_DISP_PARAM_DUAL)))
      return -1;
    // Selects the layout the channel already has, which redraws it if it has had a selection
    // before.
    return select_layout(p1, c->layout);
  }
  case MW_GFX_SELECT_LAYOUT:
    if (!gc.layout_count || (p1 == 1 && !display_param(MW_DISP_PARAM_DUAL)))
      return -1;
    if (p1 < 0 || p1 > 1)
      return -1;
    return select_layout(p1, p2) < 0 ? -1 : 0;
  // Channel 2 stands for channel 0 here, as it does in per_channel.
  case MW_GFX_SAVE_BMP: return save_bmp(p1 == 2 ? 0 : p1);
  default: break;
  }
  switch (cmd) {
  case MW_GFX_SHOW:
  case MW_GFX_HIDE:
  case MW_GFX_MOVE:
  case MW_GFX_RESIZE:
  case MW_GFX_CLEAR:
  case MW_GFX_HIDE_LAYER:
  case MW_GFX_SHOW_LAYER:
  case MW_GFX_CLEAR_LAYER:
  case MW_GFX_HIT_TEST:
  case MW_GFX_MOVE_OUT:
  case MW_GFX_RESIZE_OUT:
  case MW_GFX_ROTATE: return per_channel(p1, cmd, p2);
  default: return -1;
  }
}

int channel_cmd(int ch, mw_cmd_t cmd, int32_t p2)
{
  switch (cmd) {
  case MW_GFX_SHOW: return show(ch, p2);
  case MW_GFX_HIDE: return hide(ch, p2);
  case MW_GFX_MOVE: return move_or_size(ch, mw_cmd_ptr<const gfx_xy_req>(uint32_t(p2)), false);
  case MW_GFX_RESIZE: return move_or_size(ch, mw_cmd_ptr<const gfx_xy_req>(uint32_t(p2)), true);
  case MW_GFX_CLEAR: return clear_all(ch);
  case MW_GFX_HIDE_LAYER: return layer_visibility(ch, p2, false);
  case MW_GFX_SHOW_LAYER: return layer_visibility(ch, p2, true);
  case MW_GFX_CLEAR_LAYER: return layer_clear(ch, p2);
  case MW_GFX_HIT_TEST: return hit_test(ch, mw_cmd_ptr<const gfx_point>(uint32_t(p2)));
  case MW_GFX_MOVE_OUT: return from_output(ch, mw_cmd_ptr<const gfx_out_req>(uint32_t(p2)), false);
  case MW_GFX_RESIZE_OUT: return from_output(ch, mw_cmd_ptr<const gfx_out_req>(uint32_t(p2)), true);
  case MW_GFX_ROTATE: return rotate(ch, mw_cmd_ptr<const gfx_rot_req>(uint32_t(p2)));
  default: return -1;
  }
}

// Channel 1 never runs here: 1 does nothing, 2 runs channel 0 alone.
int per_channel(int32_t ch, mw_cmd_t cmd, int32_t p2)
{
  if (ch < 0 || ch > 2) {
    printk("Graphics implementation dose not support this channel, %d", int(ch));
    return -1;
  }
  if (ch == 1)
    return 0;
  return channel_cmd(0, cmd, p2);
}

}  // namespace

const mw_gfx_ops_t gfx_osd_ops = {
    gfx_init, {gfx_enable, gfx_disable, gfx_set_param, gfx_get_param}, gfx_func, gfx_op6};

// Holds the rounded angle rotate stored last, or 0 after gfx_init.
int gfx_rotation_angle(int ch) { return ch == 0 || ch == 1 ? gc.rot[ch].angle : -1; }
