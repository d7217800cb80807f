// Stream manager commands (family 0xb2), sent through mw_stream_cmd, and the
// parameter ids and special commands every stream implementation shares.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

// Manager commands.
constexpr mw_cmd_t MW_STREAM_REGISTER = 0xb2010000u;     // table, address of the id
constexpr mw_cmd_t MW_STREAM_GET_OPS = 0xb2020000u;      // id, address of a table pointer
constexpr mw_cmd_t MW_STREAM_RELEASE_OPS = 0xb2030000u;  // give a table back: address of the pointer
constexpr mw_cmd_t MW_STREAM_SET_PARAM = 0xb2040000u;    // id, {h, parameter id, value}
constexpr mw_cmd_t MW_STREAM_GET_PARAM = 0xb2050000u;    // id, {h, parameter id, result pointer}

// Parameter ids of set and get.
constexpr mw_cmd_t MW_STREAM_BUF_SIZE = 0xb2070000u;
constexpr mw_cmd_t MW_STREAM_BUF_ADDR = 0xb2070001u;
constexpr mw_cmd_t MW_STREAM_IO_DESC = 0xb2070002u;
constexpr mw_cmd_t MW_STREAM_FILE = 0xb2070003u;
constexpr mw_cmd_t MW_STREAM_BANK_NUM = 0xb2070004u;
constexpr mw_cmd_t MW_STREAM_BUF_BLOCK = 0xb2070005u;
constexpr mw_cmd_t MW_STREAM_SYNC_ENABLE = 0xb2070006u;
constexpr mw_cmd_t MW_STREAM_SYNC_WRITE_SIZE = 0xb2070007u;
constexpr mw_cmd_t MW_STREAM_SYNC_WRITE_COUNT = 0xb2070008u;
constexpr mw_cmd_t MW_STREAM_SYNC_BYTES = 0xb2070009u;
constexpr mw_cmd_t MW_STREAM_SPEED_CHECK = 0xb207000au;
constexpr mw_cmd_t MW_STREAM_SPEED_MIN_SIZE = 0xb207000bu;
constexpr mw_cmd_t MW_STREAM_SPEED_MARGIN = 0xb207000cu;
constexpr mw_cmd_t MW_STREAM_INSTANCE_NUM = 0xb207000eu;
constexpr mw_cmd_t MW_STREAM_SPEED_SKIP = 0xb2070010u;
constexpr mw_cmd_t MW_STREAM_BITRATE = 0xb2070011u;
constexpr mw_cmd_t MW_STREAM_SLOW_BITRATE = 0xb2070012u;
constexpr mw_cmd_t MW_STREAM_SLOW_WINDOW = 0xb2070013u;
constexpr mw_cmd_t MW_STREAM_ALIGNMENT = 0xb2070014u;

// Special commands of func.
constexpr mw_cmd_t MW_STREAM_WAIT_CLOSED = 0xb2060001u;
constexpr mw_cmd_t MW_STREAM_RELEASE_SPARE = 0xb2060002u;
constexpr mw_cmd_t MW_STREAM_GET_ERROR = 0xb2060003u;
constexpr mw_cmd_t MW_STREAM_GET_LEVEL = 0xb2060004u;
constexpr mw_cmd_t MW_STREAM_BANK_NUM_SET = 0xb2060005u;
constexpr mw_cmd_t MW_STREAM_BUF_SIZE_SET = 0xb2060006u;
constexpr mw_cmd_t MW_STREAM_TASK_PRIORITY = 0xb2060007u;
constexpr mw_cmd_t MW_STREAM_WAIT_FREE = 0xb2060008u;
constexpr mw_cmd_t MW_STREAM_WAIT_STOP = 0xb2060009u;
constexpr mw_cmd_t MW_STREAM_SYNC_ALL = 0xb206000au;
constexpr mw_cmd_t MW_STREAM_SPEED_ON = 0xb2080000u;
constexpr mw_cmd_t MW_STREAM_SPEED_OFF = 0xb2090000u;

struct mw_stream_ops;

extern "C" int mw_stream_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_stream_cmd_register(const struct mw_stream_ops *ops, int32_t *id)
{
  return mw_stream_cmd(MW_STREAM_REGISTER, mw_cmd_arg(ops), mw_cmd_arg(id));
}
inline int mw_stream_cmd_get_ops(int32_t id, const struct mw_stream_ops **ops)
{
  return mw_stream_cmd(MW_STREAM_GET_OPS, id, mw_cmd_arg(ops));
}
inline int mw_stream_cmd_release_ops(int32_t id, const struct mw_stream_ops **ops)
{
  return mw_stream_cmd(MW_STREAM_RELEASE_OPS, id, mw_cmd_arg(ops));
}
// req: {h or 0, parameter id, value} for set, {h or 0, parameter id, result
// address} for get.
inline int mw_stream_cmd_set_param(int32_t id, const uint32_t req[3])
{
  return mw_stream_cmd(MW_STREAM_SET_PARAM, id, mw_cmd_arg(req));
}
inline int mw_stream_cmd_get_param(int32_t id, const uint32_t req[3])
{
  return mw_stream_cmd(MW_STREAM_GET_PARAM, id, mw_cmd_arg(req));
}
// A special command whose argument is a pointer (a context, a file name),
// sent to an implementation's func slot.
inline int mw_stream_func_ptr(int (*func)(uint32_t cmd, uint32_t arg), mw_cmd_t cmd, const volatile void *arg)
{
  return func(cmd, uint32_t(mw_cmd_arg(arg)));
}
