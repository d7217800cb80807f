// The NFTL's table area: the good blocks of the area as one sequence of
// pages cut into table chunks. A chunk holds the logical-to-physical table,
// the bad-block list and the zone cursors, with a header page that tells
// whether it was claimed, completely written and still current. Saved
// tables are trusted only when no write came after them: the first write
// after a flush consumes the chunk and claims the next.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl_internal.h"

namespace {

constexpr uint32_t CLAIMED = 0x11335577u;
constexpr uint32_t MAGIC = 0x27398067u;
constexpr uint8_t CURRENT = 0xa5;

uint32_t page_size(const nftl_core_t &c) { return c.dev->main_size; }
uint32_t bbl_pages(const nftl_core_t &c) { return (4096 + page_size(c) - 1) / page_size(c); }
uint32_t l2p_pages(const nftl_core_t &c) { return c.chunk_pages - bbl_pages(c) - 2; }

// The n-th good block of the area (absolute), or UINT32_MAX.
uint32_t good_block(const nftl_core_t &c, uint32_t n)
{
  for (uint32_t b = c.ichunk_start; b < c.ichunk_start + c.ichunk_blocks; b++)
    if (nand_dev_is_bad_block(b) != NAND_BLOCK_INITIAL_BAD && n-- == 0)
      return b;
  return UINT32_MAX;
}

uint32_t good_blocks(const nftl_core_t &c)
{
  uint32_t n = 0;
  for (uint32_t b = c.ichunk_start; b < c.ichunk_start + c.ichunk_blocks; b++)
    n += nand_dev_is_bad_block(b) != NAND_BLOCK_INITIAL_BAD;
  return n;
}

// Page k of chunk i: read or program. Table pages carry the hardware ECC;
// the header page is programmed several times, so it goes without.
int chunk_page(nftl_core_t &c, uint32_t i, uint32_t k, uint8_t *buf, bool write)
{
  uint32_t ppb = c.dev->pages_per_block;
  uint32_t seq = i * c.chunk_pages + k;
  uint32_t b = good_block(c, seq / ppb);
  if (b == UINT32_MAX)
    return -1;
  int area = k + 1 == c.chunk_pages ? NAND_AREA_MAIN : NAND_AREA_MAIN_ECC;
  return write ? nand_owrite(0, b, seq % ppb, 1, buf, area) : nand_oread(0, b, seq % ppb, 1, buf, area);
}

// Programs header bytes of chunk i (all others 0xff).
int put_header(nftl_core_t &c, uint32_t i, bool claim, bool complete, bool consume)
{
  memset(c.page, 0xff, page_size(c));
  if (claim) {
    put_le32(c.page, CLAIMED);
    c.page[8] = CURRENT;
    put_le32(c.page + 12, MAGIC);
  }
  if (complete)
    put_le32(c.page + 4, CLAIMED);
  if (consume)
    c.page[8] = 0;
  return chunk_page(c, i, c.chunk_pages - 1, c.page, true);
}

int erase_area(nftl_core_t &c)
{
  int rc = 0;
  for (uint32_t n = 0, b; (b = good_block(c, n)) != UINT32_MAX; n++)
    if (nand_oerase(0, b) != 0)
      rc = -1;
  return rc;
}

// Makes chunk i current: after the last chunk the area is erased first.
int claim(nftl_core_t &c, uint32_t i)
{
  if (i >= c.chunks) {
    if (erase_area(c) != 0)
      return -1;
    i = 0;
  }
  c.cur_chunk = i;
  return put_header(c, i, true, false, false);
}

}  // namespace

