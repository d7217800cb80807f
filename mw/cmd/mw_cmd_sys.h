// System commands (family 0xb0), sent through VXP_system_cmd: the platform
// word, memory blocks, VDSP event waits, profiling, restart, the calendar
// time, drives and the storage root, cluster-link buffers, the DSP halt and
// the application event callback.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

constexpr mw_cmd_t MW_SYS_SET_PLATFORM = 0xb0000001u;        // hand over the platform word before start-up
constexpr mw_cmd_t MW_SYS_GET_PLATFORM = 0xb0000002u;        // read the platform word into *p1
constexpr mw_cmd_t MW_SYS_MPL_GET = 0xb0000011u;             // memory block: pool, mw_mpl_req_t
constexpr mw_cmd_t MW_SYS_MPL_REL = 0xb0000012u;             // release a memory block: pool, block
constexpr mw_cmd_t MW_SYS_MPL_CHK = 0xb0000013u;             // largest free block of a pool
constexpr mw_cmd_t MW_SYS_VDSP_ENABLE = 0xb0000021u;         // enable the VDSP interrupt hooks
constexpr mw_cmd_t MW_SYS_VDSP_WAIT_FLAG1 = 0xb0000022u;     // wait for N events on VDSP flag 1
constexpr mw_cmd_t MW_SYS_VDSP_WAIT_FLAG3 = 0xb0000023u;     // wait for N events on VDSP flag 3
constexpr mw_cmd_t MW_SYS_VDSP_WAIT_EVENTS = 0xb0000024u;    // mw_wait_vdsp_events: VDSP flag 4
constexpr mw_cmd_t MW_SYS_VDSP_WAIT_MODE = 0xb0000025u;      // the flag of the DSP mode
constexpr mw_cmd_t MW_SYS_VDSP_WAIT_FLAG1_B = 0xb0000026u;   // as MW_SYS_VDSP_WAIT_FLAG1
constexpr mw_cmd_t MW_SYS_VDSP_WAIT_RESERVED = 0xb0000027u;  // reserved: -1
constexpr mw_cmd_t MW_SYS_RESET_TASK_STATS = 0xb0000031u;
constexpr mw_cmd_t MW_SYS_PRINT_TASK_STATS = 0xb0000032u;
constexpr mw_cmd_t MW_SYS_RESTART = 0xb0000033u;           // flush, reset; does not return
constexpr mw_cmd_t MW_SYS_GET_TIME = 0xb0000061u;          // VXP_get_time: rtc_time_t
constexpr mw_cmd_t MW_SYS_SET_TIME = 0xb0000062u;          // VXP_set_time: rtc_time_t
constexpr mw_cmd_t MW_SYS_WCSICMP = 0xb0000071u;           // two UTF-16 strings, ASCII case folded
constexpr mw_cmd_t MW_SYS_RESERVED72 = 0xb0000072u;        // not a system command: -1
constexpr mw_cmd_t MW_SYS_GET_CLUSTER_SIZE = 0xb0000073u;  // drive letter: bytes
constexpr mw_cmd_t MW_SYS_GET_TOTAL_SIZE = 0xb0000074u;    // drive letter: KB
constexpr mw_cmd_t MW_SYS_GET_FREE_SPACE = 0xb0000075u;    // drive letter: KB
constexpr mw_cmd_t MW_SYS_FLUSH_DRIVES = 0xb0000081u;      // flush every present drive
constexpr mw_cmd_t MW_SYS_SET_ROOT = 0xb0000082u;          // VXP_set_root: UTF-16 path
constexpr mw_cmd_t MW_SYS_SET_ACTIVE_SLOT = 0xb0000083u;   // VXP_set_active_slot: address of the slot
constexpr mw_cmd_t MW_SYS_GET_ACTIVE_SLOT = 0xb0000084u;   // VXP_get_active_slot: slot or -1
constexpr mw_cmd_t MW_SYS_ENABLE_CLINK = 0xb0000085u;      // cluster-link buffer: record, bank count
constexpr mw_cmd_t MW_SYS_DISABLE_CLINK = 0xb0000086u;     // and its release: record
constexpr mw_cmd_t MW_SYS_GET_FILE_SIZE = 0xb0000087u;     // UTF-16 path: bytes
constexpr mw_cmd_t MW_SYS_FSI_SYNC = 0xb0000088u;          // FAT32 free-cluster count to the medium
constexpr mw_cmd_t MW_SYS_DSP_HALT = 0xb0000089u;
constexpr mw_cmd_t MW_SYS_SOFT_SCALE = 0xb0000091u;     // scale an image region in software
constexpr mw_cmd_t MW_SYS_SET_EVENT_CB = 0xb0000092u;   // install the application event callback
constexpr mw_cmd_t MW_SYS_CALL_EVENT_CB = 0xb0000093u;  // call it with an event word
constexpr mw_cmd_t MW_SYS_DUMP_DSP_LOG = 0xb0000094u;   // mw_dump_dsp_log

struct mw_mpl_req;
struct mw_clink_req;
struct rtc_time;

extern "C" int VXP_system_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

// The commands whose parameters are pointers.
inline int mw_sys_cmd_get_platform(int32_t *word)
{
  return VXP_system_cmd(MW_SYS_GET_PLATFORM, mw_cmd_arg(word), 0);
}
inline int mw_sys_cmd_mpl_get(int pool, struct mw_mpl_req *req)
{
  return VXP_system_cmd(MW_SYS_MPL_GET, pool, mw_cmd_arg(req));
}
inline int mw_sys_cmd_mpl_rel(int pool, void *block)
{
  return VXP_system_cmd(MW_SYS_MPL_REL, pool, mw_cmd_arg(block));
}
inline int mw_sys_cmd_get_time(struct rtc_time *t)
{
  return VXP_system_cmd(MW_SYS_GET_TIME, mw_cmd_arg(t), 0);
}
inline int mw_sys_cmd_set_time(const struct rtc_time *t)
{
  return VXP_system_cmd(MW_SYS_SET_TIME, mw_cmd_arg(t), 0);
}
inline int mw_sys_cmd_wcsicmp(const uint16_t *a, const uint16_t *b)
{
  return VXP_system_cmd(MW_SYS_WCSICMP, mw_cmd_arg(a), mw_cmd_arg(b));
}
inline int mw_sys_cmd_set_root(const uint16_t *path)
{
  return VXP_system_cmd(MW_SYS_SET_ROOT, mw_cmd_arg(path), 0);
}
inline int mw_sys_cmd_set_active_slot(const int32_t *slot)
{
  return VXP_system_cmd(MW_SYS_SET_ACTIVE_SLOT, mw_cmd_arg(slot), 0);
}
inline int mw_sys_cmd_enable_clink(const struct mw_clink_req *req, int32_t banks)
{
  return VXP_system_cmd(MW_SYS_ENABLE_CLINK, mw_cmd_arg(req), banks);
}
inline int mw_sys_cmd_disable_clink(struct mw_clink_req *req)
{
  return VXP_system_cmd(MW_SYS_DISABLE_CLINK, mw_cmd_arg(req), 0);
}
inline int mw_sys_cmd_get_file_size(const uint16_t *path)
{
  return VXP_system_cmd(MW_SYS_GET_FILE_SIZE, mw_cmd_arg(path), 0);
}
inline int mw_sys_cmd_set_event_cb(int (*cb)(uint32_t event))
{
  return VXP_system_cmd(MW_SYS_SET_EVENT_CB, mw_cmd_arg(cb), 0);
}
