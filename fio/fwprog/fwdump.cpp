// Dumping firmware partitions of the boot device into a package file that
// the programmer can write back: the package header, then each partition's
// image behind a header made from its partition-table entry, its CRC-32
// checked against the entry.
#include <string.h>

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

// Ties the name a caller gives to the partition read from the device and to the package header
// slot that records where its image lies.
struct dump_part {
  const char *name;
  int pid;
  int img;  // header slot
};

// The pba image has no row here, so asking for it ends as an unknown name.
const dump_part dump_parts[] = {
    {"bst", FLPART_BST, FW_IMG_BST}, {"bld", FLPART_BLD, FW_IMG_BLD}, {"pri", FLPART_PRI, FW_IMG_PRI},
    {"rmd", FLPART_RMD, FW_IMG_RMD}, {"rom", FLPART_ROM, FW_IMG_ROM}, {"dsp", FLPART_DSP, FW_IMG_DSP},
};

const dump_part *find_part(const char *name)
{
  for (const dump_part &p : dump_parts)
    if (strcmp(p.name, name) == 0)
      return &p;
  return nullptr;
}

// A short write counts as a failure, so a full disk stops the dump.
bool put(ff_file_t *f, const void *buf, uint32_t n) { return ff_fwrite(buf, 1, n, f) == n; }

// Zero bytes up to the next image boundary of the file.
bool align(ff_file_t *f, uint32_t *pos)
{
  // Padding goes out in pieces of at most 256 bytes. The caller's *pos has to match the real file
  // position, because the file itself is never asked for it.
  static const uint8_t zero[256] = {};
  while (*pos % FW_IMAGE_ALIGN) {
    uint32_t n = FW_IMAGE_ALIGN - *pos % FW_IMAGE_ALIGN;
    if (n > sizeof(zero))
      n = sizeof(zero);
    if (!put(f, zero, n))
      return false;
    *pos += n;
  }
  return true;
}

void print_entry(const char *name, const ptb_part_t &e)
{
  if (e.magic != PTB_MAGIC) {
    printk("%s: partition appears damaged...", name);
    return;
  }
  printk("--- %s ---", name);
  printk("crc32:\t\t0x%08x", unsigned(e.crc32));
  // The version holds two 16-bit halves, so 0x00010002 prints as 1.2. The date holds the year in
  // the upper half, then a byte each for month and day: 0x07d80c1f prints as 2008/12/31.
  printk("ver_num:\t%d.%d", int(e.ver_num >> 16), int(e.ver_num & 0xffff));
  printk("ver_date:\t%d/%d/%d", int(e.ver_date >> 16), int((e.ver_date >> 8) & 0xff), int(e.ver_date & 0xff));
  printk("img_len:\t%d", int(e.img_len));
  printk("mem_addr:\t0x%08x", unsigned(e.mem_addr));
  printk("flag:\t\t0x%08x", unsigned(e.flag));
}

// Copies len bytes of the partition (good NAND blocks only, or sectors)
// into the file, with their CRC-32.
int copy_partition(int pid, uint32_t len, ff_file_t *f, uint32_t *crc, fwprog_progress_fn progress,
                   void *user)
{
  uint32_t start = 0, size = 0;
  if (fwprog_get_part_range(pid, &start, &size) != 0)
    return -1;
  uint32_t boot = fwprog_boot_device();
  uint32_t c = 0, done = 0;
  if (fwprog_is_nand_boot(boot)) {
    nand_dev_t *d = nand_get_dev();
    uint32_t bsize = d->main_size * d->pages_per_block;
    heap_buf b(bsize);
    if (!b.p)
      return -1;
    // A bad block is passed over without advancing done, which mirrors how the programmer laid the
    // image down. With 16384-byte blocks, 40000 bytes from block 10 and block 11 bad, the data
    // comes from 10, 12 and the first 7232 bytes of 13.
    for (uint32_t blk = start; blk < start + size && done < len; blk++) {
      if (nand_dev_is_bad_block(blk))
        continue;
      uint32_t n = len - done < bsize ? len - done : bsize;
      // The flash is read in whole pages, but only n bytes go to the file and into the CRC. For
      // 7232 bytes and 512-byte pages that is 15 pages, with the tail of the last one dropped.
      uint32_t pages = (n + d->main_size - 1) / d->main_size;
      if (nand_dev_read(blk, 0, pages, b.p, NAND_AREA_MAIN_ECC) != 0 || !put(f, b.p, n))
        return -1;
      c = crc32_update(c, b.p, n);
      done += n;
      if (progress)
        progress(uint32_t(uint64_t(done) * 100 / len), user);
    }
  } else if (fwprog_is_sm_boot(boot)) {
    constexpr uint32_t CHUNK = 32;
    heap_buf b(CHUNK * SECTOR_SIZE);
    if (!b.p)
      return -1;
    // s counts sectors from the start of the partition, since sm_part_read is given the partition
    // id and not an absolute address.
    for (uint32_t s = 0; done < len; s += CHUNK) {
      uint32_t n = len - done < CHUNK * SECTOR_SIZE ? len - done : CHUNK * SECTOR_SIZE;
      if (sm_part_read(pid, b.p, s, (n + SECTOR_SIZE - 1) / SECTOR_SIZE) != 0 || !put(f, b.p, n))
        return -1;
      c = crc32_update(c, b.p, n);
      done += n;
      if (progress)
        progress(uint32_t(uint64_t(done) * 100 / len), user);
    }
  } else {
    return -1;
  }
  // The NAND loop also ends when the range runs out of blocks, so a partition with too few good
  // blocks is caught here.
  if (done != len)
    return -1;
  *crc = c;
  return 0;
}

