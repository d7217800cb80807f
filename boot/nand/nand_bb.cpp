// Bad blocks: the marks in the spare areas of a block's first four pages,
// the writers that spread an image over the good blocks of a range, and the
// partition table in the first good block of its partition.
#include <string.h>

#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/hal.h"
#include "boot/nand/nand.h"

namespace {

// Writes images block by block with a read-back check, and keeps track of bad blocks through a
// mark byte in the spare area. nand_prog_image skips or marks bad blocks and moves the data on to
// the next one, while nand_prog_bst stays with fixed positions and gives up at the first block
// that does not verify. The partition table uses the same writer and is read back from the first
// good block of its partition. All of this shares the static buffers below, so calls must not
// overlap, and nand_info must be filled in beforehand.
constexpr uint32_t MAX_PAGE = 2048, MAX_SPARE = 64;
uint8_t spare_buf[4 * MAX_SPARE];
uint8_t page_buf[MAX_PAGE];
uint8_t tail_buf[MAX_PAGE];
uint8_t ptb_work[0x20000];  // the 128 KB PTB and image work buffer

// The mark is at byte 5 of the spare area for 512-byte pages and at byte 0 for other page sizes.
uint32_t mark_byte(void) { return nand_info.main_size == 512 ? 5 : 0; }
uint32_t block_bytes(void) { return nand_info.main_size * nand_info.pages_per_block; }

void put_block(const char *what, uint32_t block)
{
  con_puts(what);
  con_putdec(block);
}

void put_page(const char *what, uint32_t block, uint32_t page)
{
  put_block(what, block);
  con_puts(", page ");
  con_putdec(page);
  con_puts(">\r\n");
}

void progress_of(nand_progress_fn progress, uint32_t written, uint32_t length)
{
  // A zero length gives 100 without reaching the division. The product needs 64 bits: 50,000,000
  // bytes times 100 no longer fits in 32.
  if (progress)
    progress(written >= length ? 100 : int(uint64_t(written) * 100 / length));
}

// Programs and verifies the bytes of one block from data (len at most a
// block); 0, or the page that failed (+1) with *why 1 program, 2 read,
// 3 compare.
int write_block(uint32_t block, const uint8_t *data, uint32_t len, int *why)
{
  uint32_t ps = nand_info.main_size;
  for (uint32_t p = 0; p * ps < len; p++) {
    const uint8_t *src = data + p * ps;
    // With 2048-byte pages and len 5000, pages 0 and 1 are full and page 2 gets 904 bytes plus
    // 1144 of padding.
    uint32_t n = len - p * ps < ps ? len - p * ps : ps;
    if (n < ps) {  // the tail page, padded with the erased value
      memset(tail_buf, 0xff, ps);
      memcpy(tail_buf, src, n);
      src = tail_buf;
    }
    if (nand_prog_pages(block, p, 1, src) != 0) {
      *why = 1;
      // Page numbers are shifted by one because 0 means success; callers subtract it again for the
      // message.
      return int(p) + 1;
    }
    if (nand_read_pages(block, p, 1, page_buf) != 0) {
      *why = 2;
      return int(p) + 1;
    }
    // Compares the full page, padding included, which is why src was pointed at tail_buf for a
    // short tail.
    if (memcmp(page_buf, src, ps) != 0) {
      *why = 3;
      return int(p) + 1;
    }
  }
  return 0;
}

// Indexed by the why code of write_block; entry 0 is not a failure and stays empty.
const char *const FAIL_TEXT[4] = {"", "program failed. <block ", "read failed. <block ",
                                  "check failed. <block "};

}  // namespace

