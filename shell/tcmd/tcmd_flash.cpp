// "t flash": the NAND host's low-level self-test, eleven sub-tests on the
// fixed blocks 1022 and 1023 (and block 1022 of every bank) through the
// host's own operations, below the translation layer and the bad-block
// handling. It destroys what those blocks hold and leaves them erased.
// Progress and results go to the console log.
#include <initializer_list>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/nand/nand.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/tcmd_storage.h"
#include "shell/util/str_util.h"

namespace {

// Fills one global context from the NAND device, then runs eleven argument-less steps that share
// its geometry and three buffers. A typical step erases a block, programs it, asks the chip for
// its status, reads back and compares; the small wrappers turn block and page into the byte
// address the host operations take. wbuf stays as first filled and is the reference for main data,
// while rbuf is scratch for every step. sbuf is the spare image, and spare_pages changes it for
// the steps after it, so the order of the steps matters. The console log carries each verdict; the
// return value carries only the last one.
constexpr uint32_t BLK_A = 1022, BLK_B = 1023;
constexpr uint32_t SECTOR = 512, CHUNK = 16;
// Bit 0 of the chip's status byte: set when the last erase or program failed.
constexpr uint32_t STATUS_FAIL = 0x01;
// The two bits read the opposite way round: AUTO_PROG_ERR is bad when set, AUTO_READY is bad when
// clear.
constexpr uint32_t AUTO_PROG_ERR = 0x01, AUTO_READY = 0x40;

// The test context: geometry, buffers, the bank selector.
struct ctx_t {
  nand_host_t *host;
  nand_dev_t *dev;
  // main and spare are bytes per page, pages is per block and blocks is per chip; block_main and
  // block_spare are the bytes of one whole block. With 2048+64 byte pages and 64 pages they are
  // 131072 and 4096.
  uint32_t main, spare, blocks, pages, block_main, block_spare;
  // wbuf and rbuf hold one block of main data, sbuf one block of spare data. rbuf also receives
  // spare images, so block_spare must not exceed block_main.
  uint8_t *wbuf, *rbuf, *sbuf;
  // Selects the spare layout: true for 2048-byte pages of 64 per block, false for 512-byte pages
  // of 32 per block.
  bool large;
  uint8_t banks;
  uint8_t intlve;
} c;

// Byte positions inside a sector's 16-byte spare chunk.
uint32_t ecc_at() { return c.large ? 8 : 6; }
// The sector number takes three bytes from here. In a large-page chunk that is bytes 2 to 4, with
// the ECC at 8 to 10 and the check bytes at 11 and 12; in a small-page chunk it is 0 to 2, 6 to 8,
// and 9 and 10.
uint32_t secnum_at() { return c.large ? 2 : 0; }
uint32_t check_at() { return c.large ? 11 : 9; }

// Byte address counted in main-area bytes only, also for spare accesses, where the area argument
// makes the difference. With 64 pages of 2048 bytes, block 1022 page 0 is 1022 * 64 * 2048 =
// 133955584. The result is 32 bits wide.
uint32_t addr(uint32_t block, uint32_t page) { return (block * c.pages + page) * c.main; }

int erase(uint32_t block) { return c.dev->ops->erase(c.host, c.dev, addr(block, 0), 0, c.intlve); }
int prog(uint32_t block, uint32_t page, const uint8_t *buf, uint32_t len, int area, int ecc)
{
  return c.dev->ops->prog(c.host, c.dev, addr(block, page), 0, buf, len, area, ecc, c.intlve);
}
// Most callers drop the result and judge by the buffer alone. Clearing it first keeps data of an
// earlier step from passing for a good read; callers that pass clear as false have prepared the
// buffer themselves.
int read(uint32_t block, uint32_t page, uint8_t *buf, uint32_t len, int area, int ecc, bool clear = true)
{
  if (clear)
    memset(buf, 0, len);
  return c.dev->ops->read(c.host, c.dev, addr(block, page), 0, buf, len, area, ecc, c.intlve);
}

// The chip's status after the last erase or program: false (and "bad
// block") when it failed.
bool status_ok(uint32_t block, uint32_t page = 0)
{
  // A status that cannot be read counts as a failure too, so the caller gets false either way.
  uint32_t st = 0;
  if (c.dev->ops->read_status(c.host, c.dev, addr(block, page), 0, &st, c.intlve) != 0 ||
      (st & STATUS_FAIL)) {
    printk("bad block %d", int(block));
    return false;
  }
  return true;
}

// The status is asked for only after an erase call that returned 0, so a refused erase gives false
// without the "bad block" line.
bool erase_ok(uint32_t block) { return erase(block) == 0 && status_ok(block); }

int verdict(const char *name, bool ok)
{
  printk("%s %s", name, ok ? "successful" : "fail");
  return ok ? 0 : -1;
}

// Whole pages compared: the number of pages that differ.
int differing_pages(const uint8_t *a, const uint8_t *b, uint32_t pages, uint32_t page_bytes)
{
  int n = 0;
  // A page counts once however many of its bytes differ.
  for (uint32_t p = 0; p < pages; p++)
    n += memcmp(a + p * page_bytes, b + p * page_bytes, page_bytes) != 0;
  return n;
}

// The stored ECC of every sector of page p against the complement of the
// software ECC of its data in wbuf: the sectors that differ.
int ecc_errors(const uint8_t *spare, uint32_t p)
{
  int n = 0;
  // Sector s has its data at s * 512 in the page and its ECC in chunk s of the spare. With
  // 2048-byte pages, sector 1 is compared with spare bytes 24 to 26. The result means something
  // only if page p was programmed from the same page of wbuf.
  for (uint32_t s = 0; s < c.main / SECTOR; s++) {
    uint8_t e[3];
    nand_sw_ecc_512(c.wbuf + p * c.main + s * SECTOR, e);
    const uint8_t *stored = spare + s * CHUNK + ecc_at();
    n += stored[0] != uint8_t(~e[0]) || stored[1] != uint8_t(~e[1]) || stored[2] != uint8_t(~e[2]);
  }
  return n;
}

// Raw main data with no ECC, one program for the whole block. A block that fails to erase or
// program is passed over and leaves ok alone; only a data mismatch clears it.
int main_only()
{
  printk("nand_main_only_test");
  bool ok = true;
  for (uint32_t b : {BLK_A, BLK_B}) {
    if (!erase_ok(b) || prog(b, 0, c.wbuf, c.block_main, NAND_AREA_MAIN, 0) != 0 || !status_ok(b))
      continue;
    (void)read(b, 0, c.rbuf, c.block_main, NAND_AREA_MAIN, 0);
    ok &= memcmp(c.wbuf, c.rbuf, c.block_main) == 0;
  }
  return verdict("nand_main_only_test", ok);
}

// The same blocks with ECC on, one page for each program and read, so every page gets its own
// status check.
int main_ecc_pages()
{
  printk("nand_main_ecc_test1 with access page by page");
  int errors = 0;
  for (uint32_t b : {BLK_A, BLK_B}) {
    if (!erase_ok(b))
      continue;
    // Moves on only after a page that was programmed. If page 3 fails, page 4 is written from the
    // third page's place in wbuf; the comparison still holds because both buffers use the same
    // offset.
    uint32_t at = 0;
    for (uint32_t p = 0; p < c.pages; p++) {
      if (prog(b, p, c.wbuf + at, c.main, NAND_AREA_MAIN_ECC, 2) != 0 || !status_ok(b, p))
        continue;
      (void)read(b, p, c.rbuf + at, c.main, NAND_AREA_MAIN_ECC, 2);
      errors += memcmp(c.wbuf + at, c.rbuf + at, c.main) != 0;
      at += c.main;
    }
  }
  return verdict("nand_main_ecc_test1 page by page access", errors == 0);
}

// Both blocks written whole from src in one program and read back whole;
// a block with any page that differs fails (a bad block is skipped).
bool whole_blocks(const uint8_t *src, uint32_t page_bytes, int area, int ecc)
{
  bool ok = true;
  // page_bytes is the main or the spare size, to match area; src must hold this many bytes.
  uint32_t len = c.pages * page_bytes;
  for (uint32_t b : {BLK_A, BLK_B}) {
    if (!erase_ok(b) || prog(b, 0, src, len, area, ecc) != 0 || !status_ok(b))
      continue;
    (void)read(b, 0, c.rbuf, len, area, ecc);
    ok &= differing_pages(src, c.rbuf, c.pages, page_bytes) == 0;
  }
  return ok;
}

int main_ecc_block()
{
  printk("nand_main_ecc_test2 with continuous access");
  return verdict("nand_main_ecc_test2 continuous access",
                 whole_blocks(c.wbuf, c.main, NAND_AREA_MAIN_ECC, 2));
}

// Rewrites the spare of pages whose main data was programmed with ECC, and checks that the ECC
// survives. A NAND program can only turn ones into zeros, so the ECC bytes must be written again
// with the values they already have.
int spare_pages()
{
  printk("nand_spare_test page by page");
  uint32_t b = BLK_A;
  if (!erase_ok(b) || prog(b, 0, c.wbuf, c.block_main, NAND_AREA_MAIN_ECC, 2) != 0 || !status_ok(b)) {
    printk("bad block %d", int(b));
    return verdict("nand_spare_test", false);
  }
  SYSTIM t0 = {}, t1 = {};
  ER er = get_tim(&t0);
  if (er != E_OK)
    printk("get_tim failed (%d)", int(er));
  int errors = 0;
  for (uint32_t p = 0; p < c.pages; p++) {
    (void)read(b, p, c.rbuf, c.spare, NAND_AREA_SPARE, 0);
    // Five bytes are the three of ECC and the two check bytes behind them. They are copied into
    // sbuf itself, so the later steps that use sbuf work with this altered image.
    for (uint32_t k = 0; k < c.spare / CHUNK; k++)
      memcpy(c.sbuf + k * CHUNK + ecc_at(), c.rbuf + k * CHUNK + ecc_at(), 5);
    if (prog(b, p, c.sbuf, c.spare, NAND_AREA_SPARE, 0) != 0 || !status_ok(b, p))
      continue;
    (void)read(b, p, c.rbuf, c.spare, NAND_AREA_SPARE, 0);
    errors += memcmp(c.rbuf, c.sbuf, c.spare) != 0;
    // The page's data in wbuf gives the expected ECC, so this catches an ECC that was damaged even
    // when the spare reads back as sent.
    errors += ecc_errors(c.rbuf, p);
  }
  er = get_tim(&t1);
  if (er != E_OK)
    printk("get_tim failed (%d)", int(er));
  // Unsigned subtraction of the low words stays right if the clock's low word wraps once in
  // between. The interval spans the whole loop, with its reads and comparisons.
  uint32_t ms = uint32_t(t1.ltime) - uint32_t(t0.ltime);
  printk("spare buffer write time : %d msec", int(ms));
  // Spare bytes only: 64 pages of 64 bytes are 4 KB, which in 50 ms gives 80 KB/sec.
  printk("write throughput : %f KB/sec",
         double((float(c.pages * c.spare) / 1024.0f) / (float(ms) / 1000.0f)));
  return verdict("nand_spare_test", errors == 0);
}

// Writes the spare image raw to freshly erased blocks, so no ECC bytes of earlier main data stand
// in its way.
int spare_block()
{
  printk("nand_continuous_spare_test");
  return verdict("nand_continuous_spare_test", whole_blocks(c.sbuf, c.spare, NAND_AREA_SPARE, 0));
}

// Three checks on one erase of the block: the ECC of the main data, the check bytes over the
// sector numbers, and the error result for data that can't be corrected. The last one spoils the
// data, so it has to come after the others.
int ecc_test()
{
  uint32_t b = BLK_A;
  if (!erase_ok(b) || prog(b, 0, c.wbuf, c.block_main, NAND_AREA_MAIN_ECC, 2) != 0 || !status_ok(b)) {
    printk("bad block %d", int(b));
    return verdict("nand_ecc_test", false);
  }
  // The sector numbers into the spare image, with the controller's check
  // bytes over them.
  memset(c.rbuf, 0xff, c.block_spare);
  uint32_t per_page = c.main / SECTOR;
  for (uint32_t p = 0; p < c.pages; p++)
    for (uint32_t s = 0; s < per_page; s++) {
      // Sectors are numbered through the block: with 4 per page, page 3 sector 2 is 3 * 4 + 2 =
      // 14. The number is stored low byte first.
      uint32_t n = p * per_page + s;
      // Only the number bytes are set. The rest of the image stays 0xff, which a NAND program
      // leaves as it is, so the ECC already in the spare is kept.
      uint8_t *q = c.rbuf + p * c.spare + s * CHUNK + secnum_at();
      q[0] = uint8_t(n);
      q[1] = uint8_t(n >> 8);
      q[2] = uint8_t(n >> 16);
    }
  int errors = 0;
  // A failed program is counted but does not end the step; the comparisons below still run on what
  // the spare holds.
  if (prog(b, 0, c.rbuf, c.block_spare, NAND_AREA_SPARE_ECC, 1) != 0 || !status_ok(b))
    errors++;
  (void)read(b, 0, c.rbuf, c.block_spare, NAND_AREA_SPARE_ECC, 1);
  for (uint32_t p = 0; p < c.pages; p++) {
    const uint8_t *spare = c.rbuf + p * c.spare;
    errors += ecc_errors(spare, p);
    for (uint32_t s = 0; s < per_page; s++) {
      const uint8_t *chunk = spare + s * CHUNK;
      uint8_t parity[2];
      // The parity is worked out from the number as read back, so it shows that number and check
      // bytes fit each other, not that the number is the one written.
      nand_sw_ecc_parity(chunk + secnum_at(), parity);
      errors += chunk[check_at()] != parity[0] || chunk[check_at() + 1] != parity[1];
    }
  }
  // Zeros over the programmed data: the main-area ECC cannot correct that.
  memset(c.rbuf, 0, c.block_main);
  (void)prog(b, 0, c.rbuf, c.block_main, NAND_AREA_MAIN, 0);
  // Replaces the zeros just programmed with another value. The read is judged by its result alone,
  // and clear is false so that this filling stays.
  memset(c.rbuf, 0x5a, c.block_main);
  // Only -2 passes. A read that returns 0 here would mean the damage went unnoticed, and counts as
  // an error like any other result.
  errors += read(b, 0, c.rbuf, c.block_main, NAND_AREA_MAIN_ECC, 2, false) != -2;
  return verdict("nand_ecc_test", errors == 0);
}

// Programs runs that start inside the block, the higher one first: pages 17 to 21, then 3 to 9.
// Main data goes in one call per run; after a second erase the spares go page by page.
int pages_in_block()
{
  printk("nand_write_pages_in_block_test");
  uint32_t b = BLK_A;
  int errors = 0;
  auto fail = [&] {
    printk("bad block %d", int(b));
    return verdict("nand_write_pages_in_block_test", false);
  };
  if (!erase_ok(b))
    return fail();
  for (uint32_t first : {17u, 3u}) {
    uint32_t n = first == 17 ? 5 : 7;
    if (prog(b, first, c.wbuf + first * c.main, n * c.main, NAND_AREA_MAIN_ECC, 2) != 0 ||
        !status_ok(b, first))
      return fail();
    (void)read(b, first, c.rbuf, n * c.main, NAND_AREA_MAIN_ECC, 2);
    errors += memcmp(c.rbuf, c.wbuf + first * c.main, n * c.main) != 0;
  }
  if (!erase_ok(b))
    return fail();
  for (uint32_t first : {17u, 3u}) {
    uint32_t n = first == 17 ? 5 : 7;
    // A page that fails here does not end the run; status_ok may log it, and the comparison below
    // finds the missing data.
    for (uint32_t p = first; p < first + n; p++)
      if (prog(b, p, c.sbuf + p * c.spare, c.spare, NAND_AREA_SPARE, 0) != 0 || !status_ok(b, p))
        continue;
    // Cleared once for the whole run, since the reads fill it page by page with clear off.
    memset(c.rbuf, 0, n * c.spare);
    for (uint32_t p = first; p < first + n; p++)
      (void)read(b, p, c.rbuf + (p - first) * c.spare, c.spare, NAND_AREA_SPARE, 0, false);
    errors += memcmp(c.rbuf, c.sbuf + first * c.spare, n * c.spare) != 0;
  }
  return verdict("nand_write_pages_in_block_test", errors == 0);
}

int copyback()
{
  printk("nand_copyback_test");
  auto fail = [](uint32_t b) {
    printk("bad block %d", int(b));
    return verdict("nand_copyback_test", false);
  };
  if (!erase_ok(BLK_A))
    return fail(BLK_A);
  if (!erase_ok(BLK_B))
    return fail(BLK_B);
  if (prog(BLK_A, 0, c.wbuf, c.main, NAND_AREA_MAIN_ECC, 2) != 0 || !status_ok(BLK_A))
    return fail(BLK_A);
  (void)read(BLK_A, 0, c.rbuf, c.main, NAND_AREA_MAIN_ECC, 2);
  // The source page is proved good before the copy, so that a mismatch in the target page points
  // to the copy-back and not to the first program.
  if (memcmp(c.rbuf, c.wbuf, c.main) != 0)
    return verdict("nand_copyback_test", false);
  if (c.dev->ops->copyback(c.host, c.dev, addr(BLK_A, 0), 0, addr(BLK_B, 0), 0, c.intlve) != 0 ||
      !status_ok(BLK_B))
    return fail(BLK_B);
  (void)read(BLK_B, 0, c.rbuf, c.main, NAND_AREA_MAIN_ECC, 2);
  return verdict("nand_copyback_test", memcmp(c.rbuf, c.wbuf, c.main) == 0);
}

int banks_test()
{
  printk("nand_4bank_test");
  int errors = 0;
  for (uint32_t i = 0; i < c.banks; i++) {
    // Blocks are numbered through all banks. With 2048 blocks per bank, bank 1 gives 2048 + 1022 =
    // 3070, and the modulo in the message brings it back to 1022.
    uint32_t b = i * c.blocks + BLK_A;
    if (!erase_ok(b) || prog(b, 0, c.wbuf, c.main, NAND_AREA_MAIN_ECC, 2) != 0 || !status_ok(b))
      continue;
    // Four bytes are enough to show a read that delivered nothing, as long as wbuf does not begin
    // with four zeros; the rest may still hold the same page from the step before.
    memset(c.rbuf, 0, 4);
    (void)read(b, 0, c.rbuf, c.main, NAND_AREA_MAIN_ECC, 2, false);
    if (memcmp(c.rbuf, c.wbuf, c.main) != 0) {
      printk("access fail at (bank %d block %d page %d)", int(i), int(b % c.blocks), 0);
      errors++;
    }
  }
  return verdict("nand_4bank_test", errors == 0);
}

// The controller's automatic status after a program: a program error or a
// controller that is not ready counts.
int auto_status_errors()
{
  uint32_t st = 0;
  if (c.dev->ops->read_auto_status(c.host, c.dev, &st) != 0) {
    printk("read_auto_status failed!");
    return 1;
  }
  int n = 0;
  if (st & AUTO_PROG_ERR) {
    printk("ERROR: NAND_OP_PROG_ER");
    n++;
  }
  if (!(st & AUTO_READY)) {
    printk("ERROR: NAND_OP_NOT_READY_ER");
    n++;
  }
  printk("auto status: %x", unsigned(st));
  return n;
}

// Judges programs by the controller's automatic status instead of status_ok. With 64 pages the
// span is pages 7 to 63 of the first block and 0 to 6 of the second, so the two blocks must be
// neighbours and both be erased first.
int auto_status()
{
  printk("nand_auto_read_status_test with continuous access");
  int errors = 0;
  // A span from page 7 of 1022 that ends in page 6 of 1023.
  errors += erase(BLK_A) < 0;
  errors += erase(BLK_B) < 0;
  errors += prog(BLK_A, 7, c.wbuf, c.block_main, NAND_AREA_MAIN_ECC, 2) < 0;
  errors += auto_status_errors();
  (void)read(BLK_A, 7, c.rbuf, c.block_main, NAND_AREA_MAIN_ECC, 2);
  // Adds one error at most, however many pages differ.
  errors += differing_pages(c.wbuf, c.rbuf, c.pages, c.main) != 0;
  // The ECC program has left bytes in the spares, so both blocks are erased again before the raw
  // spare image goes in.
  errors += erase(BLK_A) < 0;
  errors += erase(BLK_B) < 0;
  errors += prog(BLK_A, 7, c.sbuf, c.block_spare, NAND_AREA_SPARE, 0) < 0;
  errors += auto_status_errors();
  (void)read(BLK_A, 7, c.rbuf, c.block_spare, NAND_AREA_SPARE, 0);
  errors += differing_pages(c.sbuf, c.rbuf, c.pages, c.spare) != 0;
  return verdict("nand_auto_read_status_test", errors == 0);
}

int erase_blocks()
{
  printk("nand_erase_test_blocks");
  bool ok = true;
  for (uint32_t b : {BLK_A, BLK_B}) {
    uint32_t st = 0;
    if (erase(b) == 0 && c.dev->ops->read_status(c.host, c.dev, addr(b, 0), 0, &st, c.intlve) == 0 &&
        !(st & STATUS_FAIL))
      continue;
    // A block that does not erase gets zero spares: the bad-block scan
    // takes it for a bad block.
    printk("block %d erase fail", int(b));
    ok = false;
    // Overwrites the start of the spare pattern, which does no harm only because this step runs
    // last.
    memset(c.sbuf, 0, c.spare);
    for (uint32_t p = 0; p < c.pages; p++) {
      (void)prog(b, p, c.sbuf, c.spare, NAND_AREA_SPARE, 0);
      if (status_ok(b, p)) {
        memset(c.rbuf, 0xff, c.spare);
        (void)read(b, p, c.rbuf, c.spare, NAND_AREA_SPARE, 0, false);
      }
    }
  }
  return verdict("nand_erase_test_blocks", ok);
}

void *take(uint32_t size, const char *name, ER *er)
{
  VP blk = nullptr;
  *er = get_mpl(HEAP_MPL_ID, size, &blk);
  if (*er != E_OK) {
    printk("get_mpl() failed for nand test %s", name);
    return nullptr;
  }
  return blk;
}

}  // namespace

