// The NAND image writer: a block range filled past bad blocks, each block
// erased, programmed page by page with ECC and read back.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/nand.h"

extern "C" {

// Stores a buffer in NAND one erase block at a time. Each chunk is built in an aligned buffer,
// programmed, read back into a second one and compared. done advances only after a match, so a
// chunk whose block is bad or fails is retried in the next block and the data stays in order.
// Returns 0, -11 without buffers, or -6 when the range runs out or marking fails; blocks already
// written then keep their new content.
int fwprog_nand_write_buf(const void *buf, uint32_t len, uint32_t start, uint32_t blocks,
                          fwprog_progress_fn progress, void *user)
{
  nand_dev_t *d = nand_get_dev();
  uint32_t ppb = d->pages_per_block, page = d->main_size, bsize = ppb * page;
  void *w = nullptr, *raw = nullptr, *r = nullptr, *rraw = nullptr;
  if (get_align_buf(&w, &raw, bsize, 32, 1) != 0)
    return -11;
  if (get_align_buf(&r, &rraw, bsize, 32, 1) != 0) {
    (void)rel_align_buf(raw, 1);
    return -11;
  }
  const uint8_t *src = static_cast<const uint8_t *>(buf);
  uint32_t done = 0;
  int rc = 0;
  for (uint32_t b = start; done < len; b++) {
    if (b >= start + blocks) {
      rc = -6;
      break;
    }
    int cls = nand_dev_is_bad_block(b);
    if (cls) {
      nand_report_bad_block(b, cls);
      continue;
    }
    uint32_t n = len - done < bsize ? len - done : bsize;
    // Rounds up to whole pages: 2048 bytes in 512-byte pages are 4, 2049 bytes are 5.
    uint32_t pages = (n + page - 1) / page;
    // 0xff is the erased state of NAND, so the padding behind a short last chunk programs no bits.
    memset(w, 0xff, bsize);
    memcpy(w, src + done, n);
    if (nand_dev_erase(b) != 0) {
      printk("erase failed. <block %d>", int(b));
      printk("Try next block...");
      continue;
    }
    if (nand_dev_prog(b, 0, pages, w, NAND_AREA_MAIN_ECC) != 0) {
      printk("program failed. <block %d, page %d, pages %d>", int(b), 0, int(pages));
      continue;
    }
    if (nand_dev_read(b, 0, pages, r, NAND_AREA_MAIN_ECC) != 0 || memcmp(w, r, pages * page) != 0) {
      printk("check failed. <block %d, page %d, pages %d>", int(b), 0, int(pages));
      if (nand_dev_mark_bad_block(b) != 0) {
        printk("Mark bad block failed while program firmware");
        rc = -6;
        break;
      }
      continue;
    }
    done += n;
    if (progress)
      progress(done, len, user);
  }
  (void)rel_align_buf(raw, 1);
  (void)rel_align_buf(rraw, 1);
  return rc;
}

}  // extern "C"
