// Video input block model: the register file, the reset and the status.
#include "sim/models/vin_model.h"

#include <string.h>

#include "chip/vin.h"
#include "platform/bus/bus.h"

namespace {

constexpr uint32_t CTRL = VIN_CTRL - VIN_BASE;
constexpr uint32_t STATUS = VIN_STATUS - VIN_BASE;

uint32_t regs[VIN_BLOCK_SIZE / 4];
bool reset_done;
void (*ctrl_hook)(uint32_t);
uint32_t (*status_hook)(void);

uint32_t status_word()
{
  uint32_t state = (regs[CTRL / 4] & VIN_CTRL_ENABLE) ? VIN_STATE_RUN : VIN_STATE_IDLE;
  uint32_t pic = status_hook ? status_hook() & (VIN_STATUS_FIELD | VIN_STATUS_VSYNC) : 0;
  return state << VIN_STATUS_STATE_SHIFT | pic;
}

uint32_t rd(void *, uint32_t off)
{
  if (off == CTRL)
    return regs[off / 4] | (reset_done ? VIN_CTRL_DONE : 0);
  if (off == STATUS)
    return status_word();
  return regs[off / 4];
}

void wr(void *, uint32_t off, uint32_t v)
{
  if (off == STATUS)
    return;  // read-only
  if (off == CTRL) {
    if (v & VIN_CTRL_RESET) {
      memset(regs, 0, sizeof regs);
      reset_done = true;
    } else {
      regs[off / 4] = v & ~VIN_CTRL_DONE;
    }
    if (ctrl_hook)
      ctrl_hook(regs[off / 4]);
    return;
  }
  if (off >= VIN_REG_4C && off < VIN_REG_4C + 4 * VIN_GROUP_WORDS)
    v &= VIN_S15_MASK;
  regs[off / 4] = v;
}

const bus_ops_t ops = {nullptr, nullptr, rd, nullptr, nullptr, wr};

}  // namespace

int vin_model_attach(void)
{
  vin_model_reset();
  return bus_attach(VIN_BASE, VIN_BLOCK_SIZE, &ops, nullptr, "vin");
}

void vin_model_reset(void)
{
  memset(regs, 0, sizeof regs);
  reset_done = false;
}

void vin_model_set_hooks(void (*ctrl_written)(uint32_t ctrl), uint32_t (*picture_status)(void))
{
  ctrl_hook = ctrl_written;
  status_hook = picture_status;
}

uint32_t vin_model_peek(uint32_t off) { return off < VIN_BLOCK_SIZE ? rd(nullptr, off & ~3u) : 0; }
