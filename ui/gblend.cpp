// Graphics blending. An object is drawn in palette indices into a scratch
// plane (the drawing planes' alpha plane) over the engine's transparent
// index, then each pixel becomes luma, Cb, Cr and alpha: drawn pixels
// through output 0's palette table with the area's alpha, the rest the
// area's background. The drawing goes into the page the video side is not
// reading, Cb and Cr interleaved by the area's chroma layout.
#include "ui/gblend.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"
#include "ui/gobj_draw.h"
#include "ui/gui_res.h"

namespace {

// Bounds the row table below. gblend_draw compares the rounded height with it before filling any
// entry.
constexpr uint32_t MAX_ROWS = 1088;

gb_area_t *areas;  // GBLEND_AREAS records from the HEAP pool
void *areas_raw;
gb_area_t major;  // the drawing planes: luma, Cb (chroma), Cr (its second page), alpha
uint32_t major_size;
uint8_t current = GBLEND_NONE;

// An id of 0 means there is no pool, and pool_get then fails at once. block_raw is the HEAP block
// the pool lives in, kept for giving it back.
struct {
  void *block_raw;
  uint32_t size;
  ID id;
} pool;

uint8_t *rows[MAX_ROWS];

void *pool_get(uint32_t n, void **raw)
{
  // pget_mpl does not wait, so an exhausted pool shows up as a shortage instead of blocking the
  // task. The 32 extra bytes pay for the alignment: a block at 0x1004 is used from 0x1020, which
  // spends 28 of them.
  VP blk = nullptr;
  if (!pool.id || pget_mpl(pool.id, n + 32, &blk) != E_OK || !blk)
    return nullptr;
  *raw = blk;
  return reinterpret_cast<void *>((uintptr_t(blk) + 31) & ~uintptr_t(31));
}

void pool_free(gb_plane_t &p)
{
  // The pool takes back the address it handed out, not the aligned one. The record is cleared even
  // when the release fails, so a block is not released twice.
  if (p.raw && rel_mpl(pool.id, p.raw) != E_OK)
    printk("ERR: free mpl from gblend buffer");
  p = {};
}

void free_area(gb_area_t &a)
{
  pool_free(a.luma);
  pool_free(a.chroma);
  pool_free(a.alpha);
  a = {};
}

uint32_t round_up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

void report_head(bool config)
{
  printk("ERR: =================================================");
  printk(config ? "ERR: --------- Gblend_Config Shortage Report ---------"
                : "ERR: ------ Gblend_Set_Max_Size Shortage Report ------");
  printk(config ? "ERR:  Gblend ID   Require(total)  Allocated Shortage  "
                : "ERR:  Gblend ID   Require(total)    Remain  Shortage  ");
}

void report_tail() { printk("ERR: =================================================\n"); }

// Y, Cb, Cr of a palette index on output 0; neutral grey without a table.
void ycc(uint8_t idx, uint8_t out[3])
{
  const display_osd_t *o = mw_disp_cmd_get_osd(0);
  if (o && o->palette) {
    memcpy(out, o->palette + 3 * idx, 3);
    return;
  }
  // Chroma 0x80 carries no colour, so with luma 0 the pixel is black.
  out[0] = 0, out[1] = out[2] = 0x80;
}

}  // namespace

uint8_t gblend_reduce(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
  unsigned avg = (unsigned(a) + b + c + d) / 4;
  // Three equal values outvote the fourth, which keeps a stray edge pixel from tinting the block:
  // 0x80, 0x80, 0x80, 0x10 gives 0x80, where the average would be 0x64.
  if ((a == b && (a == c || a == d)) || (a == c && a == d))
    return a;
  if (b == c && b == d)
    return b;
  // Two equal pairs, in rows or on the diagonals: a colourless pair (0x80) yields to the coloured
  // one, otherwise they are averaged. 0x80, 0x80, 0x40, 0x40 gives 0x40, but 0x60, 0x60, 0x40,
  // 0x40 gives 0x50. The next test does the same for columns.
  if ((a == b && c == d) || (a == d && b == c))
    return a == 0x80 ? c : c == 0x80 ? a : uint8_t(avg);
  if (a == c && b == d)
    return a == 0x80 ? b : b == 0x80 ? a : uint8_t(avg);
  return uint8_t(avg);
}

