// Programming a firmware package from an open file into the boot device:
// the package header and its partition information, every image's header
// and CRC checked before anything is written, each image written into its
// firmware partition and recorded in the partition table, and the report.
#include <string.h>

#include "base/byteorder.h"
#include "base/crc.h"
#include "base/sector.h"
#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/part_header.h"
#include "comsvc/mem/heap_buf.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "fio/scardmgr/smedia.h"

namespace {

// The limit lies well below 0x80000000, so an offset that passed fwprog_check_header stays
// positive when it is cast to int32_t for ff_fseek.
constexpr uint32_t HEADER_WORD_MAX = 0x10000000u;
constexpr uint32_t BST_MAX = 2048;
constexpr uint32_t SM_CHUNK = 32;  // sectors per write, read-back and compare
// Also the upper limit of the page run that nand_write programs and reads back in one step.
constexpr uint32_t CRC_CHUNK = 16 * 1024;

struct image_desc {
  const char *name;  // in messages
  const char *found;
  const char *incorrect;
  // The bit that fwprog_program_file sets when this image fails and that fwprog_report tests. It
  // must differ from the other rows' bits.
  uint32_t fail_bit;
};

// In header slot order: bst, bld, pba, pri, rmd, rom, dsp. Each image has a
// failure bit of its own, so the report names the image that failed.
const image_desc images[FW_IMAGES] = {
    {"BST", "BST code found in firmware!", "BST code is not correct!", 0x01},
    {"BLD", "BLD code found in firmware!", "BLD code is not correct!", 0x02},
    {"PBA", "PBA code found in firmware!", "PBA code is not correct!", 0x40},
    {"kernel", "kernel image found in firmware!", "kernel code is not correct!", 0x04},
    {"ramdisk", "ramdisk found in firmware!", "ramdisk code is not correct!", 0x08},
    {"romfs", "romfs found in firmware!", "romfs code is not correct!", 0x10},
    {"DSP", "DSP microcode found in firmware!", "DSP code is not correct!", 0x20},
};

// The order of programming: bst first, then the others by partition id.
const int prog_order[FW_IMAGES] = {FW_IMG_BST, FW_IMG_BLD, FW_IMG_PBA, FW_IMG_PRI,
                                   FW_IMG_RMD, FW_IMG_ROM, FW_IMG_DSP};

// Indexed by the negated return code, so the order is tied to the codes: -3 from check_image
// prints "invalid CRC32 code". A new code needs its text at the matching place.
const char *const result_text[12] = {
    "program ok",
    "wrong magic number",
    "invalid length",
    "invalid CRC32 code",
    "invalid version number",
    "invalid version date",
    "program image failed",
    "get ptb failed",
    "set ptb failed",
    "can't access firmware file",
    "incorrect firmware prog flag",
    "out of memory",
};

// The reverse of fw_image_part, found by trying each slot; -1 for a partition that no package
// image belongs to.
int img_of_part(int pid)
{
  for (int i = 0; i < FW_IMAGES; i++)
    if (fw_image_part(i) == pid)
      return i;
  return -1;
}

const char *part_display_name(int pid)
{
  int i = img_of_part(pid);
  return i >= 0 ? images[i].name : flpart_name(pid);
}

// Reads exactly n bytes at offset: 0, or -9.
int read_at(ff_file_t *f, uint32_t offset, void *buf, uint32_t n)
{
  if (ff_fseek(f, int32_t(offset), 0) != 0)
    return -9;
  // A short read is an error here, so callers never work on a partly filled buffer.
  return ff_fread(buf, 1, n, f) == n ? 0 : -9;
}

// The first block behind the firmware partitions that the translation
// layer uses (the lowest start of its areas), or the chip's end.
uint32_t nftl_first_block(const nand_dev_t *d)
{
  uint32_t first = d->total_blocks;
  // Areas with no blocks are passed over, because an unused area starting at 0 would pull the
  // limit down to 0 and refuse every package.
  for (const nftl_area_t &a : d->areas)
    if (a.blocks && a.start < first)
      first = a.start;
  return first;
}

// The source of a NAND write: the package file or a memory buffer.
struct source {
  // A non-null mem selects the memory buffer, and f and offset are then ignored. Positions given
  // to read count from the start of the data in both cases, so nand_write need not know which
  // source it has.
  ff_file_t *f;
  uint32_t offset;
  const uint8_t *mem;
  int read(uint32_t at, void *buf, uint32_t n) const
  {
    if (mem) {
      memcpy(buf, mem + at, n);
      return 0;
    }
    return read_at(f, offset + at, buf, n);
  }
};

void report_progress(fwprog_progress_fn progress, void *user, uint32_t done, uint32_t total)
{
  if (progress)
    progress(total ? uint32_t(uint64_t(done) * 100 / total) : 100, user);
}

// Programs, reads back and compares one block's worth of data: 0 or the
// message already printed and -1.
int write_block(uint32_t b, const uint8_t *w, uint8_t *r, uint32_t pages, uint32_t chunk_pages)
{
  nand_dev_t *d = nand_get_dev();
  // The block is handled in runs of chunk_pages, so r needs room for one run only. With 64 pages
  // of 2048 bytes and a chunk of 16384 bytes, that makes eight runs of 8 pages.
  for (uint32_t pg = 0; pg < pages; pg += chunk_pages) {
    uint32_t n = pages - pg < chunk_pages ? pages - pg : chunk_pages;
    const uint8_t *src = w + pg * d->main_size;
    if (nand_dev_prog(b, pg, n, src, NAND_AREA_MAIN_ECC) != 0) {
      printk("program failed. <block %d, page %d, pages %d>", int(b), int(pg), int(n));
      return -1;
    }
    if (nand_dev_read(b, pg, n, r, NAND_AREA_MAIN_ECC) != 0) {
      printk("read failed. <block %d, page %d, pages %d>", int(b), int(pg), int(n));
      return -1;
    }
    // Whole pages are compared, including the 0xff padding behind the image, so w has to be filled
    // up to the page end before the call.
    if (memcmp(src, r, n * d->main_size) != 0) {
      printk("check failed. <block %d, page %d, pages %d>", int(b), int(pg), int(n));
      return -1;
    }
  }
  return 0;
}

// The NAND writer behind both entry points. The bootstrap goes into the
// first good block of its range only and is never moved to another block.
int nand_write(int pid, const source &src, uint32_t len, uint32_t start, uint32_t blocks,
               fwprog_progress_fn progress, void *user)
{
  nand_dev_t *d = nand_get_dev();
  uint32_t page = d->main_size, ppb = d->pages_per_block, bsize = page * ppb;
  if (!d->found || !page || !ppb)
    return -6;
  // This counts bad blocks as if they were usable, so an image that passes can still end with -6
  // when too few good blocks are left.
  if (uint64_t(len) > uint64_t(bsize) * blocks)
    return -2;
  // w holds a full block, r just one run of pages for the read-back in write_block.
  heap_buf w(bsize), r(CRC_CHUNK > bsize ? bsize : CRC_CHUNK);
  if (!w.p || !r.p)
    return -11;
  uint32_t chunk_pages = (CRC_CHUNK > bsize ? bsize : CRC_CHUNK) / page;
  if (!chunk_pages)
    chunk_pages = 1;
  uint32_t done = 0;
  // done moves only after a block has been verified, while b moves on each pass. With 16384-byte
  // blocks, 40000 bytes from block 5 and block 7 bad, blocks 5 and 6 take 16384 bytes each and
  // block 8 the last 7232. The test for len == 0 lets an empty image in once, to erase its first
  // good block.
  for (uint32_t b = start; done < len || len == 0; b++) {
    if (b >= start + blocks)
      return -6;
    int cls = nand_dev_is_bad_block(b);
    if (cls) {
      nand_report_bad_block(b, cls);
      continue;
    }
    bool bst = pid == FLPART_BST;
    // When an erase fails, other images mark the block and move on. The bootstrap may not move, so
    // programming is tried on the same block anyway, and the read-back in write_block decides
    // whether it worked.
    if (nand_dev_erase(b) != 0) {
      printk("erase failed. <block %d>", int(b));
      if (!bst) {
        printk("Try next block...");
        // The block is marked only if the device does not already report it as bad. If marking
        // fails the write stops, since a reader that skips bad blocks would not skip this one and
        // would read wrong data from there on.
        if (nand_dev_is_bad_block(b) == 0 && nand_dev_mark_bad_block(b) != 0) {
          printk("Mark bad block failed while program firmware");
          return -6;
        }
        continue;
      }
      printk("Try to program...");
    }
    if (len == 0)
      break;
    uint32_t n = len - done < bsize ? len - done : bsize;
    uint32_t pages = (n + page - 1) / page;
    // The unused tail of the last page is written as 0xff, the erased state. Only the pages about
    // to be programmed are filled.
    memset(w.p, 0xff, pages * page);
    if (src.read(done, w.p, n) != 0)
      return -9;
    if (write_block(b, w.bytes(), r.bytes(), pages, chunk_pages) != 0) {
      if (bst)
        return -6;
      if (nand_dev_is_bad_block(b) == 0 && nand_dev_mark_bad_block(b) != 0) {
        printk("Mark bad block failed while program firmware");
        return -6;
      }
      // done has not moved, so the next pass reads the same bytes from the source again.
      continue;  // the same data again in the next block
    }
    done += n;
    report_progress(progress, user, done, len);
    // The bootstrap ends after one block whatever its length. If data is left over, the final
    // comparison turns that into -6.
    if (bst)
      break;
  }
  return done == len ? 0 : -6;
}

// The image's header, read and printed.
int read_image_header(ff_file_t *f, uint32_t offset, uint32_t length, uint8_t raw[PART_HEADER_SIZE],
                      part_header_t *h)
{
  // The raw bytes go back to the caller along with the parsed form, because record_image later
  // builds the table entry from them.
  if (read_at(f, offset, raw, PART_HEADER_SIZE) != 0)
    return -9;
  part_header_parse(raw, h);
  printk("\tlength:\t\t%d", int(length));
  printk("\tcrc32:\t\t0x%08x", unsigned(h->crc32));
  printk("\tver_num:\t%d.%d", int(h->ver_num >> 16), int(h->ver_num & 0xffff));
  printk("\tver_date:\t%d/%d/%d", int(h->ver_date >> 16), int((h->ver_date >> 8) & 0xff),
         int(h->ver_date & 0xff));
  printk("\timg_len:\t%d", int(h->img_len));
  printk("\tmem_addr:\t0x%08x", unsigned(h->mem_addr));
  printk("\tflag:\t\t0x%08x", unsigned(h->flag));
  printk("\tmagic:\t\t0x%08x", unsigned(h->magic));
  return 0;
}

// The standard CRC-32 of n bytes of the file from offset.
int file_crc(ff_file_t *f, uint32_t offset, uint32_t n, uint32_t *out)
{
  heap_buf b(CRC_CHUNK);
  if (!b.p)
    return -11;
  // One seek is enough, as the reads that follow run on from each other. The caller must not count
  // on the file position afterwards.
  if (ff_fseek(f, int32_t(offset), 0) != 0)
    return -9;
  uint32_t crc = 0;
  for (uint32_t done = 0; done < n;) {
    uint32_t k = n - done < CRC_CHUNK ? n - done : CRC_CHUNK;
    if (ff_fread(b.p, 1, k, f) != k)
      return -9;
    crc = crc32_update(crc, b.p, k);
    done += k;
  }
  *out = crc;
  return 0;
}

// The checks of one image before it is written: length, magic, version,
// date, CRC, and that it fits the partition of the boot device.
int check_image(int pid, ff_file_t *f, uint32_t offset, uint32_t length, uint8_t raw[PART_HEADER_SIZE])
{
  part_header_t h;
  int rc = read_image_header(f, offset, length, raw, &h);
  if (rc != 0)
    return rc;
  // length comes from the package header and includes the image's own header. The sum can wrap for
  // an img_len near 4 GB and match a small length by chance; the second test refuses that case.
  if (length != h.img_len + PART_HEADER_SIZE || h.img_len > length)
    return -2;
  if (h.magic != PART_HEADER_MAGIC)
    return -1;
  if (h.ver_num == 0)
    return -4;
  if (h.ver_date == 0)
    return -5;
  uint32_t crc = 0;
  // The CRC covers the image bytes alone. The image header in front is left out, as it carries the
  // CRC itself.
  rc = file_crc(f, offset + PART_HEADER_SIZE, h.img_len, &crc);
  if (rc != 0)
    return rc;
  if (crc != h.crc32) {
    printk("verifying image crc ... 0x%x != 0x%x failed!", unsigned(crc), unsigned(h.crc32));
    return -3;
  }
  printk("verifying image crc ... done");
  uint32_t boot = fwprog_boot_device();
  if (pid == FLPART_BST) {
    if (boot & FWPROG_BOOT_PROM) {
      printk("program %s to PROM ...", part_display_name(pid));
      return -1;
    }
    // The bootstrap is held to 2048 bytes whatever the size of its partition, since nand_write
    // gives it a single block.
    if (h.img_len > BST_MAX) {
      printk("%s length over 2048 bytes", part_display_name(pid));
      return -2;
    }
  }
  uint32_t start = 0, size = 0;
  // The range comes from the current layout. In fwprog_program_file that is already the package's
  // own, because fwprog_load_part_info ran first.
  if (fwprog_get_part_range(pid, &start, &size) != 0)
    return -1;
  // Worked out in 64 bits, as the block or sector count may come from the package and the product
  // could overflow 32 bits. On a NAND with 32 pages of 512 bytes, 4 blocks give 65536 bytes, bad
  // blocks included.
  uint64_t room = 0;
  if (fwprog_is_nand_boot(boot))
    room = uint64_t(size) * nand_get_dev()->main_size * nand_get_dev()->pages_per_block;
  else if (fwprog_is_sm_boot(boot))
    room = uint64_t(size) * SECTOR_SIZE;
  if (h.img_len > room) {
    printk("%s image of %d bytes does not fit its partition", part_display_name(pid), int(h.img_len));
    return -2;
  }
  return 0;
}

// Writes one checked image into its partition of the boot device.
int write_image(int pid, ff_file_t *f, uint32_t offset, const part_header_t &h, fwprog_progress_fn progress,
                void *user)
{
  uint32_t boot = fwprog_boot_device();
  uint32_t start = 0, size = 0;
  if (fwprog_get_part_range(pid, &start, &size) != 0)
    return -1;
  if (fwprog_is_nand_boot(boot)) {
    printk("program %s to NAND flash ...", part_display_name(pid));
    // The image header is left out of the flash: the data starts behind it, and its fields reach
    // the partition table through record_image.
    return fwprog_nand_write_image(pid, f, offset + PART_HEADER_SIZE, h.img_len, start, size, progress, user);
  }
  if (!fwprog_is_sm_boot(boot))
    return -1;
  printk("program %s to SDMMC ...", part_display_name(pid));
  if (uint64_t(size) * SECTOR_SIZE < h.img_len)
    return -2;
  heap_buf w(SM_CHUNK * SECTOR_SIZE), r(SM_CHUNK * SECTOR_SIZE);
  if (!w.p || !r.p)
    return -11;
  // Rounded up to whole sectors. With 512-byte sectors, 20000 bytes make 40 sectors, written as
  // runs of 32 and 8. The second run has 3616 bytes of image, and the remaining 480 of its 4096
  // stay zero from the memset.
  uint32_t total = (h.img_len + SECTOR_SIZE - 1) / SECTOR_SIZE;
  for (uint32_t s = 0; s < total; s += SM_CHUNK) {
    uint32_t n = total - s < SM_CHUNK ? total - s : SM_CHUNK;
    uint32_t bytes = h.img_len - s * SECTOR_SIZE < n * SECTOR_SIZE ? h.img_len - s * SECTOR_SIZE
                                                                   : n * SECTOR_SIZE;
    memset(w.p, 0, n * SECTOR_SIZE);
    if (read_at(f, offset + PART_HEADER_SIZE + s * SECTOR_SIZE, w.p, bytes) != 0)
      return -9;
    if (sm_part_write(pid, w.p, s, n) != 0) {
      printk("program failed. <pid %d, sector %d, sectors %d>", pid, int(s), int(n));
      return -6;
    }
    if (sm_part_read(pid, r.p, s, n) != 0) {
      printk("read failed. <pid %d, sector %d, sectors %d>", pid, int(s), int(n));
      return -6;
    }
    // The comparison takes in the zero padding too, which works because the same full sectors were
    // written from w.
    if (memcmp(w.p, r.p, n * SECTOR_SIZE) != 0) {
      printk("check failed. <pid %d, sector %d, sectors %d>", pid, int(s), int(n));
      return -1;
    }
    // Progress counts padded sectors on both sides, so the last run reports exactly 100.
    report_progress(progress, user, (s + n) * SECTOR_SIZE, total * SECTOR_SIZE);
  }
  return 0;
}

// Records a programmed image in the partition table.
int record_image(int pid, const uint8_t raw[PART_HEADER_SIZE])
{
  static ptb_t ptb;  // 2 KB: kept off the task stacks
  // The table is read, changed in one slot and written back, so the entries of other partitions
  // survive. If it cannot be read, a blank one is started and earlier entries are gone.
  if (fwprog_get_ptb(&ptb) != 0) {
    printk("Can't get ptb, erase it");
    memset(&ptb, 0xff, sizeof(ptb));
  }
  int slot = ptb_slot_of(pid);
  // A partition without a slot in the table is not an error: its entry is skipped and the table is
  // still written.
  if (slot >= 0)
    ptb_part_from_header(&ptb.part[slot], raw);
  // Writing one of these three images also updates the table's device record. An invalid record
  // gets its defaults first, so that ptb_dev_set_boot works on valid contents.
  if (pid == FLPART_BST || pid == FLPART_BLD || pid == FLPART_PBA) {
    if (!ptb_dev_valid(&ptb.dev))
      ptb_dev_set_default(&ptb.dev);
    ptb_dev_set_boot(&ptb.dev);
  }
  if (fwprog_set_ptb(&ptb) != 0) {
    printk("Unable to update ptb %s", flpart_name(pid));
    return -8;
  }
  return 0;
}

void print_result(int rc)
{
  // Codes run from 0 down to -11. Anything outside, such as a positive value or -15, prints as an
  // unknown error instead of reading past the table.
  int i = -rc;
  const char *text = i >= 0 && i < 12 ? result_text[i] : "unknown error";
  if (rc == 0)
    printk("\n\r%s\r\n", text);
  else
    printk("\r\nfailed: (%s)!\r\n", text);
}

// Programs the bootstrap's place on a sector-media boot: the boot parameter
// sector in sector 1 of partition 0 instead of the image itself.
int program_sm_boot_param()
{
  heap_buf sec(SECTOR_SIZE);
  if (!sec.p)
    return -11;
  memset(sec.p, 0, SECTOR_SIZE);
  sdboot_param_t p;
  // On this path the sector is always built for the bld kind, though it is stored in the
  // bootstrap's partition.
  if (mkboot_build_param(FLPART_BLD, &p) != 0)
    return -1;
  sdboot_param_write(&p, sec.bytes());
  printk("\nprogram sm boot parameters");
  int rc = sm_part_write(FLPART_BST, sec.p, 1, 1);
  printk(rc == 0 ? "ok" : "failed");
  return rc == 0 ? 0 : -6;
}

}  // namespace

