// Fixture of the card manager tests: a booted kernel with the HEAP pool, the
// card manager started (its task, the storage, flusher and debounce tasks),
// the FAT library started through ff_init_prfile2 with placeholder drives,
// and a fake slot driver on drive index 3 whose medium is an image file.
// The fake driver serves both the slot descriptor and the FAT library's
// disk, counts what it is asked and can lose its medium.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/ff/ff.h"
#include "fio/nftl/nullprf.h"
#include "fio/prf/prf_server.h"
#include "fio/scardmgr/flusher.h"
#include "fio/scardmgr/fsi.h"
#include "fio/scardmgr/scardmgr.h"
#include "platform/fat/fat_fixture.h"
#include "platform/kernel/kernel_host.h"
#include "platform/kernel/vcpu.h"
#include "support/storage_boot.h"

namespace scmtest {

using namespace fattest;

constexpr int CARD = 3;  // drive index of the fake card

struct fake_card {
  std::string image;  // empty: no disk behind slot 3
  imgdisk::drive drv;
  scardmgr_slot_t desc{};
  bool present = true;
  int part_type = -1;  // -1: found from the image
  uint32_t kind = SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_SD;
  // What the card manager asked of it.
  uint32_t reads = 0, read_sectors = 0, writes = 0;
  std::vector<uint32_t> read_starts;
  int fsi_cache = 0, fsi_flushes = 0, locked_writes = 0;
  std::vector<uint64_t> flush_times;  // virtual ms of each flush request
  flusher_req_t req{};
  uint8_t fsinfo[512] = {};
  int pre_mounts = 0;
};
inline fake_card card;

inline int fd() { return imgdisk::slots[card.drv.index].fd; }

inline int op_read(uint8_t *buf, uint32_t sector, uint32_t count)
{
  if (!card.present || card.drv.index < 0)
    return -1;
  card.reads++;
  card.read_sectors += count;
  card.read_starts.push_back(sector);
  ssize_t n = pread(fd(), buf, size_t(count) * 512, off_t(sector) * 512);
  return n == ssize_t(count) * 512 ? 0 : -1;
}

inline int op_write(const uint8_t *buf, uint32_t sector, uint32_t count)
{
  if (!card.present || card.drv.index < 0)
    return -1;
  card.writes++;
  ssize_t n = pwrite(fd(), buf, size_t(count) * 512, off_t(sector) * 512);
  return n == ssize_t(count) * 512 ? 0 : -1;
}

// The partition type as a block driver finds it: the FAT of sector 0, or
// the first entry of the master boot record.
inline int image_part_type()
{
  uint8_t s[512];
  if (card.drv.index < 0 || pread(fd(), s, 512, 0) != 512 || s[510] != 0x55 || s[511] != 0xaa)
    return 0;
  int t = fatfmt_check_boot_sector(s);
  return t ? t : s[FATFMT_MBR_PART0_TYPE];
}

inline int op_status(scardmgr_status_t *st)
{
  st->present = card.present ? 1 : 0;
  st->kind = card.kind;
  st->sector_size = 512;
  st->sectors = card.drv.index >= 0 ? imgdisk::slots[card.drv.index].sectors : 0;
  st->part_type = !card.present ? 0 : card.part_type >= 0 ? card.part_type : image_part_type();
  strcpy(st->name, "FAKE");
  return 0;
}

inline int op_boot_sector(uint8_t *buf)
{
  uint8_t s[512];
  if (op_read(s, 0, 1) != 0)
    return -1;
  uint32_t lba = fatfmt_check_boot_sector(s) ? 0 : get_le32(s + FATFMT_MBR_PART0_LBA);
  return op_read(buf, lba, 1);
}

inline int op_cache_set(int on)
{
  card.fsi_cache = on;
  return 0;
}
inline int op_cache_state() { return card.fsi_cache; }
inline int op_locked_write(const uint8_t *buf, uint32_t sector, uint32_t count)
{
  card.locked_writes++;
  return op_write(buf, sector, count);
}
// Flush from the timer: the request goes to the flusher task.
inline int op_flush(int from_timer)
{
  card.fsi_flushes++;
  card.flush_times.push_back(vcpu_now() / VTIME_MS);
  card.req = {CARD, card.fsinfo, 1, 1};
  flusher_post(&card.req, from_timer);
  return 0;
}

inline void register_card()
{
  memset(&card.desc, 0, sizeof(card.desc));
  strcpy(card.desc.name, "SD/MMC");
  card.desc.ops.read_sectors = op_read;
  card.desc.ops.write_sectors = op_write;
  card.desc.ops.get_status = op_status;
  card.desc.ops.read_boot_sector = op_boot_sector;
  card.desc.ops.fsi_cache_set = op_cache_set;
  card.desc.ops.fsi_cache_state = op_cache_state;
  card.desc.ops.locked_write = op_locked_write;
  card.desc.ops.fsi_flush = op_flush;
  scardmgr_register_slot(CARD, &card.desc);
}

// The medium leaves: the FAT library's disk hears of it too.
inline void pull_card()
{
  card.present = false;
  if (card.drv.disk)
    pdm_disk_notify_media_eject(card.drv.disk);
}

inline pf_drv_tbl_t *glue_table(int entry)
{
  if (entry == CARD && !card.image.empty())
    return imgdisk::open_image(card.image, &card.drv) == 0 ? &card.drv.tbl : nullptr;
  return nullprf_init(entry);
}
inline int glue_part_type(int drive)
{
  scardmgr_status_t st{};
  if (scardmgr_get_status(drive, &st) != 0 || !st.present)
    return -1;
  return st.part_type;
}
inline int glue_read(int d, void *b, uint32_t s, uint32_t n)
{
  return scardmgr_read_sectors(d, static_cast<uint8_t *>(b), s, n);
}
inline int glue_write(int d, const void *b, uint32_t s, uint32_t n)
{
  return scardmgr_write_sectors(d, static_cast<const uint8_t *>(b), s, n);
}

using storage_boot::task_body;

inline bool start_up()
{
  static const ff_slot_glue_t glue = {glue_part_type,    glue_read,      glue_write, fio_format_drive,
                                      fio_zero_clusters, fast_ecn_count, glue_table};
  prf_volume_lock_reset();
  int scm = scardmgr_init();
  register_card();
  ff_set_slot_glue(&glue);
  int init = ff_init_prfile2(), tables = ff_init_tables();
  bool ok = scm == 0 && init == 0 && tables == 0;
  EXPECT_TRUE(ok) << "start-up " << scm << " " << init << " " << tables;
  return ok;
}

// Boots a kernel with the card's image (may be empty) and runs the bodies as
// tasks; returns the stop code. The card is reset to its defaults first.
inline int run(const std::string &img, std::vector<task_body> b, std::function<void()> tune = {})
{
  card.~fake_card();
  new (&card) fake_card();
  card.image = img;
  if (tune)
    tune();
  int code = storage_boot::run(std::move(b), start_up);
  imgdisk::close_all();
  return code;
}

// The text the firmware printed during the boot so far.
inline std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

inline uint64_t now_ms() { return vcpu_now() / VTIME_MS; }

}  // namespace scmtest
