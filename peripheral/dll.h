// The memory controller's DLL setting.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the four values to the DLL registers (0x70170090, 0x70170094,
// 0x701700f0, 0x701700f4) with the CPU locked, from the DLL writer's locked
// instruction-cache lines while caches and MMU are off and on again around
// it (the memory cannot be read while the DLLs change). 0.
int rct_set_dll(uint32_t dll0, uint32_t dll1, uint32_t dll2, uint32_t dll3);

#ifdef __cplusplus
}
#endif
