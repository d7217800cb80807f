// Public service calls: card status and capacity of a drive, the partition
// information of the boot device, the monitor, stream, index and YUV image
// commands of the application, and the video decoder's queries.
#include <string.h>

#include "base/path.h"
#include "boot/fwfmt/ptb.h"
#include "comsvc/print/printk.h"
#include "fio/fwprog/fwprog.h"
#include "fio/slot/slot.h"
#include "mw/cmd/mw_cmd_dpof.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/vxp/vxp.h"
#include "peripheral/vout/vout_dev.h"

// The application framework lies above the middleware: its push is reached
// only when the program holds it.
extern "C" int afw_push_startup(void) __attribute__((weak));

namespace {

constexpr int32_t VIN_MODE_BASE = 100;  // mode codes of the YUV input

// The partition-table entries VXP_get_part_info's n selects: bst, bld, pri,
// rmd, rom and dsp.
constexpr int PART_SLOTS[VXP_PART_INFO_COUNT] = {PTB_SLOT_BST, PTB_SLOT_BLD, PTB_SLOT_PRI,
                                                 PTB_SLOT_RMD, PTB_SLOT_ROM, PTB_SLOT_DSP};

// The slot status of the path's drive; false for a path without a drive
// letter or a drive without a slot.
bool drive_status(const uint16_t *path, scardmgr_status_t *st)
{
  if (path == nullptr || path[0] == 0)
    return false;
  int index = drive_to_index(path[0]);
  if (index < 0)
    return false;
  memset(st, 0, sizeof *st);
  return scardmgr_get_status(index, st) >= 0;
}

}  // namespace

int VXP_get_card_status(const uint16_t *path, VXP_card_status_t *out)
{
  if (out == nullptr)
    return -1;
  scardmgr_status_t st;
  if (!drive_status(path, &st))
    return -1;
  out->present = st.present;
  out->type = st.kind;
  out->write_protect = st.write_protected;
  out->part_type = uint32_t(st.part_type);
  return 0;
}

// In KB, so that a card beyond 4 GB fits.
uint32_t VXP_get_card_capacity(const uint16_t *path)
{
  scardmgr_status_t st;
  if (!drive_status(path, &st) || !st.present || !(st.kind & SCARDMGR_KIND_MEMORY))
    return 0;
  return uint32_t(uint64_t(st.sectors) * st.sector_size / 1024u);
}

int VXP_set_demo_flag(void)
{
  if (afw_push_startup != nullptr)
    (void)afw_push_startup();
  return 1;
}

int VXP_get_part_info(void *out, int32_t n)
{
  if (out == nullptr || n < 0 || n >= VXP_PART_INFO_COUNT)
    return -1;
  static ptb_t table;
  if (fwprog_get_ptb(&table) < 0) {
    printk("Can't get partition information from flash device.");
    return -1;
  }
  memcpy(out, &table.part[PART_SLOTS[n]], sizeof(ptb_part_t));
  return 0;
}

int VXP_mon_cmd0b(int32_t id, int32_t arg) { return mw_monitor_cmd(MW_MON_CMD0B, id, arg); }
int VXP_mon_cmd0c(int32_t id, int32_t arg) { return mw_monitor_cmd(MW_MON_CMD0C, id, arg); }

int VXP_stream_register(const struct mw_stream_ops *ops, int32_t *id)
{
  return mw_stream_cmd_register(ops, id);
}
int VXP_stream_get_ops(int32_t id, const struct mw_stream_ops **ops)
{
  return mw_stream_cmd_get_ops(id, ops);
}
int VXP_stream_set_param(int32_t id, const uint32_t req[3]) { return mw_stream_cmd_set_param(id, req); }

int VXP_yuv_get_param(uint32_t *param) { return mw_yuvimg_cmd(MW_IMG_YUV_GET_PARAM, mw_cmd_arg(param), 0); }

int VXP_index_cmd(mw_cmd_t cmd) { return mw_index_dispatch(cmd, 0, 0); }

int VXP_get_video_input_mode(uint8_t *mode)
{
  int m = vdec_op_get_mode();
  if (mode)
    *mode = m < 0 ? 0xff : uint8_t(m + VIN_MODE_BASE);
  return m < 0 ? -1 : 0;
}

int VXP_video_input_detect(void) { return vdec_op_get_lock(); }

int VXP_video_input_aux(void) { return vdec_op_get_aux(); }

int VXP_dpof_cmd2(int32_t a1, int32_t a2) { return mw_dpof_cmd(MW_DPOF_ENABLE, a1, a2); }
int VXP_dpof_cmd0a(int32_t a1, int32_t a2) { return mw_dpof_cmd(MW_DPOF_QUANTITY, a1, a2); }
int VXP_dpof_cmd0b(int32_t a1, int32_t a2) { return mw_dpof_cmd(MW_DPOF_TOTAL, a1, a2); }
int VXP_dpof_cmd0c(int32_t a1, int32_t a2) { return mw_dpof_cmd(MW_DPOF_CLEAR, a1, a2); }
