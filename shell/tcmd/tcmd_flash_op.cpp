// t flash_op: raw access to the NAND below the translation layer: sectors
// and pages with test patterns, burst reads, copy-back, erase, bad-block
// marking, listing and reclaiming, an erase/program endurance loop and the
// NAND drive's throughput.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/util/util.h"
#include "fio/ff/ff.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl.h"
#include "fio/slot/slot.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/tcmd_storage.h"

namespace {

// Gives each raw NAND operation a handler of its own, and a table at the end hands the shell's
// arguments to the one named. The four sector and page commands share one routine that parses,
// checks the range and gets the buffer; reads then end in a pattern check and writes in a look at
// the chip's status. The bad-block commands build on the driver's classification of a block, and
// reclaiming puts a block through erase, program and compare before deciding. Handlers keep no
// state between calls. In most of them -1 is a usage or range error, -2 and -3 later failures.
constexpr uint32_t BAD_LIST = 2048;

nand_dev_t *dev() { return nand_get_dev(); }

// Unknown names give -1, which the caller tells from an area by its sign.
int area_of(const char *s)
{
  return strcmp(s, "m") == 0    ? NAND_AREA_MAIN
         : strcmp(s, "me") == 0 ? NAND_AREA_MAIN_ECC
         : strcmp(s, "s") == 0  ? NAND_AREA_SPARE
                                : -1;
}

uint32_t page_bytes(int area) { return area == NAND_AREA_SPARE ? dev()->spare_size : dev()->main_size; }

// Pages of a block from page on, or a count that passes the chip's end.
bool pages_ok(uint32_t block, uint32_t page, uint32_t pages)
{
  // The end is worked out in flat pages, in 64 bits so that large arguments can't wrap. A run may
  // cross into later blocks and may end exactly at the chip's end: on 1024 blocks of 64 pages,
  // block 1023 page 60 takes 4 pages (65536) but not 5.
  uint64_t last = uint64_t(block) * dev()->pages_per_block + page + pages;
  return pages != 0 && last <= uint64_t(dev()->total_blocks) * dev()->pages_per_block;
}

// The arguments of rs, ws, rp and wp ([area] [pattern] [block] [first]
// [count], in sectors or pages) checked against the device, and a buffer
// for them; 0, or the command's result after its message.
struct span_args {
  int area, pat;
  // first and count are in sectors or pages, as the command has it; unit is the bytes of one of
  // them in the chosen area, and spp the sectors in a page.
  uint32_t block, first, count, spp, unit;
};

int span_args_of(vexsh_job_t *job, int argc, char **argv, bool write, bool pages, span_args *a, heap_buf *buf)
{
  // A wrong argument count becomes -1 here, and the test below stops on that before it touches the
  // later arguments.
  a->area = argc == 6 ? area_of(argv[1]) : -1;
  a->pat = argc == 6 ? tcmd_pattern_of(argv[2], write) : -1;
  if (a->area < 0 || a->pat < 0 || str_to_u32(argv[3], &a->block) < 0 || str_to_u32(argv[4], &a->first) < 0 ||
      str_to_u32(argv[5], &a->count) < 0) {
    vexsh_printf(job, "Usage: %s [m|me|s] [%s] [block] %s\n", argv[0],
                 write ? "rand|inc|dec|zero" : "rand|inc|dec|dump",
                 pages ? "[page] [pages]" : "[sector] [sectors]");
    return -1;
  }
  // A device that gives 0 sectors per page is treated as having one, which keeps the divisions
  // here and in the callers valid.
  a->spp = dev()->sectors_per_page ? dev()->sectors_per_page : 1;
  // With 2048+64 byte pages of 4 sectors, a sector is 512 bytes of main or 16 of spare.
  a->unit = pages ? page_bytes(a->area) : page_bytes(a->area) / a->spp;
  // Pages may run over block borders, so their byte count is checked against 32 bits before it is
  // used as a size. Sectors must stay inside the one block.
  bool ok = pages ? pages_ok(a->block, a->first, a->count) && uint64_t(a->count) * a->unit <= UINT32_MAX
                  : a->count != 0 && uint64_t(a->first) + a->count <= dev()->sectors_per_block &&
                        a->block < dev()->total_blocks;
  if (!ok) {
    vexsh_printf(job, "invalid argument!\n");
    return -1;
  }
  // The buffer stays with the caller's heap_buf, which must live until the transfer and the
  // pattern check are done.
  if (!buf->get(a->count * a->unit)) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  return 0;
}

int rs(vexsh_job_t *job, int argc, char **argv)
{
  span_args a;
  heap_buf buf;
  int rc = span_args_of(job, argc, argv, false, false, &a, &buf);
  if (rc != 0)
    return rc;
  vexsh_printf(job, "read block %d sector %d with %d sectors... \n", int(a.block), int(a.first),
               int(a.count));
  // The sector number counts through the block and is split for the driver: with 4 sectors per
  // page, sector 10 is page 2, sector 2.
  if (nand_dev_read_sectors(a.block, a.first / a.spp, a.first % a.spp, a.count, buf.p, a.area) < 0) {
    vexsh_printf(job, "read error!\n");
    return -3;
  }
  return tcmd_check_pattern(job, buf.bytes(), a.count * a.unit, a.unit, a.pat, "sector");
}

// The closing of a write: the chip's status after the program. A program
// the chip reports as failed is a failure, whatever the status read gave.
int write_status(vexsh_job_t *job)
{
  uint32_t st = 0;
  // Must follow the program directly, with no other chip operation between, or the status would
  // describe that one. On success the result of this call becomes the command's.
  int rc = nand_dev_read_status(0, &st);
  if (rc < 0) {
    vexsh_printf(job, "read_status failed!\n");
    vexsh_printf(job, "failed!\n");
    return rc;
  }
  if (st & 1) {
    vexsh_printf(job, "write fail!\n");
    vexsh_printf(job, "failed!\n");
    return -1;
  }
  vexsh_printf(job, "success\n");
  return rc;
}

// Programs without erasing. Since a program only clears bits, the sectors must be erased
// beforehand for the pattern to read back.
int ws(vexsh_job_t *job, int argc, char **argv)
{
  span_args a;
  heap_buf buf;
  int rc = span_args_of(job, argc, argv, true, false, &a, &buf);
  if (rc != 0)
    return rc;
  tcmd_fill_pattern(buf.bytes(), a.count * a.unit, a.pat);
  if (nand_dev_write_sectors(a.block, a.first / a.spp, a.first % a.spp, a.count, buf.p, a.area) < 0) {
    vexsh_printf(job, "write error!\n");
    return -3;
  }
  return write_status(job);
}

// Like rs but in whole pages, which may run on into the following blocks.
int rp(vexsh_job_t *job, int argc, char **argv)
{
  span_args a;
  heap_buf buf;
  int rc = span_args_of(job, argc, argv, false, true, &a, &buf);
  if (rc != 0)
    return rc;
  uint32_t block = a.block, page = a.first, pages = a.count, unit = a.unit;
  int area = a.area, pat = a.pat;
  vexsh_printf(job, "read block %d page %d with %d pages... \n", int(block), int(page), int(pages));
  if (nand_dev_read_pages(block, page, pages, buf.p, area) < 0) {
    vexsh_printf(job, "read error!\n");
    return -3;
  }
  return tcmd_check_pattern(job, buf.bytes(), pages * unit, unit, pat, "page");
}

// Does not erase first either; the target pages must already be blank.
int wp(vexsh_job_t *job, int argc, char **argv)
{
  span_args a;
  heap_buf buf;
  int rc = span_args_of(job, argc, argv, true, true, &a, &buf);
  if (rc != 0)
    return rc;
  uint32_t block = a.block, page = a.first, pages = a.count, unit = a.unit;
  int area = a.area, pat = a.pat;
  tcmd_fill_pattern(buf.bytes(), pages * unit, pat);
  vexsh_printf(job, "write block %d page %d with %d pages... \n", int(block), int(page), int(pages));
  // Block by block: a block whose program fails is marked bad.
  if (nand_dev_prog_span(block, page, pages, buf.p, area) < 0) {
    vexsh_printf(job, "write error!\n");
    return -3;
  }
  return write_status(job);
}

// Reads only spare areas, the first ppb pages of each block in a row, and checks them as one run
// of pages.
int br(vexsh_job_t *job, int argc, char **argv)
{
  int pat = argc == 5 ? tcmd_pattern_of(argv[1], false) : -1;
  uint32_t block, blocks, ppb;
  if (pat < 0 || str_to_u32(argv[2], &block) < 0 || str_to_u32(argv[3], &blocks) < 0 ||
      str_to_u32(argv[4], &ppb) < 0) {
    vexsh_printf(job, "Usage: %s [rand|inc|dec|dump] [block] [blocks] [pages_in_blk]\n", argv[0]);
    return -1;
  }
  uint32_t s = dev()->spare_size;
  // The block range is added in 64 bits, so a huge start block can't wrap round to a valid end.
  if (ppb == 0 || ppb > dev()->pages_per_block || blocks == 0 ||
      uint64_t(block) + blocks > dev()->total_blocks) {
    vexsh_printf(job, "invalid argument!\n");
    return -1;
  }
  heap_buf buf;
  // Spares are packed without gaps: for 3 blocks of 2 pages with 64 bytes it is 384 bytes, and the
  // second block's begin at 128.
  if (!buf.get(blocks * ppb * s)) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  vexsh_printf(job, "burst read block %d,%d pages_in_blk %d ... \n", int(block), int(blocks), int(ppb));
  // The spare areas of the first pages of each block, block by block.
  for (uint32_t b = 0; b < blocks; b++)
    if (nand_dev_read_pages(block + b, 0, ppb, buf.bytes() + b * ppb * s, NAND_AREA_SPARE) < 0) {
      vexsh_printf(job, "read error!\n");
      return -3;
    }
  return tcmd_check_pattern(job, buf.bytes(), blocks * ppb * s, s, pat, "page");
}

int cb(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t from, page, to;
  if (argc != 4 || str_to_u32(argv[1], &from) < 0 || str_to_u32(argv[2], &page) < 0 ||
      str_to_u32(argv[3], &to) < 0) {
    vexsh_printf(job, "Usage: %s [from block] [page] [to block]\n", argv[0]);
    return -1;
  }
  // The page keeps its number in the target block. No range is checked here, and the driver's
  // result is the command's.
  return nand_dev_copyback(from, page, to);
}

int erase(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t start, len;
  if (argc != 3 || str_to_u32(argv[1], &start) < 0 || str_to_u32(argv[2], &len) < 0) {
    vexsh_printf(job, "Usage: %s [start block] [len]\n", argv[0]);
    return -1;
  }
  // For other boot sources the command ends with 0 and prints nothing, so a silent return means
  // that no block was erased.
  uint32_t boot = rct_get_boot_from();
  if (boot != 1 && boot != 0x8000)
    return 0;
  // Comparing the distance from start avoids computing start + len, which could wrap; len 0 does
  // nothing. The first error ends the loop, and the blocks before it stay erased.
  for (uint32_t b = start; b - start < len; b++) {
    vexsh_printf(job, "erase block %d ", int(b));
    if (nand_dev_erase_block(b) < 0) {
      vexsh_printf(job, "erase error!\n");
      return -2;
    }
    vexsh_printf(job, "success\n");
  }
  return 0;
}

// The factory marker: marker into the bad-block byte of pages 0 and 1.
int mark_initial(uint32_t block, uint8_t marker)
{
  uint32_t s = dev()->spare_size;
  // Room for the spares of four pages at the larger size; with 16-byte spares only the first 64
  // bytes are used.
  uint8_t spare[4 * 64];
  // Only these two spare sizes have a marker position here; others are refused before anything is
  // written.
  if (s != 16 && s != 64)
    return -1;
  memset(spare, 0xff, sizeof spare);
  // With 16-byte spares the marker goes to byte 5, with 64-byte spares to bytes 0, 16, 32 and 48.
  // Four pages are programmed, but pages 2 and 3 are all 0xff and so keep their contents.
  for (uint32_t pg = 0; pg < 2; pg++) {
    if (s == 16)
      spare[pg * s + 5] = marker;
    else
      for (uint32_t c = 0; c < s; c += 16)
        spare[pg * s + c] = marker;
  }
  return nand_dev_prog_span(block, 0, 4, spare, NAND_AREA_SPARE);
}

int mbb(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t start, len, marker = 0;
  // The word "init" selects the factory-style marker; any other third argument must be a number.
  // Without one the marker is 0.
  bool init = argc == 4 && strcmp(argv[3], "init") == 0;
  if ((argc != 3 && argc != 4) || str_to_u32(argv[1], &start) < 0 || str_to_u32(argv[2], &len) < 0 ||
      (argc == 4 && !init && str_to_u32(argv[3], &marker) < 0)) {
    vexsh_printf(
        job,
        "Usage: %s [start block] [len] <marker>\nWhere marker is optional for bad block marker\ninit "
        "means marker is initial bad block\n",
        argv[0]);
    return -1;
  }
  for (uint32_t b = start; b - start < len; b++) {
    vexsh_printf(job, "Mark block %d to bad.\n", int(b));
    // Only the low byte of a numeric marker is used.
    int rc = init ? mark_initial(b, 0) : nand_dev_write_bad_marker(b, uint8_t(marker));
    // The block is classified again after the write, so a marker that leaves it looking good is
    // reported as an error.
    if (rc < 0 || nand_dev_is_bad_block(b) == NAND_BLOCK_GOOD) {
      vexsh_printf(job, "mark error!\n");
      return -2;
    }
    vexsh_printf(job, "success\n");
  }
  return 0;
}

int sbb(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 1) {
    vexsh_printf(job, "Usage: %s\n", argv[0]);
    return -1;
  }
  // One allocation cut into three lists of 2048 entries, 24576 bytes in all, one list for each
  // kind.
  heap_buf lists(3 * BAD_LIST * sizeof(uint32_t));
  if (!lists.p) {
    vexsh_printf(job, "get_mpl() failed\n");
    return 0;
  }
  uint32_t *list[3];
  uint32_t n[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++)
    list[i] = static_cast<uint32_t *>(lists.p) + i * BAD_LIST;
  for (uint32_t b = 0; b < dev()->total_blocks; b++) {
    int kind = nand_dev_is_bad_block(b);
    if (kind == NAND_BLOCK_GOOD)
      continue;
    int k = kind == NAND_BLOCK_INITIAL_BAD ? 0 : kind == NAND_BLOCK_LATE_BAD ? 1 : 2;
    list[k][n[k]++] = b;
    // A full list ends the whole scan, since the next block of that kind would have no room. The
    // total then covers only the blocks scanned so far.
    if (n[k] == BAD_LIST)
      break;
  }
  static const char *const heads[3] = {"----- Initial bad blocks -----",
                                       "\r\n----- Late developed bad blocks -----",
                                       "\r\n----- Other bad blocks -----"};
  for (int k = 0; k < 3; k++) {
    if (!n[k])
      continue;
    vexsh_printf(job, "%s", heads[k]);
    // Five numbers to a line: each fifth one, from the first on, starts a new line and the others
    // follow after a tab.
    for (uint32_t i = 0; i < n[k]; i++)
      vexsh_printf(job, i % 5 == 0 ? "\r\n%d" : "\t%d", int(list[k][i]));
  }
  uint32_t total = n[0] + n[1] + n[2];
  if (total == 0)
    vexsh_printf(job, "\r\nNo bad blocks\r\n");
  else
    vexsh_printf(job, "\r\nTotal bad blocks: %d\r\n", int(total));
  return 0;
}

