// Media-file manager (family 0xbc): the commands of mw_dmf_cmd, those routed
// to one media-file implementation's func (the first argument names it) and
// those broadcast to the implementations in use. The public VXP_dmf_ call
// or front-end dmf_ call that sends a command is named beside it.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

struct mw_dmf_ops;
struct dmf_instance;

extern "C" int mw_dmf_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

// ---- The manager's own commands ------------------------------------------------------------
constexpr mw_cmd_t MW_DMF_REGISTER = 0xbc000001u;         // (table, &id)
constexpr mw_cmd_t MW_DMF_CREATE_INSTANCE = 0xbc000002u;  // (request, &index of the first instance)
constexpr mw_cmd_t MW_DMF_NO_OP = 0xbc000003u;
constexpr mw_cmd_t MW_DMF_FIND = 0xbc000004u;          // (path, vrtype): the implementation id
constexpr mw_cmd_t MW_DMF_INSTANCE_OP3 = 0xbc000005u;  // (instance index, two words)
constexpr mw_cmd_t MW_DMF_INSTANCE_OP4 = 0xbc000006u;  // (instance index, two words)

// ---- Browsing and file commands ------------------------------------------------------------
constexpr mw_cmd_t MW_DMF_SET_CUR_FILE = 0xbc000010u;
constexpr mw_cmd_t MW_DMF_GET_CUR_FILE = 0xbc000011u;
constexpr mw_cmd_t MW_DMF_GET_NEXT_FILE = 0xbc000012u;
constexpr mw_cmd_t MW_DMF_GET_PREV_FILE = 0xbc000013u;
constexpr mw_cmd_t MW_DMF_GET_FIRST_FILE = 0xbc000014u;
constexpr mw_cmd_t MW_DMF_GET_LAST_FILE = 0xbc000015u;
constexpr mw_cmd_t MW_DMF_IS_FIRST_FILE = 0xbc000016u;
constexpr mw_cmd_t MW_DMF_IS_LAST_FILE = 0xbc000017u;
constexpr mw_cmd_t MW_DMF_SET_FILE_MODE = 0xbc000018u;
constexpr mw_cmd_t MW_DMF_GET_FILE_MODE = 0xbc000019u;
constexpr mw_cmd_t MW_DMF_GET_FILE_SIZE = 0xbc00001au;
constexpr mw_cmd_t MW_DMF_GET_FILE_POS = 0xbc00001bu;
constexpr mw_cmd_t MW_DMF_DEL_FILE = 0xbc00001cu;
constexpr mw_cmd_t MW_DMF_GET_TOTAL_FILES = 0xbc00001du;
constexpr mw_cmd_t MW_DMF_GET_TOTAL_FSIZE = 0xbc00001eu;
constexpr mw_cmd_t MW_DMF_GET_TOTAL_FMODE = 0xbc00001fu;
constexpr mw_cmd_t MW_DMF_DEL_ALL_FILES = 0xbc000020u;
constexpr mw_cmd_t MW_DMF_CREATE_FILE = 0xbc000021u;
constexpr mw_cmd_t MW_DMF_COPY_FILE = 0xbc000022u;
constexpr mw_cmd_t MW_DMF_MOV_FILE = 0xbc000023u;
constexpr mw_cmd_t MW_DMF_MERGE_FILE = 0xbc000024u;
constexpr mw_cmd_t MW_DMF_MOD_FILENAME = 0xbc000025u;  // withdrawn: answers -1 with its message
constexpr mw_cmd_t MW_DMF_GET_COR_FILE = 0xbc000026u;
constexpr mw_cmd_t MW_DMF_CHECK_COR_FILE = 0xbc000027u;
constexpr mw_cmd_t MW_DMF_GET_TMP_FILE = 0xbc000028u;
constexpr mw_cmd_t MW_DMF_CHECK_TMP_FILE = 0xbc000029u;
constexpr mw_cmd_t MW_DMF_GET_SPLIT_FILE = 0xbc00002au;  // also VXP_dmf_get_chapter_file
constexpr mw_cmd_t MW_DMF_GET_SEGMENT_NUM = 0xbc00002bu;
constexpr mw_cmd_t MW_DMF_SET_CUR_ID = 0xbc00002cu;
constexpr mw_cmd_t MW_DMF_GET_CUR_ID = 0xbc00002du;
constexpr mw_cmd_t MW_DMF_ADD_OBJ = 0xbc00002eu;
constexpr mw_cmd_t MW_DMF_DEL_OBJ = 0xbc00002fu;
constexpr mw_cmd_t MW_DMF_DEL_ALL_OBJECT = 0xbc000030u;
constexpr mw_cmd_t MW_DMF_SET_ROOT = 0xbc000031u;  // broadcast (drive path): select the root, refresh
constexpr mw_cmd_t MW_DMF_FIND_FILE_BY_INDEX = 0xbc000032u;  // (index, output path, root type)
constexpr mw_cmd_t MW_DMF_INDEX_OF_PATH = 0xbc000033u;       // (root type, path): index, 0 for a bad name
constexpr mw_cmd_t MW_DMF_SET_CONFIG = 0xbc000034u;          // DCF only (settings record)
constexpr mw_cmd_t MW_DMF_GET_CONFIG = 0xbc000035u;          // DCF only (settings record to fill)
constexpr mw_cmd_t MW_DMF_SET_ALL_FILE_MODE = 0xbc000036u;

