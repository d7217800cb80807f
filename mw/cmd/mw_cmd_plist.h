// Playlist manager (family 0xbd): the commands of mw_plist_cmd that reach
// the registered playlist implementation.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

extern "C" int mw_plist_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

constexpr mw_cmd_t MW_PLIST_REGISTER = 0xbd000001u;        // the playlist implementation's table
constexpr mw_cmd_t MW_PLIST_SET = 0xbd000002u;             // slot 1
constexpr mw_cmd_t MW_PLIST_GET = 0xbd000003u;             // slot 2
constexpr mw_cmd_t MW_PLIST_ENABLE = 0xbd000004u;          // slot 3
constexpr mw_cmd_t MW_PLIST_DISABLE = 0xbd000005u;         // slot 4
constexpr mw_cmd_t MW_PLIST_CONFIG = 0xbd000010u;          // (mw_plist_config_t)
constexpr mw_cmd_t MW_PLIST_REFRESH = 0xbd000011u;         // rebuild the list of the active drive
constexpr mw_cmd_t MW_PLIST_CMD_FIRST = 0xbd000012u;       // the public wrappers' range
constexpr mw_cmd_t MW_PLIST_GET_CUR = 0xbd000012u;         // (buffer): the current playlist's path
constexpr mw_cmd_t MW_PLIST_SET_CUR = 0xbd000013u;         // (playlist path)
constexpr mw_cmd_t MW_PLIST_GET_FIRST = 0xbd000014u;       // (buffer)
constexpr mw_cmd_t MW_PLIST_GET_LAST = 0xbd000015u;        // (buffer)
constexpr mw_cmd_t MW_PLIST_GET_NEXT = 0xbd000016u;        // (buffer), after the last the first
constexpr mw_cmd_t MW_PLIST_GET_PREV = 0xbd000017u;        // (buffer), before the first the last
constexpr mw_cmd_t MW_PLIST_GET_POS = 0xbd000018u;         // (playlist path): its position, -1
constexpr mw_cmd_t MW_PLIST_FIRST_CLIP = 0xbd000019u;      // ({playlist path, buffer, size})
constexpr mw_cmd_t MW_PLIST_GET_FIRST_MARK = 0xbd00001au;  // ({buffer, size, &mark index})
constexpr mw_cmd_t MW_PLIST_GET_LAST_MARK = 0xbd00001bu;
constexpr mw_cmd_t MW_PLIST_GET_CUR_MARK = 0xbd00001cu;
constexpr mw_cmd_t MW_PLIST_SET_CUR_MARK = 0xbd00001du;  // (mark index)
constexpr mw_cmd_t MW_PLIST_GET_NEXT_MARK = 0xbd00001eu;
constexpr mw_cmd_t MW_PLIST_GET_PREV_MARK = 0xbd00001fu;
constexpr mw_cmd_t MW_PLIST_IS_FIRST = 0xbd000020u;  // (clip path)
constexpr mw_cmd_t MW_PLIST_IS_LAST = 0xbd000021u;   // (clip path)
constexpr mw_cmd_t MW_PLIST_CREATE = 0xbd000022u;    // (buffer): a new playlist's number and path
constexpr mw_cmd_t MW_PLIST_DELETE = 0xbd000023u;    // (playlist path)
constexpr mw_cmd_t MW_PLIST_COUNT = 0xbd000024u;
constexpr mw_cmd_t MW_PLIST_REMOVE_EMPTY = 0xbd000025u;
constexpr mw_cmd_t MW_PLIST_COPY = 0xbd000026u;           // (source playlist path, buffer)
constexpr mw_cmd_t MW_PLIST_OPEN = 0xbd000027u;           // (playlist path): read it into the working list
constexpr mw_cmd_t MW_PLIST_CLOSE = 0xbd000028u;          // (playlist path, flag)
constexpr mw_cmd_t MW_PLIST_GET_READ_ONLY = 0xbd000029u;  // (playlist path, &word)
constexpr mw_cmd_t MW_PLIST_SET_READ_ONLY = 0xbd00002au;  // (playlist path, flag)
constexpr mw_cmd_t MW_PLIST_SET_TITLE = 0xbd00002bu;      // (playlist path, title)
constexpr mw_cmd_t MW_PLIST_GET_TITLE = 0xbd00002cu;      // ({playlist path, buffer})
constexpr mw_cmd_t MW_PLIST_GET_DATE = 0xbd00002du;       // (playlist path, six words)
constexpr mw_cmd_t MW_PLIST_MARK_COUNT = 0xbd00002eu;
constexpr mw_cmd_t MW_PLIST_ADD_RECORDED =
    0xbd00002fu;                                      // ({playlist path, mark, condition, clip, thumbnail})