// One reclaim of a bad block: erased, programmed and read back with zeros
// in the main and spare areas, erased again. true when it is good.
bool reclaim(uint32_t b, uint8_t *zero, uint8_t *back)
{
  uint32_t m = dev()->main_size, s = dev()->spare_size, p = dev()->pages_per_block;
  // Zeros make the program clear every data bit, so a bit that can't be programmed shows up in the
  // comparison.
  if (nand_dev_erase_block(b) < 0 || nand_dev_prog_span(b, 0, p, zero, NAND_AREA_MAIN_ECC) < 0)
    return false;
  // Filled with ones so that a read which delivers nothing can't be taken for the expected zeros.
  memset(back, 0xff, m * p);
  if (nand_dev_read_span(b, 0, p, back, NAND_AREA_MAIN_ECC) < 0 || mem_diff_count(zero, back, m * p) != 0)
    return false;
  // The spare is zeroed only after the main area has been checked, because this overwrites the ECC
  // that the main read depends on. The zero buffer is one block of main data, and the spare uses
  // its beginning.
  if (nand_dev_prog_span(b, 0, p, zero, NAND_AREA_SPARE) < 0)
    return false;
  memset(back, 0xff, s * p);
  if (nand_dev_read_span(b, 0, p, back, NAND_AREA_SPARE) < 0 || mem_diff_count(zero, back, s * p) != 0)
    return false;
  // The closing erase removes the zeros from the spare, which would otherwise mark the block as
  // bad.
  return nand_dev_erase_block(b) >= 0;
}

