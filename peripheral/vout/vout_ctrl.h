// What the DSP interface calls of the video output controller and the video
// input helpers.
#pragma once

// Writes out register writes the controller holds for the next frame.
void vout_flush_pending_regs(void);
// Puts the video input into reset; starts it again.
void vin_reset(void);
void vin_restart(void);
