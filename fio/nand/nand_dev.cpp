// NAND device operations: page transfers, erase and copy-back with status
// checks and bad-block marking, sector access through the bounce page,
// bad-block detection and marking.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"
#include "fio/scardmgr/scardmgr.h"
#include "chip/fio.h"

namespace {

// Turns block, page and sector numbers into byte addresses and runs them through the host's
// operation table, reporting failures as negative NAND_OP codes. The raw helpers and the _pages
// calls transfer and report, while the read, program, erase and copy-back calls above them can
// also mark a block bad. Span and sector calls cut longer ranges into pieces that this upper layer
// accepts. Sector access and the copy-back fallback share one bounce page under bounce_mtx, so
// nand_dev_open must have succeeded before them.
void *bounce;  // one page of main bytes, 8-byte aligned, from HEAP
void *bounce_raw;
ID bounce_mtx;

nand_dev_t *dev() { return nand_get_dev(); }
nand_host_t *host() { return nand_get_host(); }

// Passes rc through unchanged, so a call that may succeed can be wrapped. A program error is
// logged in nand_dev_prog_pages and again in nand_dev_prog after the marking.
int fail(int rc)
{
  if (rc < 0)
    scardmgr_log_error(0, rc, nand_err_text(rc));
  return rc;
}

// Counts main bytes only; spare transfers use the same page address. With 64 pages of 2048 bytes,
// block 3 page 5 is (3 * 64 + 5) * 2048 = 403456. A page number past the block end runs on into
// the next block, which nand_dev_prog_pages relies on.
uint64_t addr_of(uint32_t block, uint32_t page)
{
  return (uint64_t(block) * dev()->pages_per_block + page) * dev()->main_size;
}

bool spare_area(int area) { return area == NAND_AREA_SPARE || area == NAND_AREA_SPARE_ECC; }
// The host's transfer takes 2 as ECC on the main bytes and 1 as ECC on the spare; the plain areas
// give 0 and move bytes as stored.
int ecc_of(int area) { return area == NAND_AREA_MAIN_ECC ? 2 : area == NAND_AREA_SPARE_ECC ? 1 : 0; }
uint32_t unit_of(int area) { return spare_area(area) ? dev()->spare_size : dev()->main_size; }

// The first page must lie in its block, but the run may cross block ends up to the end of the
// device. With 1024 blocks of 64 pages, block 1023 page 60 allows 4 pages and not 5. Fails for
// everything until a chip is found.
bool range_ok(uint32_t block, uint32_t page, uint32_t pages)
{
  nand_dev_t *d = dev();
  return d->found && pages && page < d->pages_per_block &&
         (uint64_t(block) * d->pages_per_block + page + pages) <=
             uint64_t(d->total_blocks) * d->pages_per_block;
}

// Status after program, copy-back and erase: 0, -3 (bit 0), -6 (not ready).
int check_status(uint32_t block, int fail_code)
{
  uint32_t st = 0;
  // The host derives the bank from this address, so the status comes from the bank that holds the
  // block.
  uint64_t a = addr_of(block, 0);
  if (host()->ops->read_status(host(), dev(), uint32_t(a), uint32_t(a >> 32), &st, 0) != 0)
    return NAND_OP_DRIVER_ER;
  if (st & FIO_NAND_STATUS_FAIL)
    return fail_code;
  if (!(st & FIO_NAND_STATUS_READY))
    return NAND_OP_NOT_READY_ER;
  return 0;
}

// Neither logs nor marks. nand_dev_is_bad_block needs that: it runs inside the marking itself, and
// a read that marked on failure would recurse.
int read_raw(uint32_t block, uint32_t page, uint32_t pages, void *buf, int area)
{
  if (!range_ok(block, page, pages) || !buf)
    return NAND_OP_DRIVER_ER;
  uint64_t a = addr_of(block, page);
  return host()->ops->read(host(), dev(), uint32_t(a), uint32_t(a >> 32), buf, pages * unit_of(area), area,
                           ecc_of(area), 0);
}

// After a failed program, copy-back or read: marks the block bad; -7 when
// that fails, else code.
int mark_after(uint32_t block, int code)
{
  return nand_dev_mark_bad_block(block) == 0 ? code : NAND_OP_MARK_BBLK_ER;
}

// Spare images of pages 0-3 with marker value v in pages 2 and 3.
int write_marker(uint32_t block, uint8_t v)
{
  nand_dev_t *d = dev();
  uint8_t spare[4 * 64];
  // The marker positions are defined for these two sizes only, and the array holds four spares of
  // at most 64 bytes.
  if (d->spare_size != 16 && d->spare_size != 64)
    return -1;
  // Programming NAND can only clear bits, so 0xff leaves the other spare bytes as they are.
  memset(spare, 0xff, sizeof(spare));
  // Pages 2 and 3 tell a block that failed in use from one marked in pages 0 or 1, which
  // nand_dev_is_bad_block reports as initial.
  for (uint32_t p = 2; p < 4; p++) {
    uint8_t *s = spare + p * d->spare_size;
    // A 16-byte spare has its marker at byte 5. A 64-byte spare gets one at bytes 0, 16, 32 and
    // 48, of which the check reads byte 0.
    if (d->spare_size == 16)
      s[5] = v;
    else
      for (uint32_t k = 0; k < d->spare_size; k += 16)
        s[k] = v;
  }
  // Stays below nand_dev_prog, whose failure path marks the block and would come back here.
  if (nand_dev_prog_pages(block, 0, 4, spare, NAND_AREA_SPARE) != 0)
    return -1;
  // Success means that the block now reads as bad, so writing 0xff to a good block ends in -1.
  return nand_dev_is_bad_block(block) ? 0 : -1;
}

// Splits a page range at block ends: head, whole blocks, tail.
template <typename F>
int span(uint32_t block, uint32_t page, uint32_t pages, F op)
{
  // With 64-page blocks, 70 pages from block 5 page 60 become 4 pages of block 5, 64 of block 6
  // and 2 of block 7. The first failure ends the walk and leaves the earlier pieces done.
  uint32_t ppb = dev()->pages_per_block;
  while (pages) {
    // op must reject a start page at or past the block end, since n would then be 0 or come from a
    // wrapped difference.
    uint32_t n = ppb - page < pages ? ppb - page : pages;
    int rc = op(block, page, n);
    if (rc != 0)
      return rc;
    pages -= n;
    block++;
    page = 0;
  }
  return 0;
}

// Walks count sectors (512-byte sectors, or their spare slices) from a
// sector of a page, page by page across block ends: op(block, page, first
// sector, sectors, unit) for each page, under the bounce buffer's lock.
template <typename F>
int sector_walk(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, int area, bool buf_ok, F op)
{
  nand_dev_t *d = dev();
  // A 2048-byte page of 4 sectors gives units of 512 main or 16 spare bytes. The guard avoids a
  // division by zero before a chip is known; the next check then rejects the call.
  uint32_t spp = d->sectors_per_page, unit = unit_of(area) / (spp ? spp : 1);
  if (!d->found || !buf_ok || sector >= spp || !bounce)
    return fail(NAND_OP_DRIVER_ER);
  // Held for the whole walk because op fills bounce in one step and uses it in the next.
  mtx_guard lock(bounce_mtx);
  while (count) {
    if (page >= d->pages_per_block) {
      page = 0;
      block++;
    }
    // With 4 sectors per page, 6 sectors from sector 3 are taken as 1, 4 and 1.
    uint32_t n = spp - sector < count ? spp - sector : count;
    int rc = op(block, page, sector, n, unit);
    if (rc != 0)
      return rc;
    count -= n;
    sector = 0;
    page++;
  }
  return 0;
}

}  // namespace

