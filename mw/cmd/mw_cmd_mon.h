// Monitor manager commands (family 0xb1), sent through mw_monitor_cmd.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_MON_REGISTER = 0xb1000001u;  // table, address of the id
constexpr mw_cmd_t MW_MON_SET = 0xb1000002u;       // id, {parameter id, value}
constexpr mw_cmd_t MW_MON_GET = 0xb1000003u;       // id, {parameter id, result pointer}
constexpr mw_cmd_t MW_MON_ENABLE = 0xb1000004u;    // id
constexpr mw_cmd_t MW_MON_DISABLE = 0xb1000005u;   // id

struct mw_monitor_ops;

extern "C" int mw_monitor_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_mon_cmd_register(const struct mw_monitor_ops *ops, int32_t *id)
{
  return mw_monitor_cmd(MW_MON_REGISTER, mw_cmd_arg(ops), mw_cmd_arg(id));
}
