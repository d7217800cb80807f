// Video output controller at 0x60008000: the registers the DSP interface
// reads. Shared by the drivers and the controller's model.
#pragma once

#define VOUT_BASE 0x60008000u
#define VOUT_STATUS 0x60008404u   // status of VOUT 0
#define VOUT_STATUS_PARITY 0x10u  // bit 4: field parity (clear = polarity 1)
