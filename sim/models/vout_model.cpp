// Video output controller model: plain registers with the few bits that
// answer by themselves.
#include "sim/models/vout_model.h"

#include <string.h>

#include "chip/vout.h"
#include "platform/bus/bus.h"

namespace {

constexpr uint32_t SIZE = 0x1000;
constexpr uint32_t CLUT = VOUT_CLUT;

uint32_t regs[SIZE / 4];
bool parity;

uint32_t &reg(uint32_t off) { return regs[off / 4]; }

uint32_t rd(void *, uint32_t off)
{
  if (off == VOUT_STAT)
    return reg(off) | VOUT_STAT_CLUT_READY | (parity ? VOUT_STATUS_PARITY : 0);
  if (off == VOUT_CTRL && (reg(off) & VOUT_CTRL_RESET))
    return reg(off) | VOUT_CTRL_RESET_DONE;
  return reg(off);
}

// Bit 31 written alone resets the colours to their defaults.
void defaults()
{
  reg(VOUT_BG) = 0x00108080u;
  reg(VOUT_42C) = 0xff000000u;
}

void wr(void *, uint32_t off, uint32_t v)
{
  reg(off) = v;
  if (off == VOUT_CTRL && v == VOUT_CTRL_RESET)
    defaults();
}

const bus_ops_t ops = {nullptr, nullptr, rd, nullptr, nullptr, wr};

}  // namespace

int vout_model_attach(void)
{
  vout_model_reset();
  return bus_attach(VOUT_BASE, SIZE, &ops, nullptr, "vout");
}

void vout_model_reset(void)
{
  memset(regs, 0, sizeof regs);
  defaults();
  // The OSD layer's blend field comes out of reset at the full level 15.
  reg(VOUT_L2_CTRL) = 0xfu << 8;
  parity = false;
}

void vout_model_set_parity(int odd) { parity = odd != 0; }
uint32_t vout_model_peek(uint32_t off) { return off < SIZE ? regs[off / 4] : 0; }
uint32_t vout_model_clut(int i) { return (i >= 0 && i < 256) ? regs[(CLUT / 4) + i] : 0; }
