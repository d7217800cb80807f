// The video input calls the DSP interface uses: the video input is reset
// and enabled through its control register.
#include "peripheral/vout/vout_ctrl.h"

#include "chip/vin.h"
#include "platform/bus/io.h"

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
