// Mounting and unmounting a slot's drive in the FAT library, and the layout
// of the volume a slot holds.
#include <string.h>

#include "base/path.h"
#include "comsvc/print/printk.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"
#include "fio/slot/slot.h"

namespace {

// Status of the slot, cleared first: 0, -1 without a slot or a status
// operation, the driver's error, or SCARDMGR_ERR_NO_MEDIUM.
int present_status(int index, scardmgr_status_t *st)
{
  memset(st, 0, sizeof(*st));
  scardmgr_slot_t *s = scardmgr_get_slot(index);
  if (!s || !s->ops.get_status)
    return -1;
  int rc = s->ops.get_status(st);
  if (rc != 0)
    return rc;
  return st->present ? 0 : SCARDMGR_ERR_NO_MEDIUM;
}

bool is_fat32(int type) { return type == 11 || type == 12; }

}  // namespace

extern "C" {

// FAT12, FAT16 (below and above 32 MB, and with LBA) and FAT32 (CHS and LBA).
int scardmgr_is_mountable_type(int type)
{
  return type == 1 || type == 4 || type == 6 || type == 11 || type == 12 || type == 14;
}

int scardmgr_mount(int index)
{
  (void)scardmgr_pre_mount(index);
  scardmgr_status_t st;
  int rc = present_status(index, &st);
  if (rc != 0)
    return rc;
  if (!scardmgr_is_mountable_type(st.part_type))
    return -1;
  int letter = index_to_drive(index);
  int result = prf_req_mount(letter);
  if (is_fat32(st.part_type) && pf_setupfsi(letter, fsi_is_enabled(index) ? PF_FSI_TRUST : PF_FSI_COUNT) < 0)
    printk("pf_setupfsi failed");
  return result;
}

int scardmgr_umount(int index)
{
  scardmgr_status_t st;
  int rc = present_status(index, &st);
  if (rc != 0)
    return rc;
  if (!scardmgr_is_mountable_type(st.part_type))
    return -1;
  return pf_unmount(index_to_drive(index), 1);
}

int scardmgr_get_fs_info(int index, scardmgr_fs_info_t *info)
{
  if (!info)
    return -1;
  memset(info, 0, sizeof(*info));
  scardmgr_slot_t *s = scardmgr_get_slot(index);
  if (!s || !s->ops.read_boot_sector)
    return -1;
  alignas(8) uint8_t bs[512];
  int rc = s->ops.read_boot_sector(bs);
  if (rc != 0)
    return rc;
  if (bs[FATFMT_SIG_OFFSET] != 0x55 || bs[FATFMT_SIG_OFFSET + 1] != 0xaa)
    return -2;
  // The cluster count comes from the volume's geometry, not from the
  // sector count: what is left after the FATs and the root directory.
  fatfmt_layout_t l;
  if (fatfmt_read_layout(bs, &l) != 0)
    return -2;
  info->bytes_per_sector = uint16_t(l.bytes_per_sector);
  info->sectors_per_cluster = uint8_t(l.sectors_per_cluster);
  info->clusters = l.clusters;
  return 0;
}

}  // extern "C"