int rbb(vexsh_job_t *job, int argc, char **argv)
{
  // One bit for each kind, so "all" is 1 + 2 + 4 = 7; 0 stands for a missing or unknown word and
  // leads to the usage text.
  int mask = argc != 2                       ? 0
             : strcmp(argv[1], "init") == 0  ? 1
             : strcmp(argv[1], "late") == 0  ? 2
             : strcmp(argv[1], "other") == 0 ? 4
             : strcmp(argv[1], "all") == 0   ? 7
                                             : 0;
  if (!mask) {
    vexsh_printf(job, "Usage: %s [init|late|other|all]\nWhere [init|late|other|all] means bad block type\n",
                 argv[0]);
    return -1;
  }
  uint32_t bytes = dev()->main_size * dev()->pages_per_block;
  heap_buf zero(bytes, 8), back(bytes, 8);
  if (!zero.p || !back.p)
    return 0;
  memset(zero.p, 0, bytes);
  for (uint32_t b = 0; b < dev()->total_blocks; b++) {
    // Works only while the driver's kinds of bad block are these same bits and a good block has
    // none of them.
    if (!(nand_dev_is_bad_block(b) & mask))
      continue;
    if (reclaim(b, zero.bytes(), back.bytes())) {
      vexsh_printf(job, "block %d is a good block\n", int(b));
    } else {
      vexsh_printf(job, "block %d is a bad block\n", int(b));
      // The test has erased the block and may have wiped its marker, so a block that fails must be
      // marked again. One that passes is left erased and unmarked.
      if (nand_dev_mark_bad_block(b) < 0)
        vexsh_printf(job, "nand_mark_bad_blk() failed\n");
    }
  }
  return 0;
}

