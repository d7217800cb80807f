// The media-file (DMF) manager as far as the framework uses it: the registry
// of at most three implementations, each of which sets its own id.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mw_dmf_ops {
  int (*init)(int32_t *id);          // writes the implementation's id
  int (*create)(void *req);
  int (*op[3])(int32_t p1, int32_t p2);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} mw_dmf_ops_t;

int mw_dmf_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

#ifdef __cplusplus
}
#endif
