// The VOUT driver over the controller's registers. Every register it
// writes has a shadow word in the channel record, so a field changes
// without reading the hardware back. Only channel 0 has a register block:
// channel 1 keeps its record and its calls reach no hardware.
#include "peripheral/vout/vout_chan.h"

#include <string.h>

#include "chip/dsp.h"
#include "chip/vin.h"
#include "chip/vout.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "peripheral/vout/vout_ctrl.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"

namespace {

// Drives the VOUT controller from per-channel records: a setter changes fields in a register's
// shadow word and sends the whole word, either at once (put_sh) or through vout_write_reg
// (queue_sh), which holds it back while the channel is deferred. Video, layer and cursor positions
// are computed from the active-area start in its shadow, so vout_set_window_regs has to run before
// them. Colour tables, matrices and pattern words have no shadow and go straight out. Stopping a
// running output is shared between vout_disable_at_frame_end and the interrupt handler, which meet
// through the deferred state and an event flag.
constexpr int RESET_POLLS = 2000;
constexpr int CLUT_POLLS = 2000;
constexpr TMO FRAME_END_MS = 1000;
constexpr uint32_t FRAME_END_IRQ = DSP_IRQ_VIN;  // shared with the DSP interface's handler
constexpr uint32_t FRAME_END_COUNT = 5;          // field-1 interrupts of a running output
constexpr FLGPTN FLG_STOPPED = 0x1;

// The shadowed registers, in the order of the record's words.
constexpr uint32_t SHADOWED[] = {VOUT_CURSOR,   VOUT_OUT_FMT,  VOUT_L2_CTRL,   VOUT_L4_CTRL, VOUT_L2_START,
                                 VOUT_L4_START, VOUT_L2_END,   VOUT_L4_END,    VOUT_CTRL,    VOUT_ACT_START,
                                 VOUT_ACT_END,  VOUT_VID_END,  VOUT_VID_START, VOUT_FRAME,   VOUT_HSYNC,
                                 VOUT_VSYNC0,   VOUT_VSYNC1,   VOUT_VTOTAL2,   VOUT_42C,     VOUT_CLK_DIV,
                                 VOUT_BG,       VOUT_TVE_CTRL, VOUT_TVE_PARAM};
constexpr uint32_t N_SHADOWS = sizeof SHADOWED / sizeof SHADOWED[0];

// A zero present makes ch() return null, which turns the register setters into no-ops. A zero
// flag_id means there is no event flag, and the code then skips waiting and signalling.
struct vout_channel_t {
  uint32_t present;
  uint32_t base;
  int16_t flag_id;
  vout_mode_info_t info;
  uint32_t shadows[N_SHADOWS];
};

constexpr int sh_index(uint32_t off)
{
  for (uint32_t i = 0; i < N_SHADOWS; i++)
    if (SHADOWED[i] == off)
      return int(i);
  return -1;
}

// Channel 0 as vout_init leaves it, so that the power-on data has it.
constexpr vout_channel_t channel0()
{
  vout_channel_t c{};
  c.present = 1;
  c.base = VOUT_BASE;
  c.shadows[sh_index(VOUT_CTRL)] = VOUT_CTRL_RESET_DONE;
  c.shadows[sh_index(VOUT_42C)] = 0xff000000u;
  return c;
}

vout_channel_t chan[2] = {channel0(), {}};
uint32_t frame_end_count;

// Channel 1 starts zeroed, so it comes back as null here; the record getters index chan directly
// and so still work for it.
vout_channel_t *ch(uint32_t n) { return n < 2 && chan[n].present ? &chan[n] : nullptr; }

// off has to be one of SHADOWED, since sh_index answers -1 for others and the result is not
// checked here.
uint32_t &sh(vout_channel_t *c, uint32_t off) { return c->shadows[sh_index(off)]; }

// Unshadowed and immediate: straight to the hardware.
void put(vout_channel_t *c, uint32_t off, uint32_t v) { writel(c->base + off, v); }
// An immediate write of a shadowed register from its shadow.
void put_sh(vout_channel_t *c, uint32_t off) { put(c, off, sh(c, off)); }
// A shadowed write that waits in the pending-write table while deferred.
void queue_sh(uint32_t n, vout_channel_t *c, uint32_t off) { vout_write_reg(n, off, sh(c, off)); }

// Horizontal value in bits 16-27, vertical in bits 0-10. A frame of 858 by 525, passed less one as
// 857 and 524, packs to 0x0359020c.
constexpr uint32_t HV(uint32_t h, uint32_t v) { return (h & 0xfffu) << 16 | (v & 0x7ffu); }
uint32_t h_of(uint32_t w) { return (w >> 16) & 0xfffu; }
uint32_t v_of(uint32_t w) { return w & 0x7ffu; }

struct layer_regs {
  uint32_t ctrl, start, end;
};
bool layer_of(uint32_t layer, layer_regs &r)
{
  if (layer == 2)
    r = {VOUT_L2_CTRL, VOUT_L2_START, VOUT_L2_END};
  else if (layer == 4)
    r = {VOUT_L4_CTRL, VOUT_L4_START, VOUT_L4_END};
  else
    return false;
  return true;
}

void set_bit(uint32_t &w, uint32_t bit, bool on) { w = on ? w | bit : w & ~bit; }

// Colour-space presets: six coefficient words and three limit words.
struct csc_row {
  uint32_t w[6];
};
struct lim_row {
  uint32_t w[3];
};
constexpr csc_row IDENTITY = {{0x00000400, 0, 0x00000400, 0, 0x00000400, 0}};
// A row's position is the number vout_set_csc_preset takes, so the order must not change; here 1
// and 4 are the identity.
constexpr csc_row CSC0[] = {
    {{0x005103a8, 0x1f950008, 0x1fbb04b0, 0x00220009, 0x7ff603d5, 0x00017ff4}},
    IDENTITY,
    {{0x1ea70400, 0x04001d35, 0x000006ed, 0x00000400, 0x0084057b, 0x7f507f22}},
    {{0x1fb60458, 0x00631ff2, 0x003c0362, 0x1fe31ff2, 0x000a042b, 0x7fff000b}},
    IDENTITY,
    {{0x1f450400, 0x04001e2a, 0x00000743, 0x00000400, 0x00520629, 0x7f3b7f1b}},
    {{0x00750259, 0x1ea50132, 0x1f50020b, 0x1fab1e4a, 0x0000020b, 0x00800080}},
    {{0x004a02dc, 0x1e6d00da, 0x1f88020b, 0x1fd01e25, 0x0000020b, 0x00800080}},
};
constexpr lim_row LIM_FULL = {{0x00ff0000, 0x00ff0000, 0x00ff0000}};
constexpr lim_row LIM_601 = {{0x00eb0010, 0x00f00010, 0x00f00010}};
constexpr lim_row LIM0[] = {
    {{0x03ff0000, 0x03ff0000, 0x03ff0000}},
    {{0x03ac0040, 0x03c00040, 0x03c00040}},
    LIM_FULL,
    LIM_601,
    LIM_FULL,
    LIM_601,
    LIM_FULL,
    LIM_601,
};
constexpr csc_row CSC1[] = {
    IDENTITY,
    {{0x0000029b, 0, 0x00000290, 0, 0x00d30290, 0x00b800b8}},
};
constexpr lim_row LIM1[] = {LIM_FULL, {{0x03ac0040, 0x03c00040, 0x03c00040}}};
constexpr csc_row CSC2[] = {
    {{0x1ea70400, 0x04001d35, 0x000006ed, 0x00000400, 0x0084057b, 0x7f507f22}},
    {{0x1e6f04a8, 0x04a81cbf, 0x1fff0812, 0x1ffe04a8, 0x00880662, 0x7f217eeb}},
    {{0x1f450400, 0x04001e2a, 0x00000743, 0x00000400, 0x00520629, 0x7f3b7f1b}},
    {{0x1f2604a8, 0x04a81ddd, 0x00010874, 0x1fff04a8, 0x004d072b, 0x7f087edf}},
    IDENTITY,
    IDENTITY,
    IDENTITY,
    IDENTITY,
};
constexpr lim_row LIM2_6[] = {
    {{0x00fe0001, 0x00fe0001, 0x00fe0001}}, LIM_FULL,
    {{0x0fef0010, 0x0fef0010, 0x0fef0010}}, LIM_601,
    {{0x00eb0010, 0x00eb0010, 0x00eb0010}}, {{0x0eb00100, 0x0f000100, 0x0f000100}},
};

template <typename T, size_t N>
const T *row_of(const T (&t)[N], uint32_t i)
{
  return i < N ? &t[i] : nullptr;  // callers use only the rows above; others write nothing
}

// Waits a bounded time for the look-up table's ready bit; a table that
// never reports ready is written all the same (once told).
void clut_wait(vout_channel_t *c, bool &told)
{
  for (int i = 0; i < CLUT_POLLS; i++)
    if (readl(c->base + VOUT_STAT) & VOUT_STAT_CLUT_READY)
      return;
  // told belongs to the caller, so loading a whole palette prints this once, although each entry
  // still polls for itself.
  if (!told)
    printk("VOUT: colour look-up table not ready");
  told = true;
}

int palette_entry(uint32_t n, uint32_t index, const uint8_t *rgb, const uint8_t *blend, uint32_t raw,
                  bool &told)
{
  vout_channel_t *c = ch(n);
  if (!c || !rgb || index > 255)
    return -1;
  clut_wait(c, told);
  // Three colour bytes and one 32-bit register per entry: index 10 reads from byte 30 and writes
  // at offset 40 of the table. Without a blend array the entry gets 15, the top of the four-bit
  // range.
  put(c, VOUT_CLUT + 4 * index, vout_rgb_to_ycbcr(rgb + 3 * index, blend ? blend[index] : 15u, raw));
  return 0;
}

}  // namespace

