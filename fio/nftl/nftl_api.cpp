// The partition interface: each call runs the core under the partition's mutex.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl.h"
#include "fio/nftl/nftl_internal.h"

namespace {

// Turns a partition id into its context and runs one core operation on it under that partition's
// mutex. Each entry point hands a small callable to locked(), which answers -1 for an unknown id
// and keeps the guard alive until the callable has returned. The guard gets 0 in place of a mutex
// when no lock was created. Results pass through unchanged, except where an entry point folds
// errors into a plain value.
template <typename F>
int locked(int id, F f)
{
  nftl_part_t *p = nftl_get_part(id);
  if (!p)
    return -1;
  mtx_guard g(p->lock_used ? p->mutex : 0);
  return f(p);
}

}  // namespace

extern "C" {

int nftl_api_init(int id, int mode)
{
  return locked(id, [&](nftl_part_t *p) { return nftl_init(p, mode); });
}
int nftl_api_deinit(int id)
{
  return locked(id, [](nftl_part_t *p) { return nftl_deinit(p); });
}
// Comparing with 1 folds the -1 of an unknown id into 0, so callers see just yes or no.
int nftl_api_is_init(int id)
{
  return locked(id, [](nftl_part_t *p) { return p->core.initialised ? 1 : 0; }) == 1;
}
int nftl_api_flush(int id)
{
  return locked(id, [](nftl_part_t *p) { return nftl_flush_tables(p); });
}

int nftl_api_read(int id, uint8_t *buf, uint32_t sector, int count)
{
  return locked(id, [&](nftl_part_t *p) { return nftl_lread(p, buf, sector, count); });
}

int nftl_api_write(int id, const uint8_t *buf, uint32_t sector, int count)
{
  return locked(id, [&](nftl_part_t *p) { return nftl_lwrite(p, buf, sector, count); });
}

// An unknown id and an unmounted partition both read as 0 sectors.
uint32_t nftl_api_get_sectors(int id)
{
  int n = locked(id, [](nftl_part_t *p) { return p->core.initialised ? int(p->core.total_sectors) : 0; });
  return n > 0 ? uint32_t(n) : 0;
}

// Flash is changed first and the tables follow, because the maps in RAM still describe the old
// contents. An unmounted partition is done once the flash is, and an unknown kind returns 0 with
// nothing touched.
int nftl_api_erase_partition(int id, int kind)
{
  static const char *const names[NFTL_PARTS] = {"nftl_prf", "nftl_cal", "nftl_raw", "nftl_stg", "nftl_stg2"};
  return locked(id, [&](nftl_part_t *p) {
    int rc;
    switch (kind) {
    case NFTL_ERASE_BLOCKS: rc = nand_part_erase(id, 1); break;
    case NFTL_ERASE_BLANK_SPARE: rc = nand_part_blank_spare(id); break;
    case NFTL_ERASE_BLANK_FULL: rc = nand_part_blank_full(id); break;
    default: return 0;
    }
    if (rc < 0) {
      printk("%s: erase_partition: blanking failed!", names[id]);
      return rc;
    }
    if (!p->core.initialised)
      return 0;
    // The re-test works from the current bad-block list, so it has to come before the scan below
    // resets that list.
    if (kind == NFTL_ERASE_BLOCKS)
      (void)nftl_reclaim_bad_block(p, NAND_BLOCK_LATE_BAD);
    if (nftl_free_tables(p) != 0) {
      printk("%s: erase_partition: free tables failed!", names[id]);
      return -1;
    }
    // The table area is restarted only after this scan succeeds.
    rc = nftl_init_tables(p);
    if (rc != 0)
      printk("%s: erase_partition: init tables failed!", names[id]);
    else
      rc = nftl_in::restart_area(p->core);
    return rc;
  });
}

int nftl_api_get_info(int id, nftl_info_t *out)
{
  if (!out)
    return -1;
  return locked(id, [&](nftl_part_t *p) {
    const nftl_core_t &c = p->core;
    if (!c.initialised)
      return -1;
    memset(out, 0, sizeof(*out));
    out->start_ftl_block = c.start;
    out->ftl_blocks = c.ftl_blocks;
    out->lblks_per_zone = uint16_t(c.lblks_per_zone);
    out->pblks_per_zone = uint16_t(c.pblks_per_zone);
    out->nbb = c.nbb;
    out->total_sectors = c.total_sectors;
    out->total_zones = c.total_zones;
    return 0;
  });
}

int nftl_api_reclaim_bad_blocks(int id, uint32_t class_mask)
{
  return locked(id, [&](nftl_part_t *p) { return nftl_reclaim_bad_block(p, class_mask); });
}

int nftl_api_check_unused(int id, uint16_t *list, int max)
{
  return locked(id, [&](nftl_part_t *p) { return nftl_check_unused(p, list, max); });
}

// Needs no mounted partition, unlike nftl_api_get_info. Entry 1 is the address of the bad-block
// list cut to 32 bits, not a count.
int nftl_api_get_report(int id, uint32_t out[6])
{
  if (!out)
    return -1;
  return locked(id, [&](nftl_part_t *p) {
    const nftl_core_t &c = p->core;
    out[0] = c.nbb;
    out[1] = uint32_t(reinterpret_cast<uintptr_t>(c.bbl));
    out[2] = c.handler_calls;
    out[3] = c.prog_errors;
    out[4] = c.read_errors;
    out[5] = c.erase_failures;
    return 0;
  });
}

}  // extern "C"
