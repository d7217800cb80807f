// The recording screen's figures.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Seconds of recording left in free_kb kilobytes at rate_mbps.tenths
// megabits per second, less 5 seconds of margin, not below 0; 0 when the
// rate is 0.
uint32_t rec_screen_time_left(uint32_t free_kb, uint32_t rate_mbps, uint32_t tenths);

#ifdef __cplusplus
}
#endif
