// Firmware programmer and partition erase.
#include "boot/prog/prog.h"

#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/part_header.h"
#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/nand/nand.h"
#include "boot/sm/sm.h"

namespace {

// Programs firmware images from a package in memory into NAND or sector media, and erases
// partitions. fwprog_main and program_all both walk the package's table of offsets and pass images
// to program_image, which checks the header, writes the data and then records the header in the
// partition table. fwprog_main judges each entry by itself, while program_all checks offsets in a
// first pass and writes nothing if one is wrong. erase_partition handles NAND itself and hands
// sector media to sm_erase_partition; both end in erased_ptb_update. NAND positions and sizes come
// from the shared nand_info.
constexpr const char *RESULT_TEXT[9] = {
    "program ok",           "wrong magic number",     "invalid length",
    "invalid CRC32 code",   "invalid version number", "invalid version date",
    "program image failed", "get ptb failed",         "set ptb failed"};

// Table slot -> partition id, report word, found text, and the name of the
// not-correct text ("<name> code is not correct!").
struct slot_t {
  int id;
  int word;
  const char *found;
  const char *wrong;
};
// The index is the image's position in the package table, which differs from its report word: the
// ramdisk is entry 4 but word 5. No entry uses word 4, so BAK never appears in the report.
constexpr slot_t SLOTS[FWPROG_IMAGES] = {
    {FLPART_BST, 0, "BST code", "BST"},      {FLPART_BLD, 1, "BLD code", "BLD"},
    {FLPART_PBA, 2, "PBA code", "PBA"},      {FLPART_PRI, 3, "kernel image", "kernel"},
    {FLPART_RMD, 5, "ramdisk", "ramdisk"},   {FLPART_ROM, 6, "romfs", "romfs"},
    {FLPART_DSP, 7, "DSP microcode", "DSP"},
};
constexpr const char *REPORT_NAMES[8] = {"BST", "BLD", "PBA", "PRI", "BAK", "RMD", "ROM", "DSP"};

// Image length limits by partition id (without the header).
uint32_t size_limit(int id)
{
  // An id without a limit gets 0, which makes fwprog_header_check refuse an image of any length.
  switch (id) {
  case FLPART_BST: return 2048;
  case FLPART_BLD: return 0x40000;
  case FLPART_PRI: return 0x600000;
  case FLPART_ROM: return 0x500000;
  case FLPART_DSP: return 0x200000;
  default: return 0;
  }
}

constexpr uint32_t SM_ERASE_RUN = 256;  // sectors per erase run

uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

void print_result(int rc)
{
  if (rc == 0) {
    con_puts("\r\nprogram ok\r\n");
    return;
  }
  con_puts("\r\nfailed: (");
  con_puts(fwprog_result_text(rc));
  con_puts(")!\r\n");
}

void print_report(const uint32_t words[8])
{
  con_puts("\r\n------ Report ------\r\n");
  for (int i = 0; i < 8; i++) {
    // A processed image has at least the header size in its low 24 bits, even if its own length is
    // unknown, so zero here means the slot was not processed.
    if (!(words[i] & 0xffffff))
      continue;
    con_puts(REPORT_NAMES[i]);
    con_puts(":\t");
    con_puts(words[i] < 0x1000000u ? "success\r\n" : "*** FAILED! ***\r\n");
  }
}

// Packs the length with header into the low 24 bits and the absolute result code into the top
// byte. A result of -3 gives 0x03xxxxxx, and print_report takes any word from 0x1000000 up as a
// failure.
uint32_t report_word(uint32_t img_len, int rc)
{
  uint32_t code = uint32_t(rc < 0 ? -rc : rc);
  return ((img_len + PART_HEADER_SIZE) & 0xffffff) | code << 24;
}

// Zones and reserve of an area of n blocks.
void zones_of(uint32_t n, uint32_t minimum, uint32_t *z, uint32_t *r)
{
  // 2500 blocks give 3 zones, and 833 blocks per zone times 24 / 1000 rounds up to a reserve of
  // 20. An area of 0 blocks still gets one zone, which keeps the division below from dividing by
  // zero.
  uint32_t zz = ceil_div(n, 1000);
  if (!zz)
    zz = 1;
  uint32_t rr = ceil_div((n / zz) * 24, 1000);
  *z = zz;
  *r = rr < minimum ? minimum : rr;
}

// The sector-media boot parameters for bld in sector 1.
int program_sm_boot_param(void)
{
  con_puts("program sm boot parameters\r\n");
  int rc = sm_write_boot_param(FLPART_BLD);
  con_puts(rc == 0 ? "done\r\n" : "failed\r\n");
  return rc == 0 ? 0 : -6;
}

}  // namespace

