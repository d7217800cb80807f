// Editor manager (family 0xbb): the commands of mw_edit_cmd.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

struct edtmgr_ops;
struct fmt_ops;

extern "C" int mw_edit_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

constexpr mw_cmd_t MW_EDITOR_REGISTER = 0xbb000001u;    // (editor table, 0)
constexpr mw_cmd_t MW_EDITOR_CREATE = 0xbb000002u;      // (format editor table, with-mark flag): the instance
constexpr mw_cmd_t MW_EDITOR_RELEASE = 0xbb000003u;     // (instance, 0)
constexpr mw_cmd_t MW_EDITOR_SET = 0xbb000004u;         // the table's set
constexpr mw_cmd_t MW_EDITOR_GET = 0xbb000005u;         // the table's get
constexpr mw_cmd_t MW_EDITOR_EXTRA = 0xbb000006u;       // the table's seventh entry
constexpr mw_cmd_t MW_EDITOR_MARK_A = 0xbb000007u;      // (instance, ms)
constexpr mw_cmd_t MW_EDITOR_MARK_B = 0xbb000008u;      // (instance, ms)
constexpr mw_cmd_t MW_EDITOR_ADD_FILE = 0xbb000011u;    // (instance, edtmgr_add_t)
constexpr mw_cmd_t MW_EDITOR_CLEAN_LIST = 0xbb000012u;  // (instance, 0)
constexpr mw_cmd_t MW_EDITOR_MAKER_DATA = 0xbb000013u;  // (instance, argument of the format editor)
constexpr mw_cmd_t MW_EDITOR_MARK_INFO = 0xbb000014u;   // (instance, edtmgr_mark_arg_t)
constexpr mw_cmd_t MW_EDITOR_CHECK_MERGE = 0xbb000015u;  // (instance, 0)
constexpr mw_cmd_t MW_EDITOR_SET_INDEX = 0xbb000016u;    // (instance, index id)
// Posted to the editor task; with MW_EDITOR_WAIT added the caller returns
// only once the task has finished the command.
constexpr mw_cmd_t MW_EDITOR_WAIT = 0x10000u;
constexpr mw_cmd_t MW_EDITOR_DIVIDE_TO_TWO_NEW_FILES = 0xbb000021u;
constexpr mw_cmd_t MW_EDITOR_DIVIDE = 0xbb000022u;  // (instance, mode): format operation 0x11
constexpr mw_cmd_t MW_EDITOR_CROP = 0xbb000023u;    // 0x12
constexpr mw_cmd_t MW_EDITOR_CROP_TO_NEW_FILE = 0xbb000024u;
constexpr mw_cmd_t MW_EDITOR_MERGE = 0xbb000025u;  // 0x14
constexpr mw_cmd_t MW_EDITOR_MERGE_TO_NEW_FILE = 0xbb000026u;
constexpr mw_cmd_t MW_EDITOR_RECOVER =
    0xbb000027u;  // (instance, VXP_movie_recover_t): rebuild an unfinished movie, 0x15
constexpr mw_cmd_t MW_EDITOR_DISCARD = 0xbb000028u;         // 0x16
constexpr mw_cmd_t MW_EDITOR_PARTIAL_DELETE = 0xbb000029u;  // 0x13
constexpr mw_cmd_t MW_EDITOR_PARTIAL_DELETE_TO_NEW_FILE = 0xbb00002au;
constexpr mw_cmd_t MW_EDITOR_SET_ORIENTATION = 0xbb000030u;  // 0x18

// Events of the editor task to the application.
constexpr uint32_t MW_EDITOR_EVT_DONE = 0x40090000u;
constexpr uint32_t MW_EDITOR_EVT_FAIL = 0x40090001u;  // the format editor answered -1
constexpr uint32_t MW_EDITOR_EVT_LIST_FULL = 0x40090002u;
constexpr uint32_t MW_EDITOR_EVT_FAIL_2 = 0x40090003u;  // -2
constexpr uint32_t MW_EDITOR_EVT_UNSUPPORTED = 0x40090004u;
constexpr uint32_t MW_EDITOR_EVT_FAIL_3 = 0x40090005u;  // -3
constexpr uint32_t MW_EDITOR_EVT_FAIL_5 = 0x40090006u;  // -5
constexpr uint32_t MW_EDITOR_EVT_FAIL_6 = 0x40090007u;  // -6

inline int mw_editor_register_ops(const edtmgr_ops *ops)
{
  return mw_edit_cmd(MW_EDITOR_REGISTER, mw_cmd_arg(ops), 0);
}

inline int32_t mw_editor_create(const fmt_ops *editor_ops, int32_t with_mark)
{
  return mw_edit_cmd(MW_EDITOR_CREATE, mw_cmd_arg(editor_ops), with_mark);
}
