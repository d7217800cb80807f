// NAND diagnostics: verify with masking, reclaim of marked blocks and the
// repeated CRC check of the boot partitions.
#include "boot/bld/diag_nand.h"

#include <string.h>

#include "base/crc.h"
#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/nand/nand.h"

namespace {

// Turns the words after "diag nand" into a block range or a bad-block mask and runs one test over
// it. The tests that move data borrow buffers at BOOT_PRI_ADDR, so whatever lay there is
// overwritten. Block tests go on past a failing block and look for a key only between blocks, so a
// key never leaves a block half tested. Erase, prog, verify and rclm destroy what the blocks hold;
// verify and rclm draw their pattern from the shared generator state here.
uint64_t rng_state = 1;  // never reseeded: each run continues the sequence

// A 64-bit linear congruential step; the result comes from the upper half because the low bits of
// such a generator repeat after short periods. From state 1 the next state is 0x5851f42d4c957f2e,
// so 0x5851f42d is returned and fill_random keeps bits 8 to 15 of it, 0xf4.
uint32_t rng_next(void)
{
  rng_state = rng_state * 6364136223846793005ull + 1;
  return uint32_t(rng_state >> 32) & 0x7fffffffu;
}

// Buffers for one whole block: the _w pair holds the pattern to program, the _r pair what was read
// back. B and P are the main and spare bytes of a block.
struct scratch {
  uint8_t *main_w, *main_r, *spare_w, *spare_r;
  uint32_t B, P;
};

bool scratch_get(scratch &s)
{
  s.B = nand_info.main_size * nand_info.pages_per_block;
  s.P = nand_info.spare_size * nand_info.pages_per_block;
  // One request covers all four buffers. With 2048+64 byte pages and 64 pages per block, B is
  // 131072 and P 4096, so 270336 bytes are asked for. On false the pointers stay unset and must
  // not be used.
  uint8_t *m = boot_mem(BOOT_PRI_ADDR, 2 * s.B + 2 * s.P);
  if (!m)
    return false;
  s.main_w = m, s.main_r = m + s.B, s.spare_w = m + 2 * s.B, s.spare_r = m + 2 * s.B + s.P;
  return true;
}

void fill_random(scratch &s)
{
  for (uint32_t i = 0; i < s.B; i++)
    s.main_w[i] = uint8_t(rng_next() >> 8);
  for (uint32_t i = 0; i < s.P; i++)
    s.spare_w[i] = uint8_t(rng_next() >> 8);
}

uint32_t differ(const uint8_t *a, const uint8_t *b, uint32_t n)
{
  uint32_t c = 0;
  for (uint32_t i = 0; i < n; i++)
    c += a[i] != b[i];
  return c;
}

void start_lines(void) { con_puts("running nand stress test ...\r\npress any key to terminate!\r\n"); }

void dot(uint32_t i, uint32_t n)
{
  con_puts(".");
  if (i % 16 == 15) {
    con_puts(" ");
    con_putdec(i);
    con_puts("/");
    con_putdec(n);
    con_puts(" (");
    // The product is formed in 64 bits so that a large i cannot overflow it. n is above i at each
    // call, hence never zero; i = 15 of 64 shows 23%.
    con_putdec(uint32_t(uint64_t(i) * 100 / n));
    con_puts("%)\t\t\r");
  }
}

void failed_at(uint32_t b)
{
  con_puts("\r\nfailed at block ");
  con_putdec(b);
  con_puts("\r\n");
}

uint32_t mark_byte(void) { return nand_info.main_size == 512 ? 5 : 0; }

// Programs zeros over the spare areas without an erase, which works because NAND programming can
// only turn ones into zeros. The program and read results are ignored: the marker byte read back
// decides, and anything but 0xff there counts as marked.
int mask_bad_block(scratch &s, uint32_t b)
{
  memset(s.spare_w, 0, s.P);
  uint32_t ss = nand_info.spare_size;
  for (uint32_t p = 0; p < nand_info.pages_per_block; p++)
    (void)nand_prog_spare(b, p, 1, s.spare_w + p * ss);
  for (uint32_t p = 0; p < nand_info.pages_per_block; p++)
    (void)nand_read_spare(b, p, 1, s.spare_r);
  if (s.spare_r[mark_byte()] == 0xff) {
    con_puts("\r\nmask bad block verify failed at block ");
    con_putdec(b);
    con_puts("\r\n");
    return -1;
  }
  return 0;
}

// Spare areas page by page: program from the pattern, read back.
int spare_pass(scratch &s, uint32_t b, bool paged_names, const char **why)
{
  // The caller must have erased the block, since its spare bytes cannot return to ones by
  // programming. *why is set only on failure; the comparison of spare_w with spare_r is left to
  // the caller.
  uint32_t ss = nand_info.spare_size;
  for (uint32_t p = 0; p < nand_info.pages_per_block; p++) {
    if (nand_prog_spare(b, p, 1, s.spare_w + p * ss) != 0) {
      *why = paged_names ? "nand_prog_spare failed\r\n" : "\r\nnand_prog_block failed\r\n";
      return -1;
    }
    if (nand_read_spare(b, p, 1, s.spare_r + p * ss) != 0) {
      *why = paged_names ? "nand_read_spare failed\r\n" : "\r\nnand_read_block failed\r\n";
      return -1;
    }
  }
  return 0;
}

// The slots in print order with their partition ids.
constexpr int ORDER[8] = {FLPART_BST, FLPART_BLD, FLPART_PBA, FLPART_PRI,
                          FLPART_BAK, FLPART_RMD, FLPART_ROM, FLPART_DSP};

// True only if the image's CRC-32 over exactly img_len bytes matches the table entry. An empty or
// erased length, a wrong magic, no memory or a read error all give false, which the caller counts
// as a failed run.
bool part_crc(int id, const ptb_part_t &e)
{
  if (e.img_len == 0 || e.img_len == 0xffffffffu || e.magic != PTB_MAGIC)
    return false;
  uint32_t b = nand_info.part[id].first, end = nand_total_blocks();
  uint32_t ps = nand_info.main_size, left = e.img_len, crc = 0;
  uint8_t *page = boot_mem(BOOT_PRI_ADDR, ps);
  if (!page)
    return false;
  while (left) {
    // Bad blocks are stepped over, so the image is taken as continuing in the next good block. Any
    // nonzero state skips the block here, unlike the erase test, which lets late ones through.
    while (b < end && nand_is_bad_block(b) != NAND_BB_GOOD)
      b++;
    if (b >= end)
      return false;
    for (uint32_t p = 0; p < nand_info.pages_per_block && left; p++) {
      if (nand_read_pages(b, p, 1, page) != 0)
        return false;
      // The last page counts only up to the image's end: 5000 bytes in 2048-byte pages are summed
      // as 2048, 2048 and 904.
      uint32_t n = left < ps ? left : ps;
      crc = crc32_update(crc, page, n);
      left -= n;
    }
    b++;
  }
  return crc == e.crc32;
}

}  // namespace

