// NFTL start-up and tables: geometry, the full scan of the tags, the
// bad-block list, the erased-block search and the table accessors.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl_internal.h"

namespace {

// Mounts a partition, keeps its maps between logical and physical blocks, and finds free blocks
// for writes. nftl_init checks the geometry, allocates the buffers and fills the maps from saved
// tables or, failing that, from a scan of each block's tag. Both maps hold 16-bit numbers counted
// within a zone, while the bad-block list, the cursors and the fresh bits use block numbers
// relative to c.start. When a search finds nothing, bad blocks are re-tested and the maps rebuilt,
// so the map buffers can be replaced in the middle of a write. c.page is scratch space shared by
// these functions and the transfers.
const char *const part_names[NFTL_PARTS] = {"nftl_prf", "nftl_cal", "nftl_raw", "nftl_stg", "nftl_stg2"};

int take(void **aligned, void **raw, uint32_t size, uint8_t fill)
{
  if (get_align_buf(aligned, raw, size, 8, 1) != 0)
    return -1;
  memset(*aligned, fill, size);
  return 0;
}

// Clearing the raw pointer makes a second release harmless, so release_all also works after an
// init that stopped halfway.
void give(void **raw)
{
  if (*raw)
    (void)rel_align_buf(*raw, 1);
  *raw = nullptr;
}

void release_all(nftl_core_t &c)
{
  give(&c.l2p_raw);
  give(&c.p2l_raw);
  give(&c.cursor_raw);
  give(&c.bbl_raw);
  give(&c.page_raw);
  give(&c.fresh_raw);
  give(&c.image_raw);
  // The working pointers point into the buffers just released, and alloc_tables takes a non-null
  // one as a buffer it can reuse.
  c.image = nullptr;
  c.l2p = c.p2l = nullptr;
  c.cursor = c.bbl = nullptr;
  c.page = nullptr;
  c.fresh = nullptr;
}

// One physical block of the scan; erases what holds no usable copy.
void scan_block(nftl_core_t &c, uint32_t zone, uint32_t b)
{
  using namespace nftl_in;
  int cls = nand_dev_is_bad_block(c.start + b);
  if (cls == NAND_BLOCK_INITIAL_BAD || cls == NAND_BLOCK_LATE_BAD || cls == NAND_BLOCK_OTHER_BAD) {
    list_bad(c, b);
    return;
  }
  nftl_tags::tag t;
  // A block whose tag can't be read is listed but not erased, so its contents stay as they are.
  if (read_tag(c, b, &t) != 0) {
    list_bad(c, b);
    return;
  }
  if (!t.used.any()) {
    // A tag without a bitmap is a copy cut off before it was complete.
    if (t.lbn != NFTL_UNMAPPED || t.gen != NFTL_UNMAPPED)
      (void)erase(c, b);
    return;
  }
  if (t.lbn == NFTL_UNMAPPED) {
    printk("%s: nftl_cre_lba_tbl erase current block %d", name(c), int(b));
    (void)erase(c, b);
    return;
  }
  if (t.lbn >= c.lblks_per_zone) {
    printk("%s: nftl_cre_lba_tbl LBA abnormal, erase block %d", name(c), int(b));
    (void)erase(c, b);
    return;
  }
  // The tag's number counts within the zone. With 1000 logical and 1024 physical blocks a zone,
  // tag 5 in block 1030 of zone 1 gives l = 1005 and base = 1024, and the entry stored at the end
  // is 6.
  uint32_t l = zone * c.lblks_per_zone + t.lbn;
  uint32_t base = zone * c.pblks_per_zone;
  if (c.l2p[l] != NFTL_UNMAPPED) {
    // Two copies: a move erases the old one only after the new one is
    // committed, so the newer generation wins once it carries its mark.
    uint32_t other = base + c.l2p[l];
    nftl_tags::tag o;
    // Stays false when the other block's tag can't be read, so this block then wins.
    bool keep_other = false;
    if (read_tag(c, other, &o) == 0) {
      // If this block has generation 8 and the other 7, this one wins when committed, else the
      // other stays. If this block is the older, it survives only when the other lacks its commit
      // mark.
      bool this_newer = nftl_tags::newer(t.gen, o.gen);
      keep_other = this_newer ? !t.committed : o.committed;
    }
    uint32_t loser = keep_other ? b : other;
    printk("%s: nftl_cre_lba_tbl erase current block %d", name(c), int(loser));
    (void)erase(c, loser);
    if (keep_other)
      return;
  }
  c.l2p[l] = uint16_t(b - base);
}

}  // namespace

