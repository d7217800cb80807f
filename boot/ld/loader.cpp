// Partition loader, ATAG list, jump and the flash and PBA boots.
#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/part_header.h"
#include "boot/fwfmt/part_id.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/ld/ld.h"
#include "boot/nand/nand.h"
#include "boot/sm/sm.h"

void (*ld_net_shutdown)(void);

namespace {

// Indexed by partition id, so an id must be known to lie in 0-8 before its name is printed.
constexpr const char *UPPER[9] = {"BST", "PTB", "BLD", "PBA", "PRI", "BAK", "RMD", "ROM", "DSP"};
constexpr uint32_t ATAG_CORE = 0x54410001u, ATAG_MEM = 0x54410002u, ATAG_INITRD2 = 0x54420005u,
                   ATAG_CMDLINE = 0x54410009u;
// Handed to the image in r1, where an ARM Linux style start-up expects its machine number.
constexpr uint32_t MACHINE = 1223;
// The memory an image may be loaded into: above the loader, below the
// staging area of compressed images.
constexpr uint32_t REGION_START = BOOT_LOADER_END, REGION_END = BOOT_STAGING_ADDR;

// One entry per load address; only the first region_count entries are valid.
ld_region_t regions[LD_MAX_REGIONS];
int region_count;
// Takes the last, partly used NAND page, so the page size must not exceed these 2048 bytes.
uint8_t bounce[2048];

bool in_region(uint32_t addr, uint32_t len)
{
  // The length is compared with the room left instead of adding it to addr: a sum could wrap past
  // 32 bits and make a huge length look small. The first two tests keep that subtraction from
  // going below zero.
  return addr >= REGION_START && addr < REGION_END && len <= REGION_END - addr;
}

// Reads len bytes of partition id's good blocks into dst; 0, a read error,
// or LD_NO_FIT when the blocks run out first.
int nand_read_part(int id, uint8_t *dst, uint32_t len)
{
  const nand_part_t &p = nand_info.part[id];
  uint32_t ps = nand_info.main_size, ppb = nand_info.pages_per_block;
  uint32_t done = 0;
  // Bad blocks are stepped over and do not advance done, so an image lies in successive good
  // blocks. With blocks 4 to 7 and 5 bad, the data comes from 4, 6 and 7.
  for (uint32_t b = p.first; b < p.first + p.blocks && done < len; b++) {
    if (nand_is_bad_block(b) != NAND_BB_GOOD)
      continue;
    for (uint32_t pg = 0; pg < ppb && done < len; pg++) {
      uint32_t left = len - done;
      int rc;
      // Whole pages go straight to dst; a shorter tail goes through bounce, because a page read
      // would write past the end of dst. With 2048-byte pages, 5000 bytes are two direct reads and
      // 904 bytes copied.
      if (left >= ps) {
        rc = nand_read_pages(b, pg, 1, dst + done);
        done += ps;
      } else {
        rc = nand_read_pages(b, pg, 1, bounce);
        memcpy(dst + done, bounce, left);
        done += left;
      }
      if (rc != 0) {
        con_puts("failed!\r\n");
        return rc;
      }
    }
  }
  if (done < len) {
    con_puts("image is longer than its partition!\r\n");
    return LD_NO_FIT;
  }
  return 0;
}

// Reads len bytes from the first sector of partition id on the card; 0, a
// read error, or LD_NO_FIT when the image is longer than the partition.
int sm_read_part(int id, uint8_t *dst, uint32_t len)
{
  const sm_pair_t *p = sm_get_pair(id);
  if (!p)
    return -1;
  // Multiplied in 64 bits, since the byte size of a large card partition may not fit in 32.
  if (len > uint64_t(p->sectors) * SM_SECTOR) {
    con_puts("image is longer than its partition!\r\n");
    return LD_NO_FIT;
  }
  if (sm_read(p->first, dst, len) != 0) {
    con_puts("failed!\r\n");
    return -1;
  }
  return 0;
}

// Prints one packed word. A date is 16 bits of year, 8 of month and 8 of day, so 0x07d90a05 gives
// 2009, 10 and 5; a version is two 16-bit halves, so 0x00010002 gives 1 and 2.
void put_version_at(const char *what, uint32_t addr, bool date)
{
  con_puts(what);
  const uint8_t *m = boot_mem(addr, 4);
  if (!m) {
    con_puts("Can't read\r\n");
    return;
  }
  uint32_t v = get_le32(m);
  if (date) {
    con_putdec(v >> 16);
    con_putc('/');
    con_putdec((v >> 8) & 0xff);
    con_putc('/');
    con_putdec(v & 0xff);
  } else {
    con_putdec(v >> 16);
    con_putc('.');
    con_putdec(v & 0xffff);
  }
  con_puts("\r\n");
}

// The image begins with two offsets, relative to base, of its code and memd parts; each part holds
// its version at 0x20 and its date at 0x24. The offsets are data from the image, so put_version_at
// asks boot_mem for each address before reading it.
void print_dsp_versions(uint32_t base)
{
  const uint8_t *t = boot_mem(base, 8);
  uint32_t code = t ? base + get_le32(t) : 0, memd = t ? base + get_le32(t + 4) : 0;
  put_version_at("dsp code version: ", code + 0x20, false);
  put_version_at("dsp code date: ", code + 0x24, true);
  put_version_at("dsp memd version: ", memd + 0x20, false);
  put_version_at("dsp memd date: ", memd + 0x24, true);
}

}  // namespace

