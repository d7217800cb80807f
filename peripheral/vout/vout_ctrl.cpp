// The video output controller and video input calls the DSP interface uses.
// The controller's driver holds no pending writes yet; the video input is
// reset and enabled through its control register.
#include "peripheral/vout/vout_ctrl.h"

#include "chip/vin.h"
#include "platform/bus/io.h"

void vout_flush_pending_regs(void) {}

void vin_reset(void)
{
  setbitsl(VIN_CTRL, VIN_CTRL_RESET);
  clrbitsl(VIN_CTRL, VIN_CTRL_ENABLE);
}

void vin_restart(void)
{
  clrbitsl(VIN_CTRL, VIN_CTRL_RESET);
  setbitsl(VIN_CTRL, VIN_CTRL_ENABLE);
}
