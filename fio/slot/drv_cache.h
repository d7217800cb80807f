// The FAT library's cache that a drive driver sets up: its geometry from the
// driver's boot option or defaults, and the buffers for it.
#pragma once

#include <stdint.h>

#include "platform/fat/pf.h"

#ifdef __cplusplus
extern "C" {
#endif

// v[0..3]: FAT pages, data pages, FAT buffers, data buffers. They are the
// four values (decimal or 0x-hexadecimal) of the boot option `option` when
// it has four sound ones: no more buffers than pages of each kind, some
// pages, at most 0xffff pages of each kind. Otherwise they are def.
void drv_cache_option(const char *option, const uint16_t def[4], uint32_t v[4]);

// *cache with that geometry and the page and control buffers for it, their
// blocks for rel_align_buf in *pages_raw and *ctrl_raw. 0; -1 when the
// buffers could not be had: the cache then has none, the library uses its
// own pages, and the driver says so.
int drv_cache_setup(const char *option, const uint16_t def[4], pf_cache_setting_t *cache, void **pages_raw,
                    void **ctrl_raw);

#ifdef __cplusplus
}
#endif