// One step of the endurance loop and its status: true when it passed.
bool step_ok(vexsh_job_t *job, int rc, const char *what)
{
  // The first letter of what picks the message, so callers must pass "erase" or a word that begins
  // otherwise.
  if (rc < 0) {
    vexsh_printf(job, "%s error!\n", what[0] == 'e' ? "erase" : "write");
    return false;
  }
  uint32_t st = 0;
  if (nand_dev_read_status(0, &st) < 0) {
    vexsh_printf(job, "read_status failed!\n");
    return false;
  }
  if (st & 1) {
    vexsh_printf(job, "%s: block destroyed!\n", what);
    return false;
  }
  return true;
}

int destroy(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t block, times, dly;
  // Further arguments are ignored, and any mode other than "c" stops at the first error.
  if (argc < 5 || str_to_u32(argv[1], &block) < 0 || str_to_u32(argv[3], &times) < 0 ||
      str_to_u32(argv[4], &dly) < 0) {
    vexsh_printf(job, "Usage: %s [block] [s|c] [times] [dly]\n", argv[0]);
    vexsh_printf(job, "\t s: stop when error occured\n");
    vexsh_printf(job, "\t c: continue when error occured\n");
    vexsh_printf(job, "\t times: loop times, 0 for infinite times\n");
    vexsh_printf(job, "\t dly: delay time in ms before running erase\n");
    return -1;
  }
  bool go_on = strcmp(argv[2], "c") == 0;
  heap_buf page(dev()->main_size);
  if (!page.p) {
    vexsh_printf(job, "out of memory!\n");
    return -2;
  }
  memset(page.p, 0, dev()->main_size);
  vexsh_printf(job, "To destory block %d \n", int(block));
  uint32_t count = 0;
  int rc = 0;
  for (;;) {
    // The delay comes before every erase, the first one included.
    if (dly)
      (void)dly_tsk(RELTIM(dly));
    rc = nand_dev_erase_block(block);
    bool ok = step_ok(job, rc, "erase");
    if (ok) {
      // Only page 0 is programmed, with zeros; the other pages are worn by the erases alone.
      rc = nand_dev_prog_span(block, 0, 1, page.p, NAND_AREA_MAIN_ECC);
      ok = step_ok(job, rc, "write");
    }
    // count goes up only when both erase and program passed, so failed passes are not part of the
    // total. Progress is logged every 1000 good passes.
    if (ok && ++count % 1000 == 0)
      printk("erase and write count: %u", unsigned(count));
    if (ok && (times == 0 || count < times))
      continue;
    printk("erase+write count: %d", int(count));
    // Reached after a failed pass or when the count is full. With times 3 and mode "c", a failure
    // on the second pass logs a count of 1 and the loop goes on, making four passes in all. With
    // times 0 and "c" it does not end by itself.
    if ((times != 0 && count >= times) || !go_on)
      break;
  }
  return rc;
}

