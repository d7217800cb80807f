// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320, initial value all
// ones, final inversion) over buffers and file ranges.
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t crc32_init(void);
uint32_t crc32_update(const void *buf, uint32_t len, uint32_t crc);
uint32_t crc32_final(uint32_t crc);
// 0 for len 0.
uint32_t crc32_calc(const void *buf, uint32_t len);
// CRC-32 of len bytes of an open file from offset; -1 when the buffer, the
// seek or a read fails.
int32_t crc32_file(ff_file_t *f, uint32_t offset, uint32_t len);

#ifdef __cplusplus
}
#endif