int vout_init(void)
{
  vout_channel_t &c = chan[0];
  c = channel0();
  vout_set_deferred(0, 0);
  T_CFLG cf = {0x5, 0};  // priority-ordered waiters, cleared when a wait is released
  ER_ID id = acre_flg(&cf);
  // acre_flg returns a negative error on failure; storing 0 instead lets the later flag_id tests
  // skip the flag calls.
  c.flag_id = id > 0 ? int16_t(id) : 0;
  if (c.flag_id > 0)
    (void)clr_flg(c.flag_id, 0);
  return 0;
}

void vout_hw_stub(void) {}

int vout_channel_reset(uint32_t n)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return -1;
  put(c, VOUT_CTRL, VOUT_CTRL_RESET);
  int i = 0;
  // The count tells the two endings apart: a bit seen on the last allowed read leaves i at 1999,
  // while running out leaves it at 2000.
  while (!(readl(c->base + VOUT_CTRL) & VOUT_CTRL_RESET_DONE) && ++i < RESET_POLLS) {
  }
  setbitsl(c->base + VOUT_CTRL, VOUT_CTRL_BIT4);
  if (i >= RESET_POLLS) {
    printk("VOUT%d init failed", int(n));
    return -1;
  }
  // These shadows return to their start values without a write. The window and timing shadows keep
  // what was set before the reset.
  sh(c, VOUT_CTRL) = VOUT_CTRL_RESET_DONE;
  sh(c, VOUT_L2_CTRL) = 0;
  sh(c, VOUT_L4_CTRL) = 0;
  sh(c, VOUT_42C) = 0xff000000u;
  sh(c, VOUT_OUT_FMT) = 0;
  if (c->flag_id > 0)
    (void)clr_flg(c->flag_id, 0);
  // Deferral has to end first, because the background set next goes through vout_write_reg and
  // would otherwise wait in the pending table.
  vout_set_deferred(n, 0);
  vout_set_reg428(n, 0x10, 0x80, 0x80);
  return 0;
}

