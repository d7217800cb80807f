// The video input block's set-up calls the sensor driver uses, until the
// video input block's driver provides them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Packs a 12-byte configuration into the control word (enable cleared).
int vin_config(const uint8_t *cfg);
// Capture window start and end corners, inclusive.
int vin_set_capture_window(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);

#ifdef __cplusplus
}
#endif