extern "C" {

// Any value but 0xff is a mark. Pages 0 and 1 hold the initial marks, pages 2 and 3 those made by
// nand_mark_bad_block. A block whose spare data cannot be read counts as initially bad, so that
// nand_prog_image leaves it alone.
int nand_is_bad_block(uint32_t block)
{
  uint32_t ss = nand_info.spare_size;
  if (ss > MAX_SPARE || nand_read_spare(block, 0, 4, spare_buf) != 0) {
    con_puts("check bad block failed >> read spare data error.\r\n");
    return NAND_BB_INITIAL;
  }
  for (uint32_t p = 0; p < 4; p++)
    if (spare_buf[p * ss + mark_byte()] != 0xff)
      return p < 2 ? NAND_BB_INITIAL : NAND_BB_LATE;
  return NAND_BB_GOOD;
}

int nand_mark_bad_block(uint32_t block)
{
  uint32_t ss = nand_info.spare_size;
  // Only pages 2 and 3 are written, which keeps a block that failed in use distinct from one with
  // an initial mark.
  for (uint32_t p = 2; p < 4; p++) {
    memset(spare_buf, 0xff, ss);
    spare_buf[mark_byte()] = 0;
    int rc = nand_prog_spare(block, p, 1, spare_buf);
    if (rc != 0) {
      con_puts("mark bad block failed >> write spare data error.\r\n");
      return rc;
    }
    rc = nand_read_spare(block, p, 1, spare_buf);
    if (rc != 0) {
      con_puts("mark bad block failed >> read spare data error.\r\n");
      return rc;
    }
    // Reads the mark back, since a worn block may accept the command without keeping the byte.
    if (spare_buf[mark_byte()] == 0xff) {
      put_block("mark bad block failed >> verify failed at block ", block);
      con_puts("\r\n");
      return -1;
    }
  }
  return 0;
}

void nand_print_bad_block(uint32_t block, int state)
{
  if (state & 1)
    con_puts("initial bad block. <block ");
  else if (state & 2)
    con_puts("late developed bad block. <block ");
  else
    con_puts("other bad block. <block ");
  con_putdec(block);
  con_puts(">\r\nTry next block...\r\n");
}

// Late marks count as bad here, although nand_prog_image does try such blocks again; the sum can
// therefore be less than what that writer manages to use.
uint32_t nand_good_bytes(uint32_t first_block, uint32_t blocks)
{
  uint32_t n = 0;
  for (uint32_t b = first_block; b < first_block + blocks; b++)
    if (nand_is_bad_block(b) == NAND_BB_GOOD)
      n += block_bytes();
  return n;
}

// Returns 0 once all bytes are written and verified, or -6 when the range runs out of usable
// blocks or a mark cannot be written.
int nand_prog_image(const uint8_t *data, uint32_t length, uint32_t first_block, uint32_t blocks,
                    nand_progress_fn progress)
{
  uint32_t bb = block_bytes();
  uint32_t written = 0;
  int rc = 0;
  for (uint32_t b = first_block; b < first_block + blocks && written < length; b++) {
    // Only initially bad blocks are skipped, and before the erase, which would wipe their mark. A
    // late-marked block gets another chance: the erase clears its mark, and a new failure sets it
    // again.
    if (nand_is_bad_block(b) == NAND_BB_INITIAL) {
      nand_print_bad_block(b, NAND_BB_INITIAL);
      continue;
    }
    rc = nand_erase_block(b);
    if (rc != 0) {
      put_block("erase failed. <block ", b);
      con_puts(">\r\nTry next block...\r\n");
      if (nand_mark_bad_block(b) != 0)
        return -6;
      continue;
    }
    uint32_t n = length - written < bb ? length - written : bb;
    int why = 0;
    int page = write_block(b, data + written, n, &why);
    if (page) {
      put_page(FAIL_TEXT[why], b, uint32_t(page - 1));
      if (nand_mark_bad_block(b) != 0)
        return -6;
      continue;  // the block's data go again into the next block
    }
    written += n;
    progress_of(progress, written, length);
  }
  return written >= length ? rc : -6;
}

// Neither looks at bad-block marks nor sets them, so the data always keep their place from
// first_block on. A failed erase is only reported, as the verify in write_block decides whether
// the block is usable; a page failure ends the write with -6.
int nand_prog_bst(const uint8_t *data, uint32_t length, uint32_t first_block, uint32_t blocks,
                  nand_progress_fn progress)
{
  uint32_t bb = block_bytes();
  uint32_t written = 0;
  for (uint32_t b = first_block; b < first_block + blocks && written < length; b++) {
    if (nand_erase_block(b) != 0) {
      put_block("erase failed. <block ", b);
      con_puts(">\r\nTry to program...\r\n");
    }
    uint32_t n = length - written < bb ? length - written : bb;
    int why = 0;
    int page = write_block(b, data + written, n, &why);
    if (page) {
      put_page(FAIL_TEXT[why], b, uint32_t(page - 1));
      return -6;
    }
    written += n;
    progress_of(progress, written, length);
  }
  return written >= length ? 0 : -6;
}

int nand_ptb_read(uint8_t *buf)
{
  const nand_part_t &p = nand_info.part[FLPART_PTB];
  uint32_t ps = nand_info.main_size;
  uint32_t pages = ps ? (PTB_SIZE + ps - 1) / ps : 0;
  // The pages are read whole into ptb_work, so their rounded-up size has to fit there, not just
  // PTB_SIZE.
  if (pages * ps > sizeof(ptb_work)) {
    con_puts("out of buf\n\r");
    return -1;
  }
  for (uint32_t b = p.first; b < p.first + p.blocks; b++) {
    if (nand_is_bad_block(b) != NAND_BB_GOOD)
      continue;
    // An unreadable block is passed over like a bad one, and the search goes on to the next.
    if (nand_read_pages(b, 0, pages, ptb_work) != 0)
      continue;
    // The caller's buffer is touched only after a full read, and only for PTB_SIZE bytes, even if
    // the pages hold more.
    memcpy(buf, ptb_work, PTB_SIZE);
    return 0;
  }
  return -1;
}

int nand_ptb_write(const uint8_t *buf)
{
  const nand_part_t &p = nand_info.part[FLPART_PTB];
  memset(ptb_work, 0, sizeof(ptb_work));
  memcpy(ptb_work, buf, PTB_SIZE);
  uint32_t ps = nand_info.main_size;
  // The length is rounded up to whole pages, so the rest of the last page is written as the zeros
  // set above, not as write_block's 0xff padding.
  return nand_prog_image(ptb_work, (PTB_SIZE + ps - 1) / ps * ps, p.first, p.blocks, nullptr);
}

}  // extern "C"
