// Firmware partition reader.
#include "fio/fwpart/fwpart.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/nand.h"
#include "fio/scardmgr/smedia.h"

namespace {

// State shared by all functions here and handed out by fwpart_get. The unit of fp.start depends on
// the medium: blocks on NAND, sectors on SM.
fwpart_t fp;
void *page_buf, *page_raw;  // one unit for partial reads

const flpart_pair_t &layout_of(int part) { return flpart_get_layout()->part[part]; }

// Initialises on first use. A failed attempt leaves initialised at 0, so the next call tries
// again.
bool ensure_init() { return fp.initialised || fwpart_init() == 0; }

bool listed_bad(int part, uint32_t block)
{
  const fwpart_bb_t &bb = fp.bb[part];
  // The list counts only after a complete scan that fitted into it; otherwise the device is asked
  // about each block.
  if (!bb.scanned || bb.overflow)
    return nand_dev_is_bad_block(block) != 0;
  for (uint32_t i = 0; i < bb.count; i++)
    if (bb.list[i] == block)
      return true;
  return false;
}

// Physical block of logical block n of a partition, or -1 past its end.
int64_t physical(int part, uint32_t n)
{
  const flpart_pair_t &p = layout_of(part);
  for (uint32_t b = p.start; b < p.start + p.blocks; b++) {
    if (listed_bad(part, b))
      continue;
    // Only good blocks use up n. With a start of 10 and block 11 bad, logical block 1 is physical
    // block 12.
    if (n-- == 0)
      return b;
  }
  return -1;
}

// The partition of an absolute block: the last whose non-zero start is not
// above it (bst, at block 0, for block 0).
int part_of_block(uint32_t block)
{
  int found = FLPART_BST;
  for (int i = 0; i < FLPART_BOOT_PARTS; i++)
    if (layout_of(i).blocks && layout_of(i).start && layout_of(i).start <= block)
      found = i;
  return found;
}

int read_nand(uint32_t offset, uint8_t *out, uint32_t len)
{
  uint32_t bs = fp.block_size, us = fp.unit_size;
  uint32_t block = offset / bs;
  int part = part_of_block(block);
  const flpart_pair_t &p = layout_of(part);
  // The offset is counted as if no block were bad, and physical then shifts it. With a partition
  // at block 10 and block 11 bad, an offset in block 12 is logical block 2 and is read from block
  // 13.
  uint32_t logical = block - p.start, in_block = offset % bs;
  uint32_t done = 0;
  while (done < len) {
    int64_t phys = physical(part, logical);
    // A read that runs past the partition's last good block fails as a whole; no short count is
    // returned.
    if (phys < 0)
      return -1;
    uint32_t page = in_block / us, at = in_block % us;
    while (done < len && page < fp.units_per_block) {
      uint32_t left = len - done;
      // Whole pages go straight to the caller's buffer, while a partial first or last page goes
      // through page_buf.
      if (at == 0 && left >= us) {
        uint32_t pages = left / us;
        // A single read must stay inside its block, because the next logical block may lie behind
        // a bad one.
        if (pages > fp.units_per_block - page)
          pages = fp.units_per_block - page;
        if (nand_dev_read(uint32_t(phys), page, pages, out + done, NAND_AREA_MAIN_ECC) != 0)
          return -1;
        done += pages * us;
        page += pages;
      } else {
        // With 2048-byte pages, at = 2000 and 100 bytes left, this takes 48 bytes and the next
        // round takes 52 from the start of the following page.
        uint32_t n = us - at < left ? us - at : left;
        if (nand_dev_read(uint32_t(phys), page, 1, page_buf, NAND_AREA_MAIN_ECC) != 0)
          return -1;
        memcpy(out + done, static_cast<uint8_t *>(page_buf) + at, n);
        done += n;
        page++;
        at = 0;
      }
    }
    logical++;
    in_block = 0;
  }
  return int(done);
}

int read_sm(uint32_t offset, uint8_t *out, uint32_t len)
{
  sm_part_t *t = sm_get_part_table();
  uint32_t ss = fp.unit_size, sector = offset / ss;
  int part = -1;
  for (int i = 0; i < FLPART_BOOT_PARTS; i++)
    if (t->part[i].count && sector >= t->part[i].start && sector < t->part[i].start + t->part[i].count)
      part = i;
  if (part < 0 || !t->ready) {
    printk("SM part %d is not init", part);
    return -1;
  }
  const sm_entry_t &e = t->part[part];
  uint32_t rel = sector - e.start, at = offset % ss;
  // Calculated in 64 bits so that a huge len cannot wrap around and pass. The whole read has to
  // lie inside the partition found for its first sector.
  if (uint64_t(rel) * ss + at + len > uint64_t(e.count) * ss)
    return -1;  // a length that does not add up
  uint32_t done = 0;
  while (done < len) {
    uint32_t left = len - done;
    if (at == 0 && left >= ss) {
      uint32_t n = left / ss;
      // Sector numbers are relative to the partition here, hence rel and not sector.
      if (sm_part_read(part, out + done, rel, n) != 0)
        return -1;
      done += n * ss;
      rel += n;
    } else {
      uint32_t n = ss - at < left ? ss - at : left;
      if (sm_part_read(part, page_buf, rel, 1) != 0)
        return -1;
      memcpy(out + done, static_cast<uint8_t *>(page_buf) + at, n);
      done += n;
      rel++;
      at = 0;
    }
  }
  return int(done);
}

}  // namespace