constexpr mw_cmd_t MW_PLIST_ADD_FILE = 0xbd000030u;   // ({real playlist path, 0, clip path, block})
constexpr mw_cmd_t MW_PLIST_DEL_MARK = 0xbd000031u;   // (playlist path, mark index)
constexpr mw_cmd_t MW_PLIST_CMD32 = 0xbd000032u;      // refused
constexpr mw_cmd_t MW_PLIST_MOVE_UP = 0xbd000033u;    // (0, clip index)
constexpr mw_cmd_t MW_PLIST_MOVE_DOWN = 0xbd000034u;  // (0, clip index)
constexpr mw_cmd_t MW_PLIST_MOVE_TO = 0xbd000035u;    // ({0, clip index, new index})
constexpr mw_cmd_t MW_PLIST_CMD_LAST = 0xbd000035u;
constexpr mw_cmd_t MW_PLIST_CMD36 = 0xbd000036u;
constexpr mw_cmd_t MW_PLIST_REC_PLIST_PATH = 0xbd000037u;  // (buffer, size): the real playlist of recordings
constexpr mw_cmd_t MW_PLIST_GET_CONFIG = 0xbd000038u;
constexpr mw_cmd_t MW_PLIST_SET_EXT_MARK = 0xbd000039u;
constexpr mw_cmd_t MW_PLIST_TIME_IN_CHAIN = 0xbd00003au;
constexpr mw_cmd_t MW_PLIST_SET_THUMB = 0xbd00003bu;
constexpr mw_cmd_t MW_PLIST_CLOSE_A = 0xbd00002fu;  // the four closes of VXP_plist_close_all
constexpr mw_cmd_t MW_PLIST_CLOSE_B = 0xbd000031u;
constexpr mw_cmd_t MW_PLIST_CLOSE_C = 0xbd000033u;
constexpr mw_cmd_t MW_PLIST_CLOSE_D = 0xbd000034u;

// Where the playlist implementation keeps its lists.
typedef struct mw_plist_config {
  const uint16_t *folder;
  const uint16_t *name;
  const uint16_t *ext;
  int32_t mode;
} mw_plist_config_t;

struct mw_ops6;

inline int mw_plist_register(const struct mw_ops6 *ops)
{
  return mw_plist_cmd(MW_PLIST_REGISTER, mw_cmd_arg(ops), 0);
}
inline int mw_plist_config(const mw_plist_config_t *cfg)
{
  return mw_plist_cmd(MW_PLIST_CONFIG, mw_cmd_arg(cfg), 0);
}

inline int mw_plist_open(const uint16_t *list) { return mw_plist_cmd(MW_PLIST_OPEN, mw_cmd_arg(list), 0); }

inline int mw_plist_close(const uint16_t *list, int32_t flag)
{
  return mw_plist_cmd(MW_PLIST_CLOSE, mw_cmd_arg(list), flag);
}

// The first mark of the current playlist becomes current: its clip's path
// into buffer (size characters) and its index into *mark.
inline int mw_plist_get_first_mark(uint16_t *buffer, int32_t size, int32_t *mark)
{
  const int32_t req[3] = {mw_cmd_arg(buffer), size, mw_cmd_arg(mark)};
  return mw_plist_cmd(MW_PLIST_GET_FIRST_MARK, mw_cmd_arg(req), 0);
}

inline int mw_plist_set_read_only(const uint16_t *list, int32_t flag)
{
  return mw_plist_cmd(MW_PLIST_SET_READ_ONLY, mw_cmd_arg(list), flag);
}

inline int mw_plist_set_title(const uint16_t *list, const uint16_t *title)
{
  return mw_plist_cmd(MW_PLIST_SET_TITLE, mw_cmd_arg(list), mw_cmd_arg(title));
}
