// The on-chip TV encoder driver. Twelve of the encoder's registers are
// changed by read-modify-write on RAM shadows; the others are written
// whole.
#include "peripheral/tve_dve.h"

#include <string.h>

#include "chip/vout.h"
#include "comsvc/print/printk.h"
#include "peripheral/vout/vout_chan.h"
#include "peripheral/vout/vout_dmode.h"
#include "platform/bus/io.h"

namespace {

// The shadowed encoder registers, in the order of the shadow words.
constexpr uint32_t SHADOWED[] = {0xa0,  0xb8,  0xbc,  0xd0,  0xe0,  0xe4,
                                 0x134, 0x160, 0x164, 0x180, 0x184, 0x18c};
// Starts as zeros and is not read from the chip, so the first change of a register writes 0
// outside its mask. A shadowed register must be written through rmw alone; a plain put would leave
// its shadow stale.
uint32_t shadow[12];

void put(uint32_t off, uint32_t v) { writel(VOUT_REG(off), v); }
// Both ends are included: 0x90 to 0x9c clears four registers.
void zero(uint32_t from, uint32_t to)
{
  for (uint32_t off = from; off <= to; off += 4)
    put(off, 0);
}

// Replaces the bits of mask in the register's shadow and writes it.
void rmw(uint32_t off, uint32_t mask, uint32_t value)
{
  // An offset missing from SHADOWED is ignored without a message, so a new register needs an entry
  // there and a larger shadow array.
  for (uint32_t i = 0; i < 12; i++)
    if (SHADOWED[i] == off) {
      shadow[i] = (shadow[i] & ~mask) | (value & mask);
      put(off, shadow[i]);
      return;
    }
}

// One row holds all that tve_config needs for a mode: the control bits to clear and set, the
// timing, and the description stored for the channel.
struct tve_mode {
  uint8_t mode;
  uint32_t clear, set;
  uint16_t h_total, v_total;
  uint16_t hs_start, hs_end;
  uint16_t vs_start, vs_end;  // both fields of the interlaced modes
  // First and last position, both included: 260 to 1539 is 1280 pixels. With two clocks per pixel
  // the span doubles, so 274 to 1713 is 1440 clocks for 720 pixels.
  uint16_t act_h_start, act_h_end, act_v_start, act_v_end;
  uint8_t csc_row, csc_limit;  // type 1
  uint16_t width, height, field_height;
  uint8_t rate_code, clocks_per_pixel;
  bool interlaced;
  const char *name;
};

// Rows are found by their mode number, not their position, so their order is free. Interlaced rows
// give the lines of one field as field_height, half the height; the others repeat the height.
constexpr tve_mode MODES[] = {
    {1,  0x1221800b, 0x0c4e0004, 1650, 750,  0,   1,   0, 1650, 260,   1539,
     25, 744,        1,          1,    1280, 720, 720, 1, 1,    false, "Analog TV 720@60P"},
    {7,  0x1221800a, 0x0c4e0005, 1980, 750,  0,   1,   0,  1980, 260,   1539,
     25, 744,        1,          1,    1280, 720, 720, 50, 1,    false, "Z9 Analog TV 720@50P"},
    {2,  0x1221800e, 0x0c4e0001, 858, 525, 0,   1,   0, 858, 122,   841,
     36, 518,        1,          1,   720, 480, 480, 1, 1,   false, "Analog TV 480P"},
    {3,  0x12018009, 0x0c6e0006, 2200, 563,  44,   87,  0, 1, 192,  2111,
     21, 560,        1,          1,    1920, 1080, 540, 0, 1, true, "Analog TV 1080I"},
    {8,  0x12018008, 0x0c6e0007, 2640, 563,  44,   87,  0,  1, 192,  2111,
     21, 560,        1,          1,    1920, 1080, 540, 25, 1, true, "Analog TV 1080I"},
    {4,  0x1221800c, 0x0c4e0003, 864, 625, 0,   1,   0,  864, 132,   851,
     44, 619,        1,          1,   720, 576, 576, 50, 1,   false, "Analog TV 576P"},
    {5,  0x1208000f, 0x0c218000, 1716, 263, 0,   1,   0, 1, 274,  1713,
     22, 261,        0,          0,    720, 480, 240, 0, 2, true, "NTSC TV"},
    {6,  0x1208000d, 0x0c218002, 1728, 313, 0,   1,   0,  1, 286,  1725,
     23, 311,        0,          0,    720, 576, 288, 25, 2, true, "PAL TV"},
};

const tve_mode *mode_row(uint32_t mode)
{
  for (const tve_mode &m : MODES)
    if (m.mode == mode)
      return &m;
  return nullptr;
}

// Stands in the start hook, where there is nothing to do, and reports success.
int nothing(tve_dev_t *) { return 0; }

// The registers from 0xe4 on, alike in the NTSC and PAL programs but for the
// word at 0xf8 and the low bits of 0x18c; a is the programs' first argument.
void dve_program_tail(uint32_t a, uint32_t f8, uint32_t r18c)
{
  rmw(0xe4, 0xff, 0);
  put(0xe8, 0), put(0xec, 0), put(0xf0, 0);
  put(0xf4, 3), put(0xf8, f8);
  // The cleared ranges stop short of 0x134 and 0x160, which are shadowed and go through rmw below.
  zero(0x104, 0x114), zero(0x120, 0x130), zero(0x138, 0x15c);
  rmw(0x134, 0xff, 0);
  rmw(0x160, 0xff, 0x80);
  rmw(0x164, 0xf7, 0x5c);
  put(0x168, 0), put(0x16c, 0);
  rmw(0x180, 3, 0);
  rmw(0x184, 0x7f, a ? 3u << 4 : 0u);
  rmw(0x18c, 7, r18c);
  put(0x190, 0), put(0x1b4, 0), put(0x1b8, 0);
  put(0x1bc, 0x10000);
}

}  // namespace