// Runs on interrupt 2: after five field-1 interrupts of a running output,
// a deferred channel 0 is stopped and the waiter woken.
void vout_frame_end_isr(void *)
{
  vout_channel_t &c = chan[0];
  uint32_t ctrl = readl(c.base + VOUT_CTRL);
  uint32_t fid = (readl(VIN_STATUS) & VIN_STATUS_FIELD) ? 1 : 0;
  // The state comes from the hardware, not the shadow. Whenever the output is found not running
  // the count starts again, so the field-1 interrupts counted belong to one run.
  if (!(ctrl & VOUT_CTRL_RESET_DONE) || (ctrl & VOUT_CTRL_RUN) != VOUT_CTRL_RUN) {
    frame_end_count = 0;
    return;
  }
  if (fid != 1)
    return;
  // The count is not cleared on reaching five, so later field-1 interrupts of the same run go
  // straight on to the deferred test.
  if (++frame_end_count < FRAME_END_COUNT)
    return;
  // The deferred state is the request to stop: vout_disable_at_frame_end sets it just before it
  // waits, and until then the handler only counts.
  if (!vout_get_deferred(0))
    return;
  sh(&c, VOUT_CTRL) &= ~(VOUT_CTRL_RESET | VOUT_CTRL_RESET_DONE);
  put_sh(&c, VOUT_CTRL);
  printk("fid %d, vout 0x%x", int(fid), unsigned(ctrl));
  // iset_flg is the form of set_flg for interrupt context. The flag is set after the control
  // write, so the woken task finds the stop already written.
  if (c.flag_id > 0)
    (void)iset_flg(c.flag_id, FLG_STOPPED);
}

uint32_t vout_frame_end_count(void) { return frame_end_count; }

int vout_disable_at_frame_end(uint32_t n, uint32_t wait)
{
  vout_channel_t *c = ch(n);
  if (!c || n != 0)
    return -1;
  // clr_flg keeps the bits given in its mask, so this drops just the stop bit; one left from an
  // earlier stop would end the wait at once.
  if (c->flag_id > 0)
    (void)clr_flg(c->flag_id, ~FLG_STOPPED);
  if (wait && (sh(c, VOUT_CTRL) & VOUT_CTRL_RUN) == VOUT_CTRL_RUN && c->flag_id > 0) {
    (void)irq_request(FRAME_END_IRQ, IRQ_OPT_MASK | IRQ_OPT_SHARED, vout_frame_end_isr, nullptr);
    (void)irq_enable_handler(FRAME_END_IRQ, vout_frame_end_isr);
    // Set after the handler is attached, since the handler stops the output once it sees this
    // state.
    vout_set_deferred(n, 1);
    FLGPTN p = 0;
    (void)twai_flg(c->flag_id, FLG_STOPPED, TWF_ORW, &p, FRAME_END_MS);
    (void)irq_disable_handler(FRAME_END_IRQ, vout_frame_end_isr);
    (void)irq_free(FRAME_END_IRQ, vout_frame_end_isr);
  }
  // When no wait was started, the output stops here at once and the channel then turns deferred,
  // which holds later queued writes back. A channel that is already deferred is left alone.
  if (!vout_get_deferred(n)) {
    sh(c, VOUT_CTRL) &= ~(VOUT_CTRL_RESET | VOUT_CTRL_RESET_DONE);
    put_sh(c, VOUT_CTRL);
    vout_set_deferred(n, 1);
  }
  return 0;
}