namespace nftl_in {

const char *name(const nftl_core_t &c) { return part_names[c.index]; }

bool listed(const nftl_core_t &c, uint32_t block)
{
  for (uint32_t i = 0; i < c.nbb; i++)
    if (c.bbl[i] == block)
      return true;
  return false;
}

// Blocks are listed once, however often they fail, so repeated errors don't use up the list.
void list_bad(nftl_core_t &c, uint32_t block)
{
  if (listed(c, block))
    return;
  if (c.nbb >= NFTL_MAX_BAD_BLOCKS) {
    printk("%s: dranger! too many bad blocks!", name(c));
    return;
  }
  c.bbl[c.nbb++] = block;
}

// On a read failure the caller's tag is left untouched, so it must hold usable defaults or be
// ignored.
int read_tag(nftl_core_t &c, uint32_t block, nftl_tags::tag *t)
{
  uint8_t spares[nftl_tags::MAX_SPARES];
  int rc = nand_oread(c.start, block, 0, nftl_tags::bitmap_pages(c.layout), spares, NAND_AREA_SPARE);
  if (rc != 0) {
    printk("%s: nand_oread failed, failed at %d", name(c), int(block));
    return rc;
  }
  *t = nftl_tags::parse(c.layout, spares);
  return 0;
}

int prog_tag(nftl_core_t &c, uint32_t block, const uint8_t *spares)
{
  return nand_owrite(c.start, block, 0, nftl_tags::bitmap_pages(c.layout), spares, NAND_AREA_SPARE);
}

int read_sector(nftl_core_t &c, uint32_t block, uint32_t k, uint8_t *buf, int area)
{
  // With 4 sectors a page, sector 10 is sector 2 of page 2.
  uint32_t spp = sectors_per_page(c);
  return nand_oread_sectors(c.start, block, k / spp, k % spp, 1, buf, area);
}

int write_sectors(nftl_core_t &c, uint32_t block, uint32_t first, uint32_t n, const uint8_t *buf)
{
  uint32_t spp = sectors_per_page(c);
  return nand_owrite_sectors(c.start, block, first / spp, first % spp, n, buf, NAND_AREA_MAIN_ECC);
}

// The fresh bit follows the outcome. It lets a rewrite skip a second erase and an in-place write
// skip the blank check, so it must never be set for a block that wasn't erased.
int erase(nftl_core_t &c, uint32_t block)
{
  int rc = nand_oerase(c.start, block);
  set_fresh(c, block, rc == 0);
  if (rc != 0) {
    c.erase_failures++;
    list_bad(c, block);
  }
  return rc;
}

int zone_of_logical(const nftl_core_t &c, uint32_t logical) { return int(logical / c.lblks_per_zone); }

}  // namespace nftl_in