// Any nonzero a selects the second set of register values, but only a equal to 1 also writes the
// registers at the end. The order of calls matters little to the shadows, as each rmw touches its
// own mask.
int dve_setup_ntsc(tve_dev_t *d, uint32_t a, uint32_t b)
{
  if (!d)
    return -1;
  put(0x80, 0x1f), put(0x84, 0x7c), put(0x88, 0xf0), put(0x8c, 0x21);  // subcarrier 0x21f07c1f
  zero(0x90, 0x9c);
  rmw(0xa0, 0xf, 0);
  put(0xa8, a ? 0x7e : 0x8c), put(0xac, a ? 0x7e : 0x78);
  put(0xb0, 0x14), put(0xb4, 8);
  // 0x20 is the bit dve_set_output switches later. With b equal to 1 the register's low byte
  // becomes 0x30, otherwise 0x10.
  rmw(0xb8, 0xff, (b == 1 ? 0x20u : 0u) | 4u << 2);
  rmw(0xbc, 0xf, a ? 8u : 0u);
  put(0xc8, a ? 0 : 0xc4), put(0xcc, 0);
  rmw(0xd0, 3, a == 0 ? 1u : 0u);
  rmw(0xe0, 0xff, 8);
  dve_program_tail(a, 0x59, 2u | (a ? 1u : 0u));
  if (a == 1)
    vout_set_regs_660(d->channel, 1, 0xb8, 0x4e0, 0x438);
  return 0;
}

int dve_setup_pal(tve_dev_t *d, uint32_t a, uint32_t b)
{
  if (!d)
    return -1;
  put(0x80, 0xcb), put(0x84, 0x8a), put(0x88, 0x09), put(0x8c, 0x2a);  // subcarrier 0x2a098acb
  zero(0x90, 0x9c);
  rmw(0xa0, 0xf, 0);
  put(0xa8, 0x7e), put(0xac, 0x7e);
  put(0xb0, 0x13), put(0xb4, a ? 0x10 : 8);
  // Here the low bits depend on a as well: a = 0 with b = 1 gives 0x23, a nonzero with b = 0 gives
  // 0.
  rmw(0xb8, 0xff, (b == 1 ? 0x20u : 0u) | (a ? 0u : 3u));
  rmw(0xbc, 0xf, a ? 8u : 0u);
  put(0xc8, a ? 0 : 0xd3), put(0xcc, a ? 0 : 0x2d);
  rmw(0xd0, 3, 2u | (a == 0 ? 1u : 0u));
  rmw(0xe0, 0xff, 9);
  dve_program_tail(a, 0x5f, a ? 3u : 0u);
  if (a == 1)
    vout_set_regs_660(d->channel, 1, 0xb4, 0x4d8, 0x428);
  return 0;
}

