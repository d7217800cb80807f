// Extension manager (family 0xc1): the commands of mw_ext_cmd and
// mw_ext_cmd2 that run the extension tracks beside a movie. An
// implementation registers with MW_EXT_REGISTER (or mw_ext_register); none
// registers at start-up, so until one does every command answers -1.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

extern "C" int mw_ext_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
extern "C" int mw_ext_cmd2(mw_cmd_t cmd, int32_t p1, int32_t p2);

constexpr mw_cmd_t MW_EXT_REGISTER = 0xc1000001u;  // mw_ext_cmd2 (table)
// Through mw_ext_cmd (code, value, instance): configuration of an instance.
constexpr mw_cmd_t MW_EXT_SET_02 = 0xc1000002u;
constexpr mw_cmd_t MW_EXT_SET_PERIOD = 0xc1000006u;  // (rate or period)
constexpr mw_cmd_t MW_EXT_SET_07 = 0xc1000007u;
constexpr mw_cmd_t MW_EXT_START = 0xc1000008u;  // a recording starts or resumes
constexpr mw_cmd_t MW_EXT_SET_09 = 0xc1000009u;
constexpr mw_cmd_t MW_EXT_RUN = 0xc100000au;        // sent after MW_EXT_START
constexpr mw_cmd_t MW_EXT_PAUSE = 0xc100000bu;      // the recording pauses
constexpr mw_cmd_t MW_EXT_STOP = 0xc100000cu;       // stops and flushes the instance
constexpr mw_cmd_t MW_EXT_SET_OBJ = 0xc100000du;    // (bit-stream object)
constexpr mw_cmd_t MW_EXT_SET_0E = 0xc100000eu;     // (the track's second setting)
constexpr mw_cmd_t MW_EXT_SET_VALUE = 0xc1000010u;  // (value)
constexpr mw_cmd_t MW_EXT_CREATE = 0xc1000011u;     // -> the instance's id, -1 on failure
constexpr mw_cmd_t MW_EXT_DELETE = 0xc1000012u;
constexpr mw_cmd_t MW_EXT_SET_13 = 0xc1000013u;  // (0x10000)
// Queries through mw_ext_cmd2 that fill argument 1.
constexpr mw_cmd_t MW_EXT_SET_DATA = 0xc1000014u;
constexpr mw_cmd_t MW_EXT_GET_DATA = 0xc1000015u;

// One command to an extension instance.
inline int mw_ext_send(mw_cmd_t cmd, int32_t value, int32_t instance)
{
  return mw_ext_cmd(cmd, value, instance);
}
