// Editor manager (family 0xbb): the commands of mw_edit_cmd.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

struct edtmgr_ops;
struct fmt_ops;

extern "C" int mw_edit_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

constexpr mw_cmd_t MW_EDITOR_REGISTER = 0xbb000001u;   // (editor table, 0)
constexpr mw_cmd_t MW_EDITOR_CREATE = 0xbb000002u;     // (format editor table, with-mark flag): the instance
constexpr mw_cmd_t MW_EDITOR_SET_INDEX = 0xbb000016u;  // (instance, index id)
constexpr mw_cmd_t MW_EDITOR_RECOVER =
    0xbb000027u;  // (instance, VXP_movie_recover_t): rebuild an unfinished movie

inline int mw_editor_register_ops(const edtmgr_ops *ops)
{
  return mw_edit_cmd(MW_EDITOR_REGISTER, mw_cmd_arg(ops), 0);
}

inline int32_t mw_editor_create(const fmt_ops *editor_ops, int32_t with_mark)
{
  return mw_edit_cmd(MW_EDITOR_CREATE, mw_cmd_arg(editor_ops), with_mark);
}
