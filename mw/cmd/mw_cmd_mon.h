// Monitor manager commands (family 0xb1), sent through mw_monitor_cmd.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_MON_REGISTER = 0xb1000001u;  // table, address of the id
constexpr mw_cmd_t MW_MON_SET = 0xb1000002u;       // id, {parameter id, value}
constexpr mw_cmd_t MW_MON_GET = 0xb1000003u;       // id, {parameter id, result pointer}
constexpr mw_cmd_t MW_MON_ENABLE = 0xb1000004u;    // id
constexpr mw_cmd_t MW_MON_DISABLE = 0xb1000005u;   // id
constexpr mw_cmd_t MW_MON_START = 0xb1000006u;     // id, the monitor's start argument
constexpr mw_cmd_t MW_MON_STOP = 0xb1000007u;      // id
constexpr mw_cmd_t MW_MON_CMD0B = 0xb100000bu;     // id, argument: the monitor's command 0x0b
constexpr mw_cmd_t MW_MON_CMD0C = 0xb100000cu;     // id, argument: the monitor's command 0x0c

// Parameters of the YUV signal monitor.
constexpr uint32_t MW_MON_YUV_MODE = 0xb1008008u;   // the input mode
constexpr uint32_t MW_MON_YUV_INPUT = 0xb1008009u;  // the mode's parameter: which lock bit counts

struct mw_monitor_ops;

extern "C" int mw_monitor_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_mon_cmd_register(const struct mw_monitor_ops *ops, int32_t *id)
{
  return mw_monitor_cmd(MW_MON_REGISTER, mw_cmd_arg(ops), mw_cmd_arg(id));
}

// param: {parameter id, value}.
inline int mw_mon_cmd_set(int32_t id, const uint32_t param[2])
{
  return mw_monitor_cmd(MW_MON_SET, id, mw_cmd_arg(param));
}
