// Fuzz target: mounts a mutated volume image and walks it (searches, reads,
// writes, directory and cluster edits). Any crash or sanitizer report is a
// fault. The input is the start of a disk of DISK_SECTORS sectors; sectors
// behind the input read as zeros and writes to them are dropped.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "platform/fat/pf.h"

namespace {

constexpr uint32_t DISK_SECTORS = 72 * 2048;   // 72 MB: room for a FAT32 layout
std::vector<uint8_t> disk;

int rd(pdm_disk_t *, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  if (uint64_t(sector) + count > DISK_SECTORS)
    return -1;
  for (uint32_t i = 0; i < count; i++) {
    uint64_t off = uint64_t(sector + i) * 512;
    if (off + 512 <= disk.size())
      memcpy(buf + i * 512, disk.data() + off, 512);
    else
      memset(buf + i * 512, 0, 512);
  }
  *done = count;
  return 0;
}

int wr(pdm_disk_t *, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  if (uint64_t(sector) + count > DISK_SECTORS)
    __builtin_trap();   // the library wrote outside the medium
  for (uint32_t i = 0; i < count; i++) {
    uint64_t off = uint64_t(sector + i) * 512;
    if (off + 512 <= disk.size())
      memcpy(disk.data() + off, buf + i * 512, 512);
  }
  *done = count;
  return 0;
}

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
  pfl_setupfsi('A', 6);
  pfl_deletedir("A:\\NEWDIR");
  pfl_unmount('A', 1);
  return 0;
}