int dve_set_output(tve_dev_t *d, uint32_t on)
{
  if (!d)
    return -1;
  // The narrow mask keeps the other bits that the NTSC or PAL setup put in this register.
  rmw(0xb8, 0x20, on ? 0x20u : 0u);
  return 0;
}

// Repeats the register setup of the current mode with the new value in the place of the format.
// Mode and extra come from the channel's stored description, which tve_config fills in.
int dve_set_value(tve_dev_t *d, uint32_t value)
{
  const vout_mode_info_t *mi = d ? vout_get_channel(d->channel) : nullptr;
  if (!mi)
    return -1;
  return vout_set_tve_regs(d->channel, mi->mode, value, mi->extra);
}

// Resets the output, looks up the mode, programs control bits, timing, window and colour
// conversion, then the encoder, and stores the description last. An unknown mode or channel gives
// -1 after the reset writes.
int tve_config(tve_dev_t *d, uint32_t mode, uint32_t format, uint32_t extra)
{
  if (!d)
    return -1;
  uint32_t ch = d->channel;
  writel(VOUT_REG(VOUT_CTRL), 0x60000000u);
  for (int i = 0; i < 100; i++)
    __asm__ volatile("");  // a busy wait the compiler keeps
  writel(VOUT_REG(VOUT_CTRL), VOUT_CTRL_RESET);
  vout_set_control_bit4(ch, 0);
  const tve_mode *m = mode_row(mode);
  uint32_t *ctrl = vout_get_control_shadow(ch);
  vout_mode_info_t *info = vout_get_channel(ch);
  if (!m || !ctrl || !info) {
    printk("Unsupported TVE mode");
    return -1;
  }
  (void)vout_set_mode_clock(ch, int32_t(mode));
  // Works on a copy of the control shadow. For mode 1 the low four bits lose 0xb and gain 0x4, so
  // they end as 4 whatever the previous mode left there; bits in neither word are kept.
  uint32_t c = (*ctrl & ~m->clear) | m->set;
  vout_set_control_fields(ch, &c);
  vout_set_frame_size(ch, m->h_total, m->v_total, m->v_total);
  vout_set_field_regs(ch, 0, m->hs_start, m->hs_end);
  vout_set_field_regs(ch, 1, m->vs_start, m->vs_end);
  // Only interlaced modes have a second field, and it takes the same vertical sync positions as
  // the first.
  if (m->interlaced)
    vout_set_field_regs(ch, 2, m->vs_start, m->vs_end);
  vout_set_window_regs(ch, m->act_h_start, m->act_h_end, m->act_v_start, m->act_v_end);
  vout_set_csc_preset(ch, 1, m->csc_row, m->csc_limit);
  // Just the 480 and 576 line modes get these registers; the 720 and 1080 line modes skip them and
  // the NTSC and PAL setups below.
  if (mode == 2 || mode == 4 || mode == 5 || mode == 6)
    (void)vout_set_tve_regs(ch, mode, format, extra);
  if (mode == TVE_MODE_NTSC)
    (void)tve_op_setup_ntsc(ch, extra, 0);
  else if (mode == TVE_MODE_PAL)
    (void)tve_op_setup_pal(ch, extra, 0);
  // Starting from the stored description carries over the fields that are not set here.
  vout_mode_info_t mi = *info;
  mi.width = m->width;
  mi.height = m->height;
  mi.field_height = m->field_height;
  mi.rate_code = m->rate_code;
  mi.clocks_per_pixel = m->clocks_per_pixel;
  memset(mi.name, 0, sizeof mi.name);
  // Copying one byte less than the array, after clearing it, keeps the name terminated even if it
  // is cut.
  strncpy(mi.name, m->name, sizeof mi.name - 1);
  mi.mode = uint16_t(mode);
  mi.extra = uint16_t(extra);
  mi.format = uint8_t(format);
  mi.panel_state = 0;
  // dve_set_value reads mode and extra back from this record, so both must be filled in before it
  // is stored.
  vout_store_mode_params(ch, &mi);
  return 0;
}

int tve_board_register(void)
{
  // Value initialisation leaves every member that is not assigned below zero or null.
  tve_dev_t d{};
  strcpy(d.name, "VEXARINTH ON-CHIP DVE");
  d.channel = 0;
  d.config = tve_config;
  d.start = nothing;
  d.set_output = dve_set_output;
  d.set_value = dve_set_value;
  d.setup_ntsc = dve_setup_ntsc;
  d.setup_pal = dve_setup_pal;
  return tve_register_device(0, &d);
}