extern "C" {

int nand_dev_open(void)
{
  // Limits sector access and the copy-back fallback to pages of at most 2048 main bytes. The
  // 8-byte alignment is also what the host asks for before it transfers in place.
  if (get_align_buf(&bounce, &bounce_raw, 2048, 8, 1) != 0) {
    printk("ERR: nand_dev_open: no bounce buffer");
    return -1;
  }
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID id = acre_mtx(&cm);
  // An error code is stored as 0, which nand_dev_close takes as no mutex to delete.
  bounce_mtx = id > 0 ? id : 0;
  return 0;
}

int nand_dev_close(void)
{
  if (bounce_raw)
    (void)rel_align_buf(bounce_raw, 1);
  // With bounce null, later sector calls end in NAND_OP_DRIVER_ER, and a second close finds
  // nothing to release.
  bounce = bounce_raw = nullptr;
  if (bounce_mtx > 0)
    (void)del_mtx(bounce_mtx);
  bounce_mtx = 0;
  return 0;
}

int nand_dev_in_fw_area(uint32_t block)
{
  const flpart_layout_t *l = flpart_get_layout();
  // Everything below the highest partition end counts, gaps included: partitions at 0-3 and 10-15
  // make block 7 part of the area. An empty layout leaves end at 0, so no block belongs to it.
  uint32_t end = 0;
  for (const auto &p : l->part)
    if (p.blocks && p.start + p.blocks > end)
      end = p.start + p.blocks;
  return block < end;
}

int nand_dev_read_pages(uint32_t block, uint32_t page, uint32_t pages, void *buf, int area)
{
  return fail(read_raw(block, page, pages, buf, area));
}

int nand_dev_prog_pages(uint32_t block, uint32_t page, uint32_t pages, const void *buf, int area)
{
  if (!range_ok(block, page, pages) || !buf)
    return fail(NAND_OP_DRIVER_ER);
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  uint32_t unit = unit_of(area);
  // One page at a time, each with its status: a failure in any page counts.
  for (uint32_t i = 0; i < pages; i++) {
    uint64_t a = addr_of(block, page + i);
    int rc = host()->ops->prog(host(), dev(), uint32_t(a), uint32_t(a >> 32), p + i * unit, unit, area,
                               ecc_of(area), 0);
    // The status is asked of the block the page really lies in: from block 5 page 62 with 64 pages
    // per block, i = 3 gives 65 / 64 = 1, so block 6. Pages before a failing one stay programmed.
    if (rc == 0)
      rc = check_status(block + (page + i) / dev()->pages_per_block, NAND_OP_PROG_ER);
    else if (rc == -3)
      rc = NAND_OP_PROG_ER;
    if (rc != 0)
      return fail(rc);
  }
  return 0;
}

int nand_dev_erase_block(uint32_t block)
{
  if (!range_ok(block, 0, 1))
    return fail(NAND_OP_DRIVER_ER);
  uint64_t a = addr_of(block, 0);
  int rc = host()->ops->erase(host(), dev(), uint32_t(a), uint32_t(a >> 32), 0);
  if (rc == 0)
    rc = check_status(block, NAND_OP_ERASE_ER);
  return fail(rc);
}

int nand_dev_burst_read(uint32_t block, uint32_t count, void *buf)
{
  nand_dev_t *d = dev();
  // Whole blocks from page 0, main bytes with ECC. A failure is reported without marking, since it
  // could lie in any of the blocks.
  if (!count || !range_ok(block, 0, count * d->pages_per_block) || !buf)
    return fail(NAND_OP_DRIVER_ER);
  uint64_t a = addr_of(block, 0);
  return fail(host()->ops->burst_read(host(), d, uint32_t(a), uint32_t(a >> 32), buf,
                                      count * d->pages_per_block * d->main_size, d->pages_per_block - 1, 0));
}

int nand_dev_read(uint32_t block, uint32_t page, uint32_t pages, void *buf, int area)
{
  // One block per call, so that a failure can be charged to the right block.
  if (!range_ok(block, page, pages) || page + pages > dev()->pages_per_block)
    return fail(NAND_OP_DRIVER_ER);
  int rc = read_raw(block, page, pages, buf, area);
  if (rc == 0)
    return 0;
  // Only -2 counts as a failed read of the flash. A time-out or a bad argument says nothing about
  // the block and must not mark it.
  if (rc != -2)
    return fail(NAND_OP_DRIVER_ER);
  // The firmware partitions are read past their bad blocks: marking one
  // there would shift the rest of its image under the reader.
  if (nand_dev_in_fw_area(block))
    return fail(NAND_OP_READ_ER);
  return fail(mark_after(block, NAND_OP_READ_ER));
}

int nand_dev_prog(uint32_t block, uint32_t page, uint32_t pages, const void *buf, int area)
{
  if (page + pages > dev()->pages_per_block)
    return fail(NAND_OP_DRIVER_ER);
  int rc = nand_dev_prog_pages(block, page, pages, buf, area);
  // Success and other errors, such as not ready, leave the block unmarked; nand_dev_prog_pages has
  // already logged the errors.
  if (rc != NAND_OP_PROG_ER)
    return rc;
  return fail(mark_after(block, NAND_OP_PROG_ER));
}

int nand_dev_read_span(uint32_t block, uint32_t page, uint32_t pages, void *buf, int area)
{
  uint8_t *p = static_cast<uint8_t *>(buf);
  uint32_t unit = unit_of(area);
  return span(block, page, pages, [&](uint32_t b, uint32_t pg, uint32_t n) {
    int rc = nand_dev_read(b, pg, n, p, area);
    // The step follows the area: 4 pages of 64-byte spare move p by 256 bytes.
    p += n * unit;
    return rc;
  });
}

int nand_dev_prog_span(uint32_t block, uint32_t page, uint32_t pages, const void *buf, int area)
{
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  uint32_t unit = unit_of(area);
  return span(block, page, pages, [&](uint32_t b, uint32_t pg, uint32_t n) {
    int rc = nand_dev_prog(b, pg, n, p, area);
    p += n * unit;
    return rc;
  });
}

int nand_dev_read_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, void *buf, int area)
{
  uint8_t *out = static_cast<uint8_t *>(buf);
  return sector_walk(block, page, sector, count, area, buf != nullptr,
                     [&](uint32_t b, uint32_t pg, uint32_t first, uint32_t n, uint32_t unit) {
                       if (first == 0 && n == dev()->sectors_per_page) {
                         int rc = nand_dev_read(b, pg, 1, out, area);
                         out += n * unit;
                         return rc;
                       }
                       // A partial page is read whole and the slice copied out: sectors 1 and 2 of
                       // a 2048-byte page are bytes 512-1535 of bounce.
                       int rc = nand_dev_read(b, pg, 1, bounce, area);
                       if (rc == 0)
                         memcpy(out, static_cast<uint8_t *>(bounce) + first * unit, n * unit);
                       out += n * unit;
                       return rc;
                     });
}

