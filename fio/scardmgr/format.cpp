// The format dispatcher of the file API and the pre-mount hook.
#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "fio/nftl/nftl.h"
#include "fio/scardmgr/fsi.h"
#include "fio/scardmgr/sd_link.h"
#include "fio/slot/slot.h"

extern "C" {

int fio_format_drive(int letter, const char *param)
{
  int drive = drive_to_index(letter);
  int l = index_to_drive(drive);
  // Only the NAND drive and the two SD slots have a formatter.
  if (l != 'a' && l != 'd' && l != 'l')
    return -1;
  bool cache_was_on = fsi_get_cache_status(drive) == 1;
  if (cache_was_on)
    (void)fsi_cache_set(drive, FSI_CACHE_OFF);
  int rc;
  if (l == 'a') {
    rc = flprf2_format_drive(param);
    if (rc != 0)
      printk("flprf2_format_drive failed");
  } else {
    rc = scm_sd_format(drive, param);
    if (rc != 0)
      printk(l == 'd' ? "sd1prf2_format_drive failed" : "sdioprf2_format_drive failed");
  }
  if (rc != 0)
    return rc;
  scardmgr_status_t st;
  memset(&st, 0, sizeof(st));
  rc = scardmgr_get_status(drive, &st);
  if (rc != 0) {
    printk("Can't get card status, skip enable fsi/fsi_cache");
    return rc;
  }
  // The fresh volume is mounted at once (with its FSInfo handling), so the
  // drive is usable when the format returns.
  if (st.present && scardmgr_is_mountable_type(st.part_type))
    rc = scardmgr_mount(drive);
  if (cache_was_on && fsi_cache_set(drive, FSI_CACHE_ON) != 0)
    printk("fsi_cache_set failed");
  return rc;
}

int scardmgr_pre_mount(int index)
{
  switch (index) {
  case SCARDMGR_SLOT_SD:
  case SCARDMGR_SLOT_SDIO: return scm_sd_check_format(index);
  case SCARDMGR_SLOT_NAND: return flprf_reload_boot();
  default: return 0;
  }
}

}  // extern "C"