extern "C" {

// Returns -1 for an absent device or other geometry, the pool's error code if a buffer can't be
// had, otherwise the verdict of the last step. The steps use the global context, so two runs must
// not overlap.
int nand_lowlevel_test(uint32_t intlve)
{
  printk("nand_lowlevel_test start");
  nand_dev_t *d = nand_get_dev();
  if (!d || !d->found) {
    printk("nand device is not present, no test");
    return -1;
  }
  // The page size covers all banks, so it is divided before the geometry is matched: 4096 bytes
  // over 2 banks is 2048 per bank. A bank count of 0 is taken as 1 here to avoid dividing by zero.
  uint32_t banks = d->banks ? d->banks : 1;
  uint32_t per_bank = d->main_size / banks;
  bool large = per_bank == 2048 && d->pages_per_block == 64;
  bool small = per_bank == 512 && d->pages_per_block == 32;
  if (!large && !small)
    return -1;
  memset(&c, 0, sizeof c);
  c.host = nand_get_host();
  c.dev = d;
  c.main = d->main_size;
  c.spare = d->spare_size;
  c.blocks = d->blocks_per_chip;
  c.pages = d->pages_per_block;
  c.block_main = c.pages * c.main;
  c.block_spare = c.pages * c.spare;
  c.large = large;
  c.banks = uint8_t(d->banks);
  c.intlve = uint8_t(intlve);
  ER er = E_OK;
  if (!(c.wbuf = static_cast<uint8_t *>(take(c.block_main, "wbuf", &er))))
    return er;
  if (!(c.rbuf = static_cast<uint8_t *>(take(c.block_main, "rbuf", &er)))) {
    (void)rel_mpl(HEAP_MPL_ID, c.wbuf);
    return er;
  }
  if (!(c.sbuf = static_cast<uint8_t *>(take(c.block_spare, "sbuf", &er)))) {
    (void)rel_mpl(HEAP_MPL_ID, c.wbuf);
    (void)rel_mpl(HEAP_MPL_ID, c.rbuf);
    return er;
  }
  for (uint32_t i = 0; i < c.block_main; i++)
    c.wbuf[i] = uint8_t(rand() % 256);
  // The byte wraps every 256, so with 64-byte spares page 4 has the same pattern as page 0.
  for (uint32_t i = 0; i < c.block_spare; i++)
    c.sbuf[i] = uint8_t(0x30 + i);
  int (*const steps[])() = {main_only,   main_ecc_pages, main_ecc_block, spare_pages,
                            spare_block, ecc_test,       pages_in_block, copyback,
                            banks_test,  auto_status,    erase_blocks};
  int rc = 0;
  // Every step runs even after a failure, and each result replaces the one before.
  for (auto step : steps)
    rc = step();
  const char *names[] = {"wbuf", "rbuf", "sbuf"};
  uint8_t *bufs[] = {c.wbuf, c.rbuf, c.sbuf};
  for (int i = 0; i < 3; i++) {
    er = rel_mpl(HEAP_MPL_ID, bufs[i]);
    if (er != E_OK) {
      printk("rel_mpl() failed for %s", names[i]);
      return er;
    }
  }
  return rc;
}

int tcmd_flash(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [intlve]\n\twhere intlve is number of banks to interleave\n", argv[0]);
    return -1;
  }
  uint32_t intlve = 0;
  // The value is passed on as a flag: only 0 and 1 are accepted.
  if (str_to_u32(argv[1], &intlve) != 0 || intlve > 1) {
    vexsh_printf(job, "Unsupported\n");
    return -1;
  }
  (void)nand_lowlevel_test(intlve);
  // The command succeeds once the test has been started; its results are read from the console
  // log.
  return 0;
}

}  // extern "C"
