// Benchmark: 256 MB written sequentially through the file API (request
// server and FAT library on a booted kernel) onto a FAT32 image, and the
// same bytes written straight to a plain file; prints both rates and their
// ratio. A standalone program (no 32-bit benchmark library is available),
// run by hand: fat_bench [MB] [dir].
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"
#include "platform/bus/dram.h"
#include "platform/fat/pf.h"
#include "platform/kernel/kernel_host.h"

namespace {

// Opened by main before kernel_boot. rd and wr address it by absolute position, so main's lseek to
// its end does not disturb them.
int fd = -1;
uint32_t sectors;

// All or nothing: a short or failed transfer counts as no sector done and returns -1.
int rd(pdm_disk_t *, uint8_t *buf, uint32_t s, uint32_t n, uint32_t *done)
{
  *done = pread(fd, buf, size_t(n) * 512, off_t(s) * 512) == ssize_t(n) * 512 ? n : 0;
  return *done == n ? 0 : -1;
}
int wr(pdm_disk_t *, const uint8_t *buf, uint32_t s, uint32_t n, uint32_t *done)
{
  *done = pwrite(fd, buf, size_t(n) * 512, off_t(s) * 512) == ssize_t(n) * 512 ? n : 0;
  return *done == n ? 0 : -1;
}
int info(pdm_disk_t *, pdm_disk_info_t *i)
{
  i->total_sectors = sectors;
  i->bytes_per_sector = 512;
  return 0;
}
const pdm_disk_ops_t ops = {nullptr, nullptr, nullptr, nullptr, nullptr, rd, wr, info};
int init(pdm_init_disk_t *out)
{
  out->ops = &ops;
  return 0;
}

pdm_disk_t *disk;
pf_drv_tbl_t tbl;
int part_type(int drive) { return drive == 0 ? 11 : -1; }
// Only entry 0 is served; another entry, or a disk or partition that fails to open, gives null.
// The table is static because its address is handed out.
pf_drv_tbl_t *drive_table(int entry)
{
  pdm_part_t *p;
  if (entry != 0 || pdm_open_disk(init, &disk) != 0 || pdm_open_partition(disk, 0, &p) != 0)
    return nullptr;
  pdm_disk_notify_media_insert(disk);
  tbl = {};
  tbl.p_part = p;
  return &tbl;
}

std::vector<uint8_t> chunk(128 * 1024);
uint32_t chunks;
// Starts as a failure, so a kernel that stops before the writer reaches its end cannot pass for a
// good run.
int result = 1;

void writer(VP_INT)
{
  static const ff_slot_glue_t glue = {part_type, nullptr, nullptr, nullptr, nullptr, nullptr, drive_table};
  ff_set_slot_glue(&glue);
  if (ff_init_prfile2() != 0 || ff_init_tables() != 0 || prf_req_mount('a') != 0) {
    fprintf(stderr, "start-up failed: %d\n", pf_errnum());
    kernel_stop(1);
    return;
  }
  ff_file_t *f = ff_fopen("A:\\BENCH.BIN", "w");
  // A failed ff_fopen skips the loop, and the null f then leaves result at 1 below.
  for (uint32_t i = 0; f && i < chunks; i++)
    if (ff_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f) != chunk.size()) {
      fprintf(stderr, "write failed: %d\n", pf_errnum());
      kernel_stop(1);
      return;
    }
  // Success needs the close and then the unmount too, so an error that only shows up there still
  // fails the run. kernel_stop gets 0 either way; main looks at result.
  result = f && ff_fclose(f) == 0 && pf_unmount('a', 0) == 0 ? 0 : 1;
  prf_server_stop();
  kernel_stop(0);
}

double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char **argv)
{
  uint32_t mb = argc > 1 ? uint32_t(atoi(argv[1])) : 256;
  std::string dir = argc > 2 ? argv[2] : "/tmp";
  std::string img = dir + "/fat_bench.img", raw = dir + "/fat_bench.raw";
  // The image gets 64 MB more than the payload, which leaves room for the FATs and directory.
  // mkfs.fat counts in KB: 256 MB of data asks for (256 + 64) * 1024 = 327680.
  std::string cmd = "rm -f " + img + " && mkfs.fat -C -F 32 " + img + " " +
                    std::to_string((mb + 64) * 1024) + " >/dev/null";
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "mkfs.fat failed\n");
    return 1;
  }
  fd = open(img.c_str(), O_RDWR);
  sectors = uint32_t(lseek(fd, 0, SEEK_END) / 512);
  for (size_t i = 0; i < chunk.size(); i++)
    chunk[i] = uint8_t(i * 7 + 1);
  // Eight chunks of 128 KB make one MB: 256 MB is 2048 chunks.
  chunks = mb * 8;
  if (dram_init() != 0)
    return 1;
  static const kernel_init_fn inits[] = {printk_preinit, nullptr};
  static const kernel_static_task_t tasks[] = {
      {1, TA_ACT, 30, reinterpret_cast<FP>(writer), nullptr, 0x4000}};
  kernel_config_t cfg{};
  cfg.init_table = inits;
  cfg.tasks = tasks;
  cfg.ntasks = 1;
  cfg.builtin_tick = 1;
  // On a good run this time covers boot, mount, writing, close and unmount, since kernel_boot
  // comes back after the writer's kernel_stop.
  double t0 = now();
  if (kernel_boot(&cfg) != 0 || result != 0)
    return 1;
  // Without this, and its twin after the raw write, data still in the host's page cache would be
  // missing from the times.
  fdatasync(fd);
  double t_fat = now() - t0;
  close(fd);

  int rfd = open(raw.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  t0 = now();
  for (uint32_t i = 0; i < chunks; i++)
    if (write(rfd, chunk.data(), chunk.size()) != ssize_t(chunk.size()))
      return 1;
  fdatasync(rfd);
  double t_raw = now() - t0;
  close(rfd);
  unlink(img.c_str());
  unlink(raw.c_str());

  printf("%-28s %10s %12s\n", "Benchmark", "Time", "Rate");
  printf("%-28s %8.0f ms %9.1f MB/s\n", "ff_fwrite_sequential", t_fat * 1e3, mb / t_fat);
  printf("%-28s %8.0f ms %9.1f MB/s\n", "raw_sequential_write", t_raw * 1e3, mb / t_raw);
  printf("ratio fat/raw time: %.2f\n", t_fat / t_raw);
  return 0;
}