extern "C" {

// Buffers that already exist are kept and only refilled, which lets a scan follow a failed load
// without a new allocation.
static int alloc_tables(nftl_core_t &c)
{
  uint32_t logical = c.total_zones * c.lblks_per_zone;
  if (!c.l2p && take(reinterpret_cast<void **>(&c.l2p), &c.l2p_raw, logical * 2, 0xff) != 0) {
    printk("%s: pget_mpl() failed for logical NAND translation table", nftl_in::name(c));
    return -1;
  }
  if (!c.p2l && take(reinterpret_cast<void **>(&c.p2l), &c.p2l_raw, c.ftl_blocks * 2, 0xff) != 0) {
    printk("%s: pget_mpl() failed for physical NAND translation table", nftl_in::name(c));
    return -1;
  }
  memset(c.l2p, 0xff, logical * 2);
  memset(c.p2l, 0xff, c.ftl_blocks * 2);
  // Cleared before the scan, so the bits set by the scan's own erases survive.
  memset(c.fresh, 0, (c.ftl_blocks + 7) / 8);
  return 0;
}

// The physical-to-logical table from the logical one.
static int build_p2l(nftl_core_t &c)
{
  // Inverts the map zone by zone: l = 1005 with entry 6, at 1000 logical and 1024 physical blocks
  // a zone, sets p2l[1030] to 5.
  uint32_t logical = c.total_zones * c.lblks_per_zone;
  for (uint32_t l = 0; l < logical; l++) {
    if (c.l2p[l] == NFTL_UNMAPPED)
      continue;
    // An offset outside the zone would index another zone's entries. For tables loaded from flash,
    // nftl_init answers this refusal with a full scan.
    if (c.l2p[l] >= c.pblks_per_zone)
      return NFTL_ERR_REFUSED;
    uint32_t z = l / c.lblks_per_zone;
    c.p2l[z * c.pblks_per_zone + c.l2p[l]] = uint16_t(l - z * c.lblks_per_zone);
  }
  return 0;
}

// Rebuilds everything from flash: the list is emptied because scan_block adds the bad blocks
// again, and each cursor returns to the start of its zone.
int nftl_init_tables(nftl_part_t *p)
{
  nftl_core_t &c = p->core;
  if (alloc_tables(c) != 0)
    return -1;
  c.nbb = 0;
  memset(c.bbl, 0xff, 4096);
  for (uint32_t z = 0; z < c.total_zones; z++) {
    c.cursor[z] = z * c.pblks_per_zone;
    // The second bound matters when the last zone has fewer blocks than a full one.
    for (uint32_t b = z * c.pblks_per_zone; b < (z + 1) * c.pblks_per_zone && b < c.ftl_blocks; b++)
      scan_block(c, z, b);
  }
  return build_p2l(c);
}

// Releases just the two maps; the list, cursors, fresh bits and page buffer stay. nftl_init_tables
// must follow before any lookup, since both map pointers are null until then.
int nftl_free_tables(nftl_part_t *p)
{
  nftl_core_t &c = p->core;
  give(&c.l2p_raw);
  give(&c.p2l_raw);
  c.l2p = c.p2l = nullptr;
  return 0;
}

int nftl_init(nftl_part_t *p, int mode)
{
  nftl_core_t &c = p->core;
  if (c.initialised)
    return NFTL_ERR_REFUSED;
  // The index comes from the context's place in the partition array and is put back after the
  // clear, which wipes the whole core.
  uint8_t index = uint8_t(p - nftl_get_part(0));
  memset(&c, 0, sizeof(c));
  c.index = index;
  nand_dev_t *d = nand_get_dev();
  if (!d || !d->found)
    return NFTL_ERR_REFUSED;
  const nftl_geom_t &g = d->geom[index];
  // The limit of 256 zones matches the cursor buffer, which has 256 entries of 4 bytes.
  if (g.rblks_per_zone >= g.ftl_blocks || !g.total_zones || !g.lblks_per_zone || g.total_zones > 256)
    return NFTL_ERR_REFUSED;
  // Tags are kept for 512-byte pages with 16-byte spares and 32 pages a
  // block, and for 2048-byte pages with 64-byte spares and 64 pages.
  c.layout = uint8_t(nftl_tags::layout_of(d->main_size, d->spare_size, d->pages_per_block));
  if (c.layout == 0 || d->sectors_per_block > nftl_tags::MAX_SECTORS) {
    printk("%s: spare layout not supported", part_names[index]);
    return NFTL_ERR_REFUSED;
  }
  c.dev = d;
  c.mode = uint8_t(mode);
  c.start = g.start_ftl_block;
  c.ftl_blocks = g.ftl_blocks;
  if (c.ftl_blocks > 0xffff) {
    printk("%s: exceed the maximun supported blocks, set total blocks to 0x%x", part_names[index], 0xfffeu);
    c.ftl_blocks = 0xfffe;
  }
  c.total_zones = g.total_zones;
  c.lblks_per_zone = g.lblks_per_zone;
  c.pblks_per_zone = g.pblks_per_zone;
  c.sectors_per_block = d->sectors_per_block;
  // For example, 2 zones of 1000 logical blocks with 256 sectors each give 512000 sectors.
  c.total_sectors = c.lblks_per_zone * c.total_zones * c.sectors_per_block;
  // The core was zeroed above, so after a failure at any of these release_all frees just the
  // buffers that were obtained. The fresh map takes one bit a block, rounded up to whole bytes.
  if (take(reinterpret_cast<void **>(&c.bbl), &c.bbl_raw, 4096, 0xff) != 0 ||
      take(reinterpret_cast<void **>(&c.page), &c.page_raw, 2048, 0xff) != 0 ||
      take(reinterpret_cast<void **>(&c.cursor), &c.cursor_raw, 256 * 4, 0) != 0 ||
      take(reinterpret_cast<void **>(&c.fresh), &c.fresh_raw, (c.ftl_blocks + 7) / 8, 0) != 0) {
    release_all(c);
    return -1;
  }
  int rc = 0, loaded = 0;
  // Bit 0 of the mode selects the saved tables; without it the mount always scans.
  if (mode & 1) {
    // Tables saved by an orderly stop, when nothing was written after them.
    rc = alloc_tables(c);
    if (rc == 0)
      loaded = nftl_in::load_tables(c, g);
    // Only a negative result ends the mount; 0 leads to the scan below.
    if (loaded < 0)
      rc = loaded;
    // Saved maps that don't invert cleanly are dropped, and the scan refills them.
    if (rc == 0 && loaded == 1 && build_p2l(c) != 0) {
      loaded = 0;
      c.tables_loaded = 0;
    }
  }
  if (rc == 0 && loaded != 1)
    rc = nftl_init_tables(p);
  if (rc != 0) {
    release_all(c);
    return rc;
  }
  // list_bad leaves out blocks once the list is full, so a full list may be incomplete and the
  // mount is refused.
  if (c.nbb >= NFTL_MAX_BAD_BLOCKS) {
    printk("%s: dranger! too many bad blocks!", part_names[index]);
    release_all(c);
    return NFTL_ERR_NO_BLOCK;
  }
  c.initialised = 1;
  p->initialised = 1;
  return 0;
}

// The flush must come first, while the maps still exist. It is skipped when the claimed chunk has
// already been written and no write followed. Its result is ignored, so the partition is unmounted
// either way.
int nftl_deinit(nftl_part_t *p)
{
  nftl_core_t &c = p->core;
  if (!c.initialised)
    return -1;
  if (c.table_in_use && c.chunk_validated)
    (void)nftl_flush_tables(p);
  uint8_t index = c.index;
  release_all(c);
  memset(&c, 0, sizeof(c));
  c.index = index;
  p->initialised = 0;
  return 0;
}


}  // extern "C"