namespace nftl_in {

// Start-up with the table area: 1 when the tables came from flash (the
// logical table, bad-block list and cursors then set), 0 when a scan must
// build them, negative on failure.
int load_tables(nftl_core_t &c, const nftl_geom_t &g)
{
  c.ichunk_start = g.start_ichunk_block;
  c.ichunk_blocks = g.ichunk_blocks;
  c.chunk_pages = g.chunk_pages;
  if (!c.ichunk_blocks || !c.chunk_pages ||
      l2p_pages(c) * page_size(c) < c.total_zones * c.lblks_per_zone * 2)
    return 0;
  c.chunks = c.dev->pages_per_block * good_blocks(c) / c.chunk_pages;
  if (!c.chunks)
    return 0;
  if (get_align_buf(reinterpret_cast<void **>(&c.image), &c.image_raw, c.chunk_pages * page_size(c), 8, 1) !=
      0)
    return -1;
  memset(c.image, 0xff, c.chunk_pages * page_size(c));
  int loaded = 0;
  bool found = false;
  for (uint32_t i = 0; i < c.chunks && !found; i++) {
    uint8_t *hdr = c.image + (c.chunk_pages - 1) * page_size(c);
    if (chunk_page(c, i, c.chunk_pages - 1, hdr, false) != 0)
      continue;
    if (hdr[8] != CURRENT || get_le32(hdr + 12) != MAGIC || get_le32(hdr) != CLAIMED)
      continue;
    found = true;
    if (get_le32(hdr + 4) != CLAIMED) {
      c.cur_chunk = i;  // claimed, never completed: a scan follows
      break;
    }
    bool ok = true;
    for (uint32_t k = 0; k + 1 < c.chunk_pages && ok; k++)
      ok = chunk_page(c, i, k, c.image + k * page_size(c), false) == 0;
    if (!ok) {
      found = false;  // unreadable: start the area afresh and scan
      break;
    }
    // Consumed now: tables as saved are good for this start only.
    if (put_header(c, i, false, false, true) != 0 || claim(c, i + 1) != 0) {
      found = false;
      break;
    }
    loaded = 1;
  }
  if (!found && (erase_area(c) != 0 || claim(c, 0) != 0))
    return -1;
  c.table_in_use = 1;
  c.chunk_validated = 1;
  if (!loaded)
    return 0;
  const uint8_t *bb = c.image + l2p_pages(c) * page_size(c);
  uint32_t n = get_le32(bb);
  if (n > NFTL_MAX_BAD_BLOCKS)
    return 0;
  c.nbb = n;
  for (uint32_t k = 0; k < n; k++)
    c.bbl[k] = get_le32(bb + 4 + 4 * k);
  const uint8_t *cur = c.image + (l2p_pages(c) + bbl_pages(c)) * page_size(c);
  for (uint32_t z = 0; z < c.total_zones; z++)
    c.cursor[z] = get_le32(cur + 4 * z);
  for (uint32_t l = 0; l < c.total_zones * c.lblks_per_zone; l++)
    c.l2p[l] = get_le16(c.image + 2 * l);
  c.tables_loaded = 1;
  return 1;
}

// After the whole partition was erased: the area starts afresh.
int restart_area(nftl_core_t &c)
{
  if (!c.table_in_use)
    return 0;
  c.chunk_validated = 0;
  if (erase_area(c) != 0 || claim(c, 0) != 0) {
    c.table_in_use = 0;
    return -1;
  }
  c.chunk_validated = 1;
  return 0;
}

// The first write after a flush: the written chunk is consumed and the next
// claimed. When that fails the saved tables must not be trusted at the next
// start: the area is erased, and the write refused if even that fails.
int validate_next(nftl_core_t &c)
{
  if (!c.table_in_use || c.chunk_validated)
    return 0;
  if (put_header(c, c.cur_chunk, false, false, true) == 0 && claim(c, c.cur_chunk + 1) == 0) {
    c.chunk_validated = 1;
    return 0;
  }
  printk("%s: nftl_validate_next_tchunk failed", name(c));
  if (erase_area(c) == 0) {
    c.table_in_use = 0;
    return 0;
  }
  return NAND_OP_ERASE_ER;
}

}  // namespace nftl_in

extern "C" {

int nftl_flush_tables(nftl_part_t *p)
{
  nftl_core_t &c = p->core;
  if (!c.initialised || !c.table_in_use || !c.chunk_validated)
    return -1;
  memset(c.image, 0xff, c.chunk_pages * page_size(c));
  for (uint32_t l = 0; l < c.total_zones * c.lblks_per_zone; l++)
    put_le16(c.image + 2 * l, c.l2p[l]);
  uint8_t *bb = c.image + l2p_pages(c) * page_size(c);
  put_le32(bb, c.nbb);
  for (uint32_t k = 0; k < c.nbb; k++)
    put_le32(bb + 4 + 4 * k, c.bbl[k]);
  uint8_t *cur = c.image + (l2p_pages(c) + bbl_pages(c)) * page_size(c);
  for (uint32_t z = 0; z < c.total_zones; z++)
    put_le32(cur + 4 * z, c.cursor[z]);
  for (uint32_t k = 0; k + 1 < c.chunk_pages; k++)
    if (chunk_page(c, c.cur_chunk, k, c.image + k * page_size(c), true) != 0)
      return -1;
  if (put_header(c, c.cur_chunk, false, true, false) != 0)
    return -1;
  c.chunk_validated = 0;
  return 0;
}

}  // extern "C"
