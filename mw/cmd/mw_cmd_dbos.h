// DBOS registry (family 0xbf): the commands of mw_dbos_cmd. No database
// implementation registers in this system, so every command but the
// register answers -1.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

struct mw_ops6;

extern "C" int mw_dbos_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

constexpr mw_cmd_t MW_DBOS_REGISTER = 0xbf000001u;  // (table)
constexpr mw_cmd_t MW_DBOS_OP1 = 0xbf000002u;       // operation 1 (p1)
constexpr mw_cmd_t MW_DBOS_OP2 = 0xbf000003u;       // operation 2 (p1)
constexpr mw_cmd_t MW_DBOS_OP3 = 0xbf000004u;       // operation 3 (p1, p2)
constexpr mw_cmd_t MW_DBOS_OP4 = 0xbf000005u;       // operation 4 (p1, p2)
// To func, from the active-drive selection and the asynchronous operations:
constexpr mw_cmd_t MW_DBOS_SET_ROOT = 0xbf000006u;  // (root path)
constexpr mw_cmd_t MW_DBOS_ASYNC_17 = 0xbf000017u;  // (path)
constexpr mw_cmd_t MW_DBOS_ASYNC_18 = 0xbf000018u;
constexpr mw_cmd_t MW_DBOS_ASYNC_19 = 0xbf000019u;  // (path)

inline int mw_dbos_register_ops(const mw_ops6 *ops)
{
  return mw_dbos_cmd(MW_DBOS_REGISTER, mw_cmd_arg(ops), 0);
}

inline int mw_dbos_set_root(const uint16_t *root)
{
  return mw_dbos_cmd(MW_DBOS_SET_ROOT, mw_cmd_arg(root), 0);
}

// which: MW_DBOS_ASYNC_17 or MW_DBOS_ASYNC_19.
inline int mw_dbos_path_cmd(mw_cmd_t which, const uint16_t *path)
{
  return mw_dbos_cmd(which, mw_cmd_arg(path), 0);
}