vout_mode_info_t *vout_get_channel(uint32_t n) { return n < 2 ? &chan[n].info : nullptr; }
uint32_t *vout_get_control_shadow(uint32_t n) { return n < 2 ? &sh(&chan[n], VOUT_CTRL) : nullptr; }

const uint32_t *vout_get_shadow(uint32_t n, uint32_t off)
{
  int i = sh_index(off);
  return n < 2 && i >= 0 ? &chan[n].shadows[i] : nullptr;
}

void vout_store_mode_params(uint32_t n, const vout_mode_info_t *info)
{
  if (n > 1 || !info)
    return;
  vout_mode_info_t &m = chan[n].info;
  char name[VOUT_NAME_LEN];
  // The name is copied aside and terminated first, then put over the one the structure assignment
  // brings, so the stored name ends within its array even if the caller's did not.
  memcpy(name, info->name, sizeof name);
  name[VOUT_NAME_LEN - 1] = 0;
  m = *info;
  strcpy(m.name, name);
}

void vout_get_active_size(uint32_t n, uint32_t *w, uint32_t *h)
{
  if (n > 1)
    return;
  if (w)
    *w = chan[n].info.width;
  if (h)
    *h = chan[n].info.height;
}

void vout_get_format(uint32_t n, uint32_t *format)
{
  if (n < 2 && format)
    *format = chan[n].info.format;
}

void vout_get_name(uint32_t n, char *buf)
{
  // The full VOUT_NAME_LEN bytes are copied, whatever the name's length, so buf has to hold that
  // many.
  if (n < 2 && buf)
    memcpy(buf, chan[n].info.name, VOUT_NAME_LEN);
}

int vout_control_field_is_3(uint32_t n)
{
  return n < 2 && ((sh(&chan[n], VOUT_CTRL) >> 26) & 7u) == 3 ? 1 : 0;
}

// ---- Timing and windows ------------------------------------------------------

void vout_set_frame_size(uint32_t n, uint32_t h_total, uint32_t v_total, uint32_t v_total_2)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  // Totals are stored less one. The second vertical total shares its word with other bits, which
  // the next line keeps.
  sh(c, VOUT_FRAME) = HV(h_total - 1, v_total - 1);
  sh(c, VOUT_VTOTAL2) = (sh(c, VOUT_VTOTAL2) & ~0x7ffu) | ((v_total_2 - 1) & 0x7ffu);
  put_sh(c, VOUT_FRAME);
  put_sh(c, VOUT_VTOTAL2);
}

void vout_set_field_regs(uint32_t n, uint32_t which, uint32_t start, uint32_t end)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  // End goes into the high half and start into the low. Selector 0 takes 12-bit horizontal values,
  // 1 and 2 take 15-bit values, and others print a message and write nothing.
  switch (which) {
  case 0:
    sh(c, VOUT_HSYNC) = (end & 0xfffu) << 16 | (start & 0xfffu);
    put_sh(c, VOUT_HSYNC);
    break;
  case 1:
  case 2: {
    uint32_t off = which == 1 ? VOUT_VSYNC0 : VOUT_VSYNC1;
    sh(c, off) = (end & 0x7fffu) << 16 | (start & 0x7fffu);
    put_sh(c, off);
    break;
  }
  default: printk("Unknown mode: %d", int(which)); break;
  }
}

void vout_set_window_regs(uint32_t n, uint32_t h_start, uint32_t h_end, uint32_t v_start, uint32_t v_end)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  // The ends are stored as given, unlike the windows below, which work out start + size - 1.
  // Windows set earlier do not move with a new start; they have to be set again.
  sh(c, VOUT_ACT_START) = HV(h_start, v_start);
  sh(c, VOUT_ACT_END) = HV(h_end, v_end);
  put_sh(c, VOUT_ACT_START);
  put_sh(c, VOUT_ACT_END);
}

void vout_set_timing(uint32_t n, uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  uint32_t a = sh(c, VOUT_ACT_START);
  uint32_t hs = h_of(a) + x, vs = v_of(a) + y;
  uint32_t &start = sh(c, VOUT_VID_START);
  // The enable bit shares this word with the position and has to survive a move. With an active
  // start of 122, x 0 and width 720 give a horizontal end of 122 + 720 - 1 = 841.
  start = (start & VOUT_VID_ENABLE) | HV(hs, vs);
  sh(c, VOUT_VID_END) = HV(hs + width - 1, vs + height - 1);
  queue_sh(n, c, VOUT_VID_START);
  queue_sh(n, c, VOUT_VID_END);
}

