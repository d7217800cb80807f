// NFTL sector transfers. A logical block lives in one physical block; new
// sectors go in place while still unwritten there, else the block is
// rewritten into an erased one: tag first, then the merged sectors, the
// bitmap and the commit mark, and only then is the old copy erased.
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl_internal.h"

namespace {

using nftl_in::name;

constexpr uint32_t SECTOR = 512;

using nftl_tags::smap;

bool ready(const nftl_part_t *p, const void *buf, uint32_t sector, int count)
{
  const nftl_core_t &c = p->core;
  return c.dev && c.dev->found && c.initialised && count > 0 && buf &&
         uint64_t(sector) + uint32_t(count) <= c.total_sectors;
}

struct where {
  uint32_t zone_base;  // first physical block of the zone
  uint32_t lb;         // logical block within the zone
  uint32_t old;        // physical block, or NFTL_UNMAPPED
};

where locate(const nftl_core_t &c, uint32_t logical)
{
  uint32_t z = logical / c.lblks_per_zone;
  where w{z * c.pblks_per_zone, logical - z * c.lblks_per_zone, NFTL_UNMAPPED};
  if (c.l2p[logical] != NFTL_UNMAPPED)
    w.old = w.zone_base + c.l2p[logical];
  return w;
}

// Writes the block's copy into block nb: new sectors of mask from data
// (starting at sector first), the old copy's other sectors except drop.
// Page by page; a page kept whole from the old copy (past the tag's pages)
// moves by copy-back.
int fill(nftl_core_t &c, uint32_t nb, const where &w, const nftl_tags::tag &old, const smap &mask,
         uint32_t first, const uint8_t *data, const smap &drop, uint16_t gen)
{
  uint8_t spares[nftl_tags::MAX_SPARES];
  nftl_tags::put_tag(c.layout, spares, uint16_t(w.lb), gen);
  int rc = nftl_in::prog_tag(c, nb, spares);
  smap keep = w.old != NFTL_UNMAPPED ? old.used.without(drop) : smap::none();
  smap used = smap::none();
  uint32_t spp = nftl_in::sectors_per_page(c);
  uint32_t pages = c.sectors_per_block / spp;
  for (uint32_t pg = 0; rc == 0 && pg < pages; pg++) {
    bool any = false, whole_old = pg >= nftl_tags::bitmap_pages(c.layout);
    for (uint32_t s = 0; s < spp; s++) {
      uint32_t k = pg * spp + s;
      bool mine = mask.test(k), theirs = !mine && keep.test(k);
      any = any || mine || theirs;
      whole_old = whole_old && theirs;
    }
    if (!any)
      continue;
    if (whole_old && nftl_in::same_plane(c, w.old, nb)) {
      rc = nand_ocopyback(c.start, w.old, pg, nb);
      if (rc == 0) {
        for (uint32_t s = 0; s < spp; s++)
          used.set(pg * spp + s);
        continue;
      }
      if (rc == NAND_OP_PROG_ER || rc == NAND_OP_MARK_BBLK_ER)
        break;
      rc = 0;  // a failed read: sector by sector below
    }
    memset(c.page, 0xff, spp * SECTOR);
    bool some = false;
    for (uint32_t s = 0; s < spp; s++) {
      uint32_t k = pg * spp + s;
      uint8_t *dst = c.page + s * SECTOR;
      if (mask.test(k)) {
        memcpy(dst, data + (k - first) * SECTOR, SECTOR);
      } else if (keep.test(k)) {
        if (nftl_in::read_sector(c, w.old, k, dst, NAND_AREA_MAIN_ECC) != 0) {
          c.read_errors++;
          memset(dst, 0xff, SECTOR);
          printk("%s: sector %d of block %d lost in the move", name(c), int(k), int(w.old));
          continue;
        }
      } else {
        continue;
      }
      used.set(k);
      some = true;
    }
    if (some)
      rc = nand_owrite(c.start, nb, pg, 1, c.page, NAND_AREA_MAIN_ECC);
  }
  if (rc == 0) {
    nftl_tags::put_bitmap(c.layout, spares, used);
    rc = nftl_in::prog_tag(c, nb, spares);
  }
  if (rc == 0) {
    nftl_tags::put_commit(c.layout, spares);
    rc = nftl_in::prog_tag(c, nb, spares);
  }
  return rc;
}

// Whether sectors first..first+n-1 of a block still read blank (all 0xff),
// as an erased block's unwritten sectors do.
bool blank(nftl_core_t &c, uint32_t block, uint32_t first, uint32_t n)
{
  for (uint32_t k = first; k < first + n; k++) {
    if (nftl_in::read_sector(c, block, k, c.page, NAND_AREA_MAIN) != 0)
      return false;
    for (uint32_t i = 0; i < SECTOR; i++)
      if (c.page[i] != 0xff)
        return false;
  }
  return true;
}

// Moves the logical block into an erased block with the new sectors merged;
// a program failure (the driver has marked the block) retries elsewhere.
int rewrite(nftl_part_t *p, uint32_t logical, const smap &mask, uint32_t first, const uint8_t *data,
            const smap &drop)
{
  nftl_core_t &c = p->core;
  where w = locate(c, logical);
  nftl_tags::tag old{NFTL_UNMAPPED, NFTL_UNMAPPED, smap::none(), false};
  if (w.old != NFTL_UNMAPPED && nftl_in::read_tag(c, w.old, &old) != 0)
    old.used = smap::none();
  uint16_t gen = w.old != NFTL_UNMAPPED ? uint16_t(old.gen + 1) : 0;
  for (int tries = 0; tries <= NFTL_MAX_RETRIES; tries++) {
    // In the old copy's plane, where copy-back moves its pages.
    int nb = w.old != NFTL_UNMAPPED && c.dev->copyback ? nftl_search_erased_block_cb(p, logical, w.old)
                                                       : nftl_search_erased_block(p, logical);
    if (nb < 0)
      return nb;
    // A block free at the mount may hold what a cut left of an erase or
    // a move: it is erased before it is used.
    if (!nftl_in::is_fresh(c, uint32_t(nb)) && nftl_in::erase(c, uint32_t(nb)) != 0)
      continue;
    int rc = fill(c, uint32_t(nb), w, old, mask, first, data, drop, gen);
    if (rc == NAND_OP_PROG_ER || rc == NAND_OP_MARK_BBLK_ER) {
      c.prog_errors++;
      c.handler_calls++;
      printk("%s: nftl_bad_blk_handler (NAND_OP_PROG_ER)", name(c));
      nftl_in::list_bad(c, uint32_t(nb));
      continue;
    }
    if (rc != 0)
      return rc;
    c.p2l[nb] = uint16_t(w.lb);
    c.l2p[logical] = uint16_t(uint32_t(nb) - w.zone_base);
    if (w.old != NFTL_UNMAPPED) {
      c.p2l[w.old] = NFTL_UNMAPPED;
      (void)nftl_in::erase(c, w.old);
    }
    return 0;
  }
  return NFTL_ERR_NO_BLOCK;
}

int write_block(nftl_part_t *p, uint32_t logical, uint32_t first, uint32_t n, const uint8_t *data)
{
  nftl_core_t &c = p->core;
  where w = locate(c, logical);
  smap mask = smap::range(first, n);
  nftl_tags::tag t;
  if (w.old != NFTL_UNMAPPED && nftl_in::read_tag(c, w.old, &t) == 0 && !t.used.meets(mask) &&
      (nftl_in::is_fresh(c, w.old) || blank(c, w.old, first, n))) {
    int rc = nftl_in::write_sectors(c, w.old, first, n, data);
    if (rc == 0) {
      uint8_t spares[nftl_tags::MAX_SPARES];
      nftl_tags::put_bitmap(c.layout, spares, t.used | mask);
      rc = nftl_in::prog_tag(c, w.old, spares);
    }
    if (rc == 0)
      return 0;
    if (rc != NAND_OP_PROG_ER && rc != NAND_OP_MARK_BBLK_ER)
      return rc;
    // The block failed in place: its earlier sectors move with the new ones.
    c.prog_errors++;
    nftl_in::list_bad(c, w.old);
  }
  return rewrite(p, logical, mask, first, data, smap::none());
}

}  // namespace

