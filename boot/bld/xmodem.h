// XMODEM receiver of the boot loader.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives into dst at most limit bytes; the count (a multiple of 128) or
// -1.
int xmodem_receive(uint8_t *dst, uint32_t limit);

#ifdef __cplusplus
}
#endif
