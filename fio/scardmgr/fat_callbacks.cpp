// The two callbacks of the FAT library that work on the medium directly:
// clearing the clusters added to a chain, and counting the free clusters of
// a FAT32 drive by reading its FAT in large pieces.
#include <string.h>

#include "base/byteorder.h"
#include "base/sector.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/scardmgr/fsi.h"
#include "fio/slot/slot.h"

namespace {

constexpr uint32_t ECN_CHUNK_SECTORS = 256;

// The volume of the drive: its first sector and its layout. The volume is
// sector 0 itself, or the first partition of the master boot record.
int read_volume(int drive, uint32_t *start, fatfmt_layout_t *l)
{
  alignas(8) uint8_t s[SECTOR_SIZE];
  if (scardmgr_read_sectors(drive, s, 0, 1) != 0)
    return -1;
  *start = 0;
  if (fatfmt_check_boot_sector(s) == FATFMT_TYPE_NONE) {
    *start = get_le32(s + FATFMT_MBR_PART0_LBA);
    if (scardmgr_read_sectors(drive, s, *start, 1) != 0)
      return -1;
  }
  if (fatfmt_read_layout(s, l) != 0 || l->bytes_per_sector != SECTOR_SIZE)
    return -1;
  return 0;
}

// A buffer of up to want bytes, halved until the heap has it.
void *take_buffer(uint32_t want, uint32_t min, uint32_t align, void **raw, uint32_t *got)
{
  for (uint32_t n = want; n >= min; n /= 2) {
    void *a = nullptr;
    if (get_align_buf(&a, raw, n, align, 1) == 0) {
      *got = n;
      return a;
    }
    if (n == min)
      break;
  }
  return nullptr;
}

void give_back(void *raw)
{
  if (rel_align_buf(raw, 1) != 0)
    printk("rel_align_buf failed");
}

// Reader of FAT entries by cluster number with a two-sector window, so that
// a FAT12 entry that straddles two sectors reads whole.
struct fat_reader {
  int drive;
  uint32_t fat_start;
  uint32_t bits;
  uint32_t loaded = UINT32_MAX;  // first sector of the window
  alignas(8) uint8_t win[2 * SECTOR_SIZE];

  int entry(uint32_t cluster, uint32_t *value)
  {
    uint32_t off = bits == 12 ? cluster + cluster / 2 : cluster * (bits / 8);
    uint32_t sec = off / SECTOR_SIZE, in = off % SECTOR_SIZE;
    if (sec != loaded) {
      if (scardmgr_read_sectors(drive, win, fat_start + sec, 2) != 0)
        return -1;
      loaded = sec;
    }
    const uint8_t *p = win + in;
    switch (bits) {
    case 12: {
      uint32_t v = get_le16(p);
      *value = cluster & 1 ? v >> 4 : v & 0xfff;
      break;
    }
    case 16: *value = get_le16(p); break;
    default: *value = get_le32(p) & 0x0fffffffu; break;
    }
    return 0;
  }
};

}  // namespace

extern "C" {

int fio_zero_clusters(int drive, uint32_t cluster, uint32_t count)
{
  uint32_t start;
  fatfmt_layout_t l;
  if (read_volume(drive, &start, &l) != 0)
    return -1;
  uint32_t clus_bytes = l.sectors_per_cluster * SECTOR_SIZE;
  void *raw = nullptr;
  uint32_t got = 0;
  auto *zero = static_cast<uint8_t *>(take_buffer(clus_bytes, SECTOR_SIZE, 8, &raw, &got));
  if (!zero)
    return -1;
  memset(zero, 0, got);
  uint32_t per_write = got / SECTOR_SIZE;

  // The window of the FAT's last sector reaches one sector beyond it, which
  // is still the volume's (the next FAT or the data area follow).
  fat_reader fr{drive, start + l.reserved, l.fat_bits};
  uint32_t data = start + l.data_start;
  int rc = 0;
  uint32_t c = cluster;
  for (uint32_t i = 0; i < count && rc == 0; i++) {
    if (c < 2 || c >= l.clusters + 2 || fr.entry(c, &c) != 0 || c < 2 || c >= l.clusters + 2) {
      rc = -1;  // the chain ends early or is damaged: nothing is written there
      break;
    }
    uint32_t first = data + (c - 2) * l.sectors_per_cluster;
    for (uint32_t k = 0; k < l.sectors_per_cluster && rc == 0; k += per_write) {
      uint32_t n = l.sectors_per_cluster - k < per_write ? l.sectors_per_cluster - k : per_write;
      if (scardmgr_write_sectors(drive, zero, first + k, n) != 0)
        rc = -1;
    }
  }
  give_back(raw);
  return rc;
}

int fast_ecn_count(int drive, uint32_t chunk_sectors)
{
  scardmgr_status_t st;
  memset(&st, 0, sizeof(st));
  if (scardmgr_get_status(drive, &st) != 0 || (st.part_type != 11 && st.part_type != 12))
    return -2;
  void *raw = nullptr;
  uint32_t got = 0;
  uint8_t *buf;
  if (chunk_sectors) {
    void *a = nullptr;
    buf = get_align_buf(&a, &raw, chunk_sectors * SECTOR_SIZE, 32, 1) == 0 ? static_cast<uint8_t *>(a)
                                                                           : nullptr;
    got = chunk_sectors * SECTOR_SIZE;
  } else {
    buf = static_cast<uint8_t *>(take_buffer(ECN_CHUNK_SECTORS * SECTOR_SIZE, SECTOR_SIZE, 32, &raw, &got));
  }
  if (!buf)
    return -1;
  uint32_t start;
  fatfmt_layout_t l;
  if (read_volume(drive, &start, &l) != 0 || l.fat_bits != 32) {
    give_back(raw);
    return -3;
  }
  uint32_t chunk = got / SECTOR_SIZE;
  uint32_t entries = l.clusters + 2;  // entries 0 and 1 are not clusters
  uint32_t fat_sectors = (entries * 4 + SECTOR_SIZE - 1) / SECTOR_SIZE;
  uint32_t fat = start + l.reserved;
  int64_t free_n = 0;
  for (uint32_t s = 0; s < fat_sectors; s += chunk) {
    uint32_t n = fat_sectors - s < chunk ? fat_sectors - s : chunk;
    if (scardmgr_read_sectors(drive, buf, fat + s, n) != 0) {
      printk("Device pread fail");
      give_back(raw);
      return -3;
    }
    uint32_t first = s * (SECTOR_SIZE / 4);
    for (uint32_t k = 0; k < n * (SECTOR_SIZE / 4); k++) {
      uint32_t e = first + k;
      if (e < 2 || e >= entries)
        continue;
      if ((get_le32(buf + k * 4) & 0x0fffffffu) == 0)
        free_n++;
    }
  }
  give_back(raw);
  if (free_n > l.clusters) {
    printk("get free space ERR");
    return -1;
  }
  return int(free_n);
}

}  // extern "C"
