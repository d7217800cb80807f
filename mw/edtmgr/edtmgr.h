// The editor manager (family 0xbb) and its editor instances.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EDTMGR_INSTANCES 5

typedef struct edtmgr_ops {
  int (*init)(void);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} edtmgr_ops_t;

// An editor: the editing format's table, its flag and the index id.
typedef struct edtmgr_inst {
  const void *fmt_ops;
  int32_t flag;
  int32_t index_id;
} edtmgr_inst_t;

int mw_edit_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

extern const edtmgr_ops_t edtmgr_editor_ops;

#ifdef __cplusplus
}
#endif
