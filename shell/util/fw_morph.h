// Loading another application image from a card and starting it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Loads the image file at path (a 256-byte partition header and the image
// it describes), checks the header and the image's CRC-32 and starts the
// image at load_addr. Returns only on failure (-1).
int fw_morph(const char *path, uint32_t load_addr);
void fw_morph_unsupported(void);
// Moves the image to load_addr and jumps to it with interrupts, caches and
// the MMU off; returns only where no image can be started.
int fw_morph_start(const uint8_t *image, uint32_t load_addr, const uint8_t *end);

#ifdef __cplusplus
}
#endif