// ---- Date sorting --------------------------------------------------------------------------
constexpr mw_cmd_t MW_DMF_SET_DATE_SORT_MODE = 0xbc000040u;  // ({mode, drive})
constexpr mw_cmd_t MW_DMF_SET_CUR_DATE_SEG = 0xbc000041u;
constexpr mw_cmd_t MW_DMF_GET_CUR_DATE_SEG = 0xbc000042u;
constexpr mw_cmd_t MW_DMF_GET_NEXT_DATE_SEG = 0xbc000043u;
constexpr mw_cmd_t MW_DMF_GET_PREV_DATE_SEG = 0xbc000044u;
constexpr mw_cmd_t MW_DMF_GET_FIRST_DATE_SEG = 0xbc000045u;
constexpr mw_cmd_t MW_DMF_GET_LAST_DATE_SEG = 0xbc000046u;
constexpr mw_cmd_t MW_DMF_GET_DATE_SEG_POS = 0xbc000047u;
constexpr mw_cmd_t MW_DMF_GET_DATE_SEG_AMOUNT = 0xbc000048u;
constexpr mw_cmd_t MW_DMF_DS_SET_CUR_FILE = 0xbc000049u;
constexpr mw_cmd_t MW_DMF_DS_GET_CUR_FILE = 0xbc00004au;
constexpr mw_cmd_t MW_DMF_DS_GET_NEXT_FILE = 0xbc00004bu;
constexpr mw_cmd_t MW_DMF_DS_GET_PREV_FILE = 0xbc00004cu;
constexpr mw_cmd_t MW_DMF_DS_GET_FIRST_FILE = 0xbc00004du;
constexpr mw_cmd_t MW_DMF_DS_GET_LAST_FILE = 0xbc00004eu;
constexpr mw_cmd_t MW_DMF_DS_IS_FIRST_FILE = 0xbc00004fu;
constexpr mw_cmd_t MW_DMF_DS_IS_LAST_FILE = 0xbc000050u;
constexpr mw_cmd_t MW_DMF_DS_GET_FILE_POS = 0xbc000051u;
constexpr mw_cmd_t MW_DMF_DEL_DIR = 0xbc000052u;
constexpr mw_cmd_t MW_DMF_DS_GET_CUR_ID = 0xbc00005au;
constexpr mw_cmd_t MW_DMF_DS_DEL_DIR = 0xbc00005bu;
constexpr mw_cmd_t MW_DMF_DEL_ALL_DATE_SEG = 0xbc00005cu;
constexpr mw_cmd_t MW_DMF_DEL_DATE_SEG = 0xbc00005du;
constexpr mw_cmd_t MW_DMF_REFRESH = 0xbc00005eu;  // (drive path): refresh after file operations, waiting

// ---- AVCHD settings and edits --------------------------------------------------------------
constexpr mw_cmd_t MW_DMF_MODIFY_FILE = 0xbc000060u;
constexpr mw_cmd_t MW_DMF_SET_INTERNAL_STORAGE = 0xbc000061u;  // broadcast
constexpr mw_cmd_t MW_DMF_SET_MAKER_ID = 0xbc000062u;
constexpr mw_cmd_t MW_DMF_SET_MAKER_CODE = 0xbc000063u;
constexpr mw_cmd_t MW_DMF_GET_MAKER_ID = 0xbc000064u;    // (&16-bit maker id)
constexpr mw_cmd_t MW_DMF_GET_MAKER_CODE = 0xbc000065u;  // (&16-bit maker code)
constexpr mw_cmd_t MW_DMF_SET_MAKER_DATA = 0xbc000066u;  // ({data, size}): the maker data of new index files
constexpr mw_cmd_t MW_DMF_GET_NAMING =
    0xbc000067u;  // (root type, &file digits, &folder digits, &prefix length)