int nand_dev_write_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, const void *buf,
                           int area)
{
  const uint8_t *in = static_cast<const uint8_t *>(buf);
  return sector_walk(block, page, sector, count, area, buf != nullptr,
                     [&](uint32_t b, uint32_t pg, uint32_t first, uint32_t n, uint32_t unit) {
                       uint32_t spp = dev()->sectors_per_page;
                       if (first == 0 && n == spp) {
                         int rc = nand_dev_prog(b, pg, 1, in, area);
                         in += n * unit;
                         return rc;
                       }
                       // 0xff leaves the other sectors of the page as they are.
                       memset(bounce, 0xff, unit * spp);
                       memcpy(static_cast<uint8_t *>(bounce) + first * unit, in, n * unit);
                       in += n * unit;
                       // A failure marks the block while bounce_mtx is held; write_marker has its
                       // own stack buffer and takes no lock, so this cannot deadlock.
                       return nand_dev_prog(b, pg, 1, bounce, area);
                     });
}

int nand_dev_erase(uint32_t block)
{
  int rc = nand_dev_erase_block(block);
  if (rc != NAND_OP_ERASE_ER)
    return rc;
  return fail(mark_after(block, NAND_OP_ERASE_ER));
}

int nand_dev_copyback(uint32_t src, uint32_t page, uint32_t dst)
{
  nand_dev_t *d = dev();
  if (!range_ok(src, page, 1) || !range_ok(dst, page, 1) || !bounce)
    return fail(NAND_OP_DRIVER_ER);
  // The mask yields the block number inside its chip only when blocks_per_chip is a power of two.
  // With plane_mask 1, blocks 6 and 8 share a plane, 6 and 9 do not.
  uint32_t mask = d->blocks_per_chip - 1;
  bool same_plane = d->copyback && d->plane_mask && src / d->blocks_per_chip == dst / d->blocks_per_chip &&
                    ((src & mask) & d->plane_mask) == ((dst & mask) & d->plane_mask);
  int rc;
  if (same_plane) {
    uint64_t a = addr_of(src, page), b = addr_of(dst, page);
    rc = host()->ops->copyback(host(), d, uint32_t(a), uint32_t(a >> 32), uint32_t(b), uint32_t(b >> 32), 0);
    if (rc == 0)
      rc = check_status(dst, NAND_OP_PROG_ER);
  } else {
    // Through the controller: main bytes, then the spare as it is.
    mtx_guard lock(bounce_mtx);
    uint8_t spare[64];
    rc = read_raw(src, page, 1, bounce, NAND_AREA_MAIN);
    if (rc == 0)
      rc = read_raw(src, page, 1, spare, NAND_AREA_SPARE);
    // Nothing has been written yet, so the destination is untouched, and the source is not marked.
    if (rc != 0)
      return fail(rc == -2 ? NAND_OP_READ_ER : NAND_OP_DRIVER_ER);
    rc = nand_dev_prog_pages(dst, page, 1, bounce, NAND_AREA_MAIN);
    if (rc == 0)
      rc = nand_dev_prog_pages(dst, page, 1, spare, NAND_AREA_SPARE);
  }
  // A program failure is charged to the destination on both paths.
  if (rc == NAND_OP_PROG_ER)
    return fail(mark_after(dst, NAND_OP_PROG_ER));
  return fail(rc);
}

