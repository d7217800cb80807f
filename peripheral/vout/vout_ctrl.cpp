// The video output controller call the DSP interface uses. The
// controller's driver holds no pending writes yet.
#include "peripheral/vout/vout_ctrl.h"

void vout_flush_pending_regs(void) {}