extern "C" {

void ld_regions_clear(void) { region_count = 0; }

void ld_region_add(uint32_t addr, uint32_t len)
{
  for (int i = 0; i < region_count; i++)
    if (regions[i].addr == addr) {  // a reload replaces the earlier image
      regions[i].len = len;
      return;
    }
  // When the table is full, a new address is dropped without an error; the load itself still
  // succeeds.
  if (region_count < LD_MAX_REGIONS)
    regions[region_count++] = {addr, len};
}

// Hands out the table itself, not a copy, so later loads or a clear change what the caller sees.
int ld_regions(const ld_region_t **out)
{
  *out = regions;
  return region_count;
}

int ld_read_image(int id, uint8_t *dst, uint32_t len)
{
  // Checked before the device is chosen, because nand_read_part uses id as an array index
  // unchecked.
  if (id < 0 || id > 8)
    return -1;
  int dev = ld_device();
  return dev == LD_DEV_SM     ? sm_read_part(id, dst, len)
         : dev == LD_DEV_NAND ? nand_read_part(id, dst, len)
                              : -1;
}

// Returns 0 for a plain image and the inflated byte count for a compressed one, so callers must
// test for negative values, not for non-zero. -1 is a bad id, entry or device, -2 an entry without
// an image, -3 one flagged to stay in place.
int load_partition(int device, int id, const ptb_part_t *e, int verbose)
{
  if (id < 0 || id > 8) {
    con_puts("illegal partition ID.\r\n");
    return -1;
  }
  if (!ptb_part_valid(e) || (device != LD_DEV_NAND && device != LD_DEV_SM))
    return -1;
  // Erased flash reads as all ones, so this length means no image just as zero does.
  if (e->img_len == 0 || e->img_len == 0xffffffffu)
    return -2;
  if (e->flag & PART_FLAG_IN_PLACE)
    return -3;
  bool gz = e->flag & PART_FLAG_GZIP;
  // A compressed image is first read into the staging area, which starts where the load region
  // ends. The inflated output therefore cannot overwrite its own source.
  uint32_t target = gz ? BOOT_STAGING_ADDR : e->mem_addr;
  if (verbose) {
    con_puts("loading ");
    con_puts(UPPER[id]);
    con_puts(" to 0x");
    con_puthex(target);
    con_puts("\r\n");
  }
  // The image must fit its memory region (a compressed one the staging
  // area) and its partition's blocks.
  if (gz ? e->img_len > BOOT_STAGING_SIZE || !in_region(e->mem_addr, 1)
         : !in_region(e->mem_addr, e->img_len)) {
    con_puts(gz ? "compressed image too large or outside memory!\r\n" : "image does not fit memory!\r\n");
    return LD_NO_FIT;
  }
  uint8_t *dst = boot_mem(target, e->img_len);
  if (!dst)
    return LD_NO_FIT;
  int rc = device == LD_DEV_SM ? sm_read_part(id, dst, e->img_len) : nand_read_part(id, dst, e->img_len);
  if (rc < 0)
    return rc;
  // The CRC-32 covers the bytes as stored, so a damaged compressed image is caught before it is
  // inflated.
  if (boot_crc32(dst, e->img_len) != e->crc32) {
    con_puts("CRC32 mismatch in ");
    con_puts(UPPER[id]);
    con_puts("!\r\n");
    return LD_BAD_CRC;
  }
  if (!gz) {
    ld_region_add(e->mem_addr, e->img_len);
    return rc;
  }
  con_puts("decompressing ");
  con_puts(UPPER[id]);
  con_puts(" to 0x");
  con_puthex(e->mem_addr);
  con_puts(" ...");
  // The inflated size is not known beforehand, and the earlier check covered only the first
  // destination byte. This room, up to the staging area, is the limit that inflate must respect.
  uint32_t room = REGION_END - e->mem_addr, out = 0;
  const char *msg = "";
  uint8_t *to = boot_mem(e->mem_addr, room);
  int z = to ? hal()->inflate(dst, e->img_len, to, room, &out, &msg) : -2;
  if (z != 0) {
    con_puts("\n\n");
    con_puts(z == -2 ? "inflated image passes the end of its memory" : msg);
    con_puts("\n\n");
    return LD_BAD_INFLATE;
  }
  con_puts(" done\r\n");
  ld_region_add(e->mem_addr, out);
  // The count lets boot_from_flash tell the kernel the ramdisk's real size, which the partition
  // entry does not hold.
  return int(out);
}

int build_atags(const char *cmdline, uint32_t mem_size, uint32_t initrd_start, uint32_t initrd_size)
{
  uint8_t *a = boot_mem(BOOT_ATAG_ADDR, BOOT_ATAG_SIZE);
  if (!a)
    return -1;
  // The zeros also serve as the command line's NUL and its padding, neither of which is copied
  // below.
  memset(a, 0, BOOT_ATAG_SIZE);
  uint32_t w = 0;  // word index
  auto put = [&](uint32_t v) {
    put_le32(a + 4 * w, v);
    w++;
  };
  // A tag's first word is its size in words, counting itself and the tag number: 5 for the core
  // tag with three values, 4 for the memory tag with two.
  put(5), put(ATAG_CORE), put(1), put(4096), put(0);
  put(4), put(ATAG_MEM), put(mem_size), put(BOOT_DRAM_BASE);
  if (initrd_start && initrd_size)
    put(4), put(ATAG_INITRD2), put(initrd_start), put(initrd_size);
  size_t n = cmdline ? strlen(cmdline) : 0;
  // A command line of 1024 characters or more is left out altogether, not shortened.
  if (n && n < 1024) {
    // The size word is the text's length plus 3, the form the main
    // application's start-up reads (it ends its walk at this tag); the text
    // with its NUL takes whole words before the end tag.
    put(uint32_t(n) + 3), put(ATAG_CMDLINE);
    memcpy(a + 4 * w, cmdline, n);
    // Rounds up to whole words with room for the NUL: 5 characters take 2 words, and 8 take 3
    // because the NUL needs a word of its own.
    w += uint32_t(n + 4) / 4;
  }
  put(0), put(0);
  // Listed like a loaded image so that the tags are part of the hand-over as well.
  ld_region_add(BOOT_ATAG_ADDR, BOOT_ATAG_SIZE);
  return 0;
}

// The registers follow the ARM Linux boot convention: r0 is 0, r1 the machine number and r2 the
// address of the tag list.
int jump_to_image(uint32_t address) { return hal()->jump(address, 0, MACHINE, BOOT_ATAG_ADDR); }

int boot_from_flash(const char *cmdline, int verbose)
{
  int dev = ld_device();
  if (!dev)
    return -1;
  static ptb_t t;
  int rc = ptb_read(&t);
  if (rc < 0)
    return rc;
  if (verbose) {
    ptb_print_entries(&t);
    for (int id = 0; id < 9; id++) {
      const sm_pair_t *sp = dev == LD_DEV_SM ? sm_get_pair(id) : nullptr;
      con_puts(UPPER[id]);
      con_puts(":");
      con_putdec(sp ? sp->first : nand_info.part[id].first);
      con_puts("/");
      con_putdec(sp ? sp->sectors : nand_info.part[id].blocks);
      con_puts("\r\n");
    }
    con_puts("\r\n");
  }
  // Drops what an earlier attempt loaded, so the list describes this boot alone. At most five
  // entries follow: four images and the tags.
  ld_regions_clear();
  const ptb_part_t &dsp = t.part[PTB_SLOT_DSP];
  // The DSP, RMD and ROM images are optional: a failed load is passed over, and only a failed PRI
  // load ends the boot.
  if (load_partition(dev, FLPART_DSP, &dsp, verbose) >= 0 && verbose)
    print_dsp_versions(dsp.mem_addr);
  const ptb_part_t &rmd = t.part[PTB_SLOT_RMD];
  uint32_t rd_start = 0, rd_size = 0;
  rc = load_partition(dev, FLPART_RMD, &rmd, verbose);
  if (rc >= 0) {
    rd_start = rmd.mem_addr;
    // A result of 0 means the ramdisk was stored plain, so its stored length is its size. One of 1
    // MB that inflates to 3 MB is announced with 3 MB.
    rd_size = rc ? uint32_t(rc) : rmd.img_len;
  }
  (void)load_partition(dev, FLPART_ROM, &t.part[PTB_SLOT_ROM], verbose);
  const ptb_part_t &pri = t.part[PTB_SLOT_PRI];
  rc = load_partition(dev, FLPART_PRI, &pri, verbose);
  if (rc < 0)
    return rc;
  if (pri.mem_addr == 0)
    return rc;
  if (verbose) {
    con_puts("jumping to 0x");
    con_puthex(pri.mem_addr);
    con_puts(" ...\r\n");
  }
  // Called only once everything is loaded, so a boot that fails earlier returns with the network
  // still up.
  if (ld_net_shutdown)
    ld_net_shutdown();
  // The memory size announced is fixed at 0x8000000 bytes, 128 MB. A missing ramdisk leaves both
  // values 0, and its tag is then omitted.
  build_atags(cmdline, 0x8000000u, rd_start, rd_size);
  return jump_to_image(pri.mem_addr);
}

int boot_pba(int verbose)
{
  uint32_t m = boot_mode();
  // Works from the boot-mode word itself: 1 selects NAND, 4 and 0xf0 the card, and anything else
  // returns -1 before the partition table is read.
  int dev = m == 1 ? LD_DEV_NAND : (m == 4 || m == 0xf0) ? LD_DEV_SM : 0;
  if (!dev)
    return -1;
  static ptb_t t;
  int rc = ptb_read(&t);
  if (rc < 0)
    return rc;
  ld_regions_clear();
  const ptb_part_t &pba = t.part[PTB_SLOT_PBA];
  // PBA is the only image on this path, so its failure ends the boot at once and the region list
  // holds at most one entry.
  rc = load_partition(dev, FLPART_PBA, &pba, verbose);
  if (rc < 0)
    return rc;
  if (pba.mem_addr == 0)
    return rc;
  if (verbose) {
    con_puts("jumping to 0x");
    con_puthex(pba.mem_addr);
    con_puts(" ...\r\n");
  }
  if (ld_net_shutdown)
    ld_net_shutdown();
  return hal()->jump(pba.mem_addr, 0, MACHINE, BOOT_ATAG_ADDR);
}

}  // extern "C"
