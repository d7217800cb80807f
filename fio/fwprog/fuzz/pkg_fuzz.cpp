// Fuzz target: the firmware package reader and programmer over any file,
// with the flash as a small NAND in memory: headers, partition tables and
// image lengths from the file are checked before anything is read or
// written past the file or the flash.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/rct/rct.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "fio/nand/nor.h"
#include "fio/scardmgr/smedia.h"

namespace {

// The board's partitions fit; blocks are kept only once written.
constexpr uint32_t BLOCKS = 1024, PAGES = 32, PAGE = 512, BLOCK_BYTES = PAGES * PAGE;

const uint8_t *file_data;
size_t file_size, file_pos;
ff_file_t the_file;

// A block gets its 16384-byte buffer when it is first programmed and loses it when erased, so a
// run takes memory only for the blocks it writes.
uint8_t *flash[BLOCKS];  // null: erased
nand_dev_t dev;
flpart_layout_t layout;
nor_dev_t nor;

// The page test comes before the subtraction, so PAGES - page cannot wrap, and a huge page count
// cannot overflow a sum. With page 30, at most 2 pages pass.
bool page_ok(uint32_t block, uint32_t page, uint32_t pages)
{
  return block < BLOCKS && page < PAGES && pages <= PAGES - page;
}

void erase_block(uint32_t block)
{
  free(flash[block]);
  flash[block] = nullptr;
}

}  // namespace

extern "C" {
int printk(const char *, ...) { return 0; }
uint32_t ff_fread(void *buf, uint32_t size, uint32_t count, ff_file_t *)
{
  // file_pos never exceeds file_size, which ff_fseek and this function both keep, so left cannot
  // wrap. A read past the end is cut short and returns fewer items, which read_at in the
  // programmer turns into -9.
  size_t want = size_t(size) * count, left = file_size - file_pos;
  size_t n = want < left ? want : left;
  memcpy(buf, file_data + file_pos, n);
  file_pos += n;
  return size ? uint32_t(n / size) : 0;
}
int ff_fseek(ff_file_t *, int32_t offset, int origin)
{
  // A seek to the exact end is allowed and the next read then gives nothing. Offsets of 0x80000000
  // and up arrive here as negative numbers and are refused.
  if (origin != 0 || offset < 0 || size_t(offset) > file_size)
    return -1;
  file_pos = size_t(offset);
  return 0;
}
// Both pointers name the same block, so freeing raw releases everything. Asking for one byte at
// size 0 keeps null as the sign of failure.
int get_align_buf(void **aligned, void **raw, uint32_t size, uint32_t, int)
{
  *raw = *aligned = malloc(size ? size : 1);
  return *raw ? 0 : -1;
}
int rel_align_buf(void *raw, int)
{
  free(raw);
  return 0;
}
uint32_t rct_get_boot_from(void) { return RCT_BOOT_NAND; }
nand_dev_t *nand_get_dev(void) { return &dev; }
flpart_layout_t *flpart_get_layout(void) { return &layout; }
int nand_dev_read(uint32_t block, uint32_t page, uint32_t pages, void *buf, int)
{
  if (!page_ok(block, page, pages))
    abort();  // the programmer asked for a page outside the flash
  if (flash[block])
    memcpy(buf, flash[block] + page * PAGE, size_t(pages) * PAGE);
  else
    memset(buf, 0xff, size_t(pages) * PAGE);
  return 0;
}
int nand_dev_prog(uint32_t block, uint32_t page, uint32_t pages, const void *buf, int)
{
  if (!page_ok(block, page, pages))
    abort();
  // The first write to an erased block fills it with 0xff, so pages not yet programmed still read
  // as erased.
  if (!flash[block]) {
    flash[block] = static_cast<uint8_t *>(malloc(BLOCK_BYTES));
    memset(flash[block], 0xff, BLOCK_BYTES);
  }
  memcpy(flash[block] + page * PAGE, buf, size_t(pages) * PAGE);
  return 0;
}
int nand_dev_erase(uint32_t block)
{
  if (block >= BLOCKS)
    abort();
  erase_block(block);
  return 0;
}
int nand_dev_erase_block(uint32_t block) { return nand_dev_erase(block); }
// The bad block makes the programmer skip: an image of three blocks written from block 5 lands in
// 5, 6 and 8.
int nand_dev_is_bad_block(uint32_t block) { return block == 7 ? 1 : 0; }  // one factory-bad block
int nand_dev_mark_bad_block(uint32_t) { return 0; }
void nand_report_bad_block(uint32_t, int) {}
int flpart_read_ptb(uint8_t *out)
{
  const flpart_pair_t &p = layout.part[FLPART_PTB];
  // The start may come from the package header, so it is tested here; otherwise nand_dev_read
  // would abort on a merely bad input. The table takes 2048 / 512 = 4 pages.
  if (!p.blocks || p.start >= BLOCKS)
    return -7;
  return nand_dev_read(p.start, 0, 2048 / PAGE, out, 0);
}
nor_dev_t *nor_get_dev(void) { return &nor; }
int nor_read_block(uint32_t, void *, uint32_t) { return -1; }
sm_entry_t *sm_get_part(int) { return nullptr; }
sm_part_t *sm_get_part_table(void) { return nullptr; }
int sm_part_read(int, void *, uint32_t, uint32_t) { return -1; }
int sm_part_write(int, const void *, uint32_t, uint32_t) { return -1; }
int sm_part_erase(int) { return -1; }
int mkboot_build_param(int, sdboot_param_t *) { return -1; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Blocks left by the previous input are dropped, so a result depends on the current input alone
  // and can be repeated.
  for (uint32_t b = 0; b < BLOCKS; b++)
    erase_block(b);
  memset(&dev, 0, sizeof dev);
  dev.found = 1;
  dev.main_size = PAGE;
  dev.pages_per_block = PAGES;
  dev.total_blocks = BLOCKS;
  memset(&layout, 0, sizeof layout);
  layout.main_size = PAGE;
  layout.pages_per_block = PAGES;
  layout.blocks_per_chip = BLOCKS;
  file_data = data;
  file_size = size;
  file_pos = 0;
  (void)fwprog_program_file(&the_file, uint32_t(size), 0, nullptr, nullptr);
  return 0;
}
}
