// DPOF print-order manager (family 0xbe): the commands of mw_dpof_cmd.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

struct mw_ops6;
struct mw_async_rec;

extern "C" int mw_dpof_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

constexpr mw_cmd_t MW_DPOF_REGISTER = 0xbe000001u;    // (table)
constexpr mw_cmd_t MW_DPOF_LOAD = 0xbe000007u;        // (root path): the print order of that drive
constexpr mw_cmd_t MW_DPOF_REMOVE_JOB = 0xbe000008u;  // (picture path, write flag)
constexpr mw_cmd_t MW_DPOF_SET_JOB = 0xbe000009u;     // ({path, a, b, c}): add a job or change it

// The print order's own commands (the first four pass through the public
// wrappers for the application).
constexpr mw_cmd_t MW_DPOF_ENABLE = 0xbe000002u;       // (three-word record: the enable value first)
constexpr mw_cmd_t MW_DPOF_QUANTITY = 0xbe00000au;     // (picture path): its job's quantity
constexpr mw_cmd_t MW_DPOF_TOTAL = 0xbe00000bu;        // the total quantity
constexpr mw_cmd_t MW_DPOF_CLEAR = 0xbe00000cu;        // clears the order
constexpr mw_cmd_t MW_DPOF_DISABLE = 0xbe000003u;      // switches the print order off
constexpr mw_cmd_t MW_DPOF_SET_CREATOR = 0xbe000006u;  // (8-bit creator name)

inline int mw_dpof_register_ops(const mw_ops6 *ops)
{
  return mw_dpof_cmd(MW_DPOF_REGISTER, mw_cmd_arg(ops), 0);
}

inline int mw_dpof_load(const uint16_t *root) { return mw_dpof_cmd(MW_DPOF_LOAD, mw_cmd_arg(root), 0); }

inline int mw_dpof_remove_job(const uint16_t *picture, int32_t write)
{
  return mw_dpof_cmd(MW_DPOF_REMOVE_JOB, mw_cmd_arg(picture), write);
}

inline int mw_dpof_set_job(const mw_async_rec *req)
{
  return mw_dpof_cmd(MW_DPOF_SET_JOB, mw_cmd_arg(req), 0);
}