// The zoom of an interlaced output applies per field: an even vertical
// zoom is halved in the control word, the window keeps the frame's end.
void vout_set_active_window(uint32_t n, uint32_t layer, uint32_t width, uint32_t height, uint32_t, uint32_t x,
                            uint32_t y, uint32_t h_zoom, uint32_t v_zoom)
{
  vout_channel_t *c = ch(n);
  layer_regs r;
  if (!c || !layer_of(layer, r))
    return;
  // Turns clocks per pixel into a shift: 1, 2 and 4 give 0, 1 and 2. At 2 clocks, a width of 360
  // with zoom 2 covers (360 * 2) << 1 = 1440 clocks.
  uint32_t s = c->info.clocks_per_pixel / 2u;
  uint32_t vz = v_zoom;
  // Differing field and frame heights mark an interlaced mode. A zoom of 2 becomes 1 and is stored
  // as 0; an odd zoom such as 3 is not halved.
  if (c->info.field_height != c->info.height && !(v_zoom & 1))
    vz = v_zoom / 2;
  uint32_t a = sh(c, VOUT_ACT_START);
  uint32_t hs = (h_of(a) + (x << s)) & 0xffffu, vs = v_of(a) + y;
  sh(c, r.start) = HV(hs, vs);
  sh(c, r.end) = HV(hs + ((width * h_zoom) << s) - 1, vs + height * v_zoom - 1);
  uint32_t &ctl = sh(c, r.ctrl);
  ctl = (ctl & ~0xffu) | ((h_zoom - 1) & 0xfu) | ((vz - 1) & 0xfu) << 4;
  queue_sh(n, c, r.start);
  queue_sh(n, c, r.end);
  queue_sh(n, c, r.ctrl);
}

void vout_set_layer_window(uint32_t n, uint32_t layer, uint32_t width, uint32_t height, uint32_t x,
                           uint32_t y)
{
  vout_channel_t *c = ch(n);
  layer_regs r;
  if (!c || !layer_of(layer, r))
    return;
  // Width and height are the size on the output, with the zoom already in them. The zoom bits stay
  // as they are, and clocks per pixel is not applied here.
  uint32_t a = sh(c, VOUT_ACT_START);
  uint32_t hs = h_of(a) + x, vs = v_of(a) + y;
  sh(c, r.start) = HV(hs, vs);
  sh(c, r.end) = HV(hs + width - 1, vs + height - 1);
  queue_sh(n, c, r.start);
  queue_sh(n, c, r.end);
}

// The source size stays: the window end moves with the new zoom.
void vout_set_layer_zoom(uint32_t n, uint32_t layer, uint32_t h_zoom, uint32_t v_zoom)
{
  vout_channel_t *c = ch(n);
  layer_regs r;
  if (!c || !layer_of(layer, r))
    return;
  uint32_t st = sh(c, r.start), &end = sh(c, r.end), &ctl = sh(c, r.ctrl);
  // The source size comes from the old window and the old zoom, so it has to be worked out before
  // either is changed. A window from 200 to 919 at zoom 2 is 720 / 2 = 360 wide; at zoom 1 its end
  // becomes 200 + 360 - 1 = 559.
  uint32_t src_w = (h_of(end) - h_of(st) + 1) / ((ctl & 0xfu) + 1);
  uint32_t src_h = (v_of(end) - v_of(st) + 1) / (((ctl >> 4) & 0xfu) + 1);
  end = HV(h_of(st) + h_zoom * src_w - 1, v_of(st) + v_zoom * src_h - 1);
  ctl = (ctl & ~0xffu) | ((h_zoom - 1) & 0xfu) | ((v_zoom - 1) & 0xfu) << 4;
  queue_sh(n, c, r.end);
  queue_sh(n, c, r.ctrl);
}

void vout_set_cursor_position(uint32_t n, uint32_t x, uint32_t y)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  uint32_t a = sh(c, VOUT_ACT_START);
  uint32_t &cur = sh(c, VOUT_CURSOR);
  // The mask keeps bits 28-31 and 11-15, among them the fields of vout_set_cursor_fields, so
  // moving the cursor does not disturb them.
  cur = (cur & 0xf000f800u) | HV(h_of(a) + x, v_of(a) + y);
  queue_sh(n, c, VOUT_CURSOR);
}

void vout_set_cursor_fields(uint32_t n, uint32_t high, uint32_t low)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  uint32_t &cur = sh(c, VOUT_CURSOR);
  cur = (cur & ~0xf0007800u) | (high & 0xfu) << 28 | (low & 0xfu) << 11;
  queue_sh(n, c, VOUT_CURSOR);
}

