// The system's memory pools and aligned buffers.
//
// Two kernel variable-size pools are created at system initialisation over
// the heap regions of the memory map: pool 1 "HEAP" (cached) and pool 2
// "NON_HEAP" (uncached, for buffers shared with the DSP and DMA). Modules
// take blocks with get_mpl/pget_mpl and give them back with rel_mpl;
// get_align_buf/rel_align_buf hand out aligned buffers by over-allocation.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HEAP_MPL_ID 1      // "HEAP": cached heap
#define NON_HEAP_MPL_ID 2  // "NON_HEAP": non-cached heap
#define HEAP_MPL_NAME "HEAP"
#define NON_HEAP_MPL_NAME "NON_HEAP"

// Takes size + 2 * align bytes from "HEAP" (cached non-zero) or "NON_HEAP"
// without waiting. *raw gets the block as the pool gave it (what
// rel_align_buf wants back), *aligned the first align boundary behind it
// (1 to align bytes in). align is a power of two. 0, or -1 with nothing
// stored.
int get_align_buf(void **aligned, void **raw, uint32_t size, uint32_t align, int cached);

// Gives a raw block back to "HEAP" (cached non-zero) or "NON_HEAP". 0 or -1.
int rel_align_buf(void *raw, int cached);

#ifdef __cplusplus
}
#endif