namespace nftl_in {

// Whether two relative blocks lie in one plane of one chip, by the chip's
// copy-back mode: 1 planes interleaved by the low block bits, 2 planes as
// contiguous ranges of blocks, 3 both (0: the chip has no copy-back).
bool same_plane(const nftl_core_t &c, uint32_t a, uint32_t b)
{
  const nand_dev_t *d = c.dev;
  uint32_t x = c.start + a, y = c.start + b;
  // The fallbacks here and below keep a zero in the device data from becoming a division by zero.
  uint32_t bpc = d->blocks_per_chip ? d->blocks_per_chip : 1;
  if (x / bpc != y / bpc)
    return false;
  x %= bpc;
  y %= bpc;
  uint32_t planes = d->planes_per_chip ? d->planes_per_chip : 1;
  uint32_t bpp = d->blocks_per_plane ? d->blocks_per_plane : bpc;
  // With 2 planes of 1024 blocks, blocks 10 and 1034 of a chip are both even but lie in different
  // ranges: mode 1 accepts the pair, modes 2 and 3 don't.
  bool inter = x % planes == y % planes, contig = x / bpp == y / bpp;
  switch (d->copyback) {
  case 1: return inter;
  case 2: return contig;
  case 3: return inter && contig;
  default: return false;
  }
}

}  // namespace nftl_in

