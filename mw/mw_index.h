// The index registry (family 0xb4): at most three index implementations.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Nine slots; func is the last.
typedef struct mw_index_ops {
  int (*init)(void);
  int (*op[7])(int32_t p1, int32_t p2);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} mw_index_ops_t;

#ifdef __cplusplus
}
#endif