// One partition behind its header at *pos.
int dump_one(const dump_part &p, const ptb_part_t &e, ff_file_t *f, uint32_t *pos, fw_header_t *h,
             fwprog_progress_fn progress, void *user)
{
  print_entry(p.name, e);
  if (!align(f, pos))
    return -1;
  uint32_t begin = *pos;
  if (e.magic != PTB_MAGIC) {
    printk("partition appears damaged\r\n");
    return -1;
  }
  // Both values stand for no image: 0 is an empty one and 0xffffffff is the length field of an
  // erased entry.
  if (e.img_len == 0 || e.img_len == 0xffffffffu) {
    printk("image absent\r\n");
    return -1;
  }
  part_header_t ph;
  memset(&ph, 0, sizeof(ph));
  ph.ver_num = e.ver_num;
  ph.ver_date = e.ver_date;
  ph.img_len = e.img_len;
  ph.mem_addr = e.mem_addr;
  ph.flag = e.flag;
  ph.magic = PART_HEADER_MAGIC;
  uint8_t raw[PART_HEADER_SIZE];
  part_header_write(&ph, raw);
  // This first header, with its CRC still 0, only holds the place. The CRC is known once the image
  // has been copied, and the header is then written again over this one.
  if (!put(f, raw, PART_HEADER_SIZE))
    return -1;
  uint32_t crc = 0;
  if (copy_partition(p.pid, e.img_len, f, &crc, progress, user) != 0)
    return -1;
  printk("\nloading done.");
  // The copy and the check share one pass over the flash, so a mismatch shows up only after the
  // bytes are in the file. The dump then fails and the image gets no header slot.
  if (crc != e.crc32) {
    printk("The crc of partition image check failed!");
    return -1;
  }
  ph.crc32 = crc;
  part_header_write(&ph, raw);
  uint32_t end = begin + PART_HEADER_SIZE + e.img_len;
  // After the header is rewritten, the second seek returns to the end of the image. Without it the
  // next partition's padding would overwrite this image.
  if (ff_fseek(f, int32_t(begin), 0) != 0 || !put(f, raw, PART_HEADER_SIZE) ||
      ff_fseek(f, int32_t(end), 0) != 0)
    return -1;
  // The slot stores begin and end offsets, not a length, and the range includes the image's own
  // header. fwprog_find_images takes the difference.
  h->image[p.img] = {begin, end};
  *pos = end;
  return 0;
}

// The default package header: the magic, the partition tables of the
// current layout and this build's storage-area plan.
void default_header(fw_header_t *h)
{
  memset(h, 0, sizeof(*h));
  h->magic = FW_HEADER_MAGIC;
  const flpart_layout_t *l = flpart_get_layout();
  for (int i = 0; i < FW_PARTS; i++) {
    h->nand[i] = {l->part[i].start, l->part[i].blocks};
    // A partition without an entry in the card's table keeps the zero range from the memset.
    const sm_entry_t *e = sm_get_part(i);
    if (e)
      h->sm[i] = {e->start, e->count};
  }
  fw_header_default_plan(h);
}

}  // namespace

extern "C" {

int fwdump_to_file(const char *path, int count, const char *const *names, fwprog_progress_fn progress,
                   void *user)
{
  ff_file_t *f = ff_fopen(path, "w");
  if (!f) {
    printk("%s: fopen failed", path);
    return -1;
  }
  // The table is static to keep it off the stack, so two dumps must not run at the same time.
  static ptb_t ptb;
  // With no readable table the entries look erased. The dump goes on to dump_one, which judges
  // each requested entry.
  if (fwprog_get_ptb(&ptb) != 0)
    memset(&ptb, 0xff, sizeof(ptb));
  fw_header_t h;
  default_header(&h);
  uint8_t raw[FW_HEADER_SIZE];
  fw_header_write(&h, raw);
  uint32_t pos = FW_HEADER_SIZE;
  // The package header is written now to reserve its space and again at the end, when the image
  // slots are filled in.
  int rc = put(f, raw, FW_HEADER_SIZE) ? 0 : -1;
  // Images follow each other in the order of names, while fwprog_check_header wants offsets that
  // rise in slot order. Names given as bst, bld, pri, rmd, rom, dsp, with or without gaps, yield
  // offsets in that order.
  for (int i = 0; rc == 0 && i < count; i++) {
    const dump_part *p = find_part(names[i]);
    if (!p) {
      printk("%s: no such firmware partition", names[i]);
      rc = -1;
      break;
    }
    rc = dump_one(*p, ptb.part[ptb_slot_of(p->pid)], f, &pos, &h, progress, user);
  }
  if (rc == 0) {
    fw_header_write(&h, raw);
    if (ff_fseek(f, 0, 0) != 0 || !put(f, raw, FW_HEADER_SIZE))
      rc = -1;
  }
  if (rc != 0)
    printk("%s: firmware program failed", path);
  // The file is closed on the error paths too, and a failed close turns a good dump into a failure
  // because buffered data may not have reached the disk.
  if (ff_fclose(f) != 0) {
    printk("%s: fclose failed", path);
    rc = -1;
  }
  return rc;
}

}  // extern "C"