// Called once at each start of the graphics implementation: the table,
// the pool and the drawing planes of an earlier start (of another HEAP
// pool) are not kept.
int gblend_area_create(void)
{
  areas = nullptr, areas_raw = nullptr;
  pool = {};
  major = {};
  major_size = 0;
  void *aligned = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &aligned, &areas_raw, GBLEND_AREAS * sizeof(gb_area_t)) < 0 || !aligned) {
    printk("ERR: allocate gb_area_t fail!");
    return -1;
  }
  areas = static_cast<gb_area_t *>(aligned);
  // Null raw pointers let the first gblend_config run free_area over the whole table without
  // releasing anything.
  memset(areas, 0, GBLEND_AREAS * sizeof(gb_area_t));
  current = GBLEND_NONE;
  return 0;
}

int gblend_init(uint32_t size)
{
  // A size of 100000 gives 100000 + 1728 + 223 = 101951, rounded down to 101920.
  uint32_t need = (size + GBLEND_AREAS * 192 + 223) & ~31u;
  // A pool that is large enough stays as it is, together with the planes already carved from it.
  if (pool.id && pool.size >= need)
    return 0;
  if (areas)
    for (int i = 0; i < GBLEND_AREAS; i++)
      areas[i] = {};  // their blocks go with the pool
  // Configurations and sizes are lost along with the planes, so after the pool is replaced
  // gblend_config has to run again before gblend_draw can succeed.
  major = {};
  // The pool is deleted before its memory returns to HEAP, since the kernel manages blocks inside
  // that memory until then.
  if (pool.id)
    (void)del_mpl(pool.id);
  if (pool.block_raw)
    (void)mw_mpl_rel(MW_POOL_HEAP, pool.block_raw);
  pool = {};
  void *aligned = nullptr, *raw = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &aligned, &raw, need) < 0 || !aligned)
    return -1;
  T_CMPL c = {TA_TFIFO, SIZE(need), aligned};
  ER_ID id = acre_mpl(&c);
  if (id <= 0) {
    (void)mw_mpl_rel(MW_POOL_HEAP, raw);
    return -1;
  }
  pool.block_raw = raw, pool.size = need, pool.id = id;
  printk("@@@@@@ (G-Blending Buffer) Remain HEAP_MPLID: %d @@@@@@", int(mw_mpl_chk(MW_POOL_HEAP)));
  return 0;
}

const gb_area_t *gblend_area(int id) { return areas && id >= 0 && id < GBLEND_AREAS ? &areas[id] : nullptr; }

