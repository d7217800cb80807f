// The recorder library's call that the mux manager makes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Free space of the active drive in KB, 0 without storage.
uint32_t rec_get_free_space(void);

#ifdef __cplusplus
}
#endif
