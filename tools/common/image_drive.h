// Benchmarks on a booted kernel: an image file served as the disk of drive
// A (a FAT32 partition) to the FAT library through the file API's slot glue,
// and one boot of the kernel over a fresh image that times a write to A:.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"
#include "platform/fat/pf.h"
#include "platform/kernel/kernel_host.h"
#include "tools/common/bench_run.h"

namespace image_drive {

inline int fd = -1;       // the open image
inline uint32_t sectors;  // its size in sectors

inline int rd(pdm_disk_t *, uint8_t *buf, uint32_t s, uint32_t n, uint32_t *done)
{
  *done = pread(fd, buf, size_t(n) * 512, off_t(s) * 512) == ssize_t(n) * 512 ? n : 0;
  return *done == n ? 0 : -1;
}
inline int wr(pdm_disk_t *, const uint8_t *buf, uint32_t s, uint32_t n, uint32_t *done)
{
  *done = pwrite(fd, buf, size_t(n) * 512, off_t(s) * 512) == ssize_t(n) * 512 ? n : 0;
  return *done == n ? 0 : -1;
}
inline int info(pdm_disk_t *, pdm_disk_info_t *i)
{
  i->total_sectors = sectors;
  i->bytes_per_sector = 512;
  return 0;
}
inline const pdm_disk_ops_t ops = {nullptr, nullptr, nullptr, nullptr, nullptr, rd, wr, info};
inline int init(pdm_init_disk_t *out)
{
  out->ops = &ops;
  return 0;
}

inline pdm_disk_t *disk;
inline pf_drv_tbl_t tbl;
inline int part_type(int drive) { return drive == 0 ? 11 : -1; }
inline pf_drv_tbl_t *drive_table(int entry)
{
  pdm_part_t *p;
  if (entry != 0 || pdm_open_disk(init, &disk) != 0 || pdm_open_partition(disk, 0, &p) != 0)
    return nullptr;
  pdm_disk_notify_media_insert(disk);
  tbl = {};
  tbl.p_part = p;
  return &tbl;
}

// The slot glue that serves only drive A from the image.
inline const ff_slot_glue_t glue = {part_type, nullptr, nullptr, nullptr, nullptr, nullptr, drive_table};

// ---- One kernel boot over a fresh image -----------------------------------------------------
inline bool (*write_body)();  // the timed write of the run
inline double write_seconds;
inline int write_result;

// The run's one task: starts the file API and mounts A:, times the write
// with the unmount and the sync of the image, and stops the kernel.
inline void writer(VP_INT)
{
  ff_set_slot_glue(&glue);
  write_result = 1;
  if (ff_init_prfile2() != 0 || ff_init_tables() != 0 || prf_req_mount('a') != 0) {
    fprintf(stderr, "start-up failed: %d\n", pf_errnum());
    kernel_stop(1);
    return;
  }
  double t0 = bench::now();
  bool ok = write_body() && pf_unmount('a', 0) == 0 && fdatasync(fd) == 0;
  write_seconds = bench::now() - t0;
  if (!ok)
    fprintf(stderr, "write failed: %d\n", pf_errnum());
  write_result = ok ? 0 : 1;
  prf_server_stop();
  kernel_stop(0);
}

// A new FAT32 image of kb KiB at path by mkfs.fat, run without a shell so
// that the path is taken as it is; its output is dropped.
inline bool make_fat32(const std::string &path, uint32_t kb)
{
  unlink(path.c_str());
  std::string count = std::to_string(kb);
  char *argv[] = {const_cast<char *>("mkfs.fat"),
                  const_cast<char *>("-C"),
                  const_cast<char *>("-F"),
                  const_cast<char *>("32"),
                  const_cast<char *>(path.c_str()),
                  count.data(),
                  nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "mkfs.fat", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  return rc == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Makes a FAT32 image at img with room for mb MB and boots the kernel with
// init and the task that runs body; the image is removed afterwards. 0 with
// *seconds the time of the write; -1 when the image could not be made, 1
// when the boot or the write failed.
inline int run_on_fresh_image(const std::string &img, uint32_t mb, kernel_init_fn init, bool (*body)(),
                              double *seconds)
{
  if (!make_fat32(img, (mb + 64) * 1024) || (fd = open(img.c_str(), O_RDWR)) < 0)
    return -1;
  sectors = uint32_t(lseek(fd, 0, SEEK_END) / 512);
  write_body = body;
  static kernel_init_fn inits[2];
  static kernel_static_task_t tasks[1];
  inits[0] = init;
  inits[1] = nullptr;
  tasks[0] = {1, TA_ACT, 30, reinterpret_cast<FP>(writer), nullptr, 0x4000};
  kernel_config_t cfg{};
  cfg.init_table = inits;
  cfg.tasks = tasks;
  cfg.ntasks = 1;
  cfg.builtin_tick = 1;
  int code = kernel_boot(&cfg);
  close(fd);
  fd = -1;
  unlink(img.c_str());
  if (code != 0 || write_result != 0)
    return 1;
  *seconds = write_seconds;
  return 0;
}

// The benchmark of a write to A:, one fresh image at img and one boot per
// iteration; `failure` is the error text of a failed boot or write.
inline void boot_benchmark(benchmark::State &state, const std::string &img, uint32_t mb, kernel_init_fn init,
                           bool (*body)(), const char *failure)
{
  for (auto _ : state) {
    double s = 0;
    int rc = run_on_fresh_image(img, mb, init, body, &s);
    if (rc != 0) {
      state.SkipWithError(rc < 0 ? "mkfs.fat failed" : failure);
      break;
    }
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * mb * 1024 * 1024);
}

}  // namespace image_drive
