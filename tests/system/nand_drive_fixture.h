// Drive A: on the whole firmware: boots over a NAND image, waits for the
// drive, and copies the FAT volume as the NFTL presents it to a host file
// for fsck.fat and mtools.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "fio/ff/ff.h"
#include "fio/nftl/nftl.h"
#include "fio/slot/slot.h"
#include "platform/fat/fat_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"

namespace nandsys {

using namespace sdsys;

// Waits for the n-th event of slot 0 (from 0).
inline bool wait_a(size_t n, int ev, uint32_t ms = 20000)
{
  return wait_until(
      [&] {
        size_t k = 0;
        for (auto &e : events)
          if (e.slot == SCARDMGR_SLOT_NAND && k++ == n)
            return e.event == ev;
        return false;
      },
      ms);
}

// Copies the volume of A: (from its partition's first sector to the end of
// the drive) into a host file: its path, or "" on a read failure.
inline std::string dump_volume()
{
  uint8_t mbr[512];
  if (nftl_api_read(NFTL_PART_STG, mbr, 0, 1) != 0)
    return "";
  uint32_t start = get_le32(mbr + 0x1c6), total = nftl_api_get_sectors(NFTL_PART_STG);
  if (mbr[510] != 0x55 || mbr[511] != 0xaa || start >= total)
    return "";
  std::string path = imgdisk::tmp_name("a.img");
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  std::vector<uint8_t> buf(64 * 512);
  bool ok = fd >= 0;
  for (uint32_t s = start; ok && s < total; s += 64) {
    uint32_t n = total - s < 64 ? total - s : 64;
    ok = nftl_api_read(NFTL_PART_STG, buf.data(), s, int(n)) == 0 &&
         write(fd, buf.data(), n * 512) == ssize_t(n * 512);
  }
  if (fd >= 0)
    close(fd);
  if (!ok) {
    unlink(path.c_str());
    return "";
  }
  return path;
}

inline bool write_file(const char *path, const std::vector<uint8_t> &data)
{
  ff_file_t *f = ff_fopen(path, "w");
  if (!f)
    return false;
  bool ok = ff_fwrite(data.data(), 1, uint32_t(data.size()), f) == data.size();
  return ff_fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_file(const char *path)
{
  std::vector<uint8_t> v;
  ff_file_t *f = ff_fopen(path, "r");
  if (!f)
    return v;
  uint8_t buf[4096];
  uint32_t n;
  while ((n = ff_fread(buf, 1, sizeof buf, f)) > 0)
    v.insert(v.end(), buf, buf + n);
  ff_fclose(f);
  return v;
}

// A NAND image over a fresh (blank) or existing file, with the chip model
// attached to the board at each boot.
struct nand_image {
  std::string path;
  nand_chip_t *chip = nullptr;

  explicit nand_image(const std::string &p = "") : path(p.empty() ? imgdisk::tmp_name("nand.img") : p) {}
  ~nand_image()
  {
    close();
    unlink(path.c_str());
  }
  nand_chip_t *open()
  {
    close();
    chip = nand_chip_open(path.c_str(), &nand_chip_board_geom, 1);
    return chip;
  }
  void close()
  {
    if (chip)
      nand_chip_close(chip);
    chip = nullptr;
  }
  // Boots the firmware over the image (the chip opened afresh, as after a
  // power cycle).
  const result &boot(std::function<void()> fn, const char *cmdline = "", bool console = true)
  {
    open();
    const result &r = sdsys::boot(cmdline, nullptr, std::move(fn), console, 120,
                                  [this] { nand_ctrl_model_set_chip(chip); });
    nand_ctrl_model_set_chip(nullptr);
    return r;
  }
};

}  // namespace nandsys