namespace {

// The first free, unlisted block of the logical block's zone from its
// cursor on (wrapping), in the source's plane when one is given; it becomes
// the cursor. -1 when there is none.
int find_erased(nftl_core_t &c, uint32_t logical, const uint32_t *source)
{
  uint32_t z = uint32_t(nftl_in::zone_of_logical(c, logical));
  uint32_t first = z * c.pblks_per_zone;
  uint32_t end = first + c.pblks_per_zone;
  if (end > c.ftl_blocks)
    end = c.ftl_blocks;
  // A cursor outside the zone, as saved tables could supply, falls back to the zone's first block.
  uint32_t from = c.cursor[z] < first || c.cursor[z] >= end ? first : c.cursor[z];
  for (uint32_t i = 0; i < end - first; i++) {
    // In a zone of blocks 1024 to 2047 with the cursor at 2046, the order is 2046, 2047, 1024,
    // 1025 and so on, each block once.
    uint32_t b = from + i < end ? from + i : from + i - (end - first);
    // Free means unmapped in RAM; the flash isn't read. The block may hold leftovers, so the
    // caller must erase it unless its fresh bit is set.
    if (c.p2l[b] == NFTL_UNMAPPED && !nftl_in::listed(c, b) &&
        (!source || nftl_in::same_plane(c, *source, b))) {
      c.cursor[z] = b;
      return int(b);
    }
  }
  return -1;
}

// When the zone has no erased block: late-developed bad blocks are
// re-tested, the tables rebuilt by a scan, and the search made once more.
int search(nftl_part_t *p, uint32_t logical, const uint32_t *source)
{
  nftl_core_t &c = p->core;
  // The plane is a preference only: without a match any plane will do, and fill then copies sector
  // by sector.
  int b = source ? find_erased(c, logical, source) : -1;
  if (b < 0)
    b = find_erased(c, logical, nullptr);
  if (b >= 0)
    return b;
  const char *n = nftl_in::name(c);
  printk(source ? "%s: nftl_search_erased_block_cb fail!" : "%s: nftl_search_erased_block fail!", n);
  printk("%s: Try to do nftl_reclaim_bad_block...", n);
  (void)nftl_reclaim_bad_block(p, NAND_BLOCK_LATE_BAD);
  // From here on, pointers obtained earlier from the table accessors are stale.
  if (nftl_free_tables(p) != 0) {
    printk("%s: free tables failed!", n);
    return NFTL_ERR_REFUSED;
  }
  if (nftl_init_tables(p) != 0) {
    printk("%s: init tables failed!", n);
    return NFTL_ERR_REFUSED;
  }
  printk("%s: Retry nftl_search_erased_block", n);
  // One retry, without the plane condition; a second miss is reported as an error, so the search
  // can't loop.
  b = find_erased(c, logical, nullptr);
  return b >= 0 ? b : NFTL_ERR_REFUSED;
}

}  // namespace

extern "C" {

int nftl_search_erased_block(nftl_part_t *p, uint32_t logical) { return search(p, logical, nullptr); }

int nftl_search_erased_block_cb(nftl_part_t *p, uint32_t logical, uint32_t source)
{
  return search(p, logical, &source);
}

// Success is judged by reading the block's class back, not by the marking call's result. On
// failure the block isn't listed here, so the caller has to do it.
int nftl_mark_bad_blk(nftl_part_t *p, uint32_t block)
{
  nftl_core_t &c = p->core;
  (void)nand_dev_mark_bad_block(c.start + block);
  if (nand_dev_is_bad_block(c.start + block) == NAND_BLOCK_GOOD) {
    printk("%s: nftl_makr_bad_blk failure!", nftl_in::name(c));
    return NFTL_ERR_NO_BLOCK;
  }
  nftl_in::list_bad(c, block);
  return 0;
}

// Gives the live table, not a copy, and null while the tables are released.
uint16_t *nftl_get_l2p_table(nftl_part_t *p) { return p->core.l2p; }
uint16_t *nftl_get_p2l_table(nftl_part_t *p) { return p->core.p2l; }

// The value is an offset within the zone, stored in 16 bits. The reverse map isn't updated;
// nftl_set_p2l_entry must be called as well to keep the two in step.
int nftl_set_l2p_entry(nftl_part_t *p, uint32_t logical, uint32_t physical)
{
  nftl_core_t &c = p->core;
  if (!c.l2p || logical >= c.total_zones * c.lblks_per_zone)
    return -1;
  c.l2p[logical] = uint16_t(physical);
  return 0;
}

// Here the physical block is relative to the partition, while the logical number counts within its
// zone.
int nftl_set_p2l_entry(nftl_part_t *p, uint32_t physical, uint32_t logical)
{
  nftl_core_t &c = p->core;
  if (!c.p2l || physical >= c.ftl_blocks)
    return -1;
  c.p2l[physical] = uint16_t(logical);
  return 0;
}

}  // extern "C"

