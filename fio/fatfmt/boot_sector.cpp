// Boot-sector check and layout of a FAT volume.
#include <stddef.h>

#include "fio/fatfmt/fatfmt.h"

#include "base/byteorder.h"

namespace {

// Cluster counts that separate FAT12 from FAT16 and FAT16 from FAT32.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4085;
constexpr uint32_t FAT16_MAX_CLUSTERS = 65525;

// Zero is refused first, since the mask test alone would accept it.
bool pow2(uint32_t v) { return v && !(v & (v - 1)); }

}  // namespace

extern "C" {

int fatfmt_read_layout(const uint8_t *b, fatfmt_layout_t *l)
{
  if (!b || !l || b[FATFMT_SIG_OFFSET] != 0x55 || b[FATFMT_SIG_OFFSET + 1] != 0xaa)
    return -1;
  // Fields gather in a local copy, so the caller's layout stays untouched on every failure.
  fatfmt_layout_t v{};
  v.bytes_per_sector = get_le16(b + FATFMT_BS_BYTES_PER_SEC);
  v.sectors_per_cluster = b[FATFMT_BS_SEC_PER_CLUS];
  v.reserved = get_le16(b + FATFMT_BS_RSVD_SECS);
  v.num_fats = b[FATFMT_BS_NUM_FATS];
  v.root_entries = get_le16(b + FATFMT_BS_ROOT_ENTS);
  v.total_sectors = get_le16(b + FATFMT_BS_TOT_SEC16);
  // A 16-bit count of 0 means the 32-bit field holds the size.
  if (v.total_sectors == 0)
    v.total_sectors = get_le32(b + FATFMT_BS_TOT_SEC32);
  v.fat_size = get_le16(b + FATFMT_BS_FAT_SZ16);
  bool fat32_bpb = v.fat_size == 0;
  if (fat32_bpb)
    v.fat_size = get_le32(b + FATFMT_BS_FAT_SZ32);
  // These checks must precede the divisions below, which rely on non-zero sizes. 4096-byte sectors
  // pass with 16 per cluster (65536 bytes) but not with 32.
  if (v.bytes_per_sector < 512 || v.bytes_per_sector > 4096 || !pow2(v.bytes_per_sector) ||
      !pow2(v.sectors_per_cluster) || v.sectors_per_cluster > 128 ||
      v.bytes_per_sector * v.sectors_per_cluster > 65536 || v.reserved == 0 || v.num_fats == 0 ||
      v.fat_size == 0)
    return -1;
  // Rounded up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512.
  v.root_sectors = (v.root_entries * 32 + v.bytes_per_sector - 1) / v.bytes_per_sector;
  // Summed in 64 bits, because a damaged FAT size times the FAT count could wrap and pass the next
  // check.
  uint64_t meta = uint64_t(v.reserved) + uint64_t(v.num_fats) * v.fat_size + v.root_sectors;
  if (meta >= v.total_sectors)
    return -1;
  v.data_start = uint32_t(meta);
  v.clusters = (v.total_sectors - v.data_start) / v.sectors_per_cluster;
  // The count alone decides: 4084 clusters make FAT12, 4085 FAT16 and 65525 FAT32.
  v.fat_bits = v.clusters < FAT12_MAX_CLUSTERS ? 12 : v.clusters < FAT16_MAX_CLUSTERS ? 16 : 32;
  if (v.fat_bits == 32) {
    v.root_cluster = get_le32(b + FATFMT_BS_ROOT_CLUS);
    v.fsinfo_sector = get_le16(b + FATFMT_BS_FSINFO);
  }
  // The FATs must hold an entry for every cluster.
  uint64_t fat_bytes = uint64_t(v.fat_size) * v.bytes_per_sector;
  // Cluster numbers start at 2, hence two extra entries. 4084 clusters of FAT12 need 4086 * 12 =
  // 49032 bits, which 12 sectors of 512 bytes (49152 bits) hold.
  if ((uint64_t(v.clusters) + 2) * v.fat_bits > fat_bytes * 8)
    return -1;
  *l = v;
  return 0;
}

int fatfmt_check_boot_sector(const uint8_t *sector)
{
  fatfmt_layout_t l;
  if (fatfmt_read_layout(sector, &l) != 0)
    return FATFMT_TYPE_NONE;
  switch (l.fat_bits) {
  case 12: return FATFMT_TYPE_FAT12;
  case 16: return FATFMT_TYPE_FAT16;
  default: return FATFMT_TYPE_FAT32;
  }
}

}  // extern "C"