int nand_dev_reset(void) { return fail(host()->ops->reset(host(), dev(), 0)); }

int nand_dev_read_status(uint32_t bank, uint32_t *status)
{
  nand_dev_t *d = dev();
  // The first byte of the bank; the host divides it back into bank and offset.
  uint64_t a = uint64_t(bank) * d->blocks_per_chip * d->pages_per_block * d->main_size;
  return fail(host()->ops->read_status(host(), d, uint32_t(a), uint32_t(a >> 32), status, uint8_t(bank)));
}

int nand_dev_read_id(uint32_t bank, uint32_t *id)
{
  nand_dev_t *d = dev();
  uint64_t a = uint64_t(bank) * d->blocks_per_chip * d->pages_per_block * d->main_size;
  return fail(host()->ops->read_id(host(), d, uint32_t(a), uint32_t(a >> 32), id, uint8_t(bank)));
}

int nand_dev_is_bad_block(uint32_t block)
{
  nand_dev_t *d = dev();
  uint8_t spare[4 * 64];
  if (d->spare_size != 16 && d->spare_size != 64) {
    printk("Unknown spare size, treat this block as bad block");
    return NAND_BLOCK_OTHER_BAD;
  }
  // A failed read or a block out of range counts as bad, so callers avoid blocks that cannot be
  // checked.
  if (read_raw(block, 0, 4, spare, NAND_AREA_SPARE) != 0) {
    printk("nand_read failed, treat this block as bad block");
    return NAND_BLOCK_INITIAL_BAD;
  }
  uint32_t at = d->spare_size == 16 ? 5 : 0;
  // The first marker found decides, so one in page 0 or 1 wins over a later one in page 2 or 3.
  for (uint32_t p = 0; p < 4; p++)
    if (spare[p * d->spare_size + at] != 0xff)
      return p < 2 ? NAND_BLOCK_INITIAL_BAD : NAND_BLOCK_LATE_BAD;
  return NAND_BLOCK_GOOD;
}

