// Benchmarks on a booted kernel: an image file served as the disk of drive
// A (a FAT32 partition) to the FAT library through the file API's slot glue,
// and a monotonic clock.
#pragma once

#include <time.h>
#include <unistd.h>

#include "fio/ff/ff.h"
#include "platform/fat/pf.h"

namespace image_drive {

inline int fd = -1;          // the open image
inline uint32_t sectors;     // its size in sectors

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

inline double now()
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace image_drive
