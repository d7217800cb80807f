// Index registry (family 0xb4): the commands of mw_index_dispatch and those
// it broadcasts to every registered index implementation's func.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

struct mw_index_ops;

extern "C" int mw_index_dispatch(mw_cmd_t cmd, int32_t p1, int32_t p2);

constexpr mw_cmd_t MW_INDEX_REGISTER = 0xb4000001u;       // (table, &one-byte id), at most three
constexpr mw_cmd_t MW_INDEX_GET_TABLE = 0xb4000002u;      // (id, &table)
constexpr mw_cmd_t MW_INDEX_RELEASE_TABLE = 0xb4000003u;  // (&table, 0): clears the word
constexpr mw_cmd_t MW_INDEX_SET_PARAM = 0xb4000004u;      // (id, {context, parameter id, value})
constexpr mw_cmd_t MW_INDEX_GET_PARAM = 0xb4000005u;      // (id, {context, parameter id, &value})
// Broadcast to the implementations' func:
constexpr mw_cmd_t MW_INDEX_RECOVERY_CHECK =
    0xb4000006u;                                        // the slot of an interrupted recording, or negative
constexpr mw_cmd_t MW_INDEX_RESET = 0xb4000007u;        // rewrite the identifications, free every instance
constexpr mw_cmd_t MW_INDEX_RAW_REFRESH = 0xb4000008u;  // (instance index): free that raw instance

inline int mw_index_register_ops(const mw_index_ops *ops, uint8_t *id)
{
  return mw_index_dispatch(MW_INDEX_REGISTER, mw_cmd_arg(ops), mw_cmd_arg(id));
}

inline int mw_index_get_table(int32_t id, const mw_index_ops **table)
{
  return mw_index_dispatch(MW_INDEX_GET_TABLE, id, mw_cmd_arg(table));
}

inline int mw_index_release_table(const mw_index_ops **table)
{
  return mw_index_dispatch(MW_INDEX_RELEASE_TABLE, mw_cmd_arg(table), 0);
}
