// Fuzz target: mounts a mutated volume image and walks it (searches, reads,
// writes, directory and cluster edits). Any crash or sanitizer report is a
// fault, and so is a volume that was consistent before the operations and is
// not after them (a cluster owned twice, a chain that loops or leads to a free
// cluster). The input is the start of a disk of DISK_SECTORS sectors; sectors
// behind the input read as zeros until written.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "base/byteorder.h"
#include "base/sector.h"
#include "platform/fat/fat_internal.h"
#include "platform/fat/pf.h"

namespace {

constexpr uint32_t DISK_SECTORS = 72 * 2048;  // 72 MB: room for a FAT32 layout
std::vector<uint8_t> disk;

std::map<uint32_t, std::vector<uint8_t>> beyond;  // written sectors behind the input

void read_sector(uint32_t sector, uint8_t *buf)
{
  uint64_t off = uint64_t(sector) * SECTOR_SIZE;
  auto it = beyond.find(sector);
  if (off + SECTOR_SIZE <= disk.size())
    memcpy(buf, disk.data() + off, SECTOR_SIZE);
  else if (it != beyond.end())
    memcpy(buf, it->second.data(), SECTOR_SIZE);
  else
    memset(buf, 0, SECTOR_SIZE);
}

int rd(pdm_disk_t *, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  if (uint64_t(sector) + count > DISK_SECTORS)
    return -1;
  for (uint32_t i = 0; i < count; i++)
    read_sector(sector + i, buf + i * SECTOR_SIZE);
  *done = count;
  return 0;
}

int wr(pdm_disk_t *, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  if (uint64_t(sector) + count > DISK_SECTORS)
    __builtin_trap();  // the library wrote outside the medium
  for (uint32_t i = 0; i < count; i++) {
    uint64_t off = uint64_t(sector + i) * SECTOR_SIZE;
    const uint8_t *src = buf + i * SECTOR_SIZE;
    if (off + SECTOR_SIZE <= disk.size())
      memcpy(disk.data() + off, src, SECTOR_SIZE);
    else
      beyond[sector + i].assign(src, src + SECTOR_SIZE);
  }
  *done = count;
  return 0;
}

// ---- Consistency of the volume on the medium --------------------------------------------
// Read from the raw sectors with the geometry the library mounted, so that
// the check does not trust the library's caches or chain walks.
struct geometry {
  uint32_t start, fat_bits, spc, fat_sector, root_sector, root_entries, data_sector, clusters, root_clus;
};

struct checker {
  geometry g;
  std::vector<uint8_t> owned;
  uint8_t sec[SECTOR_SIZE];
  uint32_t sec_no = 0xffffffffu;
  const char *why = "";  // the first damage found, and its cluster
  uint32_t at = 0;

  bool damaged(const char *what, uint32_t c)
  {
    why = what;
    at = c;
    return false;
  }

