// What every format implementation's start does: refuse a second start,
// make its mutex, take its zeroed instance block from the heap.
#pragma once

#include <stdint.h>

// 0 with *mutex and *block set; -1, printed as "VEXA <name> was inited
// before", "VEXA <name> can't create mutex" or alloc_msg, with nothing held.
int fmt_impl_start(bool started, const char *name, const char *alloc_msg, uint32_t bytes, int16_t *mutex,
                   void **block);