extern "C" {

int fwprog_check_header(const fw_header_t *h)
{
  // Every begin and end word of the seven images: at most 0x10000000 and
  // never below a word before it (absent images are 0 and pass).
  uint32_t words[2 * FW_IMAGES];
  for (int i = 0; i < FW_IMAGES; i++) {
    words[2 * i] = h->image[i].a;
    words[2 * i + 1] = h->image[i].b;
  }
  // Absent images do not reset the highest word, so order is kept across gaps, and equal words are
  // allowed. The words 0x1000, 0x5000, 0, 0, 0x5000, 0x9000 pass; with 0x4000 as the fifth the
  // header is refused.
  uint32_t highest = 0;
  for (uint32_t w : words) {
    if (w == 0)
      continue;
    if (w > HEADER_WORD_MAX || w < highest)
      return 1;
    highest = w;
  }
  return 0;
}

// Each present image is looked at even after a faulty one, so one call names all the faulty ones.
// Their lengths stay 0.
int fwprog_find_images(const fw_header_t *h, uint32_t *lengths, uint32_t file_size)
{
  int faulty = 0;
  for (int i = 0; i < FW_IMAGES; i++) {
    lengths[i] = 0;
    if (!fw_header_has_image(h, i))
      continue;
    printk("%s", images[i].found);
    // The subtraction relies on the word order that fwprog_check_header enforces, so that check
    // has to run first. The length includes the image header, as check_image expects.
    uint32_t len = h->image[i].b - h->image[i].a;
    if (len < PART_HEADER_SIZE || h->image[i].a > file_size || h->image[i].b > file_size) {
      printk("%s", images[i].incorrect);
      faulty++;
      continue;
    }
    lengths[i] = len;
  }
  return -faulty;
}

int fwprog_load_part_info(const fw_header_t *h)
{
  // Without the magic the ranges in the header mean nothing, so they are not taken over and the
  // layout stays as it was.
  if (h->magic != FW_HEADER_MAGIC) {
    printk("no partition info in firmware!");
    return -16;
  }
  uint32_t boot = fwprog_boot_device();
  if (fwprog_is_nand_boot(boot)) {
    // The package's ranges must lie on the chip and in front of the
    // translation layer's areas, which hold the drive and the settings.
    nand_dev_t *d = nand_get_dev();
    uint32_t limit = nftl_first_block(d);
    for (int i = 0; i < FW_PARTS; i++) {
      const fw_pair_t &p = h->nand[i];
      // The sum is made in 64 bits so that a huge start cannot wrap round to a small end. With a
      // limit of 1024, blocks 1000+24 pass and 1000+25 are refused. Ranges of zero blocks are not
      // checked.
      if (p.b && (uint64_t(p.a) + p.b > limit || uint64_t(p.a) + p.b > d->total_blocks)) {
        printk("firmware partition %s (blocks %u+%u) overlaps the storage areas", flpart_name(i),
               unsigned(p.a), unsigned(p.b));
        return -15;
      }
    }
    // The layout changes only after all ranges have passed the first loop, so a refusal never
    // leaves it half replaced. From here on fwprog_get_part_range returns the package's ranges.
    flpart_layout_t *l = flpart_get_layout();
    for (int i = 0; i < FW_PARTS; i++)
      l->part[i] = {h->nand[i].a, h->nand[i].b};
  } else if (fwprog_is_sm_boot(boot)) {
    sm_part_t *t = sm_get_part_table();
    if (!t)
      return -16;
    // As on NAND, one loop checks and a second one copies. A range may end exactly at the card's
    // total.
    for (int i = 0; i < FW_PARTS; i++) {
      const fw_pair_t &p = h->sm[i];
      if (p.b && uint64_t(p.a) + p.b > t->total) {
        printk("firmware partition %s (sectors %u+%u) lies past the card", flpart_name(i), unsigned(p.a),
               unsigned(p.b));
        return -15;
      }
    }
    for (int i = 0; i < FW_PARTS; i++)
      t->part[i] = {h->sm[i].a, h->sm[i].b};
  }
  // A boot device that is neither NAND nor card also returns 0 with nothing changed. The images
  // are refused later, when fwprog_get_part_range returns -1 in check_image.
  return 0;
}

// Start and size are set only when 0 is returned. The unit depends on the boot device, so callers
// must ask for the device themselves before they turn the size into bytes.
int fwprog_get_part_range(int pid, uint32_t *start, uint32_t *size)
{
  if (pid < 0 || pid >= FLPART_BOOT_PARTS)
    return -1;
  uint32_t boot = fwprog_boot_device();
  // NAND is tested first and wins when several boot bits are set; the card test in turn excludes
  // NAND, NOR and PROM.
  if (fwprog_is_nand_boot(boot)) {
    const flpart_pair_t &p = flpart_get_layout()->part[pid];
    *start = p.start;
    *size = p.blocks;
    return 0;
  }
  if (fwprog_is_sm_boot(boot)) {
    sm_entry_t *e = sm_get_part(pid);
    if (!e)
      return -1;
    *start = e->start;
    *size = e->count;
    return 0;
  }
  return -1;
}

int fwprog_nand_write_image(int pid, ff_file_t *file, uint32_t offset, uint32_t length, uint32_t start,
                            uint32_t blocks, fwprog_progress_fn progress, void *user)
{
  source src{file, offset, nullptr};
  return nand_write(pid, src, length, start, blocks, progress, user);
}

int fwprog_nand_write_buf(const void *buf, uint32_t len, uint32_t start, uint32_t blocks,
                          fwprog_progress_fn progress, void *user)
{
  source src{nullptr, 0, static_cast<const uint8_t *>(buf)};
  // Partition id -1 matches no firmware partition, so the bootstrap's single-block rule does not
  // apply and the data may move past blocks that fail.
  return nand_write(-1, src, len, start, blocks, progress, user);
}

int fwprog_program_image(int pid, ff_file_t *file, uint32_t offset, uint32_t length,
                         fwprog_progress_fn progress, void *user)
{
  uint8_t raw[PART_HEADER_SIZE];
  // The check is repeated although fwprog_program_file has already made it, so that a direct call
  // is covered too. It also fills raw, which the steps below need.
  int rc = check_image(pid, file, offset, length, raw);
  if (rc != 0)
    return rc;
  part_header_t h;
  part_header_parse(raw, &h);
  rc = write_image(pid, file, offset, h, progress, user);
  if (rc != 0)
    return rc;
  // The table is updated last, after the data has been read back and compared. If writing fails,
  // the table is not touched and still holds the partition's previous entry.
  return record_image(pid, raw);
}

void fwprog_report(const uint32_t *lengths, uint32_t failures)
{
  printk("\n------ Report ------");
  // Images with length 0 are left out, so absent ones appear neither as success nor as failure.
  for (int i = 0; i < FW_IMAGES; i++)
    if (lengths[i])
      printk("Program to %s %s", images[i].name, failures & images[i].fail_bit ? "failure" : "success");
}

int fwprog_program_file(ff_file_t *file, uint32_t file_size, uint32_t reserved, fwprog_progress_fn progress,
                        void *user)
{
  (void)reserved;
  uint8_t raw[FW_HEADER_SIZE];
  if (read_at(file, 0, raw, FW_HEADER_SIZE) != 0) {
    printk("can't read firmware file");
    return -9;
  }
  fw_header_t h;
  fw_header_parse(raw, &h);
  // The order of the next steps matters: the offsets are checked before lengths are computed from
  // them, and the partition ranges are taken over before check_image tests each image against its
  // room.
  if (fwprog_check_header(&h)) {
    printk("firmware header is illegal!");
    return -15;
  }
  int rc = fwprog_load_part_info(&h);
  if (rc != 0)
    return rc;
  uint32_t lengths[FW_IMAGES];
  rc = fwprog_find_images(&h, lengths, file_size);
  // Here rc is minus the number of faulty images, not one of the codes in result_text: two faulty
  // images give -2.
  if (rc != 0)
    return rc;

  // Every image is checked whole before the first is written, so that a
  // broken image refuses the package and leaves the flash as it was.
  uint32_t failures = 0;
  for (int img : prog_order) {
    if (!lengths[img])
      continue;
    uint8_t ph[PART_HEADER_SIZE];
    // The contents of ph are not used afterwards, because fwprog_program_image reads the header
    // again.
    int r = check_image(fw_image_part(img), file, h.image[img].a, lengths[img], ph);
    if (r != 0) {
      printk("%s image refused", images[img].name);
      print_result(r);
      fwprog_report(lengths, images[img].fail_bit);
      return r;
    }
  }

  uint32_t boot = fwprog_boot_device();
  int first_failure = 0;
  // A failed image does not stop the ones after it. Each failure sets its own bit for the report,
  // but the return value keeps the first code: if bld fails with -6 and romfs with -8, the caller
  // gets -6.
  for (int img : prog_order) {
    if (!lengths[img])
      continue;
    int pid = fw_image_part(img);
    int r;
    // On a card boot the bst image in the package is checked like the others but not written. This
    // path also adds no partition-table entry, since record_image is not called.
    if (pid == FLPART_BST && fwprog_is_sm_boot(boot)) {
      r = program_sm_boot_param();
    } else {
      r = fwprog_program_image(pid, file, h.image[img].a, lengths[img], progress, user);
    }
    print_result(r);
    if (r != 0) {
      failures |= images[img].fail_bit;
      if (first_failure == 0)
        first_failure = r;
    }
  }
  fwprog_report(lengths, failures);
  return first_failure;
}

int fwprog_erase_partition(int pid)
{
  uint32_t start = 0, size = 0;
  if (fwprog_get_part_range(pid, &start, &size) != 0)
    return -1;
  uint32_t boot = fwprog_boot_device();
  int rc = 0;
  if (fwprog_is_nand_boot(boot)) {
    // Bad blocks are reported and left alone. A failed erase does not end the loop, so the
    // remaining blocks are still erased and the error is returned afterwards.
    for (uint32_t b = start; b < start + size; b++) {
      int cls = nand_dev_is_bad_block(b);
      if (cls) {
        nand_report_bad_block(b, cls);
        continue;
      }
      if (nand_dev_erase_block(b) != 0) {
        printk("erase failed. <block %d>", int(b));
        rc = -1;
      }
    }
  } else if (fwprog_is_sm_boot(boot)) {
    if (sm_part_erase(pid) != 0) {
      printk("failed");
      rc = -1;
    }
  } else {
    return -1;
  }
  // After a failed erase the table entry stays as it is; it is cleared only when the whole
  // partition was erased.
  if (rc != 0)
    return rc;
  static ptb_t ptb;
  if (fwprog_get_ptb(&ptb) != 0) {
    printk("Can't get ptb, erase it");
    memset(&ptb, 0xff, sizeof(ptb));
  }
  int slot = ptb_slot_of(pid);
  // An entry of 0xff bytes is what a blank table holds, the same fill used above when the table
  // cannot be read. The other entries are written back unchanged.
  if (slot >= 0)
    memset(&ptb.part[slot], 0xff, sizeof(ptb.part[slot]));
  if (fwprog_set_ptb(&ptb) != 0) {
    printk("Unable to update ptb while erase %s", flpart_name(pid));
    return -8;
  }
  printk("erase %s done", flpart_name(pid));
  return 0;
}

}  // extern "C"
