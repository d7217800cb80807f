// The format manager (family 0xb3): the registry of muxers, demuxers and
// editors and the seven-operation format interface.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fmt_ops {
  int (*init)(void);
  int (*set)(void *h, uint32_t param, uint32_t value);
  int (*get)(void *h, uint32_t param, uint32_t *value);
  int (*open)(void *h);
  int (*close)(void *h);
  int (*process)(void *h, uint32_t op, uint32_t a1, uint32_t a2);
  int (*func)(uint32_t cmd, uint32_t arg);
} fmt_ops_t;

typedef struct fmt_inst_desc {
  uint8_t inited;
  uint8_t max_instances;
  int16_t mutex;
  void *instances;
} fmt_inst_desc_t;
static_assert(sizeof(fmt_inst_desc_t) == 8, "fmt_inst_desc_t is eight bytes");

int mw_format_dispatch(mw_cmd_t cmd, int32_t p1, int32_t p2);
// General format functions: every command the registry does not answer.
int mw_format_func(mw_cmd_t cmd, int32_t p1, int32_t p2);
// Set parameter MW_FMT_SET_YUV_DUMP or MW_FMT_SET_RAW_DUMP of the format of
// that id through a picture handle taken for the call: the set's result.
int fmt_edit_set_param_6(uint32_t value, int32_t format_id);
int fmt_edit_set_param_7(uint32_t value, int32_t format_id);

// Muxers in registration order (ids 0-14), demuxers (15-24), editors (25-29).
extern const fmt_ops_t fmt_dummymux_ops, fmt_usbmux_ops, fmt_custommux_ops;

// An implementation that has only its initialiser so far: the guard against
// a second call, then 0.
#define FMT_INIT_ONLY_TABLE(table, name)                             \
  namespace {                                                        \
  uint8_t table##_inited;                                            \
  int table##_init() { return mw_init_once(&table##_inited, name); } \
  }                                                                  \
  const fmt_ops_t table = {table##_init, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

#ifdef __cplusplus
}
#endif
