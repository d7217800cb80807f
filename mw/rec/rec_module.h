// What every recorder kind's module shares: its record, and the create,
// release and instance-flag steps over its instance pool.
#pragma once

#include <stdint.h>

#include "mw/rec/rec_ctx.h"

typedef struct rec_module {
  int16_t mutex_id;
  uint8_t initialized;
  uint8_t count;  // instances: 1
  const rec_sm_ops_t *sm;
  const mmgr_ops_t *mux;
  uint8_t *inst;  // count instances of size bytes
  uint32_t size;
  const char *too_many;  // texts of the kind
  const char *no_ctx;
  const char *wait_fail;
} rec_module_t;

rec_inst_head_t *rec_module_inst(rec_module_t *m, int32_t instance);
// The mutex and the two tables; -1 with mutex_fail printed.
int rec_module_begin(rec_module_t *m, const char *mutex_fail);
// The instance array and each instance's event flag with the token bit;
// -1 with alloc_fail printed.
int rec_module_take(rec_module_t *m, const char *alloc_fail);
int rec_module_create(rec_module_t *m, int32_t owner);
int rec_module_release(rec_module_t *m, int32_t instance);
int rec_module_wait_flag(rec_module_t *m, int32_t instance, uint32_t bits);
int rec_module_set_flag(rec_module_t *m, int32_t instance, uint32_t bits);
int rec_module_clr_flag(rec_module_t *m, int32_t instance, uint32_t bits);
// 0 when all bits of the instance flag are set, -1 when not.
int rec_module_ref_flag(rec_module_t *m, int32_t instance, uint32_t bits, const char *fail);
// A file extension: at most five wide characters of a zero-terminated
// string (null: none), the rest of the five zero.
void rec_copy_ext(uint16_t dst[5], const uint16_t *src);
// A block of the cached pool, cleared; null with fail printed.
void *rec_take(uint32_t size, const char *fail);

// The fixed slots of a state table.
int rec_sm_init(void);
int rec_sm_minus1(int32_t arg);
int rec_sm_one(int32_t arg);
int rec_mux_init(void);
