// Writers of a new FAT volume: master boot record, boot records and FATs.
#include <string.h>

#include "fio/fatfmt/fatfmt.h"

#include "base/byteorder.h"
#include "base/sector.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"

namespace {

// Builds the sectors of an empty FAT12, FAT16 or FAT32 volume and hands them to a caller's write
// function. fatfmt_write_volume drives the whole job: it clears the system area, then lays the
// MBR, the boot records and both FATs over the zeros. The boot sector image also carries data
// between steps, since fatfmt_create_fat reads the FAT size and the reserved count from it and not
// from the parameters. The first failed write ends the work, and sectors already written stay as
// they are.
constexpr uint32_t WORK_BYTES = 16 * 1024;
constexpr uint32_t PIECE = WORK_BYTES / SECTOR_SIZE;  // 32 sectors per write
constexpr uint32_t SERIAL = 0x87654321u;
constexpr uint32_t BACKUP_BOOT = 6;
constexpr uint32_t FSINFO = 1;

uint32_t reserved_of(const fatfmt_param_t *p)
{
  // On FAT32 a caller's own value must be at least 9, because the backup records reach up to
  // sector 8 of the volume.
  return p->reserved ? p->reserved : p->fat_bits == 32 ? 32 : 1;
}

uint32_t root_entries_of(const fatfmt_param_t *p)
{
  return p->fat_bits == 32 ? 0 : p->root_entries ? p->root_entries : 256;
}

// CHS triple of an MBR partition entry.
void put_chs(uint8_t *at, const fatfmt_param_t *p, uint32_t lba)
{
  // Heads and sectors per track must not be 0. Sectors count from 1, and bits 8 and 9 of the
  // cylinder share the second byte with the sector. With 255 heads and 63 sectors, LBA 4819500 is
  // cylinder 300, head 0, sector 1, stored as 00 41 2c.
  uint32_t spt = p->sectors_per_track, heads = p->heads;
  uint32_t cyl = lba / (heads * spt), head = (lba / spt) % heads, sec = lba % spt + 1;
  at[0] = uint8_t(head);
  at[1] = uint8_t((sec & 0x3f) | ((cyl >> 2) & 0xc0));
  at[2] = uint8_t(cyl);
}

// Writes `count` zero sectors from `first` in pieces of at most PIECE.
int write_zeros(uint8_t *zero, uint32_t first, uint32_t count, fatfmt_write_fn write)
{
  // The whole work buffer is overwritten, so anything the caller built in it must be written out
  // first. A count of 70 goes out as 32, 32 and 6 sectors; a count of 0 writes nothing and
  // succeeds.
  memset(zero, 0, WORK_BYTES);
  while (count) {
    uint32_t n = count < PIECE ? count : PIECE;
    if (write(zero, first, n) != 0)
      return -1;
    first += n;
    count -= n;
  }
  return 0;
}

}  // namespace