namespace {

// Whether a block holds what was just programmed: every page's main bytes
// (with ECC) and then every spare programmed with zeros reads back so.
bool blanks_to_zeros(nftl_core_t &c, uint32_t b)
{
  uint32_t ppb = c.dev->pages_per_block, main = c.dev->main_size, spare = c.dev->spare_size;
  for (uint32_t pg = 0; pg < ppb; pg++) {
    memset(c.page, 0, main);
    if (nand_owrite(c.start, b, pg, 1, c.page, NAND_AREA_MAIN_ECC) != 0)
      return false;
    // Filled with 0xff so that a read which delivers nothing can't pass for zeros.
    memset(c.page, 0xff, main);
    if (nand_oread(c.start, b, pg, 1, c.page, NAND_AREA_MAIN_ECC) != 0)
      return false;
    for (uint32_t i = 0; i < main; i++)
      if (c.page[i])
        return false;
  }
  // A second pass for the spares, once the main area of each page has passed. The block is left
  // full of zeros, so it needs an erase before use.
  for (uint32_t pg = 0; pg < ppb; pg++) {
    memset(c.page, 0, spare);
    if (nand_owrite(c.start, b, pg, 1, c.page, NAND_AREA_SPARE) != 0)
      return false;
    memset(c.page, 0xff, spare);
    if (nand_oread(c.start, b, pg, 1, c.page, NAND_AREA_SPARE) != 0)
      return false;
    for (uint32_t i = 0; i < spare; i++)
      if (c.page[i])
        return false;
  }
  return true;
}

}  // namespace

extern "C" {

// Re-tests the listed blocks whose class matches the mask and rebuilds the list from the rest. The
// test destroys the contents of a block.
int nftl_reclaim_bad_block(nftl_part_t *p, uint32_t class_mask)
{
  nftl_core_t &c = p->core;
  if (!c.initialised)
    return -1;
  uint32_t n = c.nbb;
  uint32_t *old = nullptr;
  void *old_raw = nullptr;
  if (take(reinterpret_cast<void **>(&old), &old_raw, 4096, 0xff) != 0)
    return -1;
  // Works from a copy, since list_bad and nftl_mark_bad_blk append to the live list during the
  // loop.
  memcpy(old, c.bbl, n * 4);
  c.nbb = 0;
  memset(c.bbl, 0xff, 4096);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t b = old[i];
    int cls = nand_dev_is_bad_block(c.start + b);
    if (!(uint32_t(cls) & class_mask)) {
      nftl_in::list_bad(c, b);
      continue;
    }
    // The first erase prepares the zero test and the second removes its zeros; any failure stops
    // the chain and counts as bad.
    bool good = nand_oerase(c.start, b) == 0 && blanks_to_zeros(c, b) && nand_oerase(c.start, b) == 0;
    if (good) {
      nftl_in::set_fresh(c, b, true);
      continue;
    }
    // Marking lists the block itself when it succeeds; listing it here otherwise keeps it out of
    // use either way.
    if (nftl_mark_bad_blk(p, b) != 0)
      nftl_in::list_bad(c, b);
  }
  give(&old_raw);
  return 0;
}

// Counts sectors that hold data though the tag's bitmap calls them unused, as after a write cut
// off before its bitmap. The count goes on past max and works with a null list, so the result can
// exceed the number of entries stored.
int nftl_check_unused(nftl_part_t *p, uint16_t *list, int max)
{
  nftl_core_t &c = p->core;
  if (!c.initialised)
    return -1;
  int found = 0;
  for (uint32_t b = 0; b < c.ftl_blocks; b++) {
    if (nftl_in::listed(c, b) || nand_dev_is_bad_block(c.start + b) != NAND_BLOCK_GOOD)
      continue;
    nftl_tags::tag t;
    if (nftl_in::read_tag(c, b, &t) != 0)
      continue;
    uint32_t spp = nftl_in::sectors_per_page(c);
    for (uint32_t k = 0; k < c.sectors_per_block; k++) {
      if (t.used.test(k))
        continue;
      // Read without ECC, as the test is for raw 0xff bytes.
      if (nftl_in::read_sector(c, b, k, c.page, NAND_AREA_MAIN) != 0)
        continue;
      bool dirty = false;
      for (uint32_t i = 0; i < 512 && !dirty; i++)
        dirty = c.page[i] != 0xff;
      if (!dirty)
        continue;
      // Each hit takes three values, so the list needs room for 3 * max. Block 7, sector 10 at 4
      // sectors a page is stored as 7, 2, 2.
      if (list && found < max) {
        list[3 * found] = uint16_t(b);
        list[3 * found + 1] = uint16_t(k / spp);
        list[3 * found + 2] = uint16_t(k % spp);
      }
      found++;
    }
  }
  return found;
}

}  // extern "C"
