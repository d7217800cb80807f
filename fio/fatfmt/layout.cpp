// Layouts of new FAT volumes: the option-driven method and the SD-card method.
#include <stdlib.h>
#include <string.h>

#include "fio/fatfmt/fatfmt.h"

#include "comsvc/print/printk.h"
#include "fio/nftl/nftl.h"

namespace {

// Works out where the FATs, root directory and data area of a new volume go and records it in a
// fatfmt_param_t for the writers. The card and NAND methods let fatfmt_parse_options choose type
// and cluster size from the size in MB, size the FAT, then have settle_fat_type accept the cluster
// count, refuse it or send them round again with another type. The SD method takes no options: a
// table row fixes type and cluster size, and a loop adjusts FAT size and partition start until
// they agree.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4085;
constexpr uint32_t FAT16_MAX_CLUSTERS = 65525;

bool pow2_upto_128(uint32_t v) { return v >= 1 && v <= 128 && !(v & (v - 1)); }

// Both FAT16 partition types fall through to 16.
uint32_t bits_of_type(uint32_t type)
{
  return type == FATFMT_PART_FAT12 ? 12 : type == FATFMT_PART_FAT32 ? 32 : 16;
}

uint32_t bits_by_clusters(uint32_t clusters)
{
  return clusters < FAT12_MAX_CLUSTERS ? 12 : clusters < FAT16_MAX_CLUSTERS ? 16 : 32;
}

// Only FAT16 depends on the size, which picks between its two partition types.
uint32_t type_of(uint32_t bits, uint32_t size_mb)
{
  return bits == 12     ? FATFMT_PART_FAT12
         : bits == 32   ? FATFMT_PART_FAT32
         : size_mb < 32 ? FATFMT_PART_FAT16_SMALL
                        : FATFMT_PART_FAT16;
}

// FAT entries that fit in `sectors` sectors of FAT.
uint64_t fat_capacity(uint32_t bits, uint32_t sectors) { return uint64_t(sectors) * 512 * 8 / bits; }

uint32_t default_spc(uint32_t bits, uint32_t mb)
{
  if (bits == 32)
    return mb < 260 ? 1 : mb < 8192 ? 8 : mb < 16384 ? 16 : mb < 32768 ? 32 : 64;
  if (bits == 16)
    return mb < 16 ? 2 : mb < 128 ? 4 : mb < 256 ? 8 : mb < 512 ? 16 : mb < 1024 ? 32 : mb < 2048 ? 64 : 128;
  return 2;
}

// The 0 for sizes up to 32 MB makes check_limits refuse every cluster size there, as spc is at
// least 1.
uint32_t fat32_max_spc(uint32_t mb)
{
  return mb <= 32     ? 0
         : mb <= 64   ? 1
         : mb <= 128  ? 2
         : mb <= 256  ? 4
         : mb <= 512  ? 8
         : mb <= 1024 ? 16
         : mb <= 2048 ? 32
         : mb <= 4096 ? 64
                      : 128;
}

// Checks the cluster size against the size and the FAT type: 0 or -1.
int check_limits(uint32_t mb, uint32_t bits, uint32_t spc)
{
  // The factor is the MB a type can address per sector of cluster size: FAT16 with spc 2 covers 64
  // MB, so a 100 MB device is refused.
  uint64_t cover = uint64_t(spc) * (bits == 12 ? 2 : bits == 16 ? 32 : 2097152);
  if (mb > cover) {
    printk("Can't support this format for this disk size!");
    return -1;
  }
  uint32_t max = bits == 12 ? 8 : bits == 16 ? 128 : fat32_max_spc(mb);
  if (spc > max) {
    printk("Can't support this spc for this disk size!");
    return -1;
  }
  return 0;
}

// A FAT's type is its cluster count: a type given by the options must fit
// the count; one chosen by size follows the count.
bool fat_type_given(const char *options)
{
  // strtok_r writes into its input, so a copy is split. It is cut at 127 characters just as in
  // fatfmt_parse_options, so both see the same words.
  char words[128];
  strncpy(words, options ? options : "", sizeof words - 1);
  words[sizeof words - 1] = 0;
  bool given = false;
  for (char *s = nullptr, *w = strtok_r(words, ",", &s); w; w = strtok_r(nullptr, ",", &s))
    given |= !strncmp(w, "FAT", 3) || !strncmp(w, "fat", 3);
  return given;
}

// Records a trial layout of p->fat_bits: 0 when the cluster count suits that
// type, -1 when it does not and the type was given, 1 when the layout is to
// be worked out again for the type the count asks.
int settle_fat_type(fatfmt_param_t *p, uint32_t fat, uint32_t clusters, bool given, uint32_t mb)
{
  uint32_t bits = p->fat_bits;
  // On FAT32 the 0 stands for the default of 32 sectors, the number the layout methods reckon
  // with.
  p->reserved = bits == 32 ? 0 : 1;
  p->root_entries = bits == 32 ? 0 : 256;
  p->sectors_per_fat = fat;
  uint32_t want = bits_by_clusters(clusters);
  if (want == bits)
    return 0;
  if (given) {
    printk("FAT%d can't hold %d clusters", int(bits), int(clusters));
    return -1;
  }
  // The caller's next pass uses the new type with the same cluster size. A card of 8192 sectors
  // with 63 per track starts as FAT16 with spc 2, gets 4040 clusters and comes back as FAT12,
  // where 4044 clusters fit.
  p->fat_bits = uint16_t(want);
  p->part_type = uint16_t(type_of(want, mb));
  return 1;
}

}  // namespace

