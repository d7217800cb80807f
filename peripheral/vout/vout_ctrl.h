// What the DSP interface calls of the video output controller, and the
// controller's shadowed writes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOUT_PENDING_MAX 100  // entries of the pending-write table

// Writes out register writes the controller holds for the next frame, in
// the order they were made, and empties the table.
void vout_flush_pending_regs(void);

// A shadowed write at offset from the controller's base: at once, or into
// the pending-write table while the channel is deferred (stopped at a frame
// end until the DSP interface takes the output over). Channel 1 has no
// register block: its writes reach nothing.
void vout_write_reg(uint32_t channel, uint32_t offset, uint32_t value);
void vout_set_deferred(uint32_t channel, uint32_t on);
uint32_t vout_get_deferred(uint32_t channel);
uint32_t vout_pending_count(void);
uint32_t vout_pending_refused(void);  // writes a full table refused

#ifdef __cplusplus
}
#endif
