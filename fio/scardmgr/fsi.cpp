// FSInfo services of FAT32 drives: the block drivers' FSInfo cache switch
// and state, the free-cluster count, and the rewrite of the FSInfo sector
// from the FAT.
#include "fio/scardmgr/fsi.h"

#include <string.h>

#include "base/path.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/flusher.h"
#include "fio/slot/slot.h"

namespace {

// Answers free-space questions about a drive and brings its FSInfo sector in step with the FAT.
// Requests reach the block driver through the operations in its slot, and counts the driver cannot
// give come from the FAT library. A rewrite of the sector runs with the driver's cache switched
// off, and a flush ends by waiting for the flusher task's queued writes.
bool is_fat32(int type) { return type == 11 || type == 12; }

int status_of(scardmgr_slot_t *s, scardmgr_status_t *st)
{
  memset(st, 0, sizeof(*st));
  if (!s->ops.get_status)
    return -1;
  return s->ops.get_status(st);
}

}  // namespace

extern "C" {

int fsi_cache_set(int drive, int mode)
{
  scardmgr_slot_t *s = scardmgr_get_slot(drive);
  if (!s || !s->ops.fsi_cache_set)
    return -4;
  int on = 0;
  // Switching off skips these checks, so the request reaches the driver even with no card present
  // or a volume that is not FAT32.
  if (mode == FSI_CACHE_STRICT || mode == FSI_CACHE_ON) {
    scardmgr_status_t st;
    if (status_of(s, &st) != 0 || !st.present)
      return -1;
    if (!is_fat32(st.part_type))
      return -3;
    if (mode == FSI_CACHE_STRICT && !(st.kind & SCARDMGR_KIND_FSI_STRICT))
      return -2;
    on = 1;
  }
  return s->ops.fsi_cache_set(on) != 0 ? -4 : 0;
}

int fsi_get_cache_status(int drive)
{
  scardmgr_slot_t *s = scardmgr_get_slot(drive);
  return s && s->ops.fsi_cache_state ? s->ops.fsi_cache_state() : -1;
}

int fsi_get_free_clusters(int drive)
{
  scardmgr_slot_t *s = scardmgr_get_slot(drive);
  if (!s)
    return -1;
  if (s->ops.free_clusters) {
    int n = s->ops.free_clusters();
    // -1 from the driver means it has no count to give, so the FAT library is asked instead.
    if (n != -1)
      return n;
  }
  scardmgr_status_t st;
  // A slot that is empty or gives no status counts as 0 free clusters; -1 means no slot or a
  // failed library query.
  if (status_of(s, &st) != 0 || !st.present)
    return 0;
  pf_dev_inf_t dev;
  if (pf_getdev(index_to_drive(drive), &dev) < 0)
    return -1;
  return int(dev.ecl);
}

int fsi_get_fat32_free_clusters(int drive)
{
  if (!scardmgr_get_slot(drive))
    return -1;
  int letter = index_to_drive(drive);
  if (pf_setupfsi(letter, PF_FSI_COUNT) < 0) {
    printk("pf_setupfsi failed");
    return -1;
  }
  pf_dev_inf_t dev;
  int rc = pf_getdev(letter, &dev);
  // TRUST is set before rc is looked at, so a failed count does not leave the drive in counting
  // mode.
  if (pf_setupfsi(letter, PF_FSI_TRUST) < 0) {
    printk("pf_setupfsi failed");
    return -1;
  }
  if (rc < 0) {
    printk("pf_getdev failed");
    return -1;
  }
  return int(dev.ecl);
}

int fsi_sync(int drive)
{
  scardmgr_slot_t *s = scardmgr_get_slot(drive);
  if (!s)
    return -1;
  bool cache_was_on = fsi_get_cache_status(drive) == 1;
  if (cache_was_on)
    (void)fsi_cache_set(drive, FSI_CACHE_OFF);
  int rc = 0;
  scardmgr_status_t st;
  int letter = index_to_drive(drive);
  pf_volcfg_t cfg;
  if (status_of(s, &st) != 0 || !is_fat32(st.part_type) || prf_req_get_volcfg(letter, &cfg) < 0) {
    rc = -1;
  } else {
    // Count the FAT in larger runs while the sector is rewritten.
    cfg.volume_config |= PF_VOLCFG_FAT_SEARCH;
    // A search size of 4 sectors becomes 32 for the rewrite and returns to 4 below, also when the
    // rewrite fails.
    cfg.fat_search_sectors *= 8;
    (void)prf_req_set_volcfg(letter, &cfg);
    if (pf_setupfsi(letter, PF_FSI_REWRITE) < 0 || pf_setupfsi(letter, PF_FSI_TRUST) < 0) {
      printk("pf_setupfsi failed");
      rc = -1;
    }
    cfg.fat_search_sectors /= 8;
    (void)prf_req_set_volcfg(letter, &cfg);
  }
  if (cache_was_on && fsi_cache_set(drive, FSI_CACHE_STRICT) != 0)
    printk("fsi_cache_set failed");
  return rc;
}

int fsi_flush(int drive)
{
  scardmgr_slot_t *s = scardmgr_get_slot(drive);
  // The 0 tells the driver that this call does not come from the flusher's timer.
  if (!s || !s->ops.fsi_flush || s->ops.fsi_flush(0) != 0)
    return -1;
  // On the card when this answers: a power-off may follow at once.
  return flusher_wait_written(FSI_FLUSH_WAIT_MS);
}

int fsi_get_flag(int) { return -1; }

}  // extern "C"
