// "t fast_ecn": switches the file system's fast free-cluster count on and off
// and checks it against the FAT library's own count on a FAT32 drive: after
// an optional format to a chosen size, 16 files of random sizes are written,
// and after each the two counts must agree.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mmu/memmap.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/fsi.h"
#include "fio/sd/sdprf.h"
#include "fio/slot/slot.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/tcmd_storage.h"
#include "shell/util/str_util.h"

namespace {

constexpr int FILES = 16;
constexpr int WRITES_PER_FILE = 16;
constexpr uint32_t WRITE_UNIT = 512 * 1024;
constexpr uint32_t SHORT_WRITE = 128 * 1024;  // the size when the random unit count is 0
constexpr uint32_t MIN_FORMAT_GB = 3;
constexpr uint32_t MAX_FORMAT_GB = 32;
constexpr uint32_t FAT32_ONLY_MB = 2048;

int usage(vexsh_job_t *job, const char *name)
{
  vexsh_printf(job, "Usage: %s [slot]\nUsage: %s [slot] [size(GB)]\nUsage: %s [status]\nUsage: %s [on|off]\n",
               name, name, name, name);
  return -1;
}

// The slot the formatter's writes go to.
int format_slot;

int write_to_slot(const void *buf, uint32_t sector, uint32_t count)
{
  return scardmgr_write_sectors(format_slot, static_cast<const uint8_t *>(buf), sector, count);
}

// Heads and sectors per track of a card of mb megabytes, as the card
// formatter gives them.
void geometry(uint32_t mb, uint16_t *heads, uint16_t *spt)
{
  static const struct {
    uint32_t up_to_mb;
    uint16_t heads, spt;
  } table[] = {{2, 2, 16},    {16, 2, 32},    {32, 4, 32},    {128, 8, 32},    {256, 16, 32},
               {504, 16, 63}, {1008, 32, 63}, {2016, 64, 63}, {4096, 128, 63}, {0xffffffffu, 255, 63}};
  size_t i = 0;
  while (mb > table[i].up_to_mb)
    i++;
  *heads = table[i].heads;
  *spt = table[i].spt;
}

// The card's sd driver slot behind a drive, -1 for none.
int sd_slot_of(int id) { return id == SCARDMGR_SLOT_SD ? 0 : id == SCARDMGR_SLOT_SDIO ? 2 : -1; }

int remount(vexsh_job_t *job, int id, bool check_format)
{
  (void)scardmgr_umount(id);
  if (check_format && sd_slot_of(id) >= 0)
    (void)sdprf_check_format(sd_slot_of(id));
  if (scardmgr_mount(id) != 0) {
    vexsh_printf(job, "pf_mount fail on %c\n", char('a' + id));
    return -1;
  }
  return 0;
}

// Formats the first mb megabytes of the drive the way the card formatter
// lays out a card of that size.
int format_to(vexsh_job_t *job, int id, uint32_t mb)
{
  vexsh_printf(job, "format to %d mb\n", int(mb));
  uint16_t heads, spt;
  geometry(mb, &heads, &spt);
  static const uint16_t MEDIA[] = {3, 4, 9};
  int slot = sd_slot_of(id);
  fatfmt_param_t p;
  if (fatfmt_sd_layout(mb * 2048, heads, spt, slot >= 0 ? MEDIA[slot] : 0, &p) != 0)
    return -1;
  (void)scardmgr_umount(id);
  format_slot = id;
  if (fatfmt_write_volume(&p, write_to_slot) != 0) {
    vexsh_printf(job, "format of %c failed\n", char('a' + id));
    return -1;
  }
  return remount(job, id, true);
}

// One file of 16 writes of random sizes from memory; its size, or -1.
int64_t write_file(vexsh_job_t *job, const char *path)
{
  vexsh_printf(job, "write to file---%s\n", path);
  ff_file_t *f = ff_fopen(path, "w");
  if (!f) {
    vexsh_printf(job, "fopen fail\n");
    return -1;
  }
  const uint8_t *src = reinterpret_cast<const uint8_t *>(uintptr_t(MEMMAP_DRAM_START));
  int64_t total = 0;
  for (int i = 0; i < WRITES_PER_FILE; i++) {
    uint32_t units = uint32_t(rand()) % 16;
    uint32_t n = units ? units * WRITE_UNIT : SHORT_WRITE;
    if (ff_fwrite(src, 1, n, f) != n) {
      vexsh_printf(job, "prf2 write fail\n");
      (void)ff_fclose(f);
      return -1;
    }
    total += n;
  }
  vexsh_printf(job, "write block size %lld Byte\n", static_cast<long long>(total));
  (void)ff_fclose(f);
  return total;
}

// The library's count and the fast count after a fresh mount each: 0 when
// they agree.
int compare_counts(vexsh_job_t *job, int id)
{
  int letter = 'a' + id;
  if (remount(job, id, false) != 0)
    return -1;
  (void)ff_enable_fast_ecn(0);
  uint32_t t0 = sys_time_ms();
  pf_dev_inf_t dev;
  if (pf_getdev(letter, &dev) != 0) {
    vexsh_printf(job, "pf_getdev fail on %c\n", letter);
    return -1;
  }
  vexsh_printf(job, "PrFile2 %d ms\n", int(sys_time_ms() - t0));
  if (remount(job, id, false) != 0)
    return -1;
  t0 = sys_time_ms();
  int fast = fast_ecn_count(id, 0);
  vexsh_printf(job, "VEXA %d ms\n", int(sys_time_ms() - t0));
  if (fast >= 0 && uint32_t(fast) == dev.ecl) {
    vexsh_printf(job, "empty clusters: %d..........ok\n\n", fast);
    return 0;
  }
  vexsh_printf(job, "Fail!!\n");
  vexsh_printf(job, "empty clusters :\nFrom PF2: %d\nFrom VEXA: \t%d\n", int(dev.ecl), fast);
  return -1;
}

int run_test(vexsh_job_t *job, int id, uint32_t format_gb)
{
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  if (scardmgr_get_status(id, &st) != 0 || !st.present) {
    vexsh_printf(job, "no medium in %c\n", char('a' + id));
    return -1;
  }
  uint32_t mb = st.sectors / 2048;
  if (mb < FAT32_ONLY_MB) {
    vexsh_printf(job, "Fast ecn only used on FAT32 storage over 2GB\n");
    return -1;
  }
  if (format_gb && format_to(job, id, format_gb * 1024 < mb ? format_gb * 1024 : mb) != 0)
    return -1;
  vexsh_printf(job, "%d files to be tested\n\n", FILES);
  for (int i = 0; i < FILES; i++) {
    char path[32];
    snprintf(path, sizeof path, "%c:\\test%d.bin", 'a' + id, i);
    if (write_file(job, path) < 0 || compare_counts(job, id) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

extern "C" int test_fast_ecn(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2 && argc != 3)
    return usage(job, argv[0]);
  if (argc == 2 && strcmp(argv[1], "status") == 0) {
    vexsh_printf(job, "fast_ecn mode = %d\n", ff_get_fast_ecn());
    return 0;
  }
  if (argc == 2 && (strcmp(argv[1], "on") == 0 || strcmp(argv[1], "off") == 0)) {
    bool on = argv[1][1] == 'n';
    (void)ff_enable_fast_ecn(on ? 1 : 0);
    vexsh_printf(job, on ? "fast_ecn mode turns on\n" : "fast_ecn mode turns off\n");
    return 0;
  }
  int id = argv[1][1] == 0 ? drive_letter_to_id(argv[1][0]) : -1;
  if (id < 0) {
    (void)usage(job, argv[0]);
    return -2;
  }
  uint32_t gb = 0;
  if (argc == 3 && (str_to_u32(argv[2], &gb) != 0 || gb < MIN_FORMAT_GB || gb > MAX_FORMAT_GB))
    return 0;  // "all" and sizes outside 3..32 GB do nothing
  int rc = run_test(job, id, gb);
  (void)ff_enable_fast_ecn(0);
  vexsh_printf(job, "test_fast_ecn completed!\n");
  return rc;
}