void vout_set_output_enables(uint32_t n, uint32_t mask)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  // A clear bit switches its output off rather than leaving it alone: mask 5 turns video and layer
  // 4 on, layer 2 and the cursor off.
  set_bit(sh(c, VOUT_VID_START), VOUT_VID_ENABLE, mask & 1);
  set_bit(sh(c, VOUT_L2_CTRL), VOUT_LAYER_ENABLE, mask & 2);
  set_bit(sh(c, VOUT_L4_CTRL), VOUT_LAYER_ENABLE, mask & 4);
  set_bit(sh(c, VOUT_CURSOR), VOUT_CURSOR_ENABLE, mask & 8);
  queue_sh(n, c, VOUT_VID_START);
  queue_sh(n, c, VOUT_L2_CTRL);
  queue_sh(n, c, VOUT_L4_CTRL);
  queue_sh(n, c, VOUT_CURSOR);
}

void vout_set_reg_field_8_11(uint32_t n, uint32_t layer, uint32_t value)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  // Any layer other than 2 is taken as layer 4 here; it is not rejected as in layer_of.
  uint32_t off = layer == 2 ? VOUT_L2_CTRL : VOUT_L4_CTRL;
  uint32_t &w = sh(c, off);
  w = (w & ~0xf00u) | (value & 0xfu) << 8;
  queue_sh(n, c, off);
}

// ---- Control and format ------------------------------------------------------

namespace {

// Clearing comes before setting, so a caller names the whole field in clear and its new value in
// set. The word goes out at once, even on a deferred channel.
void control(uint32_t n, uint32_t clear, uint32_t set)
{
  if (vout_channel_t *c = ch(n)) {
    uint32_t &w = sh(c, VOUT_CTRL);
    w = (w & ~clear) | set;
    put_sh(c, VOUT_CTRL);
  }
}

}  // namespace

void vout_write_control(uint32_t n, uint32_t on) { control(n, 1u << 20, (on & 1) << 20); }
// The argument is inverted: non-zero clears the bit.
void vout_set_control_bit4(uint32_t n, uint32_t off) { control(n, VOUT_CTRL_BIT4, off ? 0 : VOUT_CTRL_BIT4); }

void vout_set_control_bit23(uint32_t n, uint32_t on)
{
  control(n, 1u << 23, (on & 1) << 23);
  if (ch(n))
    printk("data = %x", unsigned(sh(&chan[n], VOUT_CTRL)));
}

void vout_set_control_bits_15_16(uint32_t n, uint32_t flag)
{
  control(n, 3u << 15, (flag & 1) ? 3u << 15 : 0);
}

void vout_set_control_fields(uint32_t n, const uint32_t *word)
{
  // Bits 0-5, 11-12 and 15-29 come from the caller; the rest keep their shadow value.
  constexpr uint32_t MASK = 0x3fu | 0x1800u | 0x3fff8000u;
  if (word)
    control(n, MASK, *word & MASK);
}

void vout_pulse_control_bit29(uint32_t n)
{
  // Both edges go through the shadow, which ends with the bit clear, so a later control write does
  // not repeat the pulse.
  control(n, 0, 1u << 29);
  for (int i = 0; i < 32; i++)
    __asm__ volatile("");  // a busy wait the compiler keeps
  control(n, 1u << 29, 0);
}

int vout_set_scan_mode(uint32_t n, uint32_t mode)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return -1;
  if (mode > 2) {
    printk("unsupport mode!");
    return -1;
  }
  // Modes 1 and 2 have the same effect here, and mode 0 clears the bit.
  set_bit(sh(c, VOUT_OUT_FMT), VOUT_OUT_FMT_INTERLACED, mode != 0);
  put_sh(c, VOUT_OUT_FMT);
  return 0;
}

void vout_set_output_format(uint32_t n, uint32_t pattern, uint32_t a, uint32_t b, uint32_t cc, uint32_t scan)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  // The preset changes bits 12 and up of the same shadow word and writes it; the mask below stays
  // under bit 12, so the pattern settings survive.
  vout_pattern_preset(n, pattern);
  uint32_t &w = sh(c, VOUT_OUT_FMT);
  // The low two bits of a go to bits 9-10 and its third bit to bit 8: a = 5 gives 0x300.
  w = (w & ~0xf77u) | (a & 3u) << 9 | ((a >> 2) & 1u) << 8 | (b & 7u) << 4 | (cc & 7u) | (scan & 1u) << 11;
  put_sh(c, VOUT_OUT_FMT);
}

void vout_set_clock_mode(uint32_t n, uint32_t code)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  struct clk {
    uint32_t hz, div;
  };
  static constexpr clk CLOCKS[] = {{0, 0},         {27000000, 0}, {54000000, 4},
                                   {108000000, 2}, {74175824, 0}, {148351648, 4}};
  // A code above 5 acts as code 0: the clock rate is left alone and the divider field becomes 0.
  // Code 3 requests 108 MHz with a divider field of 2.
  clk k = code < 6 ? CLOCKS[code] : CLOCKS[0];
  if (k.hz && n == 0)
    (void)rct_set_vout2_freq(k.hz);
  sh(c, VOUT_CLK_DIV) = (sh(c, VOUT_CLK_DIV) & ~7u) | k.div;
  put_sh(c, VOUT_CLK_DIV);
}

