// Benchmark: 256 MB written sequentially through the FAT library onto a
// FAT32 image, and the same bytes written straight to a plain file; prints
// both rates and their ratio. A standalone program (no 32-bit benchmark
// library is available), run by hand: fat_bench [MB] [dir].
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fat/pf.h"

namespace {

int fd = -1;
uint32_t sectors;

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
  std::string cmd = "rm -f " + img + " && mkfs.fat -C -F 32 " + img + " " +
                    std::to_string((mb + 64) * 1024) + " >/dev/null";
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "mkfs.fat failed\n");
    return 1;
  }
  fd = open(img.c_str(), O_RDWR);
  sectors = uint32_t(lseek(fd, 0, SEEK_END) / 512);
  std::vector<uint8_t> chunk(128 * 1024);
  for (size_t i = 0; i < chunk.size(); i++)
    chunk[i] = uint8_t(i * 7 + 1);
  uint32_t chunks = mb * 8;

  pdm_init_diskmanager(0, nullptr);
  pfl_init_prfile2(0, nullptr);
  pdm_disk_t *d;
  pdm_part_t *p;
  pdm_open_disk(init, &d);
  pdm_open_partition(d, 0, &p);
  pdm_disk_notify_media_insert(d);
  pf_drv_tbl_t tbl{};
  tbl.p_part = p;
  pf_drv_tbl_t *list[] = {&tbl, nullptr};
  pfl_attach(list);
  if (pfl_mount('A') != 0) {
    fprintf(stderr, "mount failed: %d\n", pfl_errnum());
    return 1;
  }
  double t0 = now();
  pf_file_t *f = pfl_fopen("A:\\BENCH.BIN", "w");
  for (uint32_t i = 0; f && i < chunks; i++)
    if (pfl_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f) != chunk.size()) {
      fprintf(stderr, "write failed: %d\n", pfl_errnum());
      return 1;
    }
  pfl_fclose(f);
  pfl_unmount('A', 0);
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
  printf("%-28s %8.0f ms %9.1f MB/s\n", "fat_sequential_write", t_fat * 1e3, mb / t_fat);
  printf("%-28s %8.0f ms %9.1f MB/s\n", "raw_sequential_write", t_raw * 1e3, mb / t_raw);
  printf("ratio fat/raw time: %.2f\n", t_fat / t_raw);
  return 0;
}
