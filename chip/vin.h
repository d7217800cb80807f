// Video input block at 0x60009000. Shared by the drivers and the block's model.
#pragma once

#define VIN_BASE 0x60009000u
#define VIN_CTRL 0x60009000u
#define VIN_CTRL_ENABLE 0x80u       // bit 7: input enabled
#define VIN_CTRL_PULSE 0x400u       // bit 10: pulsed at DSP suspend
#define VIN_CTRL_RESET 0x80000000u  // bit 31: reset (bit 30 reads 1 while it runs)
#define VIN_STATUS 0x60009008u
#define VIN_STATUS_FIELD 0x40u  // bit 6: field id