int gblend_config(int count, const gb_config_t *configs)
{
  // A count of 0 is valid, even with null configs: it frees everything and configures nothing.
  if (!areas || count < 0 || count > GBLEND_AREAS || (count && !configs))
    return -1;
  // All areas are freed, also those beyond count, before anything is allocated, so the new planes
  // can use the space of the old ones.
  for (int i = 0; i < GBLEND_AREAS; i++)
    free_area(areas[i]);
  free_area(major);
  major_size = 0;
  uint32_t shortage = 0, largest = 0;
  uint32_t failed[GBLEND_AREAS] = {};
  for (int i = 0; i < count; i++) {
    if (!configs[i].size)
      continue;
    gb_area_t &a = areas[i];
    a.config = configs[i].word, a.size = configs[i].size;
    // Each plane holds two pages, so a page gets about a sixth of the size. Rounding down to 8
    // costs no usable space, because gblend_draw's page sizes are multiples of 2048.
    uint32_t third = configs[i].size / 3 & ~7u;
    gb_plane_t *planes[3] = {&a.luma, &a.chroma, &a.alpha};
    for (gb_plane_t *p : planes) {
      // A failed plane does not end the loop, so that the report covers the whole shortage.
      p->addr = static_cast<uint8_t *>(pool_get(third, &p->raw));
      if (!p->addr) {
        shortage += third + 32;
        failed[i] += third + 32;
      }
    }
    if (configs[i].size > largest)
      largest = configs[i].size;
  }
  // The drawing planes: four of the largest area's pitch x height.
  uint32_t major_need = largest / 6 * 4;
  uint32_t major_failed = 0;
  // One set of drawing planes serves all areas, so the largest decides. For 640 x 480 pages the
  // area size is 6 x 307200 = 1843200, and this block is 4 x 307200 = 1228800.
  if (major_need) {
    major.luma.addr = static_cast<uint8_t *>(pool_get(major_need, &major.luma.raw));
    if (major.luma.addr)
      major_size = major_need;
    else
      shortage += major_failed = major_need + 32;
  }
  if (!shortage)
    return 0;
  // Nothing is rolled back here: planes that were obtained stay, and gblend_draw refuses an area
  // that lacks one.
  report_head(true);
  for (int i = 0; i < count; i++)
    if (failed[i])
      printk("ERR: [G_BLEND%2d]   %8d      %8d  %8d         ", i, int(configs[i].size),
             int(configs[i].size - failed[i] + 32), int(failed[i] + 31));
  if (major_failed)
    printk("ERR: [G_MAJOR]     %8d      %8d  %8d            ", int(major_need), 0, int(major_failed + 31));
  report_tail();
  return -1;
}