// 0x00 clears all bits of the marker bytes, whatever they held before.
int nand_dev_mark_bad_block(uint32_t block) { return write_marker(block, 0x00); }
int nand_dev_write_bad_marker(uint32_t block, uint8_t value) { return write_marker(block, value); }

// The nand_o calls add a start block: s = 100 and b = 5 work on block 105.
int nand_oread(uint32_t s, uint32_t b, uint32_t p, uint32_t n, void *buf, int area)
{
  return nand_dev_read(s + b, p, n, buf, area);
}
int nand_owrite(uint32_t s, uint32_t b, uint32_t p, uint32_t n, const void *buf, int area)
{
  return nand_dev_prog(s + b, p, n, buf, area);
}
int nand_oread_sectors(uint32_t s, uint32_t b, uint32_t p, uint32_t sec, uint32_t n, void *buf, int area)
{
  return nand_dev_read_sectors(s + b, p, sec, n, buf, area);
}
int nand_owrite_sectors(uint32_t s, uint32_t b, uint32_t p, uint32_t sec, uint32_t n, const void *buf,
                        int area)
{
  return nand_dev_write_sectors(s + b, p, sec, n, buf, area);
}
int nand_oerase(uint32_t s, uint32_t b) { return nand_dev_erase(s + b); }
int nand_ocopyback(uint32_t s, uint32_t src, uint32_t p, uint32_t dst)
{
  return nand_dev_copyback(s + src, p, s + dst);
}

}  // extern "C"