extern "C" {

uint8_t *fatfmt_make_mbr(const fatfmt_param_t *p, uint8_t *b)
{
  memset(b, 0, SECTOR_SIZE);
  // The first of the four partition entries; the other three stay zero, which marks them as empty.
  uint8_t *e = b + 0x1be;
  e[0] = 0x80;
  put_chs(e + 1, p, p->hidden);
  e[4] = uint8_t(p->part_type);
  put_chs(e + 5, p, p->last_sector);
  put_le32(e + 8, p->hidden);
  put_le32(e + 12, p->part_sectors);
  b[FATFMT_SIG_OFFSET] = 0x55;
  b[FATFMT_SIG_OFFSET + 1] = 0xaa;
  return b;
}

uint8_t *fatfmt_make_boot_sector(const fatfmt_param_t *p, uint8_t *b)
{
  memset(b, 0, SECTOR_SIZE);
  bool f32 = p->fat_bits == 32;
  b[0] = 0xeb;
  // The jump skips the parameter fields: 2 + 0x3c lands at 0x3e, and 2 + 0x58 at 0x5a for the
  // longer FAT32 layout.
  b[1] = f32 ? 0x58 : 0x3c;
  b[2] = 0x90;
  memcpy(b + 3, "MSWIN4.1", 8);
  put_le16(b + FATFMT_BS_BYTES_PER_SEC, SECTOR_SIZE);
  b[FATFMT_BS_SEC_PER_CLUS] = uint8_t(p->sectors_per_cluster);
  put_le16(b + FATFMT_BS_RSVD_SECS, uint16_t(reserved_of(p)));
  b[FATFMT_BS_NUM_FATS] = 2;
  put_le16(b + FATFMT_BS_ROOT_ENTS, uint16_t(root_entries_of(p)));
  // Just one of the two total fields is filled and the other stays 0: 65535 sectors still fit the
  // 16-bit field, 65536 go to the 32-bit one.
  if (p->part_sectors < 65536)
    put_le16(b + FATFMT_BS_TOT_SEC16, uint16_t(p->part_sectors));
  else
    put_le32(b + FATFMT_BS_TOT_SEC32, p->part_sectors);
  b[0x15] = 0xf8;
  // On FAT32 this field stays 0, which is how fatfmt_create_fat knows to take the 32-bit size.
  if (!f32)
    put_le16(b + FATFMT_BS_FAT_SZ16, uint16_t(p->sectors_per_fat));
  put_le16(b + 0x18, p->sectors_per_track);
  put_le16(b + 0x1a, p->heads);
  put_le32(b + FATFMT_BS_HIDDEN, p->hidden);
  uint8_t *ext = b + 0x24;  // drive number, signature, serial, label, type
  if (f32) {
    put_le32(b + FATFMT_BS_FAT_SZ32, p->sectors_per_fat);
    put_le32(b + FATFMT_BS_ROOT_CLUS, 2);
    put_le16(b + FATFMT_BS_FSINFO, FSINFO);
    put_le16(b + 0x32, BACKUP_BOOT);
    // FAT32's own fields occupy 0x24 to 0x3f, so the common tail moves up to 0x40.
    ext = b + 0x40;
  }
  ext[0] = 0x80;
  ext[2] = 0x29;
  put_le32(ext + 3, SERIAL);
  memcpy(ext + 7, "NO NAME    ", 11);
  memcpy(ext + 18, f32 ? "FAT32   " : p->fat_bits == 12 ? "FAT12   " : "FAT16   ", 8);
  b[FATFMT_SIG_OFFSET] = 0x55;
  b[FATFMT_SIG_OFFSET + 1] = 0xaa;
  return b;
}

int fatfmt_write_boot_records(const fatfmt_param_t *p, fatfmt_write_fn write)
{
  uint8_t bs[SECTOR_SIZE];
  fatfmt_make_boot_sector(p, bs);
  if (write(bs, p->hidden, 1) != 0)
    return -1;
  if (p->fat_bits != 32)
    return 0;
  uint8_t fsi[SECTOR_SIZE] = {};
  put_le32(fsi, 0x41615252u);
  put_le32(fsi + 0x1e4, 0x61417272u);
  // All ones means that the free cluster count is unknown, so a driver has to count for itself.
  put_le32(fsi + 0x1e8, 0xffffffffu);
  put_le32(fsi + 0x1ec, 0);
  fsi[FATFMT_SIG_OFFSET] = 0x55;
  fsi[FATFMT_SIG_OFFSET + 1] = 0xaa;
  uint8_t spare[SECTOR_SIZE] = {};
  spare[FATFMT_SIG_OFFSET] = 0x55;
  spare[FATFMT_SIG_OFFSET + 1] = 0xaa;
  uint32_t backup = p->hidden + get_le16(bs + 0x32);
  const uint32_t copies[2] = {p->hidden, backup};
  // The main boot sector is already on the medium, so the first pass adds sectors 1 and 2 of the
  // volume, and the second writes 6, 7 and 8.
  for (uint32_t at : copies)
    if ((at != p->hidden && write(bs, at, 1) != 0) || write(fsi, at + 1, 1) != 0 ||
        write(spare, at + 2, 1) != 0)
      return -1;
  return 0;
}

int fatfmt_create_fat(const fatfmt_param_t *p, const uint8_t *bs, fatfmt_write_fn write)
{
  void *blk = nullptr;
  if (get_mpl(HEAP_MPL_ID, WORK_BYTES, &blk) != E_OK) {
    printk("get_mpl() failed for create_fat buffer");
    return -1;
  }
  uint8_t *buf = static_cast<uint8_t *>(blk);
  uint32_t fat = get_le16(bs + FATFMT_BS_FAT_SZ16);
  if (!fat)
    fat = get_le32(bs + FATFMT_BS_FAT_SZ32);
  uint32_t first = p->hidden + get_le16(bs + FATFMT_BS_RSVD_SECS);
  // A size of 0 must stop here, since fat - 1 below would wrap to 0xffffffff sectors.
  int rc = fat ? 0 : -1;
  for (uint32_t n = 0; n < 2 && rc == 0; n++, first += fat) {
    memset(buf, 0, SECTOR_SIZE);
    // The first two entries are reserved: f8 ff ff holds two 12-bit entries, and FAT16 needs a
    // fourth byte. The FAT32 values below replace these bytes.
    buf[0] = 0xf8;
    buf[1] = buf[2] = 0xff;
    if (p->fat_bits == 16)
      buf[3] = 0xff;
    if (p->fat_bits == 32) {
      put_le32(buf, 0x0ffffff8u);
      put_le32(buf + 4, 0x0fffffffu);
      put_le32(buf + 8, 0x0fffffffu);  // the root directory's one cluster
    }
    // The head sector has to go out first, because write_zeros clears the same buffer. That is
    // also why each pass builds the head again.
    if (write(buf, first, 1) != 0 || write_zeros(buf, first + 1, fat - 1, write) != 0)
      rc = -1;
  }
  if (rel_mpl(HEAP_MPL_ID, blk) != E_OK) {
    printk("rel_mpl() failed for create_fat buffer");
    return -1;
  }
  return rc;
}

int fatfmt_write_volume(const fatfmt_param_t *p, fatfmt_write_fn write)
{
  if (!p || !write)
    return -1;
  void *work, *raw;
  // This buffer stays held while fatfmt_create_fat takes another 16 KB, so both must fit in memory
  // at once. raw, not work, is what goes back to rel_align_buf.
  if (get_align_buf(&work, &raw, WORK_BYTES, 8, 1) != 0) {
    printk("get_align_buf() failed for sdprf_format buffer");
    return -1;
  }
  uint8_t *buf = static_cast<uint8_t *>(work);
  uint8_t bs[SECTOR_SIZE];
  fatfmt_make_boot_sector(p, bs);
  uint32_t spf = p->sectors_per_fat;
  // The end of the system area, with 16 root entries to a sector, or one root cluster on FAT32.
  // Hidden 128, reserved 1, FATs of 200 sectors and 512 root entries give 128 + 1 + 400 + 32 =
  // 561, so sectors 0 to 560 are cleared.
  uint32_t end = p->hidden + reserved_of(p) + 2 * spf +
                 (p->fat_bits == 32 ? p->sectors_per_cluster : root_entries_of(p) / 16);
  int rc = 0;
  // Clearing must come first, as its range covers the sectors that the later steps fill.
  if (write_zeros(buf, 0, end, write) != 0 || write(fatfmt_make_mbr(p, buf), 0, 1) != 0 ||
      fatfmt_write_boot_records(p, write) != 0 || fatfmt_create_fat(p, bs, write) != 0)
    rc = -1;
  if (rel_align_buf(raw, 1) != 0) {
    printk("rel_align_buf() failed for sdprf_format buffer");
    return -1;
  }
  return rc;
}

}  // extern "C"