extern "C" {

void fwprog_table_parse(const uint8_t *raw, fwprog_image_table_t *t)
{
  // Start and end are little-endian byte offsets into the package, 8 bytes per entry. They are not
  // checked here, and raw must hold the whole table.
  for (int i = 0; i < FWPROG_IMAGES; i++) {
    t->start[i] = get_le32(raw + 8 * i);
    t->end[i] = get_le32(raw + 8 * i + 4);
  }
}

const char *fwprog_result_text(int code)
{
  // Codes arrive with either sign, so 2 and -2 both read "invalid length"; from 9 up there is no
  // text.
  int a = code < 0 ? -code : code;
  return a < 9 ? RESULT_TEXT[a] : "unknown error";
}

void fwprog_progress(int percent)
{
  // The carriage return without a line feed lets the next call overwrite this line.
  con_puts("progress: ");
  con_putdec(uint32_t(percent));
  con_puts("%\r");
}

// raw must have a full header readable; avail counts the bytes behind it. The limit is what the
// target can take, so a length may fit the package and still be refused.
int fwprog_header_check(const uint8_t *raw, uint32_t avail, uint32_t limit)
{
  part_header_t h;
  part_header_parse(raw, &h);
  if (h.magic != PART_HEADER_MAGIC) {
    con_puts("wrong magic!\r\n");
    return PART_HDR_BAD_MAGIC;
  }
  if (h.ver_num == 0) {
    con_puts("invalid version!\r\n");
    return PART_HDR_BAD_VERSION;
  }
  if (h.ver_date == 0) {
    con_puts("invalid date!\r\n");
    return PART_HDR_BAD_DATE;
  }
  // The lengths are checked before the CRC-32 is computed over them.
  if (h.img_len == 0 || h.img_len > avail) {
    con_puts("image length passes the end of the package!\r\n");
    return PART_HDR_BAD_LENGTH;
  }
  // Nothing is printed here: program_image tells this case from an overlong package entry by
  // img_len <= avail and prints its own text.
  if (h.img_len > limit)
    return PART_HDR_BAD_LENGTH;
  con_puts("verifying image crc ... ");
  uint32_t crc = boot_crc32(raw + PART_HEADER_SIZE, h.img_len);
  if (crc != h.crc32) {
    con_puts("0x");
    con_puthex(crc);
    con_puts(" != 0x");
    con_puthex(h.crc32);
    con_puts(" failed!\r\n");
    return PART_HDR_BAD_CRC;
  }
  con_puts("done\r\n");
  return 0;
}

int program_image(int id, const uint8_t *header, uint32_t avail)
{
  uint32_t mode = boot_mode();
  const char *name = flpart_name(id);
  int slot = ptb_slot_of(id);
  // The partitions in nand_info are indexed by id, with 8 as the last one.
  if (!name || slot < 0 || id > 8)
    return -1;
  con_puts("program ");
  con_puts(name);
  if (id == FLPART_BST && (mode & BOOT_MODE_PROM)) {
    con_puts(" to PROM ...\r\n");
    return -1;
  }
  bool sm = mode & BOOT_MODE_SM;
  const sm_pair_t *sp = nullptr;
  uint32_t room;
  if (sm) {
    con_puts(" to SDMMC ...\r\n");
    sp = sm_get_pair(id);
    if (!sp)
      return -1;
    room = sp->sectors * SM_SECTOR;
  } else if (mode & BOOT_MODE_NAND) {
    con_puts(" to NAND flash ...\r\n");
    const nand_part_t &p = nand_info.part[id];
    room = p.blocks * nand_info.main_size * nand_info.pages_per_block;
  } else {
    return -1;
  }
  // The smaller of the fixed limit and the partition's capacity counts. A kernel may have 0x600000
  // bytes, but in a partition of 100 blocks of 16 KiB only 1638400.
  uint32_t limit = size_limit(id);
  if (room < limit)
    limit = room;
  part_header_t h;
  part_header_parse(header, &h);
  int rc = fwprog_header_check(header, avail, limit);
  if (rc == PART_HDR_BAD_LENGTH && h.img_len <= avail) {
    if (id == FLPART_BST)
      con_puts("bst length is bigger than 2048\r\n"
               "It may be caused by nand and nor drivers compiled into bst at the same time\r\n");
    else {
      con_puts(name);
      con_puts(" length is bigger than ");
      con_puts(name);
      con_puts(" partition\r\n");
    }
  }
  if (rc < 0)
    return rc;
  // Only the data behind the header is written to the partition; the header's contents are kept in
  // the partition table entry.
  const uint8_t *img = header + PART_HEADER_SIZE;
  if (sm) {
    rc = sm_write_verify(img, h.img_len, sp->first, sp->sectors, fwprog_progress);
  } else {
    const nand_part_t &p = nand_info.part[id];
    rc = id == FLPART_BST ? nand_prog_bst(img, h.img_len, p.first, p.blocks, fwprog_progress)
                          : nand_prog_image(img, h.img_len, p.first, p.blocks, fwprog_progress);
  }
  // Returning here leaves the table entry as it was, so it is not changed to describe an image
  // that failed to write.
  if (rc < 0)
    return -6;
  static ptb_t t;
  if (ptb_read(&t) < 0)
    con_puts("Can't get ptb, erase it\r\n");
  ptb_part_from_header(&t.part[slot], header);
  ptb_dev_set_boot(&t.dev);
  // By now the image itself is already written; PTB_SET_FAILED means that only the table update
  // did not succeed.
  return ptb_write(&t) < 0 ? PTB_SET_FAILED : 0;
}

int fwprog_main(const uint8_t *buf, uint32_t len, fwprog_report_t *rep)
{
  // The escape sequence switches the terminal to replace mode, so that progress lines overwrite
  // each other instead of pushing text along.
  con_puts("\x1b[4l\r\n");
  con_puts("----------------------------------------------------\r\n"
           "In-memory Firmware Flash Programming Utility\r\n"
           "----------------------------------------------------\r\n");
  uint32_t mode = boot_mode();
  // The report is cleared and given its magic before the length check, so the caller gets a valid
  // empty one even for a package that is too short.
  memset(rep, 0, sizeof(*rep));
  rep->magic = FWPROG_REPORT_MAGIC;
  if (len < FWPROG_TABLE_SIZE)
    return -1;
  if ((mode & BOOT_MODE_NAND) && boot_nand_init() != 0)
    con_puts("no NAND device answers\r\n");
  fwprog_image_table_t t;
  fwprog_table_parse(buf, &t);
  int failed = 0;
  for (int i = 0; i < FWPROG_IMAGES; i++) {
    // An end at or before the start marks an entry without an image.
    if (t.end[i] <= t.start[i])
      continue;
    const slot_t &s = SLOTS[i];
    if (i)
      con_puts("\r\n");
    con_puts(s.found);
    con_puts(" found in firmware!\r\n");
    int rc;
    uint32_t img_len = 0;
    // The table's offsets are checked against the package before the
    // header behind them is read.
    if (t.start[i] > len || len - t.start[i] < PART_HEADER_SIZE) {
      rc = PART_HDR_BAD_LENGTH;
    } else {
      const uint8_t *hdr = buf + t.start[i];
      part_header_print(hdr);
      img_len = get_le32(hdr + 0x0c);
      // A package cut short limits avail, so the CRC-32 is never computed past the buffer. With
      // start 0x100, end 0x9000 and len 0x8000, the entry ends at 0x8000. If nothing is left
      // behind the header, avail is 0 and the header check refuses the image.
      uint32_t end = t.end[i] < len ? t.end[i] : len;
      uint32_t avail = end > t.start[i] + PART_HEADER_SIZE ? end - t.start[i] - PART_HEADER_SIZE : 0;
      if (s.id == FLPART_BST && (mode & BOOT_MODE_SM))
        rc = program_sm_boot_param();  // the card's boot record in place of bst
      else if (s.id == FLPART_BST && !(mode & (BOOT_MODE_NAND | BOOT_MODE_NOR | BOOT_MODE_PROM)))
        rc = -1;
      else
        rc = program_image(s.id, hdr, avail);
    }
    rep->result[s.word] = report_word(img_len, rc);
    print_result(rc);
    // A failed image does not stop the loop; the remaining ones are still programmed and the
    // return value becomes -1.
    failed |= rc != 0;
  }
  print_report(rep->result);
  con_puts("\r\n\t- Program Terminated -\r\n");
  return failed ? -1 : 0;
}

// Returns minus the number of wrong entries if the first pass finds some. Once the second pass has
// run it returns 0 whatever the single images gave; their results are only on the console.
int program_all(const uint8_t *buf, uint32_t received)
{
  uint32_t mode = boot_mode();
  con_puts("\x1b[4l");
  uint32_t words[8] = {};
  if (received < FWPROG_TABLE_SIZE)
    return -1;
  fwprog_image_table_t t;
  fwprog_table_parse(buf, &t);
  int wrong = 0;
  for (int i = 0; i < FWPROG_IMAGES; i++) {
    if (t.end[i] <= t.start[i])
      continue;
    con_puts(SLOTS[i].found);
    con_puts(" found in firmware!\r\n");
    if (i == 0 && !(mode & (BOOT_MODE_NAND | BOOT_MODE_NOR)))
      continue;
    // The entry must start at offset 256 or later, end within the received bytes and have room for
    // a header. The subtraction cannot wrap, since entries with end <= start were skipped above.
    if (t.start[i] < 256 || t.end[i] > received || t.end[i] - t.start[i] < PART_HEADER_SIZE) {
      con_puts(SLOTS[i].wrong);
      con_puts(" code is not correct!\r\n");
      wrong++;
    }
  }
  if (wrong)
    return -wrong;
  for (int i = 0; i < FWPROG_IMAGES; i++) {
    if (t.end[i] <= t.start[i])
      continue;
    const slot_t &s = SLOTS[i];
    const uint8_t *hdr = buf + t.start[i];
    uint32_t img_len = get_le32(hdr + 0x0c);
    uint32_t avail = t.end[i] - t.start[i] - PART_HEADER_SIZE;
    int rc;
    // These two have no size limit of their own and are reported as "invalid length" without any
    // write.
    if (s.id == FLPART_PBA || s.id == FLPART_RMD)
      rc = 2;
    else if (s.id != FLPART_BST && img_len > size_limit(s.id))
      rc = 2;
    else if (s.id == FLPART_BST && !(mode & (BOOT_MODE_NAND | BOOT_MODE_NOR | BOOT_MODE_PROM | BOOT_MODE_SM)))
      rc = 1;
    else if (s.id == FLPART_BST && (mode & BOOT_MODE_SM))
      rc = program_sm_boot_param();
    else {
      part_header_print(hdr);
      rc = program_image(s.id, hdr, avail);
    }
    words[s.word] = report_word(img_len, rc);
    print_result(rc);
  }
  print_report(words);
  con_puts("\r\n\t- Program Terminated -\r\n");
  return 0;
}

// Lays the areas out from both ends: cal takes the last blocks, prf lies before it, raw follows
// the table's partitions, and the fourth area gets what is left between raw and prf. The output
// order is prf, cal, raw, then that rest.
int fwprog_storage_layout(fwprog_area_t a[4])
{
  // Clearing first means a failed layout leaves four areas of 0 blocks, for which erase_partition
  // has nothing to erase.
  memset(a, 0, 4 * sizeof(fwprog_area_t));
  uint32_t T = nand_total_blocks(), B = 0, K = nand_info.main_size * nand_info.pages_per_block;
  for (int i = 0; i < 9; i++)
    B += nand_info.part[i].blocks;
  if (!K || B >= T) {
    con_puts("NAND is out of space for partitinos");
    return -1;
  }
  // Whole blocks of each area's bytes: a part block is dropped, so that the
  // board's raw area is 257 blocks as the main application lays it out.
  uint32_t z, r;
  // With 2048 blocks of 16 KiB, prf has 32 blocks plus the minimum reserve of 5, and cal 16 plus
  // 5. So cal starts at block 2027 and prf at 1990.
  uint32_t n = 0x80000 / K;
  zones_of(n, 5, &z, &r);
  fwprog_area_t prf = {0, n + r, r, z, 0};
  n = 0x40000 / K;
  zones_of(n, 5, &z, &r);
  fwprog_area_t cal = {0, n + r, r, z, 0};
  cal.first = T - cal.blocks;
  prf.first = cal.first - prf.blocks;
  if (B >= prf.first) {
    con_puts("NAND is out of space for partitinos");
    return -1;
  }
  n = 0x406000 / K;
  zones_of(n, 24, &z, &r);
  fwprog_area_t raw = {B, n + r, r, z, 0};
  if (raw.first + raw.blocks >= prf.first) {
    con_puts("NAND is out of space for partitinos");
    return -1;
  }
  uint32_t raw_end = raw.first + raw.blocks;
  // Continuing with partitions that end at block 300: raw takes 257 + 24 blocks and ends at 581,
  // which leaves 1409 blocks in 2 zones with a reserve of 24 each.
  uint32_t t = prf.first - raw_end;
  zones_of(t, 24, &z, &r);
  if (prf.first % z)
    t -= prf.first % z;
  a[0] = prf;
  a[1] = cal;
  a[2] = raw;
  // The rest becomes an area only if it is larger than the reserves of all its zones together;
  // otherwise its entry stays zero.
  if (z * r < t)
    a[3] = {raw_end, t, r, z, 16};
  return 0;
}

static int erased_ptb_update(int id, const ptb_t *before);

// Zero-filled sectors over [first, + count) in runs of 256 with their
// progress; the number of failed runs.
static int sm_erase_range(uint32_t first, uint32_t count)
{
  int failed = 0;
  for (uint32_t done = 0; done < count;) {
    // A count of 600 runs as 256, 256 and 88 sectors, with progress 42, 85 and 100. A failed run
    // is counted and the next one still tried.
    uint32_t n = count - done < SM_ERASE_RUN ? count - done : SM_ERASE_RUN;
    if (sm_erase(first + done, n) != 0) {
      con_puts("failed!\r\n");
      failed++;
    }
    done += n;
    // The 64-bit product is needed because done * 100 passes 32 bits from 42949673 sectors on.
    fwprog_progress(int(uint64_t(done) * 100 / count));
  }
  return failed;
}

static int sm_erase_partition(int id)
{
  if (id == FLPART_BST || id == FLPART_ALL)
    con_puts("stage 2: ");
  con_puts("sector-media...\r\n");
  if (id > FLPART_CAL && id != FLPART_ALL)
    return -1;
  // For FLPART_ALL the pair of id 0 only shows whether the media has a layout; the ranges are
  // looked up below.
  const sm_pair_t *p = sm_get_pair(id == FLPART_ALL ? 0 : id);
  if (!p)
    return -1;
  static ptb_t before;
  bool table_erased = id == FLPART_PTB || id == FLPART_ALL;
  // This has to happen before the erase, which destroys the table on the media.
  if (table_erased)
    (void)ptb_read(&before);
  int failed = 0;
  if (id == FLPART_ALL) {
    con_puts("erase all partitions in sector-media except STG partition\r\n");
    // Ids 0-9 lie one after another from sector 0; then prf and cal.
    const sm_pair_t *raw = sm_get_pair(FLPART_RAW);
    failed += sm_erase_range(0, raw->first + raw->sectors);
    static const int TAIL_PARTS[2] = {FLPART_PRF, FLPART_CAL};
    for (int a : TAIL_PARTS) {
      const sm_pair_t *q = sm_get_pair(a);
      failed += sm_erase_range(q->first, q->sectors);
    }
  } else {
    failed += sm_erase_range(p->first, p->sectors);
  }
  con_puts("\r\n");
  if (failed)
    return -1;
  return erased_ptb_update(id, table_erased ? &before : nullptr);
}

int erase_partition(int id)
{
  const char *name = flpart_name(id);
  if (!name)
    return -1;
  con_puts("erase ");
  con_puts(name);
  con_puts(" ... \r\n");
  uint32_t mode = boot_mode();
  if (mode & BOOT_MODE_SM)
    return sm_erase_partition(id);
  if (!(mode & BOOT_MODE_NAND))
    return -1;
  fwprog_area_t areas[4];
  (void)fwprog_storage_layout(areas);
  uint32_t first = 0, count = 0;
  if (id <= 8) {
    first = nand_info.part[id].first;
    count = nand_info.part[id].blocks;
  } else if (id == FLPART_ALL) {
    count = nand_total_blocks();
  } else {
    static const int AREA_OF[4] = {2, 3, 0, 1};  // raw, stg, prf, cal
    const fwprog_area_t &a = areas[AREA_OF[id - FLPART_RAW]];
    first = a.first;
    count = a.blocks;
  }
  // The clock offset kept in the parameter block's reserved bytes outlives
  // an erase of the table itself.
  static ptb_t before;
  bool table_erased = id == FLPART_PTB || id == FLPART_ALL;
  if (table_erased)
    (void)ptb_read(&before);
  int failed = 0;
  for (uint32_t b = first; b < first + count; b++) {
    int st = nand_is_bad_block(b);
    // Blocks marked bad from the start are reported and skipped without counting as a failure.
    // Blocks with another bad mark are still given an erase attempt.
    if (st == NAND_BB_INITIAL) {
      nand_print_bad_block(b, NAND_BB_INITIAL);
      continue;
    }
    if (nand_erase_block(b) != 0) {
      con_puts(" failed! <block ");
      con_putdec(b);
      con_puts(">\r\n");
      (void)nand_mark_bad_block(b);
      // The loop goes on after a failure, so the remaining blocks are erased even though the call
      // will return -1.
      failed++;
    }
  }
  // Any failed block fails the erase, and the partition table stays as it
  // was.
  if (failed)
    return -1;
  return erased_ptb_update(id, table_erased ? &before : nullptr);
}

// After a successful erase: the erased image's entry cleared (a table
// erased whole rewritten with its reserved bytes kept).
static int erased_ptb_update(int id, const ptb_t *before)
{
  // A null before means the table itself was not erased, so the current one is read and only the
  // entry of id is cleared.
  bool table_erased = before != nullptr;
  int slot = ptb_slot_of(id);
  if (id <= 8 || id == FLPART_ALL) {
    static ptb_t t;
    if (table_erased) {
      // Filling with 0xff gives every field its erased value. The reserved bytes are carried over
      // only if the old device section was valid, so that garbage is not written back.
      memset(&t, 0xff, sizeof(t));
      if (ptb_dev_valid(&before->dev)) {
        memcpy(t.dev.pad0, before->dev.pad0, sizeof(t.dev.pad0));
        memcpy(t.dev.pad1, before->dev.pad1, sizeof(t.dev.pad1));
      }
    } else {
      (void)ptb_read(&t);
    }
    if (slot >= 0)
      memset(&t.part[slot], 0xff, sizeof(t.part[slot]));
    // The partition's contents are already gone at this point; -1 here concerns the table alone.
    if (ptb_write(&t) < 0) {
      con_puts("unable to update PTB!\r\n");
      return -1;
    }
  }
  con_puts("done\r\n");
  return 0;
}

}  // extern "C"