extern "C" {

int diag_nand_erase(uint32_t first, uint32_t blocks)
{
  start_lines();
  for (uint32_t i = 0; i < blocks; i++) {
    uint32_t b = first + i;
    if (con_key_pressed())
      break;
    int st = nand_is_bad_block(b);
    if (st & 5) {  // initial or other: reported, left alone
      nand_print_bad_block(b, st);
      continue;
    }
    int rc = nand_erase_block(b);
    dot(i, blocks);
    if (rc != 0)
      failed_at(b);
  }
  con_puts("\r\ndone!\r\n");
  return 0;
}

int diag_nand_read(uint32_t first, uint32_t blocks)
{
  scratch s;
  if (!scratch_get(s))
    return -1;
  start_lines();
  for (uint32_t i = 0; i < blocks; i++) {
    uint32_t b = first + i;
    if (con_key_pressed())
      break;
    int rc = nand_read_block(b, s.B, s.main_r, 1);
    dot(i, blocks);
    if (rc != 0)
      failed_at(b);
  }
  con_puts("\r\ndone!\r\n");
  return 0;
}

int diag_nand_prog(uint32_t first, uint32_t blocks)
{
  scratch s;
  if (!scratch_get(s))
    return -1;
  // A counting pattern, 0 to 255 over and over. Nothing is erased here, so the blocks have to be
  // erased beforehand for it to be stored intact.
  for (uint32_t i = 0; i < s.B; i++)
    s.main_w[i] = uint8_t(i);
  start_lines();
  con_puts("\r\nstart to program blocks\r\n");
  for (uint32_t i = 0; i < blocks; i++) {
    uint32_t b = first + i;
    if (con_key_pressed())
      break;
    int rc = nand_prog_block(b, s.B, s.main_w, 1);
    dot(i, blocks);
    if (rc != 0)
      failed_at(b);
  }
  con_puts("\r\ndone!\r\n");
  return 0;
}

int diag_nand_verify(uint32_t first, uint32_t blocks, int ecc)
{
  scratch s;
  if (!scratch_get(s))
    return -1;
  fill_random(s);
  start_lines();
  uint32_t bad = 0;
  for (uint32_t i = 0; i < blocks; i++) {
    uint32_t b = first + i;
    if (con_key_pressed())
      break;
    int st = nand_is_bad_block(b);
    // Bits 1 and 4 are the initial and other marks. A late mark (2) does not stop the test, and
    // the erase below wipes it.
    if (st & 5) {
      nand_print_bad_block(b, st);
      bad++;
      continue;
    }
    const char *why = nullptr;
    // The first failing step sets why and ends the chain. Main data and spare areas are programmed
    // in separate passes with an erase between them, because pages must be erased before they are
    // programmed anew; the last erase leaves a passing block empty.
    if (nand_erase_block(b) != 0)
      why = "\r\nnand_erase_block failed\r\n";
    else if (nand_prog_block(b, s.B, s.main_w, ecc) != 0)
      why = "\r\nnand_prog_block failed\r\n";
    else if (nand_read_block(b, s.B, s.main_r, ecc) != 0)
      why = "\r\nnand_read_block failed\r\n";
    else if (nand_erase_block(b) != 0)
      why = "\r\nnand_erase_block failed\r\n";
    else if (spare_pass(s, b, false, &why) != 0) {
    } else if (nand_erase_block(b) != 0)
      why = "\r\nnand_erase_block failed\r\n";
    // After a failed step the read buffers may hold another block's data, so they are compared
    // only when the whole chain succeeded.
    uint32_t dm = why ? 0 : differ(s.main_w, s.main_r, s.B),
             dsp = why ? 0 : differ(s.spare_w, s.spare_r, s.P);
    if (!why && !dm && !dsp) {
      dot(i, blocks);
      continue;
    }
    (void)mask_bad_block(s, b);
    if (why) {
      con_puts(why);
    } else {
      con_puts("\r\nnand verify data error count ");
      con_putdec(dm ? dm : dsp);
    }
    bad++;
    failed_at(b);
  }
  con_puts("\r\ntotal bad blocks: ");
  con_putdec(bad);
  con_puts("\r\n\r\ndone!\r\n");
  // The count includes blocks skipped for their existing mark as well as those that failed now.
  return int(bad);
}

int diag_nand_rclm(int mask)
{
  scratch s;
  if (!scratch_get(s))
    return -1;
  fill_random(s);
  // A kind that diag_nand does not know arrives as mask 0 and leaves the flash untouched.
  if (!mask)
    return 0;
  con_puts("\r\n Start to reclaim bad blocks...\r\n");
  uint32_t ppb = nand_info.pages_per_block;
  for (uint32_t b = 0; b < nand_total_blocks(); b++) {
    if (con_key_pressed())
      break;
    // Only blocks carrying one of the chosen marks are tested; good blocks keep their data.
    if (!(nand_is_bad_block(b) & mask))
      continue;
    const char *why = nullptr;
    // The erase removes the old mark along with the data. A block that passes therefore ends up
    // erased and unmarked, while one that fails has to be marked again below.
    if (nand_erase_block(b) != 0)
      why = "nand_erase_block failed\r\n";
    else if (nand_prog_pages(b, 0, ppb, s.main_w) != 0)
      why = "nand_prog_pages failed\r\n";
    else if (nand_read_pages(b, 0, ppb, s.main_r) != 0)
      why = "and_read_pages failed\r\n";
    else if (nand_erase_block(b) != 0)
      why = "nand_erase_block failed\r\n";
    else if (spare_pass(s, b, true, &why) != 0) {
    } else if (nand_erase_block(b) != 0)
      why = "nand_erase_block failed\r\n";
    uint32_t d = why ? 0 : differ(s.main_w, s.main_r, s.B) + differ(s.spare_w, s.spare_r, s.P);
    if (why || d) {
      (void)nand_mark_bad_block(b);
      if (why) {
        con_puts(why);
      } else {
        con_puts("nand verify data error count\r\n");
        con_putdec(d);
      }
      con_puts("\r\nblock ");
      con_putdec(b);
      con_puts(" is a bad block\r\n");
      continue;
    }
    con_puts("block ");
    con_putdec(b);
    con_puts(" is a good block\r\n");
  }
  con_puts("done!\r\n");
  return 0;
}

int diag_nand_part(const char *name, uint32_t times)
{
  static ptb_t t;
  int rc = ptb_read(&t);
  if (rc < 0)
    return rc;
  bool take[8] = {};
  uint32_t ok[8] = {}, bad[8] = {};
  for (int k = 0; k < 8; k++) {
    int id = ORDER[k];
    if (strcmp(name, "all") && strcmp(name, flpart_name(id)))
      continue;
    const ptb_part_t &e = t.part[ptb_slot_of(id)];
    ptb_print_entry(id, &e);
    // The magic is not looked at here, so an entry with a length but a wrong magic is still taken
    // and shows up under Failed.
    take[k] = e.img_len != 0 && e.img_len != 0xffffffffu;
  }
  start_lines();
  uint32_t r = 0;
  for (; r < times; r++) {
    if (con_key_pressed())
      break;
    // Each round reads every chosen image from flash again, so a read that fails only now and then
    // shows as a mix of both counters.
    for (int k = 0; k < 8; k++)
      if (take[k])
        (part_crc(ORDER[k], t.part[ptb_slot_of(ORDER[k])]) ? ok : bad)[k]++;
    dot(r, times);
  }
  con_puts("\r\nTotal:\t");
  con_putdec(r);
  int result = 0;
  for (int k = 0; k < 8; k++) {
    if (!take[k])
      continue;
    con_puts("\r\n");
    con_puts(flpart_name(ORDER[k]));
    con_puts("\tSuccess: ");
    con_putdec(ok[k]);
    con_puts("\tFailed: ");
    con_putdec(bad[k]);
    if (bad[k])
      result = -1;
  }
  con_puts("\r\ndone\r\n");
  return result;
}

int diag_nand(int argc, char **argv)
{
  // The nine partitions fill the front of the device, so their block sum s is the first storage
  // block. With 4096 blocks and a sum of 100, storage is 3996 blocks from 100.
  uint32_t total = nand_total_blocks(), s = 0;
  for (int i = 0; i < 9; i++)
    s += nand_info.part[i].blocks;
  const char *w = argv[0];
  uint32_t storage = total > s ? total - s : 0;
  if (argc == 1 && !strcmp(w, "read"))
    return diag_nand_read(s, storage);
  if (argc == 1 && !strcmp(w, "prog"))
    return diag_nand_prog(s, storage);
  if (!strcmp(w, "erase")) {
    // END bounds the range (0: the storage range), never past the device.
    uint32_t end = 0;
    if (argc >= 2)
      (void)boot_parse_num(argv[1], &end);
    if (end == 0 || end > total)
      end = total;
    // END is exclusive and absolute, not a count: with s = 100, END 150 erases blocks 100 to 149,
    // and END 50 erases none.
    return diag_nand_erase(s, end > s ? end - s : 0);
  }
  if (!strcmp(w, "verify")) {
    const char *range = argc >= 2 ? argv[1] : "storage";
    int ecc = !(argc >= 3 && !strcmp(argv[2], "no_ecc"));
    // "boot" and "all" start at block 0 and so wipe the partitions, the boot loader's included.
    if (!strcmp(range, "boot"))
      return diag_nand_verify(0, s, ecc);
    if (!strcmp(range, "all"))
      return diag_nand_verify(0, total, ecc);
    if (!strcmp(range, "storage") || !strcmp(range, "verify"))
      return diag_nand_verify(s, total > s ? total - s : 0, ecc);
    start_lines();
    return 0;
  }
  if (!strcmp(w, "rclm") && argc >= 2) {
    const char *k = argv[1];
    // The values are the bits nand_is_bad_block reports, so "all" is 1 | 2 | 4 = 7.
    int mask = !strcmp(k, "init")    ? 1
               : !strcmp(k, "late")  ? 2
               : !strcmp(k, "other") ? 4
               : !strcmp(k, "all")   ? 7
                                     : 0;
    return diag_nand_rclm(mask);
  }
  if (!strcmp(w, "part") && argc >= 2) {
    // Without TIMES the check runs once.
    uint32_t times = 1;
    if (argc >= 3 && boot_parse_num(argv[2], &times) != 0)
      times = 1;
    return diag_nand_part(argv[1], times);
  }
  // One unknown word: the caller prints the help text; with more words an
  // unknown one does nothing.
  return argc == 1 ? -2 : 0;
}

}  // extern "C"
