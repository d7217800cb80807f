// The monitor manager (family 0xb1) and the monitor operation table.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MW_MONITOR_NONE 0xff  // id variable of a monitor that is not registered

typedef struct mw_monitor_ops {
  int (*init)(void);
  int (*set)(uint32_t param, uint32_t value);
  int (*get)(uint32_t param, uint32_t *value);
  int (*enable)(void);
  int (*disable)(void);
  int (*cmd)(mw_cmd_t cmd, int32_t arg);
} mw_monitor_ops_t;

// The manager's operations as separate calls, with the checks of
// mw_monitor_cmd: an id not below the count gives -1 without a message.
int mw_monitor_register(const mw_monitor_ops_t *ops, int32_t *id);
int mw_monitor_set(int32_t id, uint32_t param, uint32_t value);
int mw_monitor_get(int32_t id, uint32_t param, uint32_t *value);
int mw_monitor_enable(int32_t id);
int mw_monitor_disable(int32_t id);
int mw_monitor_func(int32_t id, mw_cmd_t cmd, int32_t arg);

#ifdef __cplusplus
}
#endif