constexpr mw_cmd_t MW_DMF_DIVIDE_FILE = 0xbc000068u;
constexpr mw_cmd_t MW_DMF_GET_THUMB_BLOCKINFO = 0xbc000069u;

// ---- Folders -------------------------------------------------------------------------------
constexpr mw_cmd_t MW_DMF_GET_FIRST_DIR = 0xbc000070u;   // the lowest existing folder
constexpr mw_cmd_t MW_DMF_GET_NEXT_DIR = 0xbc000071u;    // VXP_dmf_dir_cmd71
constexpr mw_cmd_t MW_DMF_GET_PREV_DIR = 0xbc000072u;    // VXP_dmf_dir_cmd72
constexpr mw_cmd_t MW_DMF_GET_LAST_DIR = 0xbc000073u;    // VXP_dmf_dir_cmd73: the highest folder
constexpr mw_cmd_t MW_DMF_GET_CUR_DIR = 0xbc000074u;     // VXP_dmf_dir_cmd74: the cursor folder's path
constexpr mw_cmd_t MW_DMF_SET_CUR_DIR = 0xbc000075u;     // VXP_dmf_dir_cmd75: the folder of a path
constexpr mw_cmd_t MW_DMF_GET_TOTAL_DIRS = 0xbc000076u;  // VXP_dmf_dir_cmd76

constexpr mw_cmd_t MW_DMF_GET_SEGMENT_NAME = 0xbc000080u;  // name of segment n (as MW_DMF_GET_SPLIT_FILE)
constexpr mw_cmd_t MW_DMF_CHECK_CHAPTER = 0xbc000081u;
constexpr mw_cmd_t MW_DMF_GET_STATE = 0xbc000090u;  // DCF only: the state word (failure bits)

// ---- Typed forms of the commands with pointer arguments ------------------------------------
inline int mw_dmf_register_ops(const mw_dmf_ops *ops, int32_t *id)
{
  return mw_dmf_cmd(MW_DMF_REGISTER, mw_cmd_arg(ops), mw_cmd_arg(id));
}

inline int mw_dmf_create_instance(const dmf_instance *req, int32_t *index)
{
  return mw_dmf_cmd(MW_DMF_CREATE_INSTANCE, mw_cmd_arg(req), mw_cmd_arg(index));
}

// The implementation id of the path's drive for vrtype; given dmf_cur_drive
// the find first writes the active drive's letter into it.
inline int32_t mw_dmf_find(const uint16_t *path, int32_t vrtype)
{
  return mw_dmf_cmd(MW_DMF_FIND, mw_cmd_arg(path), vrtype);
}

inline int mw_dmf_instance_op3(int32_t index, const int32_t words[2])
{
  return mw_dmf_cmd(MW_DMF_INSTANCE_OP3, index, mw_cmd_arg(words));
}

inline int mw_dmf_instance_op4(int32_t index, const int32_t words[2])
{
  return mw_dmf_cmd(MW_DMF_INSTANCE_OP4, index, mw_cmd_arg(words));
}

inline int mw_dmf_set_root(int32_t id, const uint16_t *drive)
{
  return mw_dmf_cmd(MW_DMF_SET_ROOT, id, mw_cmd_arg(drive));
}

inline int mw_dmf_refresh(int32_t id, const uint16_t *drive)
{
  return mw_dmf_cmd(MW_DMF_REFRESH, id, mw_cmd_arg(drive));
}

// A command to implementation id with its argument record.
inline int mw_dmf_impl_cmd(mw_cmd_t cmd, int32_t id, const int32_t *rec)
{
  return mw_dmf_cmd(cmd, id, mw_cmd_arg(rec));
}

// rec: {mode, drive}.
inline int mw_dmf_set_date_sort_mode(int32_t id, const int32_t rec[2])
{
  return mw_dmf_cmd(MW_DMF_SET_DATE_SORT_MODE, id, mw_cmd_arg(rec));
}

inline int mw_dmf_get_maker_id(int32_t id, uint16_t *maker_id)
{
  return mw_dmf_cmd(MW_DMF_GET_MAKER_ID, id, mw_cmd_arg(maker_id));
}

inline int mw_dmf_get_maker_code(int32_t id, uint16_t *maker_code)
{
  return mw_dmf_cmd(MW_DMF_GET_MAKER_CODE, id, mw_cmd_arg(maker_code));
}