extern "C" {

// Does not initialise anything, so the caller may see a structure whose initialised is still 0.
fwpart_t *fwpart_get(void) { return &fp; }

int fwpart_init(void)
{
  // The buffers have to be released before the memset, which wipes the pointers to them. This
  // makes a repeated call possible.
  for (auto &b : fp.bb)
    if (b.list_raw)
      (void)rel_align_buf(b.list_raw, 1);
  if (page_raw)
    (void)rel_align_buf(page_raw, 1);
  // Cleared so that a later call does not release the same buffer again if this one fails before
  // allocating a new one.
  page_buf = page_raw = nullptr;
  memset(&fp, 0, sizeof(fp));
  uint32_t boot = fwprog_boot_device();
  nand_dev_t *d = nand_get_dev();
  sm_part_t *t = sm_get_part_table();
  // NAND is tried first and wins when both media would qualify.
  if ((boot & FWPROG_BOOT_NAND) && d->found) {
    fp.media = FWPART_MEDIA_NAND;
    fp.unit_size = d->main_size;
    fp.units_per_block = d->pages_per_block;
    fp.block_size = d->main_size * d->pages_per_block;
    for (int i = 0; i < FLPART_BOOT_PARTS; i++)
      fp.start[i] = layout_of(i).start;
  } else if ((boot & FWPROG_BOOT_SM) && t && t->ready) {
    fp.media = FWPART_MEDIA_SM;
    fp.unit_size = t->sector_size;
    fp.units_per_block = 32;
    fp.block_size = 32 * t->sector_size;
    for (int i = 0; i < FLPART_BOOT_PARTS; i++)
      fp.start[i] = t->part[i].start;
  } else {
    printk("FW_PART: failed to initialize!");
    return -1;
  }
  // Has to wait until the medium is known, since the buffer holds one page or sector of it.
  if (get_align_buf(&page_buf, &page_raw, fp.unit_size, 32, 1) != 0) {
    printk("FW_PART: failed to initialize!");
    return -1;
  }
  // Set last, so that no failure above counts as initialised.
  fp.initialised = 1;
  printk("FW_PART: initialized");
  return 0;
}

int fwpart_scan_bad_blocks(int part)
{
  if (!ensure_init() || fp.media != FWPART_MEDIA_NAND || part < 0 || part >= FLPART_BOOT_PARTS)
    return -1;
  const flpart_pair_t &p = layout_of(part);
  if (p.start + p.blocks > nand_get_dev()->total_blocks)
    return -1;
  fwpart_bb_t &bb = fp.bb[part];
  bb.count = 0;
  bb.overflow = 0;
  // The list is allocated once and used again by later scans; fwpart_init releases it.
  if (!bb.list && get_align_buf(reinterpret_cast<void **>(&bb.list), &bb.list_raw, 126, 32, 1) != 0) {
    printk("FW_PART bb scan get align_buf fail");
    bb.list = nullptr;
  }
  for (uint32_t b = p.start; b < p.start + p.blocks; b++) {
    if (!nand_dev_is_bad_block(b))
      continue;
    if (bb.list && bb.count < FWPART_BB_MAX) {
      bb.list[bb.count++] = b;
    } else if (!bb.overflow) {
      // The list is full: reads of this partition test every block instead,
      // so that no bad block the programmer skipped is read as data.
      printk("Warning - partition %dtoo many bad blocks...", part);
      bb.overflow = 1;
    }
  }
  // With no list to search, listed_bad has to be sent to the device.
  if (!bb.list)
    bb.overflow = 1;
  bb.scanned = 1;
  return 0;
}

uint32_t fwpart_get_offset(int part)
{
  if (!ensure_init() || part < 0 || part >= FLPART_BOOT_PARTS)
    return 0;
  // Gives a byte offset that fwpart_read accepts: on NAND, start block 10 with blocks of 131072
  // bytes is 1310720. The 0 returned for a bad argument looks the same as a partition at the very
  // start.
  return fp.start[part] * (fp.media == FWPART_MEDIA_NAND ? fp.block_size : fp.unit_size);
}

int fwpart_read(uint32_t offset, void *buf, uint32_t len)
{
  if (!buf || !ensure_init())
    return -1;
  // Reading nothing succeeds with 0, but only after the buffer and the initialisation were
  // checked.
  if (!len)
    return 0;
  uint8_t *out = static_cast<uint8_t *>(buf);
  return fp.media == FWPART_MEDIA_NAND ? read_nand(offset, out, len) : read_sm(offset, out, len);
}

int fwpart_check_ptb_entry(int part)
{
  if (part != FLPART_ROM && part != FLPART_DSP)
    return -1;
  ptb_t t;
  if (fwprog_get_ptb(&t) != 0)
    return -7;
  const ptb_part_t &e = t.part[ptb_slot_of(part)];
  if (e.magic != PTB_MAGIC)
    return -1;
  // Erased flash reads as all ones, so 0xffffffff is a length that was never written.
  if (e.img_len == 0 || e.img_len == 0xffffffffu)
    return -2;
  if (e.flag & 0x2u)
    return -4;
  return 0;
}

int fwpart_get_range(int part, uint32_t *start, uint32_t *end)
{
  if (part < 0 || part >= FLPART_BOOT_PARTS) {
    printk("FW PART ERR unknown part id %d", part);
    return -1;
  }
  if (!ensure_init())
    return -1;
  if (start)
    *start = layout_of(part).start;
  // The end is exclusive: a start of 10 with 4 blocks gives 10 and 14. Either pointer may be null
  // when that value is not wanted.
  if (end)
    *end = layout_of(part).start + layout_of(part).blocks;
  return 0;
}

}  // extern "C"