int gblend_draw(int id, const gobj_t *obj, int width, int height, int fixed)
{
  if (!areas || id < 0 || id >= GBLEND_AREAS || !obj)
    return -1;
  gb_area_t &a = areas[id];
  int kind = obj->header & GOBJ_KIND_MASK;
  int w, h;
  if (kind == GOBJ_KIND_TEXT) {
    // Measured in the screen font of layout 0 and only up to the first line end.
    w = gobj_get_string_width(int(obj->value), 0);
    h = gobj_page_height(gobj_page_chain(0));
  } else if (kind == GOBJ_KIND_BITMAP) {
    w = obj->w, h = obj->h;
  } else {
    printk("ERR: unsupported GUI type %X in gblend_draw", unsigned(kind >> 12));
    return -1;
  }
  if (fixed)
    w = width, h = height;
  else
    w = w > width ? w : width, h = h > height ? h : height;
  if (w <= 0 || h <= 0)
    return -1;
  // A 100 x 20 object gets pitch 128 and height 32, a plane of 4096 bytes, so it needs 24576 bytes
  // in the area and 16384 in the drawing planes. Both dimensions are even, which the 2 x 2 chroma
  // loop relies on.
  uint32_t pitch = round_up(uint32_t(w), 32), ph = round_up(uint32_t(h), 32);
  if (pitch <= 32)
    pitch = 64;
  uint32_t plane = pitch * ph;
  bool area_short = !a.luma.addr || !a.chroma.addr || !a.alpha.addr || a.size < 6 * plane;
  bool major_short = !major.luma.addr || major_size < 4 * plane || ph > MAX_ROWS;
  if (area_short || major_short) {
    report_head(false);
    if (area_short)
      printk("ERR: [G_BLEND%2d]   %8d      %8d  %8d         ", id, int(6 * plane), int(a.size),
             int(6 * plane - a.size + 31));
    if (major_short)
      printk("ERR: [G_MAJOR]     %8d      %8d  %8d            ", int(4 * plane), int(major_size),
             int(4 * plane - major_size + 31));
    report_tail();
    return -1;
  }
  // The second page starts one plane after the first, so its address moves with the dimensions.
  // The first drawing after gblend_config always comes through here, since the pitch is 0 then,
  // and lands in the second page.
  if (a.pitch != pitch || a.height != ph) {
    a.pitch = pitch, a.height = ph;
    a.luma.page2 = a.luma.addr + plane;
    a.chroma.page2 = a.chroma.addr + plane;
    a.alpha.page2 = a.alpha.addr + plane;
    a.page = 0;
    a.enabled = 1;
  }
  uint8_t *m_y = major.luma.addr, *m_cb = m_y + plane, *m_cr = m_cb + plane, *m_a = m_cr + plane;

  // The object in palette indices at (0, 0), unaligned and drawn in place.
  current = uint8_t(id);
  uint8_t tr = gobj_get_transparent();
  // Whatever still holds the transparent index after drawing counts as background, including
  // object pixels drawn in that index.
  memset(m_a, tr, plane);
  for (uint32_t y = 0; y < ph; y++)
    rows[y] = m_a + y * pitch;
  // A copy is changed, so the caller's object keeps its position and style.
  gobj_t o = *obj;
  o.x = 0, o.y = 0, o.w = uint16_t(w), o.h = uint16_t(h), o.attr = 0;
  o.header = uint16_t(o.header & ~GOBJ_STYLE_MASK);
  gobj_set_target(rows, int(pitch), int(ph));
  if (kind == GOBJ_KIND_TEXT)
    (void)gobj_draw_text_obj(0, &o);
  else
    (void)gobj_draw_bitmap_obj(0, &o);
  gobj_set_target(nullptr, 0, 0);

  // A word of 0x010580ff means drawn alpha 0xff, background alpha 0x80, background index 5 and the
  // 4:2:2 layout.
  uint8_t bg[3], drawn_alpha = uint8_t(a.config), bg_alpha = uint8_t(a.config >> 8);
  ycc(uint8_t(a.config >> 16), bg);
  if (!a.enabled)
    bg[0] = 0, bg[1] = bg[2] = 0x80, bg_alpha = 0xff;
  // The alpha plane serves twice: each index is read before the alpha value overwrites it in the
  // same byte.
  for (uint32_t i = 0; i < plane; i++) {
    uint8_t v[3], idx = m_a[i];
    bool is_bg = idx == tr;
    if (is_bg)
      memcpy(v, bg, 3);
    else
      ycc(idx, v);
    m_y[i] = v[0], m_cb[i] = v[1], m_cr[i] = v[2];
    m_a[i] = is_bg ? bg_alpha : drawn_alpha;
  }

  // Into the page the video side does not read now.
  a.page ^= 1;
  uint8_t *dy = a.page ? a.luma.page2 : a.luma.addr, *dc = a.page ? a.chroma.page2 : a.chroma.addr,
          *da = a.page ? a.alpha.page2 : a.alpha.addr;
  memcpy(dy, m_y, plane);
  memcpy(da, m_a, plane);
  uint32_t layout = a.config >> 24;
  if (layout == GBLEND_CHROMA_420) {
    for (uint32_t y = 0; y + 1 < ph; y += 2)
      for (uint32_t x = 0; x + 1 < pitch; x += 2) {
        // Each block yields one Cb and Cr pair, and the rows halve: the block at x 2, y 4 goes to
        // bytes 2 and 3 of chroma row 2.
        uint32_t t = y * pitch + x, b = t + pitch;
        uint8_t *row = dc + (y / 2) * pitch;
        row[x] = gblend_reduce(m_cb[t], m_cb[t + 1], m_cb[b], m_cb[b + 1]);
        row[x + 1] = gblend_reduce(m_cr[t], m_cr[t + 1], m_cr[b], m_cr[b + 1]);
      }
  } else if (layout == GBLEND_CHROMA_422) {
    // Nothing is averaged here: even columns keep their own Cb and odd columns their own Cr, at
    // full height.
    for (uint32_t i = 0; i < plane; i++)
      dc[i] = (i % pitch) % 2 ? m_cr[i] : m_cb[i];
  }
  current = GBLEND_NONE;
  return 0;
}