extern "C" {

int nftl_lread(nftl_part_t *p, uint8_t *buf, uint32_t sector, int count)
{
  if (!ready(p, buf, sector, count))
    return -1;
  nftl_core_t &c = p->core;
  int result = 0;
  uint32_t left = uint32_t(count);
  while (left) {
    uint32_t logical = sector / c.sectors_per_block;
    uint32_t first = sector % c.sectors_per_block;
    uint32_t n = c.sectors_per_block - first < left ? c.sectors_per_block - first : left;
    where w = locate(c, logical);
    nftl_tags::tag t{0, 0, smap::none(), false};
    if (w.old != NFTL_UNMAPPED && nftl_in::read_tag(c, w.old, &t) != 0)
      result = NAND_OP_READ_ER;
    smap failed = smap::none();
    for (uint32_t k = first; k < first + n; k++) {
      uint8_t *dst = buf + (k - first) * SECTOR;
      if (!t.used.test(k)) {
        memset(dst, 0xff, SECTOR);
        continue;
      }
      if (nftl_in::read_sector(c, w.old, k, dst, NAND_AREA_MAIN_ECC) != 0) {
        printk("%s: nftl_lread (NAND_OP_READ_ER) (lba = %d, pba = %d)", name(c), int(logical), int(w.old));
        c.read_errors++;
        failed.set(k);
        result = NAND_OP_READ_ER;
      }
    }
    // The driver has marked the block: its readable sectors move now,
    // so that they stay readable after the next scan.
    if (failed.any())
      (void)rewrite(p, logical, smap::none(), 0, nullptr, failed);
    buf += n * SECTOR;
    sector += n;
    left -= n;
  }
  return result;
}

int nftl_lwrite(nftl_part_t *p, const uint8_t *buf, uint32_t sector, int count)
{
  if (!ready(p, buf, sector, count))
    return -1;
  nftl_core_t &c = p->core;
  int v = nftl_in::validate_next(c);
  if (v != 0)
    return v;
  uint32_t left = uint32_t(count);
  while (left) {
    uint32_t logical = sector / c.sectors_per_block;
    uint32_t first = sector % c.sectors_per_block;
    uint32_t n = c.sectors_per_block - first < left ? c.sectors_per_block - first : left;
    int rc = write_block(p, logical, first, n, buf);
    if (rc != 0)
      return rc;
    buf += n * SECTOR;
    sector += n;
    left -= n;
  }
  return 0;
}

}  // extern "C"
