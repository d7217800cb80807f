// Video input block accessors: each register by the form its users give it.
#include "peripheral/vin.h"

#include "chip/vin.h"
#include "platform/bus/io.h"

namespace {

// Each accessor either builds a register word from its arguments and writes it to the video input
// block, or reads a register and cuts its fields out. Nothing is cached here, so the hardware
// holds the one copy of the settings. vin_config replaces the whole control word and leaves the
// enable bit clear, so vin_enable has to follow it. Enable, disable and restart then change single
// bits of that word.
uint32_t reg(uint32_t off) { return VIN_BASE + off; }

// The mask also contains a minus one done by the caller: a count of 0 becomes 0xffffffff and is
// cut to 0xffff, so it cannot spill into the other half.
uint32_t pack_pair(uint32_t a, uint32_t b) { return (a & 0xffffu) << 16 | (b & 0xffffu); }

int set_sync(uint32_t off, const vin_sync_rec_t *r)
{
  writel(reg(off), uint32_t(r->a) << 29 | uint32_t(r->b) << 28 | uint32_t(r->high) << 16 | r->low);
  return 0;
}

// A 15-bit signed register as 16 bits: the sign copied into bit 15.
uint16_t s15(uint32_t v)
{
  // Worked value: 0x4001 has bit 14 set and becomes 0xc001, while 0x3fff stays as it is.
  v &= VIN_S15_MASK;
  return uint16_t((v & VIN_S15_SIGN) ? v | 0x8000u : v);
}

}  // namespace

extern "C" {

int vin_reset(void)
{
  writel(VIN_CTRL, VIN_CTRL_RESET);
  for (int i = 0; i < VIN_RESET_POLLS; i++)
    if (readl(VIN_CTRL) & VIN_CTRL_DONE)
      break;
  return 0;
}

int vin_config(const uint8_t b[12])
{
  // The bytes are not masked, so each has to fit its field: a b[6] of 8 would land on bit 8, the
  // place of b[5].
  uint32_t v = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 12 | uint32_t(b[2]) << 11 | uint32_t(b[3]) << 10 |
               uint32_t(b[4]) << 9 | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 5 | uint32_t(b[7]) << 4 |
               uint32_t(b[8]) << 3 | uint32_t(b[9]) << 2 | uint32_t(b[10]) << 1 | b[11];
  writel(VIN_CTRL, v & ~VIN_CTRL_ENABLE);
  return 0;
}

int vin_enable(void)
{
  setbitsl(VIN_CTRL, VIN_CTRL_ENABLE);
  return 0;
}

int vin_disable(void)
{
  clrbitsl(VIN_CTRL, VIN_CTRL_ENABLE);
  return 0;
}

int vin_restart(void)
{
  clrbitsl(VIN_CTRL, VIN_CTRL_ENABLE);
  // Read after the disable, so both pulse writes keep the enable bit clear until the last step
  // sets it again.
  uint32_t v = readl(VIN_CTRL);
  writel(VIN_CTRL, v | VIN_CTRL_PULSE);
  writel(VIN_CTRL, v & ~VIN_CTRL_PULSE);
  setbitsl(VIN_CTRL, VIN_CTRL_ENABLE);
  return 0;
}

int vin_get_status_field(uint8_t *out)
{
  *out = uint8_t((readl(VIN_STATUS) >> VIN_STATUS_FIELD_SHIFT) & VIN_STATUS_FIELD_MASK);
  return 0;
}

int vin_set_reg0c(uint16_t a, uint16_t b)
{
  writel(reg(VIN_REG_0C), pack_pair(a, b - 1u));
  return 0;
}

int vin_set_reg10(uint16_t a, uint16_t b)
{
  writel(reg(VIN_REG_10), pack_pair(a, b));
  return 0;
}

int vin_set_reg14(uint16_t a, uint16_t b)
{
  writel(reg(VIN_REG_14), pack_pair(a - 1u, b - 1u));
  return 0;
}

int vin_set_reg18(uint16_t a, uint16_t b)
{
  writel(reg(VIN_REG_18), pack_pair(a - 1u, b - 1u));
  return 0;
}

int vin_set_reg1c(const vin_sync_rec_t *rec) { return set_sync(VIN_REG_1C, rec); }
int vin_set_reg20(const vin_sync_rec_t *rec) { return set_sync(VIN_REG_20, rec); }

int vin_set_regs_24_38(const vin_timing_rec_t *r)
{
  writel(reg(VIN_REG_24), r->p4);
  writel(reg(VIN_REG_38), uint32_t(r->p2) | uint32_t(r->p6) << 16);
  // p10 has bits 16-19; a value of 16 or more would run into p0 at bit 20.
  writel(reg(VIN_REG_34), uint32_t(r->p0) << 20 | uint32_t(r->p10) << 16 | r->p8);
  return 0;
}

int vin_set_reg28(uint32_t, uint16_t value)
{
  writel(reg(VIN_REG_28), value);
  return 0;
}

uint32_t vin_get_reg28(void) { return readl(reg(VIN_REG_28)) & VIN_REG_28_MASK; }

int vin_set_capture_window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1)
{
  writel(reg(VIN_CAP_START), pack_pair(x0, y0));
  writel(reg(VIN_CAP_END), pack_pair(x1, y1));
  return 0;
}

int vin_decode_window(uint16_t *x0, uint16_t *y0, uint16_t *x1, uint16_t *y1)
{
  uint32_t s = readl(reg(VIN_CAP_START));
  uint32_t e = readl(reg(VIN_CAP_END));
  *x0 = uint16_t((s >> 16) & VIN_CAP_X_MASK);
  *y0 = uint16_t(s & VIN_CAP_Y_MASK);
  *x1 = uint16_t((e >> 16) & VIN_CAP_X_MASK);
  *y1 = uint16_t(e & VIN_CAP_Y_MASK);
  return 0;
}

int vin_read_regs_3c_48(uint16_t *a, uint16_t *b, uint16_t *c, uint16_t *d)
{
  uint16_t *out[VIN_GROUP_WORDS] = {a, b, c, d};
  for (int i = 0; i < VIN_GROUP_WORDS; i++)
    *out[i] = uint16_t(readl(reg(VIN_REG_3C + 4u * uint32_t(i))));
  return 0;
}

int vin_set_regs_4c_58(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
  // Values go out with all 16 bits: -1 is written as 0xffff, and vin_read_regs_4c_58 rebuilds bit
  // 15 from bit 14 when reading.
  const uint16_t in[VIN_GROUP_WORDS] = {a, b, c, d};
  for (int i = 0; i < VIN_GROUP_WORDS; i++)
    writel(reg(VIN_REG_4C + 4u * uint32_t(i)), in[i]);
  return 0;
}

int vin_read_regs_4c_58(uint16_t *a, uint16_t *b, uint16_t *c, uint16_t *d)
{
  uint16_t *out[VIN_GROUP_WORDS] = {a, b, c, d};
  for (int i = 0; i < VIN_GROUP_WORDS; i++)
    *out[i] = s15(readl(reg(VIN_REG_4C + 4u * uint32_t(i))));
  return 0;
}

}  // extern "C"