void vout_set_reg428(uint32_t n, uint32_t y, uint32_t cb, uint32_t cr)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  y &= 0xff;
  // The floor comes after the mask, so 0x100 is cut to 0 and then raised to 10.
  if (y < 10)
    y = 10;
  sh(c, VOUT_BG) = y << 16 | (cb & 0xff) << 8 | (cr & 0xff);
  queue_sh(n, c, VOUT_BG);
}

void vout_set_reg42c(uint32_t n, uint32_t b3, uint32_t b2, uint32_t b1, uint32_t b0)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  sh(c, VOUT_42C) = (b3 & 0xff) << 24 | (b2 & 0xff) << 16 | (b1 & 0xff) << 8 | (b0 & 0xff);
  put_sh(c, VOUT_42C);
}

// ---- Colour ------------------------------------------------------------------

uint32_t vout_rgb_to_ycbcr(const uint8_t *rgb, uint32_t blend, uint32_t raw)
{
  uint32_t r = rgb[0], g = rgb[1], b = rgb[2];
  if (raw)
    return (blend & 0xfu) << 28 | r << 16 | g << 8 | b;
  // The three weights add up to exactly 2^24, so white gives 255 before the clamp.
  uint32_t y = ((5016387u * r + 9848226u * g + 1912603u * b) >> 24) & 0xffu;
  // A negative difference wraps, and adding 0x80000000 brings it back as an offset of 128, so grey
  // gives 128. Pure blue has y 29, cb 255 (clamped to 240) and cr 107. The products stay within 31
  // bits plus sign, so nothing overflows.
  uint32_t cb = ((b - y) * 9479127u + 0x80000000u) >> 24;
  uint32_t cr = ((r - y) * 11962155u + 0x80000000u) >> 24;
  auto clamp = [](uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  return VOUT_CLUT_ENTRY(blend, clamp(y, 16, 235), clamp(cb, 16, 240), clamp(cr, 16, 240));
}

int vout_set_palette_entry(uint32_t n, uint32_t index, const uint8_t *rgb, const uint8_t *blend, uint32_t raw)
{
  bool told = false;
  return palette_entry(n, index, rgb, blend, raw, told);
}

int vout_load_osd_palette(uint32_t n, const uint8_t *rgb, const uint8_t *blend, uint32_t raw)
{
  if (!ch(n) || !rgb)
    return -1;
  bool told = false;
  for (uint32_t i = 0; i < 256; i++)
    (void)palette_entry(n, i, rgb, blend, raw, told);
  return 0;
}

void vout_load_cursor_bitmap(uint32_t n, const uint8_t *pixels)
{
  vout_channel_t *c = ch(n);
  if (!c || !pixels)
    return;
  for (uint32_t w = 0; w < 32; w++) {
    uint32_t v = 0;
    // Two bits per pixel, the first of eight in the highest place: a 1 followed by seven zeros
    // gives 0x4000. The 32 words read 256 pixel bytes.
    for (uint32_t i = 0; i < 8; i++)
      v = v * 4 + (pixels[8 * w + i] & 3u);
    put(c, VOUT_CURSOR_BMP + 4 * w, v);
  }
}

void vout_load_cursor_palette(uint32_t n, const uint8_t *rgb, const uint8_t *blend, uint32_t raw)
{
  vout_channel_t *c = ch(n);
  if (!c || !rgb)
    return;
  for (uint32_t i = 0; i < 4; i++)
    put(c, VOUT_CURSOR_PAL + 4 * i, vout_rgb_to_ycbcr(rgb + 3 * i, blend ? blend[i] : 15u, raw));
}

void vout_set_csc_matrix(uint32_t n, uint32_t type, const uint32_t *coef, const uint32_t *lim)
{
  vout_channel_t *c = ch(n);
  if (!c || type > 2)
    return;
  // Types 0 and 1 share one register set, so loading one replaces the other.
  uint32_t cb = type == 2 ? VOUT_CSC_B : VOUT_CSC_A, lb = type == 2 ? VOUT_CSC_B_LIM : VOUT_CSC_A_LIM;
  if (coef)
    for (uint32_t i = 0; i < 6; i++)
      put(c, cb + 4 * i, coef[i]);
  if (lim)
    for (uint32_t i = 0; i < 3; i++)
      put(c, lb + 4 * i, lim[i]);
}

void vout_set_csc_preset(uint32_t n, uint32_t type, uint32_t mi, uint32_t li)
{
  const csc_row *m = nullptr;
  const lim_row *l = nullptr;
  switch (type) {
  case 0: m = row_of(CSC0, mi), l = row_of(LIM0, li); break;
  case 1: m = row_of(CSC1, mi), l = row_of(LIM1, li); break;
  // Numbers 6 to 11 repeat the six rows: 8 picks row 2.
  case 2: m = row_of(CSC2, mi), l = li < 12 ? row_of(LIM2_6, li % 6) : nullptr; break;
  default: return;
  }
  // An index past its table gives null, and that group of registers is then left unchanged.
  vout_set_csc_matrix(n, type, m ? m->w : nullptr, l ? l->w : nullptr);
}

// ---- Pattern generator and TV encoder ----------------------------------------

int vout_set_pattern(uint32_t n, const vout_pattern_t *p)
{
  vout_channel_t *c = ch(n);
  if (!c || !p)
    return -1;
  if (p->select > 1) {
    printk("The selected pattern does not exist");
    return -1;
  }
  uint32_t &w = sh(c, VOUT_OUT_FMT);
  // A value other than 0 or 1 changes no field, and the current word is just written again.
  if (p->enable == 1) {
    uint32_t words = p->select ? VOUT_PAT1 : VOUT_PAT0;
    if (p->select)
      w = (w & ~(0x7fu << 19)) | ((p->parameter - 1) & 0x7fu) << 19;
    else
      w = (w & ~(0x7fu << 12)) | ((p->parameter - 1) & 0x7fu) << 12;
    // The pattern words go out before the format word that carries the select and enable bits, so
    // the generator is not switched on ahead of its data.
    for (uint32_t i = 0; i < 4; i++)
      put(c, words + 4 * i, p->words[i]);
    set_bit(w, 1u << 27, p->select);
    w |= 1u << 26;
  } else if (p->enable == 0) {
    w &= ~(1u << 26);
  }
  put_sh(c, VOUT_OUT_FMT);
  return 0;
}

void vout_pattern_preset(uint32_t n, uint32_t kind)
{
  vout_pattern_t p{};
  if (kind == 0) {
    p.enable = 0;
  } else {
    p.enable = 1;
    // The field stores the parameter less one, so kind 1 gives 1 and other non-zero kinds give 3,
    // the same number as the last pattern word. The other words and select stay 0.
    p.parameter = kind == 1 ? 2 : 4;
    p.words[3] = kind == 1 ? 1 : 3;
  }
  (void)vout_set_pattern(n, &p);
}

int vout_set_tve_regs(uint32_t n, uint32_t mode, uint32_t format, uint32_t extra)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return 0;
  uint32_t &t = sh(c, VOUT_TVE_CTRL);
  uint32_t &par = sh(c, VOUT_TVE_PARAM);
  constexpr uint32_t B23 = 1u << 23, B24 = 1u << 24;
  // Format 1 clears the control word whatever the mode, bit 24 included, which the other paths
  // keep. Modes outside 2, 4, 5 and 6 write nothing.
  if (format == 1) {
    t = 0;
    put_sh(c, VOUT_TVE_CTRL);
    return 0;
  }
  if (mode == 2 || mode == 5) {
    t = (t & B24) | 0x3404d822u;
    if (mode == 5) {
      // Mode 5 replaces the value just set for mode 2, keeping bit 24 from before the call; bit 23
      // then follows extra. Mode 6 does the same over mode 4.
      t = (t & (B23 | B24)) | 0x780bb814u;
      set_bit(t, B23, extra == 1);
      // The low 12 bits depend on extra here, while mode 6 below uses one value for both cases.
      // The upper bits are kept.
      par = (par & ~0xfffu) | (extra == 1 ? 0x6a5u : 0u);
      put_sh(c, VOUT_TVE_PARAM);
    }
    put(c, VOUT_TVE_COEF, 0x180005u);
    put_sh(c, VOUT_TVE_CTRL);
  } else if (mode == 4 || mode == 6) {
    t = (t & B24) | 0x204a02au;
    if (mode == 6) {
      t = (t & (B23 | B24)) | 0x40b781au;
      set_bit(t, B23, extra == 1);
      par = (par & ~0xfffu) | 0x458u;
      put_sh(c, VOUT_TVE_PARAM);
    }
    put_sh(c, VOUT_TVE_CTRL);
    // Pairs of register offset and value, sent for both mode 4 and mode 6 without shadows. The
    // offsets are not continuous: 0x49c is skipped.
    static constexpr uint32_t PAL[][2] = {
        {0x478, 0x3fc03fff}, {0x47c, 0x3fc03fc0}, {0x480, 0xffc03fc0}, {0x484, 0xffe01},
        {0x488, 0xfffffc},   {0x48c, 0xff00ff},   {0x490, 0xff00ff00}, {0x494, 0xff00ff00},
        {0x498, 0xff00ff00}, {0x4a0, 0xfc03fc00}, {0x4a4, 0xfc03fc03}, {0x4a8, 0x3fc03},
    };
    for (const auto &w : PAL)
      put(c, w[0], w[1]);
  }
  return 0;
}

void vout_set_regs_660(uint32_t n, uint32_t flag, uint32_t a, uint32_t b, uint32_t cc)
{
  vout_channel_t *c = ch(n);
  if (!c)
    return;
  // The flag is merged into a as it stands, so a has to leave bit 31 clear for a zero flag to take
  // effect.
  put(c, VOUT_TVE_660, a | (flag & 1u) << 31);
  put(c, VOUT_TVE_660 + 4, b);
  put(c, VOUT_TVE_660 + 8, cc);
}