extern "C" {

int fatfmt_parse_options(uint32_t mb, const char *options, fatfmt_param_t *p)
{
  if (!p)
    return -1;
  // The media field is left alone: the caller sets it beforehand, and the ll words below depend on
  // it.
  p->part_type = FATFMT_NOT_CHOSEN;
  p->sectors_per_cluster = FATFMT_NOT_CHOSEN;
  p->bs_option = 0;
  p->reserved = 0;
  char words[128];
  strncpy(words, options ? options : "", sizeof words - 1);
  words[sizeof words - 1] = 0;
  // Words act from left to right: a later type or cluster size replaces an earlier one, a
  // low-level format runs as soon as its word is reached, and unknown words are passed over.
  for (char *save = nullptr, *w = strtok_r(words, ",", &save); w; w = strtok_r(nullptr, ",", &save)) {
    if (!strcmp(w, "FAT12") || !strcmp(w, "fat12")) {
      if (mb > 4) {
        printk("FAT12 can't support this disk size (%d)", int(mb));
        return -1;
      }
      p->part_type = FATFMT_PART_FAT12;
    } else if (!strcmp(w, "FAT16") || !strcmp(w, "fat16")) {
      if (mb < 4 || mb > 4096) {
        printk("FAT16 can't support this disk size (%d)", int(mb));
        return -1;
      }
      p->part_type = mb < 32 ? FATFMT_PART_FAT16_SMALL : FATFMT_PART_FAT16;
    } else if (!strcmp(w, "FAT32") || !strcmp(w, "fat32")) {
      if (mb < 32) {
        printk("FAT32 can't support this disk size (%d)", int(mb));
        return -1;
      }
      p->part_type = FATFMT_PART_FAT32;
    } else if (!strcmp(w, "ll1") || !strcmp(w, "ll2") || !strcmp(w, "ll3")) {
      // The NAND drive's low-level format erases its translation-layer
      // partition (kind 1, 2 or 3).
      if ((p->media == 0 || p->media == 5) && nftl_api_erase_partition(NFTL_PART_STG, w[2] - '0') != 0) {
        printk("low level %c format failed", w[2]);
        return -2;
      }
    } else if (!strncmp(w, "spc", 3)) {
      // The number starts after one separator, as in "spc=8". The length test keeps the read
      // inside the word, and a missing number gives 0, which leaves the choice as it was.
      uint32_t v = strlen(w) > 4 ? uint32_t(strtoul(w + 4, nullptr, 10)) : 0;
      printk("spc value %d ", int(v));
      if (v == 0)
        continue;
      if (!pow2_upto_128(v))
        printk("invalid SecPerClus value %d", int(v));
      else
        p->sectors_per_cluster = uint16_t(v);
    } else if (!strncmp(w, "bs", 2)) {
      uint32_t v = strlen(w) > 3 ? uint32_t(strtoul(w + 3, nullptr, 10)) : 0;
      printk("BootSec value %d ", int(v));
      p->bs_option = v;
    }
  }
  // Without a type word the size decides: 3 MB gives FAT12, 4 MB the small FAT16, 32 MB FAT16 and
  // 256 MB FAT32.
  if (p->part_type == FATFMT_NOT_CHOSEN)
    p->part_type = uint16_t(mb < 4     ? FATFMT_PART_FAT12
                            : mb < 32  ? FATFMT_PART_FAT16_SMALL
                            : mb < 256 ? FATFMT_PART_FAT16
                                       : FATFMT_PART_FAT32);
  p->fat_bits = uint16_t(bits_of_type(p->part_type));
  // Must follow the choice of fat_bits, which selects the default's size steps.
  if (p->sectors_per_cluster == FATFMT_NOT_CHOSEN)
    p->sectors_per_cluster = uint16_t(default_spc(p->fat_bits, mb));
  return check_limits(mb, p->fat_bits, p->sectors_per_cluster);
}

uint32_t fatfmt_calc_fat_size(uint32_t bits, uint32_t part_sectors, uint32_t reserved, uint32_t root_sectors,
                              uint32_t spc)
{
  // Keeps the subtraction below from wrapping and the division from a zero divisor.
  if (!spc || part_sectors <= reserved + root_sectors)
    return 1;
  uint32_t area = part_sectors - reserved - root_sectors;
  uint32_t q = area / spc, r = area % spc;
  // Two entries are reserved by the FAT format; FAT32 gets a third because the card layout takes
  // the root directory's cluster out of the area.
  int64_t entries = int64_t(q) + (bits == 32 ? 3 : 2);
  // The sectors left over after whole clusters cost no data space, so they are shared between the
  // two FATs first.
  uint32_t fat = r / 2;
  // Growing both FATs by spc / 2 uses up one cluster and so saves one entry; with spc 1, a sector
  // more in each costs two clusters. For FAT16, spc 2 and an area of 8112 sectors, 4058 entries
  // are wanted at first, and the loop ends at 16 sectors, which hold 4096 against the 4042 still
  // needed.
  while (int64_t(fat_capacity(bits, fat)) < entries) {
    if (spc > 1) {
      fat += spc / 2;
      entries -= 1;
    } else {
      fat += 1;
      entries -= 2;
    }
  }
  return fat ? fat : 1;
}

uint32_t fatfmt_calc_fat_sectors(uint32_t bits, uint32_t clusters, uint32_t spc)
{
  if (!spc)
    return 1;
  uint64_t start = uint64_t(clusters) + (bits == 32 ? 3 : 2);
  uint64_t entries = start;
  uint32_t fat = 1;
  while (fat_capacity(bits, fat) < entries) {
    fat++;
    // Each spc sectors of FAT take one cluster off the count. With 1000 clusters, FAT16 and spc 4,
    // the need starts at 1002 entries; the fourth sector lowers it to 1001 and holds 1024, so the
    // result is 4.
    if (fat % spc == 0)
      entries = start - fat / spc;
  }
  return fat;
}

int fatfmt_card_layout(uint32_t sectors, uint16_t heads, uint16_t spt, const char *options, uint16_t media,
                       fatfmt_param_t *p)
{
  if (!p || !heads || !spt)
    return -1;
  memset(p, 0, sizeof *p);
  // Set between the clearing and the parsing, which reads it.
  p->media = media;
  uint32_t mb = sectors / 2048;
  int rc = fatfmt_parse_options(mb, options, p);
  if (rc != 0)
    return rc;
  p->heads = heads;
  p->sectors_per_track = spt;
  uint32_t cyl = sectors / heads / spt;
  p->cylinders = uint16_t(cyl > 0xffff ? 0xffff : cyl);
  // Without a "bs" value the partition starts one track into the card.
  p->hidden = p->bs_option ? p->bs_option : spt;
  if (p->hidden >= sectors) {
    printk("Can't support this format for this disk size!");
    return -1;
  }
  p->last_sector = sectors - 1;
  p->part_sectors = sectors - p->hidden;
  bool given = fat_type_given(options);
  uint32_t spc = p->sectors_per_cluster;
  // A change of type alters the FAT size and with it the cluster count, which may ask for yet
  // another type; the bound ends a layout that never settles.
  for (int tries = 0; tries < 3; tries++) {
    uint32_t bits = p->fat_bits;
    uint32_t rsv = bits == 32 ? 32 : 1;
    // The FAT32 root directory is one cluster; otherwise 256 entries of 32 bytes take 16 sectors.
    uint32_t root = bits == 32 ? spc : 16;
    uint32_t fat = fatfmt_calc_fat_size(bits, p->part_sectors, rsv, root, spc);
    uint64_t meta = uint64_t(rsv) + 2ull * fat + root;
    // Also guarantees that the subtraction for the cluster count stays positive.
    if (meta >= p->part_sectors) {
      printk("Can't support this format for this disk size!");
      return -1;
    }
    uint32_t clusters = uint32_t((p->part_sectors - meta) / spc);
    rc = settle_fat_type(p, fat, clusters, given, mb);
    if (rc <= 0)
      return rc;
  }
  printk("Can't support this format for this disk size!");
  return -1;
}

int fatfmt_nand_layout(uint32_t sectors, const char *options, fatfmt_param_t *p)
{
  if (!p || !sectors)
    return -1;
  memset(p, 0, sizeof *p);
  p->media = 0;
  uint32_t mb = sectors / 2048;
  int rc = fatfmt_parse_options(mb, options, p);
  if (rc != 0)
    return rc;
  p->heads = 16;
  p->sectors_per_track = 63;
  // Rounded up, with 16 * 63 = 1008 sectors to a cylinder.
  uint32_t cyl = (sectors - 1) / 1008 + 1;
  p->cylinders = uint16_t(cyl > 0xffff ? 0xffff : cyl);
  p->last_sector = sectors - 1;
  bool given = fat_type_given(options);
  uint32_t spc = p->sectors_per_cluster;
  for (int tries = 0; tries < 3; tries++) {
    uint32_t bits = p->fat_bits;
    uint32_t rsv = bits == 32 ? 32 : 1;
    // The FAT32 root cluster is counted as part of the data area here, unlike in the card layout.
    uint32_t root = bits == 32 ? 0 : 16;
    if (uint64_t(rsv) + root + spc >= sectors) {
      printk("Can't support this format for this disk size!");
      return -1;
    }
    // The FATs' own space is still in this cluster count, so it is an upper estimate.
    uint32_t fat = fatfmt_calc_fat_sectors(bits, (sectors - rsv - root) / spc, spc);
    // The partition starts so that the data area begins on a cluster
    // boundary of the drive (sector 0 holds the master boot record).
    uint64_t sys = uint64_t(rsv) + root + 2ull * fat;
    // With spc 8 and 37 system sectors, 37 % 8 = 5 gives a start of 3, so data begins at sector
    // 40. A result of 0 becomes a whole cluster to keep sector 0 free.
    uint64_t hidden = (spc - sys % spc) % spc;
    if (hidden == 0)
      hidden = spc;
    // Leaves room for at least one data cluster.
    if (hidden + sys + spc > sectors) {
      printk("Can't support this format for this disk size!");
      return -1;
    }
    uint32_t clusters = uint32_t((sectors - hidden - sys) / spc);
    p->hidden = uint32_t(hidden);
    p->part_sectors = sectors - uint32_t(hidden);
    rc = settle_fat_type(p, fat, clusters, given, mb);
    if (rc <= 0)
      return rc;
  }
  printk("Can't support this format for this disk size!");
  return -1;
}

int fatfmt_sd_layout(uint32_t ts, uint16_t heads, uint16_t spt, uint16_t media, fatfmt_param_t *p)
{
  if (!p || !heads || !spt)
    return -1;
  static const struct {
    uint32_t below_mb;
    uint16_t bits, spc, type;
    uint32_t bu;
  } table[] = {
      {8, 12, 16, FATFMT_PART_FAT12, 16},
      {16, 12, 16, FATFMT_PART_FAT12, 32},
      {64, 12, 32, FATFMT_PART_FAT12, 32},
      {256, 16, 32, FATFMT_PART_FAT16, 64},
      {1024, 16, 32, FATFMT_PART_FAT16, 128},
      {2048, 16, 64, FATFMT_PART_FAT16, 128},
      {0xffffffffu, 32, 64, FATFMT_PART_FAT32, 8192},
  };
  uint32_t mb = ts / 2048;
  size_t row = 0;
  // Stops at the last row at the latest, since a 32-bit sector count divided by 2048 stays far
  // below its limit.
  while (mb >= table[row].below_mb)
    row++;
  const uint32_t b = table[row].bits, sc = table[row].spc, bu = table[row].bu;
  memset(p, 0, sizeof *p);
  p->media = media;
  p->heads = heads;
  p->sectors_per_track = spt;
  uint32_t cyl = ts / heads / spt;
  p->cylinders = uint16_t(cyl > 0xffff ? 0xffff : cyl);
  p->last_sector = ts - 1;
  p->fat_bits = uint16_t(b);
  p->part_type = table[row].type;
  p->sectors_per_cluster = uint16_t(sc);
  p->root_entries = b == 32 ? 0 : 512;

  // First estimate, rounded up, as if the whole card were data; 4096 is the number of bits in a
  // sector.
  uint64_t sf = (uint64_t(ts) * b + sc * 4096ull - 1) / (sc * 4096ull);
  uint64_t rsc = 1, ssa = 0, nom = 0;
  bool new_rsc = true;  // step 2 (FAT32) or step 3 to be done
  // Each pass shrinks the FAT or moves the partition start; the bound only
  // guards against a size where neither settles.
  for (int pass = 0; pass < 4096; pass++) {
    if (new_rsc) {
      if (b == 32) {
        // Reserved sectors pad the two FATs to a multiple of bu, with at least 9 of them. For sf
        // 4092 and bu 8192 the gap is only 8, so it grows to 8200 and ssa becomes 16384.
        uint64_t n = 2 * sf / bu + 1;
        rsc = n * bu - 2 * sf;
        if (rsc < 9)
          rsc += bu;
        ssa = rsc + 2 * sf;
      } else {
        rsc = 1;
        // One reserved sector and 32 for the 512 root entries, plus both FATs.
        ssa = 33 + 2 * sf;
      }
      // Picks a start that puts the data area on a multiple of bu and lies at least bu into the
      // card. For 131072 sectors, sf is 16 and ssa 65, so nom is 63 + 64 = 127 and data begins at
      // sector 192.
      uint64_t n = (ssa + bu - 1) / bu;
      nom = n * bu - ssa;
      if (nom != bu)
        nom += bu;
      new_rsc = false;
    }
    if (nom + ssa >= ts) {
      printk("Can't support this format for this disk size!");
      return -1;
    }
    uint64_t max = (ts - nom - ssa) / sc;
    // FAT sectors the resulting clusters need, with the two reserved entries. In that example 4090
    // clusters need 16 sectors again, so the layout is settled.
    uint64_t sf2 = ((max + 2) * b + 4095) / 4096;
    if (sf2 == sf) {
      p->hidden = uint32_t(nom);
      p->part_sectors = uint32_t(ts - nom);
      // The exact count is stored, since on FAT32 it varies with the padding.
      p->reserved = uint32_t(rsc);
      p->sectors_per_fat = uint32_t(sf);
      return 0;
    }
    // The FAT is too small for the clusters, so a later partition start reduces their number
    // instead of the FAT growing.
    if (sf2 > sf) {
      if (b == 32)
        rsc += bu;
      nom += bu;
    } else if (b == 32) {
      // One sector at a time, with the padding worked out afresh on the next pass; FAT12 and FAT16
      // take the smaller size at once.
      sf -= 1;
      new_rsc = true;
    } else {
      sf = sf2;
      ssa = 33 + 2 * sf;
      uint64_t n = (ssa + bu - 1) / bu;
      nom = n * bu - ssa;
      if (nom != bu)
        nom += bu;
    }
  }
  printk("Can't support this format for this disk size!");
  return -1;
}

}  // extern "C"