  uint32_t fat_entry(uint32_t c)
  {
    uint32_t bits = g.fat_bits, off = bits == 12 ? c + c / 2 : c * bits / 8;
    uint8_t b[4];
    for (uint32_t k = 0; k < (bits == 12 ? 2u : bits / 8); k++) {
      uint32_t s = g.start + g.fat_sector + (off + k) / SECTOR_SIZE;
      if (s != sec_no) {
        read_sector(s, sec);
        sec_no = s;
      }
      b[k] = sec[(off + k) % SECTOR_SIZE];
    }
    if (bits == 12)
      return (c & 1) ? get_le16(b) >> 4 : get_le16(b) & 0xfff;
    return bits == 16 ? get_le16(b) : get_le32(b) & 0x0fffffffu;
  }
  bool eoc(uint32_t v) const
  {
    return v >= (g.fat_bits == 12 ? 0xff8u : g.fat_bits == 16 ? 0xfff8u : 0x0ffffff8u);
  }
  // Marks the chain from first; false when it is damaged or meets an owned cluster.
  bool chain(uint32_t first, std::vector<uint32_t> *out)
  {
    uint32_t c = first;
    for (uint32_t steps = 0;; steps++) {
      if (c < 2 || c >= g.clusters + 2)
        return damaged("link out of range", c);
      if (owned[c])
        return damaged("cluster owned twice", c);
      if (steps > g.clusters)
        return damaged("chain longer than the volume", first);
      owned[c] = 1;
      if (out)
        out->push_back(c);
      uint32_t n = fat_entry(c);
      if (eoc(n))
        return true;
      c = n;
    }
  }
  // The first limit entries of the sectors: a FAT12/16 root holds as many as
  // its boot sector says, which need not fill its last sector; the bytes
  // behind them belong to no directory.
  bool entries(const std::vector<uint32_t> &sectors, int depth, uint32_t limit = 0xffffffffu)
  {
    uint32_t n = 0;
    for (uint32_t s : sectors) {
      uint8_t b[SECTOR_SIZE];
      read_sector(g.start + s, b);
      for (uint32_t o = 0; o < SECTOR_SIZE; o += 32) {
        if (n++ >= limit)
          return true;
        const uint8_t *e = b + o;
        if (e[0] == 0)
          return true;
        uint8_t attr = e[11];
        if (e[0] == fat::DIRENT_FREE || attr == fat::ATTR_LFN || (attr & PF_ATTR_VOLUME) || e[0] == '.')
          continue;
        uint32_t c = get_le16(e + 26) | (g.fat_bits == 32 ? uint32_t(get_le16(e + 20)) << 16 : 0);
        if (!(attr & PF_ATTR_DIR)) {
          if (c && !chain(c, nullptr))
            return false;
        } else if (!c || depth > 64) {
          return damaged("directory without a cluster or too deep", c);
        } else if (!dir(c, depth + 1)) {
          return false;
        }
      }
    }
    return true;
  }
  bool dir(uint32_t first, int depth)
  {
    std::vector<uint32_t> clus, sectors;
    if (!chain(first, &clus))
      return false;
    for (uint32_t c : clus)
      for (uint32_t k = 0; k < g.spc; k++)
        sectors.push_back(g.data_sector + (c - 2) * g.spc + k);
    return entries(sectors, depth);
  }
  bool consistent()
  {
    owned.assign(g.clusters + 2, 0);
    sec_no = 0xffffffffu;
    if (g.fat_bits == 32)
      return dir(g.root_clus, 0);
    std::vector<uint32_t> sectors;
    for (uint32_t k = 0; k < (g.root_entries * 32 + SECTOR_SIZE - 1) / SECTOR_SIZE; k++)
      sectors.push_back(g.root_sector + k);
    return entries(sectors, 0, g.root_entries);
  }
};

int info(pdm_disk_t *, pdm_disk_info_t *i)
{
  i->total_sectors = DISK_SECTORS;
  i->bytes_per_sector = 512;
  return 0;
}

const pdm_disk_ops_t ops = {nullptr, nullptr, nullptr, nullptr, nullptr, rd, wr, info};
int init(pdm_init_disk_t *out)
{
  out->ops = &ops;
  return 0;
}

uint8_t buf[64 * 1024];

void walk(const char *dir, int depth, int *budget)
{
  static pf_dta_t dtas[6];
  if (depth >= 6)
    return;
  pf_dta_t &d = dtas[depth];
  char pat[600];
  snprintf(pat, sizeof(pat), "%s\\*", dir);
  for (int r = pfl_fsfirst(pat, PF_ATTR_ALL, &d); r == 0 && --*budget > 0; r = pfl_fsnext(&d)) {
    if (!strcmp(d.long_name, ".") || !strcmp(d.long_name, ".."))
      continue;
    char p[600];
    snprintf(p, sizeof(p), "%s\\%s", dir, d.long_name);
    if (d.attr & PF_ATTR_DIR) {
      walk(p, depth + 1, budget);
      continue;
    }
    pf_stat_t st;
    pfl_fstat(p, &st);
    pf_file_t *f = pfl_fopen(p, "r+");
    if (!f)
      continue;
    while (pfl_fread(buf, 1, sizeof(buf), f) == sizeof(buf) && --*budget > 0) {
    }
    pfl_fseek(f, 0, 2);
    pfl_fwrite("tail", 1, 4, f);
    pfl_fclose(f);
    if (*budget % 3 == 0) {
      pfl_cinsert(p, 1, 1);
      pfl_cdelete(p, 0, 1);
    } else if (*budget % 3 == 1) {
      char q[620];
      snprintf(q, sizeof(q), "%s.2", p);
      if (pfl_divide(p, q, 700) == 0)
        pfl_combine(p, q);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  disk.assign(data, data + size);
  beyond.clear();
  pdm_init_diskmanager(0, nullptr);
  pfl_init_prfile2(0, nullptr);
  pdm_disk_t *dk;
  pdm_part_t *pt;
  if (pdm_open_disk(init, &dk) != 0 || pdm_open_partition(dk, 0, &pt) != 0)
    return 0;
  pdm_disk_notify_media_insert(dk);
  pf_drv_tbl_t tbl{};
  tbl.p_part = pt;
  pf_drv_tbl_t *list[] = {&tbl, nullptr};
  pfl_attach(list);
  if (pfl_mount('A') != 0)
    return 0;
  const fat::volume &v = fat::ctx.vols[0];
  checker chk;
  chk.g = {v.part->start, uint32_t(v.fat_bits), v.sec_per_clus, v.rsvd + v.active_fat * v.fat_size,
           v.root_sector, v.root_entries,       v.data_sector,  v.clusters,
           v.root_clus};
  bool was_consistent = chk.consistent();
  pf_dev_inf_t dev;
  pfl_getdev('A', &dev);
  pf_vol_t vol;
  pfl_getvol('A', &vol);
  int budget = 400;
  walk("A:", 0, &budget);
  pfl_mkdir("A:\\NEWDIR");
  pf_file_t *f = pfl_fopen("A:\\NEWDIR\\a long new name.txt", "w");
  if (f) {
    memset(buf, 'x', 5000);
    pfl_fwrite(buf, 1, 5000, f);
    pfl_fclose(f);
  }
  pfl_setupfsi('A', PF_FSI_REWRITE);
  pfl_deletedir("A:\\NEWDIR");
  pfl_unmount('A', 1);
  if (const char *out = getenv("FAT_FUZZ_DUMP")) {
    // The medium after the run, as an image file, for fsck.fat and mtools.
    FILE *f = fopen(out, "wb");
    uint8_t b[SECTOR_SIZE];
    for (uint32_t s = 0; f && s < DISK_SECTORS; s++) {
      read_sector(s, b);
      fwrite(b, 1, sizeof(b), f);
    }
    if (f)
      fclose(f);
  }
  if (was_consistent && !chk.consistent()) {
    fprintf(stderr, "the operations left a consistent volume inconsistent: %s at cluster %u\n", chk.why,
            unsigned(chk.at));
    __builtin_trap();
  }
  return 0;
}
