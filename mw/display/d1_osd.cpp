// The display implementation's second half: the OSD buffers of the two
// outputs (sizing, filling, double buffering and the flip), the palette
// and blend level, the OSD window with its zoom and centring, the window,
// multi-window and OSD-size tables and an output's size.
#include <string.h>

#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/vout/dsp_vout.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/display/d1_internal.h"
#include "mw/display/display.h"
#include "mw/mw_util.h"
#include "peripheral/vout/vout_chan.h"

namespace d1 {

namespace {

uint16_t even_up(uint32_t v) { return uint16_t((v + 1) & ~1u); }
// Rounds up to a multiple of four: 1277 gives 1280, and 1280 stays as it is.
uint16_t four_up(uint32_t v) { return uint16_t((v + 3) & ~3u); }

// Returns a pointer into the table itself, so it holds only while the mutex is held: remove_window
// moves later entries down over a deleted one.
const win_entry *find_win(uint32_t n, const vout_dev_cfg_t &cfg)
{
  for (uint32_t i = 0; i < ctx.win_count[n]; i++)
    if (cfg_equal(ctx.win[n][i].cfg, cfg))
      return &ctx.win[n][i];
  return nullptr;
}

multi_entry *find_multi(const vout_dev_cfg_t &cfg)
{
  for (uint32_t i = 0; i < ctx.multi_count; i++)
    if (cfg_equal(ctx.multi[i].cfg, cfg))
      return &ctx.multi[i];
  return nullptr;
}

// Stores the low 16 bits only, so put_le32 can pass its value unmasked: 0x12345678 is laid out as
// 78 56 34 12.
void put_le16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put_le32(uint8_t *p, uint32_t v) { put_le16(p, v), put_le16(p + 2, v >> 16); }
uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Under the mutex.
void compute_windows(uint32_t vout)
{
  display_dev_rec_t &d = ctx.dev[vout];
  // The mode and extra fields are refreshed before the table searches below, which use d.cfg as
  // their key. Without a channel the record keeps its earlier size and format.
  if (const vout_mode_info_t *c = vout_get_channel(vout)) {
    d.cfg.mode = c->mode;
    d.cfg.extra = c->extra;
    d.full_w = c->width;
    d.full_h = c->height;
    // 2 stands for progressive and 1 for interlaced: a height of 1080 with a field height of 540
    // gives 1. apply and program_osd halve their line counts by it.
    d.fmt2 = c->height == c->field_height ? 2 : 1;
    d.fmt1 = c->format;
    // A zero clock count becomes 1, because apply multiplies the line width by it.
    d.pix = c->clocks_per_pixel ? c->clocks_per_pixel : 1;
  }
  for (uint32_t n = 0; n < 2; n++) {
    if (const win_entry *e = find_win(n, d.cfg)) {
      d.win[n].taken = 1;
      d.win[n].r = e->r;
    } else {
      // An output without a table entry shows the window over its full area; taken tells the two
      // cases apart.
      d.win[n].taken = 0;
      d.win[n].r = {0, 0, d.full_w, d.full_h};
    }
  }
  d.act_w = d.win[0].r.w, d.act_h = d.win[0].r.h;
  d.act_x = d.act_y = 0;
  if (const multi_entry *m = find_multi(d.cfg)) {
    d.rect_count = m->count;
    // Copies the whole array, not just count entries; set_multi clears the unused tail, so no old
    // rectangle comes along.
    memcpy(d.rect, m->r, sizeof d.rect);
  } else {
    // The default layout is three columns by two rows of window 0. For 1920x1080 a cell is
    // 640x540, and rectangle 4 lies at (640, 540). Division remainders are left uncovered at the
    // right and bottom edges.
    uint16_t cw = uint16_t(d.act_w / 3), ch = uint16_t(d.act_h / 2);
    d.rect_count = 6;
    for (uint16_t i = 0; i < 6; i++)
      d.rect[i] = {uint16_t((i % 3) * cw), uint16_t((i / 3) * ch), cw, ch};
  }
}

// Works in two stages: the geometry is read from window 0 under the mutex, then handed to the DSP
// and the VOUT timing from local copies once the mutex is free. compute_windows must have filled
// the window before.
static int apply(uint32_t vout, bool format)
{
  uint32_t line_w, h, x, y, pix;
  bool interlaced;
  uint16_t extra;
  {
    guard g;
    display_dev_rec_t &d = ctx.dev[vout];
    const display_rect_t &w0 = d.win[0].r;
    pix = d.pix ? d.pix : 1;
    // Widths are in clocks, not pixels: an interlaced 720x480 window at 2 clocks per pixel gives a
    // line of 1440 and a height of 240.
    line_w = pix * w0.w;
    interlaced = d.fmt2 != 2;
    h = interlaced ? w0.h / 2u : w0.h;
    // The format is switched only while the video layer bit is set, and only if fmt_cur is not
    // already 2 for progressive or 3 for interlaced scan.
    if (format && (d.layers & 1)) {
      if (!interlaced && d.fmt_cur != 2)
        set_dsp_format(vout, 0);
      else if (interlaced && d.fmt_cur != 3)
        set_dsp_format(vout, 1);
    }
    d.act_w = w0.w, d.act_h = w0.h;
    d.act_x = d.act_y = 0;
    x = pix * w0.x, y = w0.y;
    extra = uint16_t(d.cfg.extra);
  }
  dsp_set_vout_size(line_w, h, interlaced ? 1 : 0, pix, vout, extra);
  vout_set_timing(vout, line_w, h, x, y);
  return 0;
}

// Differs from apply_dsp_size only in allowing the DSP format switch; the size and timing steps
// are the same.
int apply_size(uint32_t vout, uint32_t) { return apply(vout, true); }
int apply_dsp_size(uint32_t vout, uint32_t) { return apply(vout, false); }

void set_blend(uint32_t vout, int32_t level)
{
  // The level goes into register bits 8 to 11, so it is held to four bits: -3 becomes 0 and 20
  // becomes 15.
  level = level < 0 ? 0 : level > 15 ? 15 : level;
  {
    guard g;
    ctx.osd[vout].blend = uint8_t(level);
  }
  vout_set_reg_field_8_11(vout, 2, uint32_t(level));
}

// The OSD window: integer zoom when the output is larger than the OSD,
// centred; a larger OSD is cropped about its centre (every n-th line shown
// when it is taller).
void program_osd(uint32_t vout)
{
  // Collects the values computed under the mutex, so that the hardware calls at the end can run
  // without it.
  struct {
    uint32_t addr;
    uint16_t width, height, stride;
    int16_t left, top;
    uint8_t hzoom, vzoom;
  } w{};
  bool interlaced;
  uint8_t osd_byte;
  {
    guard g;
    const display_dev_rec_t &d = ctx.dev[vout];
    display_osd_t &o = ctx.osd[vout];
    // Nothing can be shown before size_osd has succeeded. The test also keeps zero sizes out of
    // the divisions below.
    if (!o.buf_a || !o.width || !o.height)
      return;
    int32_t W = d.full_w, ow = o.width, H = d.full_h, oh = o.height;
    int32_t hz = 1, vz = 1, left, top, sw, sh, step = 1;
    // An output 1920 wide with an OSD of 720 gets zoom 2 and a left margin of (1920 - 1440) / 2 =
    // 240.
    if (W > ow) {
      hz = W / ow;
      left = (W - ow * hz) / 2;
      sw = ow;
      // An unzoomed narrow OSD on a wide output is shown at its full pitch: 960 pixels on a 1280
      // output give a width of 1024, while the left margin stays at 160, computed from 960.
      if (hz == 1 && ow < 1024 && W > 1024)
        sw = int32_t(o.pitch);
    } else {
      sw = W;
      // Zero or negative here: an output 720 wide with an OSD of 960 gives -120, which is turned
      // into a start offset of 120 bytes below, as a pixel takes one byte.
      left = (W - ow) / 2;
    }
    if (H >= oh) {
      vz = H / oh;
      top = (H - oh * vz) / 2;
      sh = oh;
    } else {
      sh = H;
      // The line step is the whole-number ratio: 1080 OSD lines on a 480-line output give 2, so
      // the stride doubles and every second line is read.
      step = oh / H;
      top = (H * step - oh) / 2;
    }
    interlaced = d.fmt2 == 1;
    // The window is set in field lines, half the frame's; the plane record further down doubles
    // the height again.
    if (interlaced) {
      top /= 2;
      sh /= 2;
    }
    uint32_t stride = o.pitch * uint32_t(step);
    uint32_t off = 0;
    if (left < 0) {
      off = uint32_t(-left);
      left = 0;
    }
    if (top < 0) {
      off += uint32_t(-top) * stride;
      top = 0;
    }
    // Kept for flip_osd, which has to add the same offset when it shows the other buffer.
    o.offset = off;
    o.hzoom = uint8_t(hz), o.vzoom = uint8_t(vz);
    // back names the pair's state: at 1 the first buffer is on show and the second is drawn, at 2
    // the reverse. Here the one on show is wanted.
    uint8_t *shown = (ctx.dbuf && o.back == 2 && o.buf_b) ? o.buf_b : o.buf_a;
    w.addr = addr_of(shown) + off;
    w.width = uint16_t(sw), w.height = uint16_t(sh);
    w.stride = uint16_t(stride);
    w.left = int16_t(left), w.top = int16_t(top);
    w.hzoom = uint8_t(hz), w.vzoom = uint8_t(vz);
    osd_byte = uint8_t((d.scan & 7) | (d.rot ? 8 : 0));
    // Set for even vertical zooms of an interlaced output: 2 and 4 set it, 1 and 3 do not.
    if (interlaced && !(vz & 1))
      osd_byte |= 0x10;  // field flag
  }
  vout_set_active_window(vout, 2, w.width, w.height, 0, uint32_t(w.left), uint32_t(w.top), w.hzoom, w.vzoom);
  // The plane record is packed by hand in little-endian order: address at 0, width at 4, height at
  // 6, stride at 8, the scan and rotation byte at 10, the output at 11.
  uint8_t cfg[12] = {};
  put_le32(cfg, w.addr);
  put_le16(cfg + 4, w.width);
  put_le16(cfg + 6, interlaced ? w.height * 2u : w.height);
  put_le16(cfg + 8, w.stride);
  cfg[10] = osd_byte;
  cfg[11] = uint8_t(vout);
  dsp_set_vout_osd_plane(1, cfg);
  dsp_commit_vout_setting(vout);
}

namespace {

bool osd_enabled(uint32_t vout)
{
  return (ctx.dev[vout].layers & 2) && ctx.dev[vout].cfg.type != VOUT_DEV_NONE;
}

// Gives the OSD a buffer for the size, reusing the present one when it is large enough, then
// reprograms the window if the OSD layer is enabled. Sizes must be 1 to 65535, as the record holds
// them in 16 bits.
int size_osd(uint32_t vout, const display_wh_t *wh)
{
  if (!wh || !wh->w || !wh->h || wh->w > 0xffff || wh->h > 0xffff)
    return -1;
  bool program;
  {
    guard g;
    display_osd_t &o = ctx.osd[vout];
    // An unchanged size returns at once and leaves the drawn picture alone; otherwise the first
    // buffer is filled anew.
    if (o.buf_a && o.width == wh->w && o.height == wh->h)
      return 0;
    // Narrow OSDs get a pitch of 1024, wider ones the next multiple of 32: 720 gives 1024 and 1930
    // gives 1952.
    uint32_t pitch = wh->w >= 1024 ? (wh->w + 31) & ~31u : (wh->w + 1023) & ~1023u;
    uint32_t need = pitch * wh->h * (ctx.dbuf ? 2 : 1);
    if (!o.buf_a || o.size < need) {
      // The old block is released before the new one is requested, so the heap need not hold both.
      // If the request fails, the OSD is left without a buffer and a later call tries again.
      if (o.raw)
        (void)mw_mpl_rel(MW_POOL_HEAP, o.raw);
      o.raw = nullptr, o.buf_a = o.buf_b = nullptr, o.size = 0;
      void *aligned = nullptr, *raw = nullptr;
      if (mw_mpl_get(MW_POOL_HEAP, &aligned, &raw, need) < 0 || !aligned)
        return -1;
      o.raw = raw, o.buf_a = static_cast<uint8_t *>(aligned), o.size = need;
      printk("@@@@@@ (VOUT-%d OSD Buffer) Remain HEAP_MPLID: %d @@@@@@", int(vout),
             int(mw_mpl_chk(MW_POOL_HEAP)));
    }
    memset(o.buf_a, o.fill, pitch * wh->h);
    o.width = uint16_t(wh->w), o.height = uint16_t(wh->h), o.pitch = pitch;
    if (ctx.dbuf) {
      // The second buffer starts at half the allocation, not after pitch times height, so it keeps
      // its place when a smaller size reuses the block.
      o.buf_b = o.buf_a + o.size / 2;
      if (o.back == 0) {
        o.back = 1;
        o.clear_pending = 0;
      }
    }
    // Decided under the mutex but acted on after the scope ends, since program_osd takes the mutex
    // itself.
    program = osd_enabled(vout);
  }
  if (program)
    program_osd(vout);
  return 0;
}

int fill_osd(uint32_t vout, uint8_t v)
{
  guard g;
  display_osd_t &o = ctx.osd[vout];
  // Remembered even without a buffer: size_osd fills a new one with this value.
  o.fill = v;
  if (!o.buf_a)
    return 0;
  // With double buffering only the hidden buffer is cleared now, so the picture on show does not
  // change. clear_pending makes flip_osd clear the other one once it is hidden.
  if (ctx.dbuf && o.back && o.buf_b) {
    memset(o.back == 1 ? o.buf_b : o.buf_a, v, o.pitch * o.height);
    o.clear_pending = 1;
  } else {
    memset(o.buf_a, v, o.size);
  }
  return 0;
}

// Shows the buffer that was being drawn and makes the other one the drawing buffer. Fails unless
// double buffering is on and size_osd has set up the second buffer.
int flip_osd(uint32_t vout)
{
  uint8_t *done;
  uint32_t len, off;
  {
    guard g;
    display_osd_t &o = ctx.osd[vout];
    if (!ctx.dbuf || !o.back || !o.buf_b)
      return -1;
    done = o.back == 1 ? o.buf_b : o.buf_a;
    len = o.pitch * o.height;
    off = o.offset;
  }
  // The DSP reads memory rather than the CPU's cache, so the drawn pixels must be written back
  // before it gets the address.
  clean_d_cache_region(done, len);
  dsp_set_vout_osd_addr(1, addr_of(done) + off, vout);
  dsp_commit_vout_setting(vout);
  guard g;
  display_osd_t &o = ctx.osd[vout];
  // Swapped only after the commit; the deferred clear that follows relies on the new value to pick
  // the buffer just replaced.
  o.back = o.back == 1 ? 2 : 1;
  if (o.clear_pending) {
    memset(o.back == 1 ? o.buf_b : o.buf_a, o.fill, len);
    o.clear_pending = 0;
  }
  return 0;
}

}  // namespace

}  // namespace d1

// BT.601 from 8-bit RGB in 32-bit fixed point: the luma sum reaches about
// 4.28e9, and the chroma products wrap around 2^31 back into range, so
// every step is unsigned 32-bit.
void display_rgb_to_ycbcr(const uint8_t *rgb, uint8_t *ycc)
{
  for (int i = 0; i < 256; i++) {
    uint32_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    // The three weights add up to exactly 2^24, so a grey keeps its value: 128, 128, 128 gives Y
    // 128. Pure red gives 255 * 0x4c8b43 >> 24 = 76.
    uint32_t y = (r * 0x4c8b43u + 2u * g * 0x4b22d1u + b * 0x1d2f1bu) >> 24;
    y = y < 16 ? 16 : y > 235 ? 235 : y;
    // A negative difference wraps as unsigned, and adding 2^31 centres the result on 128. For pure
    // red Cr reaches 255 and is limited to 240, while Cb comes to 85.
    uint32_t cr = ((r - y) * 0xb6872bu + 0x80000000u) >> 24;
    uint32_t cb = ((b - y) * 0x90a3d7u + 0x80000000u) >> 24;
    cr = cr < 16 ? 16 : cr > 240 ? 240 : cr;
    cb = cb < 16 ? 16 : cb > 240 ? 240 : cb;
    ycc[3 * i] = uint8_t(y);
    ycc[3 * i + 1] = uint8_t(cb);
    ycc[3 * i + 2] = uint8_t(cr);
  }
}

namespace d1 {

namespace {

int set_palette(const uint8_t *rgb, const uint8_t *values)
{
  if (!rgb)
    return -1;
  uint8_t *table;
  {
    guard g;
    display_osd_t &o = ctx.osd[0];
    // The palette belongs to output 0; its table must exist before a palette can be set.
    if (!o.palette)
      return -1;
    display_rgb_to_ycbcr(rgb, o.palette);
    o.user_palette = rgb;
    o.values = values;
    table = o.palette;
  }
  return vout_load_osd_palette(0, table, values, 1);
}

// Refreshes an output after a table change. The windows are recomputed first because apply_size
// and program_osd read them; both take the mutex themselves and so run after the scope ends. An
// output that is off is left alone.
void reapply(uint32_t vout, uint32_t sel)
{
  bool on, osd;
  {
    guard g;
    on = ctx.dev[vout].on && ctx.dev[vout].cfg.type != VOUT_DEV_NONE;
    if (on)
      compute_windows(vout);
    osd = on && osd_enabled(vout) && ctx.osd[vout].buf_a;
  }
  if (!on)
    return;
  (void)apply_size(vout, sel);
  if (osd)
    program_osd(vout);
}

int set_window(const display_win_req_t *q)
{
  if (!q || !q->cfg || !q->rect || q->win > 1)
    return -1;
  {
    guard g;
    // x goes up to an even number and the width to a multiple of four: x 101 and width 1277 become
    // 102 and 1280.
    display_rect_t r = {even_up(q->rect->x), q->rect->y, four_up(q->rect->w), q->rect->h};
    uint32_t n = q->win;
    win_entry *e = const_cast<win_entry *>(find_win(n, *q->cfg));
    if (!e) {
      // A full table refuses new configurations only; one already listed can still be changed.
      if (ctx.win_count[n] >= DISPLAY_TABLE) {
        printk("Display: window table %u is full", unsigned(n));
        return -1;
      }
      e = &ctx.win[n][ctx.win_count[n]++];
      e->cfg = *q->cfg;
    }
    e->r = r;
    // Written directly as well, because reapply skips an output that is off.
    if (cfg_equal(*q->cfg, ctx.dev[0].cfg)) {
      ctx.dev[0].win[n].taken = 1;
      ctx.dev[0].win[n].r = r;
    }
  }
  for (uint32_t v = 0; v < 2; v++)
    reapply(v, q->win == 1 ? q->selector : 1);
  return 0;
}

int remove_window(const display_win_del_t *q)
{
  if (!q || !q->cfg || q->win > 1)
    return -1;
  {
    guard g;
    uint32_t n = q->win;
    for (uint32_t i = 0; i < ctx.win_count[n]; i++)
      if (cfg_equal(ctx.win[n][i].cfg, *q->cfg)) {
        // Closes the gap so that the entries stay contiguous, as the searches stop at the count. A
        // configuration that is not listed is no error.
        memmove(&ctx.win[n][i], &ctx.win[n][i + 1], (ctx.win_count[n] - i - 1) * sizeof(win_entry));
        ctx.win_count[n]--;
        break;
      }
    display_dev_rec_t &d = ctx.dev[0];
    if (cfg_equal(*q->cfg, d.cfg)) {
      d.win[n].taken = 0;
      if (n == 0) {
        d.win[0].r = {0, 0, d.full_w, d.full_h};
        d.act_w = d.full_w, d.act_h = d.full_h;
        d.act_x = d.act_y = 0;
      }
    }
  }
  for (uint32_t v = 0; v < 2; v++)
    reapply(v, q->selector);
  return 0;
}

// An entry holds 32 rectangles: a longer request keeps the first 32 and
// names the ones it refused.
int set_multi(const display_multi_req_t *q)
{
  if (!q || !q->cfg || (q->count && !q->rects))
    return -1;
  uint32_t n = q->count > DISPLAY_RECTS ? DISPLAY_RECTS : q->count;
  for (uint32_t i = DISPLAY_RECTS; i < q->count; i++)
    printk("Display: multi-window rectangle %u (%u,%u %ux%u) refused, an entry holds %d", unsigned(i),
           unsigned(q->rects[i].x), unsigned(q->rects[i].y), unsigned(q->rects[i].w), unsigned(q->rects[i].h),
           DISPLAY_RECTS);
  {
    guard g;
    multi_entry *e = find_multi(*q->cfg);
    if (!e) {
      if (ctx.multi_count >= DISPLAY_TABLE) {
        printk("Display: multi-window table is full");
        return -1;
      }
      e = &ctx.multi[ctx.multi_count++];
      e->cfg = *q->cfg;
    }
    // Clears all rectangles, since compute_windows copies the full array whatever the count.
    memset(e->r, 0, sizeof e->r);
    e->count = n;
    memcpy(e->r, q->rects, n * sizeof(display_rect_t));
  }
  for (uint32_t v = 0; v < 2; v++)
    if (cfg_equal(ctx.dev[v].cfg, *q->cfg))
      reapply(v, 0);
  return 0;
}

int remove_multi(const vout_dev_cfg_t *cfg)
{
  if (!cfg)
    return -1;
  {
    guard g;
    for (uint32_t i = 0; i < ctx.multi_count; i++)
      if (cfg_equal(ctx.multi[i].cfg, *cfg)) {
        memmove(&ctx.multi[i], &ctx.multi[i + 1], (ctx.multi_count - i - 1) * sizeof(multi_entry));
        ctx.multi_count--;
        break;
      }
  }
  for (uint32_t v = 0; v < 2; v++)
    if (cfg_equal(ctx.dev[v].cfg, *cfg))
      reapply(v, 0);
  return 0;
}

void relayout(const vout_dev_cfg_t &cfg)
{
  for (uint32_t v = 0; v < 2; v++) {
    bool match;
    {
      guard g;
      match = cfg_equal(ctx.dev[v].cfg, cfg);
    }
    // The graphics command is sent with the mutex released.
    if (match)
      (void)mw_gfx_cmd(MW_GFX_RELAYOUT, int32_t(v), 0);
  }
}

int set_osd_size(uint32_t vout, const display_osd_size_req_t *q)
{
  if (!q || !q->cfg)
    return -1;
  {
    guard g;
    display_osd_t &o = ctx.osd[vout];
    display_osd_size_t *e = nullptr;
    for (uint32_t i = 0; i < o.size_count; i++)
      if (cfg_equal(o.sizes[i].cfg, *q->cfg))
        e = &o.sizes[i];
    if (!e) {
      if (o.size_count >= DISPLAY_TABLE) {
        printk("Display: OSD-size table of VOUT%d is full", int(vout));
        return -1;
      }
      e = &o.sizes[o.size_count++];
      e->cfg = *q->cfg;
    }
    e->w = four_up(q->w), e->h = uint16_t(q->h);
  }
  relayout(*q->cfg);
  return 0;
}

int remove_osd_size(uint32_t vout, const vout_dev_cfg_t *cfg)
{
  if (!cfg)
    return -1;
  {
    guard g;
    display_osd_t &o = ctx.osd[vout];
    for (uint32_t i = 0; i < o.size_count; i++)
      if (cfg_equal(o.sizes[i].cfg, *cfg)) {
        memmove(&o.sizes[i], &o.sizes[i + 1], (o.size_count - i - 1) * sizeof(display_osd_size_t));
        o.size_count--;
        break;
      }
  }
  relayout(*cfg);
  return 0;
}

// Returns 1 with the size listed for the output's present configuration, or 0 with the output's
// full size when none is listed.
int get_osd_size(uint32_t vout, display_wh_t *wh)
{
  if (!wh)
    return -1;
  guard g;
  const display_osd_t &o = ctx.osd[vout];
  const display_dev_rec_t &d = ctx.dev[vout];
  for (uint32_t i = 0; i < o.size_count; i++)
    if (cfg_equal(o.sizes[i].cfg, d.cfg)) {
      wh->w = o.sizes[i].w, wh->h = o.sizes[i].h;
      return 1;
    }
  wh->w = d.full_w, wh->h = d.full_h;
  return 0;
}

}  // namespace

int osd_func(uint32_t cmd, int32_t p1, int32_t p2)
{
  // These commands carry a pointer in p1, so they are sorted out before p1 is checked as an output
  // number.
  switch (cmd) {
  case MW_DISP_SET_PALETTE:
    return set_palette(mw_cmd_ptr<const uint8_t>(uint32_t(p1)), mw_cmd_ptr<const uint8_t>(uint32_t(p2)));
  case MW_DISP_SET_WINDOW: return set_window(mw_cmd_ptr<const display_win_req_t>(uint32_t(p1)));
  case MW_DISP_REMOVE_WINDOW: return remove_window(mw_cmd_ptr<const display_win_del_t>(uint32_t(p1)));
  case MW_DISP_SET_MULTI_WINDOW: return set_multi(mw_cmd_ptr<const display_multi_req_t>(uint32_t(p1)));
  case MW_DISP_REMOVE_MULTI_WINDOW: return remove_multi(mw_cmd_ptr<const vout_dev_cfg_t>(uint32_t(p1)));
  default: break;
  }
  // From here p1 indexes the two-entry device and OSD arrays, so it has to pass this check first.
  if (bad_vout(p1))
    return -1;
  uint32_t vout = uint32_t(p1);
  switch (cmd) {
  case MW_DISP_FILL_OSD: return fill_osd(vout, uint8_t(p2));
  case MW_DISP_FLIP_OSD: return flip_osd(vout);
  case MW_DISP_SIZE_OSD: return size_osd(vout, mw_cmd_ptr<const display_wh_t>(uint32_t(p2)));
  case MW_DISP_SET_BLEND: set_blend(vout, p2); return 0;
  case MW_DISP_APPLY_SIZE: return apply_size(vout, uint32_t(p2));
  case MW_DISP_APPLY_DSP_SIZE: return apply_dsp_size(vout, uint32_t(p2));
  case MW_DISP_SET_OSD_SIZE:
    return set_osd_size(vout, mw_cmd_ptr<const display_osd_size_req_t>(uint32_t(p2)));
  case MW_DISP_REMOVE_OSD_SIZE: return remove_osd_size(vout, mw_cmd_ptr<const vout_dev_cfg_t>(uint32_t(p2)));
  case MW_DISP_GET_OSD_SIZE: return get_osd_size(vout, mw_cmd_ptr<display_wh_t>(uint32_t(p2)));
  case MW_DISP_GET_OSD: return mw_cmd_arg(&ctx.osd[vout]);
  case MW_DISP_GET_OSD_BUF: return mw_cmd_arg(ctx.osd[vout].buf_a);
  default: return -1;
  }
}

}  // namespace d1
