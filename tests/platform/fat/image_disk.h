// Test harness: a block driver over an image file, and helpers to make and
// check images with the dosfstools and mtools programs.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fat/pdm.h"
#include "platform/fat/pf.h"
#include "support/scratch.h"
#include "support/shell.h"

namespace imgdisk {

struct slot {
  int fd = -1;
  uint32_t sectors = 0;
  uint32_t lo = 0, hi = 0;          // lowest and highest sector written + 1 (hi 0: none)
  long fail_writes_after = -1;      // sectors written before every write fails (-1: never)
  uint64_t written = 0;             // sectors written
  uint32_t log_lo = 0, log_hi = 0;  // writes that start in [log_lo, log_hi): their sector counts
  std::vector<uint32_t> logged;
};

inline slot slots[PDM_MAX_DISKS];
inline int next_slot;

inline slot &of(pdm_disk_t *d) { return slots[pdm_disk_user(d)]; }

inline int op_read(pdm_disk_t *d, uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  slot &s = of(d);
  *done = 0;
  if (uint64_t(sector) + count > s.sectors)
    return -1;
  ssize_t n = pread(s.fd, buf, size_t(count) * 512, off_t(sector) * 512);
  if (n != ssize_t(count) * 512)
    return -1;
  *done = count;
  return 0;
}

inline int op_write(pdm_disk_t *d, const uint8_t *buf, uint32_t sector, uint32_t count, uint32_t *done)
{
  slot &s = of(d);
  *done = 0;
  if (uint64_t(sector) + count > s.sectors)
    return -1;
  if (s.fail_writes_after >= 0 && s.written + count > uint64_t(s.fail_writes_after))
    return -1;
  ssize_t n = pwrite(s.fd, buf, size_t(count) * 512, off_t(sector) * 512);
  if (n != ssize_t(count) * 512)
    return -1;
  if (s.hi == 0 || sector < s.lo)
    s.lo = sector;
  if (sector + count > s.hi)
    s.hi = sector + count;
  s.written += count;
  if (sector >= s.log_lo && sector < s.log_hi)
    s.logged.push_back(count);
  *done = count;
  return 0;
}

inline int op_info(pdm_disk_t *d, pdm_disk_info_t *info)
{
  info->total_sectors = of(d).sectors;
  info->bytes_per_sector = 512;
  info->heads = 16;
  info->sectors_per_track = 63;
  info->cylinders = uint16_t(info->total_sectors / (16 * 63));
  info->media_attr = PDM_MEDIA_REMOVABLE;
  return 0;
}

inline const pdm_disk_ops_t ops = {nullptr, nullptr, nullptr, nullptr, nullptr, op_read, op_write, op_info};

inline int init_disk(pdm_init_disk_t *out)
{
  out->ops = &ops;
  out->ui_ext = uint32_t(next_slot);
  return 0;
}

// One attached drive: image file, disk, partition, drive table.
struct drive {
  int index = -1;
  pdm_disk_t *disk = nullptr;
  pdm_part_t *part = nullptr;
  pf_drv_tbl_t tbl{};
  char letter = 0;
  slot &s() { return slots[index]; }
};

// Opens the image as a disk of the disk manager, medium present.
inline int open_image(const std::string &path, drive *dr)
{
  int i = -1;
  for (int k = 0; k < PDM_MAX_DISKS; k++)
    if (slots[k].fd < 0) {
      i = k;
      break;
    }
  if (i < 0)
    return -1;
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0)
    return -1;
  struct stat st;
  fstat(fd, &st);
  slots[i] = slot{};
  slots[i].fd = fd;
  slots[i].sectors = uint32_t(st.st_size / 512);
  next_slot = i;
  dr->index = i;
  if (pdm_open_disk(init_disk, &dr->disk) != 0 || pdm_open_partition(dr->disk, 0, &dr->part) != 0)
    return -1;
  pdm_disk_notify_media_insert(dr->disk);
  dr->tbl = {};
  dr->tbl.p_part = dr->part;
  return 0;
}

inline void close_all()
{
  for (auto &s : slots) {
    if (s.fd >= 0)
      ::close(s.fd);
    s = slot{};
  }
}

// ---- Host tools -------------------------------------------------------------------------
inline std::string tmp_name(const char *what)
{
  static int counter;
  char buf[256];
  snprintf(buf, sizeof(buf), "/tmp/fwfat_%d_%d_%s", int(getpid()), counter++, what);
  scratch::keep_until_exit(buf);  // removed when the program passes
  return buf;
}

// Runs a shell command; its output (stdout and stderr) into *out.
inline int sh(const std::string &cmd, std::string *out = nullptr)
{
  std::string text;
  int st = shell::run("export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1; " + cmd + " 2>&1", &text);
  if (out)
    *out = text;
  return st;
}

// A fresh image of kb kilobytes made by mkfs.fat with the given FAT size and options.
inline std::string mkfs(int fat_bits, uint32_t kb, const std::string &opts = "")
{
  std::string path = tmp_name("vol.img");
  std::string cmd = "rm -f " + path + " && mkfs.fat -C -F " + std::to_string(fat_bits) + " " + opts + " " +
                    path + " " + std::to_string(kb);
  if (sh(cmd) != 0)
    return "";
  return path;
}

// fsck.fat -n: 0 when the volume is clean; its report into *out.
inline int fsck(const std::string &img, std::string *out = nullptr) { return sh("fsck.fat -n " + img, out); }

}  // namespace imgdisk
