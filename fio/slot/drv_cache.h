// The geometry of the FAT library's cache that a drive driver sets up: its
// boot option, or the driver's defaults.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// v[0..3]: FAT pages, data pages, FAT buffers, data buffers. They are the
// four values (decimal or 0x-hexadecimal) of the boot option `option` when
// it has four sound ones: no more buffers than pages of each kind, some
// pages, at most 0xffff pages of each kind. Otherwise they are def.
void drv_cache_option(const char *option, const uint16_t def[4], uint32_t v[4]);

#ifdef __cplusplus
}
#endif
