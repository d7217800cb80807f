// Whole-partition operations on the NFTL areas: erase and the blanking
// passes that retire blocks which do not hold zeros.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "fio/nand/nand.h"

namespace {

const nftl_area_t *area(int part)
{
  nand_dev_t *d = nand_get_dev();
  return part >= 0 && part < NFTL_AREAS && d->found ? &d->areas[part] : nullptr;
}

bool skip_class(int cls) { return cls == NAND_BLOCK_INITIAL_BAD || cls == NAND_BLOCK_OTHER_BAD; }

int remark(uint32_t b)
{
  if (nand_dev_mark_bad_block(b) != 0) {
    printk("nand_mark_bad_blkfailed at %d", int(b));
    return -1;
  }
  return 0;
}

struct blank_bufs {
  void *zero = nullptr, *zero_raw = nullptr, *cmp = nullptr, *cmp_raw = nullptr;
  ~blank_bufs()
  {
    if (zero_raw)
      (void)rel_align_buf(zero_raw, 1);
    if (cmp_raw)
      (void)rel_align_buf(cmp_raw, 1);
  }
};

// Writes zeros to every page and then every spare of each usable block,
// reads them back and compares (main data too when full), erasing between;
// a block that fails is marked bad.
int blank(int part, bool full)
{
  const nftl_area_t *a = area(part);
  if (!a)
    return -1;
  nand_dev_t *d = nand_get_dev();
  uint32_t ppb = d->pages_per_block, bsize = ppb * d->main_size, ssize = ppb * d->spare_size;
  blank_bufs b;
  if (get_align_buf(&b.zero, &b.zero_raw, bsize, 8, 1) != 0 ||
      get_align_buf(&b.cmp, &b.cmp_raw, bsize, 8, 1) != 0) {
    printk("get_align_buf failed");
    return -1;
  }
  uint8_t *z = static_cast<uint8_t *>(b.zero), *c = static_cast<uint8_t *>(b.cmp);
  for (uint32_t blk = a->start; blk < a->start + a->blocks; blk++) {
    int cls = nand_dev_is_bad_block(blk);
    if (skip_class(cls)) {
      nand_report_bad_block(blk, cls);
      continue;
    }
    memset(z, 0x00, bsize);
    memset(c, 0xff, bsize);
    bool ok = nand_dev_erase_block(blk) == 0 &&
              nand_dev_prog_pages(blk, 0, ppb, z, NAND_AREA_MAIN_ECC) == 0 &&
              nand_dev_read_pages(blk, 0, ppb, c, NAND_AREA_MAIN_ECC) == 0;
    if (ok && full)
      ok = mem_diff_count(z, c, bsize) == 0;
    ok = ok && nand_dev_erase_block(blk) == 0 && nand_dev_prog_pages(blk, 0, ppb, z, NAND_AREA_SPARE) == 0;
    if (ok) {
      memset(c, 0xff, ssize);
      ok = nand_dev_read_pages(blk, 0, ppb, c, NAND_AREA_SPARE) == 0 && mem_diff_count(z, c, ssize) == 0;
    }
    ok = ok && nand_dev_erase_block(blk) == 0;
    if (!ok && remark(blk) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

void nand_report_bad_block(uint32_t block, int cls)
{
  if (cls == NAND_BLOCK_INITIAL_BAD)
    printk("Initial bad block. <block %d>", int(block));
  else if (cls == NAND_BLOCK_LATE_BAD)
    printk("Late developed bad block. <block %d>", int(block));
  else
    printk("Other bad block. <block %d>", int(block));
  printk("Try next block...");
}

int nand_part_erase(int part, int skip_bad)
{
  const nftl_area_t *a = area(part);
  if (!a)
    return -1;
  for (uint32_t blk = a->start; blk < a->start + a->blocks; blk++) {
    int cls = nand_dev_is_bad_block(blk);
    if (cls && (skip_bad || skip_class(cls))) {
      nand_report_bad_block(blk, cls);
      continue;
    }
    // A late-developed block is erased too: the erase wipes its marker.
    if (nand_dev_erase_block(blk) != 0 && remark(blk) != 0)
      return -1;
  }
  return 0;
}

int nand_part_blank_spare(int part) { return blank(part, false); }
int nand_part_blank_full(int part) { return blank(part, true); }

}  // extern "C"
