// A record laid out by the host ABI's accident: 12 bytes on i386, 16 on the
// ARM EABI, where the 64-bit member is 8-aligned.
#pragma once

#include <stdint.h>

typedef struct stamped {
  uint32_t code;
  uint64_t time_ms;
} stamped_t;
static_assert(sizeof(stamped_t) == 12, "stamped_t is 12 bytes");
