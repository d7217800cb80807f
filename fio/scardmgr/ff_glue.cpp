// What the file API and the FAT library start-up take from the slots: each
// drive's partition type, raw sector access, the format dispatcher, the two
// FAT-library callbacks and the block drivers' drive tables in letter order.
#include <string.h>

#include "fio/ff/ff.h"
#include "fio/nftl/flprf.h"
#include "fio/nftl/nullprf.h"
#include "fio/scardmgr/fsi.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/sd_link.h"
#include "fio/slot/slot.h"

namespace {

int part_type(int drive)
{
  scardmgr_status_t st;
  memset(&st, 0, sizeof(st));
  if (scardmgr_get_status(drive, &st) != 0 || !st.present)
    return -1;
  return st.part_type;
}

int read_sectors(int drive, void *buf, uint32_t sector, uint32_t count)
{
  return scardmgr_read_sectors(drive, static_cast<uint8_t *>(buf), sector, count);
}

int write_sectors(int drive, const void *buf, uint32_t sector, uint32_t count)
{
  return scardmgr_write_sectors(drive, static_cast<const uint8_t *>(buf), sector, count);
}

// Entry 0 is the NAND FAT drive, 3 the SD card, 11 the SDIO slot, every
// other one a placeholder drive.
pf_drv_tbl_t *drive_table(int entry)
{
  switch (entry) {
  case SCARDMGR_SLOT_NAND: {
    pf_drv_tbl_t *t = flprf_init();
    return t ? t : nullprf_init(entry);
  }
  case SCARDMGR_SLOT_SD:
  case SCARDMGR_SLOT_SDIO: {
    // A slot whose driver could not start keeps its letter with a placeholder.
    pf_drv_tbl_t *t = scm_sd_drive_table(entry);
    return t ? t : nullprf_init(entry);
  }
  default: return nullprf_init(entry);
  }
}

const ff_slot_glue_t glue = {part_type,         read_sectors,   write_sectors, fio_format_drive,
                             fio_zero_clusters, fast_ecn_count, drive_table};

}  // namespace

extern "C" void scardmgr_install_ff_glue(void) { ff_set_slot_glue(&glue); }
