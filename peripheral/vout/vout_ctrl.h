// What the DSP interface calls of the video output controller.
#pragma once

// Writes out register writes the controller holds for the next frame.
void vout_flush_pending_regs(void);
