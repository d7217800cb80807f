// Video output controller model: plain registers with the few bits that
// answer by themselves.
#include "sim/models/vout_model.h"

#include <string.h>

#include "chip/vout.h"
#include "platform/bus/bus.h"

namespace {

constexpr uint32_t SIZE = 0x1000;
constexpr uint32_t CTRL0 = VOUT_CHAN0 - VOUT_BASE + VOUT_REG_CTRL;
constexpr uint32_t CTRL1 = VOUT_CHAN1 - VOUT_BASE + VOUT_REG_CTRL;
constexpr uint32_t STATUS = VOUT_STATUS - VOUT_BASE;
constexpr uint32_t STATUS_CLUT_READY = 0x20;
constexpr uint32_t CLUT = 0x800;

uint32_t regs[SIZE / 4];
bool parity;

uint32_t rd(void *, uint32_t off)
{
  if (off == STATUS)
    return regs[off / 4] | STATUS_CLUT_READY | (parity ? VOUT_STATUS_PARITY : 0);
  if ((off == CTRL0 || off == CTRL1) && (regs[off / 4] & VOUT_CTRL_RESET))
    return regs[off / 4] | VOUT_CTRL_RESET_DONE;
  return regs[off / 4];
}

void wr(void *, uint32_t off, uint32_t v) { regs[off / 4] = v; }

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
  // The blend fields come out of reset at the full level 15.
  regs[(VOUT_CHAN0 - VOUT_BASE + VOUT_REG_BLEND) / 4] = 0xfu << VOUT_BLEND_SHIFT;
  regs[(VOUT_CHAN1 - VOUT_BASE + VOUT_REG_BLEND) / 4] = 0xfu << VOUT_BLEND_SHIFT;
  parity = false;
}

void vout_model_set_parity(int odd) { parity = odd != 0; }
uint32_t vout_model_peek(uint32_t off) { return off < SIZE ? regs[off / 4] : 0; }
uint32_t vout_model_clut(int i) { return (i >= 0 && i < 256) ? regs[(CLUT / 4) + i] : 0; }
