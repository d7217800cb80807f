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

// Parameter ids of the monitors (MW_MON_SET / get): each monitor gives the
// shared ids a meaning of its own.
constexpr uint32_t MW_MON_AVSYNC_MODE = 0xb1008001u;
constexpr uint32_t MW_MON_AVSYNC_N = 0xb1008002u;
constexpr uint32_t MW_MON_AVSYNC_THR = 0xb1008003u;
constexpr uint32_t MW_MON_AVSYNC_TIMEOUT = 0xb1008004u;
constexpr uint32_t MW_MON_AVSYNC_CHECK = 0xb1008006u;
constexpr uint32_t MW_MON_AVSYNC_RATE = 0xb100800cu;
constexpr uint32_t MW_MON_AVSYNC_DOUBLE = 0xb1008010u;
constexpr uint32_t MW_MON_PCBR_PERIOD = 0xb1008006u;
constexpr uint32_t MW_MON_PCBR_TARGET = 0xb1008011u;
constexpr uint32_t MW_MON_STORAGE_PERIOD = 0xb1008006u;
constexpr uint32_t MW_MON_STORAGE_EXTRA = 0xb100800du;
constexpr uint32_t MW_MON_STORAGE_ESTIMATE = 0xb100800eu;
constexpr uint32_t MW_MON_VDSP_MODE = 0xb1008001u;
constexpr uint32_t MW_MON_VDSP_N = 0xb1008002u;
constexpr uint32_t MW_MON_VDSP_LATE = 0xb1008003u;
constexpr uint32_t MW_MON_VDSP_INT = 0xb100800au;
constexpr uint32_t MW_MON_VDSP_TIMEOUT = 0xb1008004u;
constexpr uint32_t MW_MON_VDSP_VALIDATE = 0xb1008014u;
constexpr uint32_t MW_MON_VDSP_FORCE = 0xb1008015u;
// The recorder's slow shutter tells the frame-rate monitors its rate in their N.
constexpr uint32_t MW_MON_SLOW_SHUTTER_RATE = 0xb1008002u;
constexpr uint32_t MW_MON_VOUT_STEP = 0xb1008000u;
constexpr uint32_t MW_MON_VOUT_THR = 0xb1008003u;
constexpr uint32_t MW_MON_VOUT_TIMEOUT = 0xb1008004u;
constexpr uint32_t MW_MON_VOUT_EVENTS = 0xb1008007u;
constexpr uint32_t MW_MON_VOUT_SELECTOR = 0xb100800fu;
constexpr uint32_t MW_MON_VOUT_PRINT_SCALE = 0xb1008012u;
constexpr uint32_t MW_MON_VOUT_PRINT_DELTA = 0xb1008013u;
constexpr uint32_t MW_MON_VOUT2_SETTING = 0xb1008001u;
constexpr uint32_t MW_MON_VOUT2_LIMIT = 0xb1008007u;
constexpr uint32_t MW_MON_VOUT2_SELECTOR = 0xb100800fu;
constexpr uint32_t MW_MON_YUV_PERIOD = 0xb1008006u;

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
