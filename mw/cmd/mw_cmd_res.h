// Resource commands (family 0xb8), sent through mw_resource_cmd: the
// registration, the implementation's operations and the operation codes of
// the resource sets.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_RES_REGISTER = 0xb8000001u;     // the implementation table {init, func}
constexpr mw_cmd_t MW_RES_GET_STATUS = 0xb8000002u;   // address of the resource code, address of the status
constexpr mw_cmd_t MW_RES_SET_STATUS = 0xb8000003u;   // address of the resource code, 0 or 1
constexpr mw_cmd_t MW_RES_GET_ATTR = 0xb8000004u;     // address of the resource code, address of the word
constexpr mw_cmd_t MW_RES_REQUEST_SET = 0xb8000005u;  // operation code, time-out in ms
constexpr mw_cmd_t MW_RES_RELEASE_SET = 0xb8000006u;  // operation code
constexpr mw_cmd_t MW_RES_DSP_MODE = 0xb8000007u;     // boot the DSP or change its mode
constexpr mw_cmd_t MW_RES_DSP_CHECK = 0xb8000008u;    // the DSP hang check

// Operation codes of the resource sets.
constexpr mw_cmd_t MW_RES_VOUT = 0xb8008000u;
constexpr mw_cmd_t MW_RES_VIDEO_PLAYER = 0xb8008001u;
constexpr mw_cmd_t MW_RES_PHOTO_PLAYER = 0xb8008002u;
constexpr mw_cmd_t MW_RES_SOUND_PLAYER = 0xb8008003u;
constexpr mw_cmd_t MW_RES_THUMB_PLAYER = 0xb8008004u;
constexpr mw_cmd_t MW_RES_PREVIEW = 0xb8008005u;
constexpr mw_cmd_t MW_RES_RECORD = 0xb8008006u;
constexpr mw_cmd_t MW_RES_RECORD_IN_PREVIEW = 0xb8008007u;
constexpr mw_cmd_t MW_RES_REC_OP_IN_PREVIEW = 0xb8008008u;

struct mw_ops2;

extern "C" int mw_resource_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

inline int mw_res_cmd_register(const struct mw_ops2 *ops)
{
  return mw_resource_cmd(MW_RES_REGISTER, mw_cmd_arg(ops), 0);
}
inline int mw_res_cmd_get_status(const uint32_t *code, uint32_t *status)
{
  return mw_resource_cmd(MW_RES_GET_STATUS, mw_cmd_arg(code), mw_cmd_arg(status));
}
inline int mw_res_cmd_set_status(const uint32_t *code, int32_t status)
{
  return mw_resource_cmd(MW_RES_SET_STATUS, mw_cmd_arg(code), status);
}
inline int mw_res_cmd_get_attr(const uint32_t *code, uint32_t *attr)
{
  return mw_resource_cmd(MW_RES_GET_ATTR, mw_cmd_arg(code), mw_cmd_arg(attr));
}
