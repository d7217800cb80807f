// Fixture of the file API tests: a kernel booted with test task bodies, the
// HEAP pool, the FAT library started through ff_init_prfile2 with one image
// attached as drive A: (type 6) and the slot services of the test harness.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/prf/prf_server.h"
#include "platform/fat/fat_fixture.h"
#include "platform/kernel/kernel_host.h"
#include "support/storage_boot.h"

namespace fftest {

using namespace fattest;

using storage_boot::task_body;
inline imgdisk::drive drive_a;
inline int part_type_a = 6;

inline int glue_part_type(int drive) { return drive == 0 ? part_type_a : -1; }
inline int glue_read(int drive, void *buf, uint32_t sector, uint32_t count)
{
  uint32_t done;
  return drive == 0 ? imgdisk::op_read(drive_a.disk, static_cast<uint8_t *>(buf), sector, count, &done) : -1;
}
inline int glue_write(int drive, const void *buf, uint32_t sector, uint32_t count)
{
  uint32_t done;
  return drive == 0 ? imgdisk::op_write(drive_a.disk, static_cast<const uint8_t *>(buf), sector, count, &done)
                    : -1;
}
inline std::string image_path;
// The block driver of drive A opens its disk when the library starts.
inline pf_drv_tbl_t *glue_table(int entry)
{
  if (entry != 0 || imgdisk::open_image(image_path, &drive_a) != 0)
    return nullptr;
  return &drive_a.tbl;
}
inline int format_calls;
inline int glue_format(int, const char *)
{
  format_calls++;
  return 0;
}

inline bool start_up()
{
  // The start-up order of the storage module, then the test bodies.
  static const ff_slot_glue_t glue = {glue_part_type, glue_read, glue_write, glue_format,
                                      nullptr,        nullptr,   glue_table};
  ff_set_slot_glue(&glue);
  prf_volume_lock_reset();
  int init = ff_init_prfile2(), tables = ff_init_tables(), mount = prf_req_mount('a');
  bool ok = init == 0 && tables == 0 && mount == 0;
  EXPECT_TRUE(ok) << "start-up " << init << " " << tables << " " << mount << " errnum " << pf_errnum();
  return ok;
}

// Boots a kernel on the image; runs the bodies as tasks; returns the stop code.
inline int run(const std::string &img, std::vector<task_body> b)
{
  image_path = img;
  int code = storage_boot::run(std::move(b), start_up);
  imgdisk::close_all();
  return code;
}

}  // namespace fftest