// Writes and reads the NAND drive (slot 0) area by area in transfers of
// bs bytes and times each pass.
int thruput(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t bs, areas;
  // Transfers below 512 bytes, one sector, are refused, as is a run over no areas.
  if (argc != 3 || str_to_u32(argv[1], &bs) < 0 || str_to_u32(argv[2], &areas) < 0 || bs < 512 ||
      areas == 0) {
    vexsh_printf(job, "Usage: %s [bs] [areas]\n", argv[0]);
    return -1;
  }
  tcmd_thruput_t t = {job, bs, areas, nftl_api_get_sectors(NFTL_PART_STG), "d:\\cf_log.csv", 0};
  // The lambda captures nothing and takes all it needs as arguments. It goes through the slot
  // manager, so unlike the other commands this one addresses sectors of the drive and not blocks
  // and pages of the chip.
  return tcmd_thruput(&t, [](int write, uint32_t sector, uint32_t count, void *buf, void *) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    return write ? scardmgr_write_sectors(SCARDMGR_SLOT_NAND, p, sector, count)
                 : scardmgr_read_sectors(SCARDMGR_SLOT_NAND, p, sector, count);
  });
}

}  // namespace

extern "C" {

int tcmd_flash_op(vexsh_job_t *job, int argc, char **argv)
{
  // The null pair ends the table. Handlers see their own name as argv[0], so a command with five
  // arguments tests for an argc of 6.
  static const tcmd_sub_t subs[] = {
      {"rs", rs},           {"ws", ws},           {"rp", rp},        {"br", br},   {"wp", wp},
      {"cb", cb},           {"erase", erase},     {"mbb", mbb},      {"sbb", sbb}, {"rbb", rbb},
      {"destroy", destroy}, {"thruput", thruput}, {nullptr, nullptr}};
  return tcmd_dispatch(job, argc, argv, subs, "valid test targets for flash are:\n");
}

}  // extern "C"
