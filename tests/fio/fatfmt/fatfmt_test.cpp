// FAT formatter: the layouts of new volumes (the SD-card method and the
// options), and volumes written through the formatter and through the SD
// driver, checked with fsck.fat and mtools.
#include <gtest/gtest.h>

#include "base/byteorder.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/sd/sd_fixture.h"

namespace {

using namespace sdtest;

// The formatter's writes go to a volume file (sectors from the partition
// start) and the master boot record is kept aside.
int vol_fd = -1;
// Disk sector where the partition starts, which is offset 0 of the volume file. It has to be set
// before the formatter writes.
uint32_t vol_hidden;
std::vector<uint8_t> mbr;

// Receives disk sectors from the formatter. Sector 0 is copied to mbr, other sectors below
// vol_hidden are dropped, and the rest go to the file counted from the partition start: with
// vol_hidden 233, sector 234 lands at byte 512. A short write returns -1.
int file_writer(const void *buf, uint32_t sector, uint32_t count)
{
  const uint8_t *b = static_cast<const uint8_t *>(buf);
  for (uint32_t i = 0; i < count; i++, sector++) {
    if (sector == 0)
      mbr.assign(b + i * 512, b + i * 512 + 512);
    if (sector < vol_hidden)
      continue;
    // Widened before the multiplication, since the largest volume here, about 4300000 sectors, is
    // 2.2 GB and passes the signed 32-bit range.
    if (pwrite64(vol_fd, b + i * 512, 512, off64_t(sector - vol_hidden) * 512) != 512)
      return -1;
  }
  return 0;
}

// Finds the first data sector on the disk, behind the hidden and reserved sectors, two FATs and
// the root directory. Fields left 0 take defaults: 32 reserved sectors for FAT32 or 1 otherwise,
// and 256 root entries. Sixteen entries fill a sector, and FAT32 has no fixed root area.
uint32_t data_start(const fatfmt_param_t &p)
{
  uint32_t rsv = p.reserved ? p.reserved : p.fat_bits == 32 ? 32 : 1;
  uint32_t root = p.fat_bits == 32 ? 0 : (p.root_entries ? p.root_entries : 256) / 16;
  return p.hidden + rsv + 2 * p.sectors_per_fat + root;
}

class FatFormat : public SdTest {};

TEST_F(FatFormat, CardLayoutsWithoutOptions)
{
  // Both layouts start the data on a round sector, but pad in different places. FAT16 does it in
  // the hidden sectors: 233 + 1 + 2 * 123 + 32 root sectors = 512. FAT32 does it in the reserved
  // ones: 8192 + 6304 + 2 * 944 = 16384.
  struct Case {
    uint32_t sectors;
    uint16_t bits, spc, type;
    uint32_t spf, reserved, hidden, data;
  } cases[] = {
      {1000000, 16, 32, FATFMT_PART_FAT16, 123, 1, 233, 512},
      {7744512, 32, 64, FATFMT_PART_FAT32, 944, 6304, 8192, 16384},
  };
  for (const Case &c : cases) {
    uint16_t heads, spt;
    sdprf_geometry(c.sectors, &heads, &spt);
    fatfmt_param_t p;
    ASSERT_EQ(fatfmt_sd_layout(c.sectors, heads, spt, 3, &p), 0) << c.sectors;
    EXPECT_EQ(p.fat_bits, c.bits) << c.sectors;
    EXPECT_EQ(p.sectors_per_cluster, c.spc) << c.sectors;
    EXPECT_EQ(p.part_type, c.type) << c.sectors;
    EXPECT_EQ(p.sectors_per_fat, c.spf) << c.sectors;
    EXPECT_EQ(p.reserved, c.reserved) << c.sectors;
    EXPECT_EQ(p.hidden, c.hidden) << c.sectors;
    EXPECT_EQ(data_start(p), c.data) << c.sectors;
    EXPECT_EQ(p.part_sectors, c.sectors - c.hidden) << c.sectors;
  }
  uint16_t heads, spt;
  sdprf_geometry(1000000, &heads, &spt);
  EXPECT_EQ(heads, 16);
  EXPECT_EQ(spt, 63);
}

TEST_F(FatFormat, OptionsChooseOrRefuseTheLayout)
{
  // The cluster count decides most refusals. 3000 MB in 64-sector clusters is 96000 clusters, too
  // many for FAT16, while 128 sectors give 48000. 1000 MB in 64-sector clusters is 32000, too few
  // for FAT32. A message is not always a refusal: spc:3 is reported, then replaced by 1.
  struct Case {
    uint32_t mb;
    const char *opts;
    int rc;
    uint16_t type, spc;
    const char *message;
  } cases[] = {
      {3000, "fat16,spc:128", 0, FATFMT_PART_FAT16, 128, nullptr},
      {1000, "fat32,spc:64", -1, 0, 0, "Can't support this spc for this disk size!"},
      {10, "fat12", -1, 0, 0, "FAT12 can't support this disk size (10)"},
      {2, "", 0, FATFMT_PART_FAT12, 2, nullptr},
      {20, "", 0, FATFMT_PART_FAT16_SMALL, 4, nullptr},
      {100, "", 0, FATFMT_PART_FAT16, 4, nullptr},
      {1000, "", 0, FATFMT_PART_FAT32, 8, nullptr},
      {100, "fat32,spc:3", 0, FATFMT_PART_FAT32, 1, "invalid SecPerClus value 3"},
      {3000, "fat16,spc:64", -1, 0, 0, "Can't support this format for this disk size!"},
      {20, "ll1", 0, FATFMT_PART_FAT16_SMALL, 4, nullptr},  // not the NAND drive: ignored
  };
  boot([&] {
    for (const Case &c : cases) {
      // The count before the call is the base, because output of earlier cases is still there to
      // be found.
      int before = c.message ? prints(c.message) : 0;
      fatfmt_param_t p{};
      p.media = 3;
      EXPECT_EQ(fatfmt_parse_options(c.mb, c.opts, &p), c.rc) << c.mb << c.opts;
      if (c.rc == 0) {
        EXPECT_EQ(p.part_type, c.type) << c.mb << c.opts;
        EXPECT_EQ(p.sectors_per_cluster, c.spc) << c.mb << c.opts;
      }
      if (c.message) {
        EXPECT_EQ(prints(c.message), before + 1) << c.mb << c.opts;
      }
    }
    fatfmt_param_t p{};
    p.media = 0;
    // The ll option takes effect only for media 0, where this call returns -2; with media 3 the
    // table above has it ignored.
    EXPECT_EQ(fatfmt_parse_options(20, "ll2", &p), -2);
  });
}

TEST_F(FatFormat, TypeFollowsTheClusterCount)
{
  boot([&] {
    // 4 MB picks FAT16 by size, but its 2-sector clusters number fewer
    // than 4085: the volume is FAT12.
    fatfmt_param_t p;
    ASSERT_EQ(fatfmt_card_layout(8192, 2, 32, "spc:2", 3, &p), 0);
    EXPECT_EQ(p.fat_bits, 12);
    EXPECT_EQ(p.part_type, FATFMT_PART_FAT12);
    // Asked for by name, a FAT16 that would hold too few clusters is refused.
    EXPECT_EQ(fatfmt_card_layout(10240, 2, 32, "fat16,spc:8", 3, &p), -1);
    EXPECT_EQ(fatfmt_card_layout(10240, 2, 32, "fat16,spc:2", 3, &p), 0);
    EXPECT_EQ(p.fat_bits, 16);
  });
}

TEST_F(FatFormat, VolumesPassFsckAndTakeFiles)
{
  // A null opts selects the SD-card method and an empty string the option method with its
  // defaults, so the two are not interchangeable.
  struct Case {
    uint32_t sectors;
    const char *opts;  // nullptr: the SD-card method
    uint16_t bits;
    bool nand = false;  // the internal drive's layout
  } cases[] = {
      {8192, nullptr, 12},
      {40960, nullptr, 12},
      {1000000, nullptr, 16},
      {4300000, nullptr, 32},
      {8192, "", 12},
      {131072, "fat16", 16},
      {614400, "fat32", 32},
      {2000000, "", 32},
      {204800, "fat16,spc:4,bs:100", 16},
      // The internal drive: the board's A:, and smaller and larger ones.
      {26016, "", 16, true},
      {6000, "", 12, true},
      {100000, "", 16, true},
      {600000, "", 32, true},
  };
  boot([&] {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.sectors) + " " + (c.opts ? c.opts : "(sd)"));
      uint16_t heads, spt;
      sdprf_geometry(c.sectors, &heads, &spt);
      fatfmt_param_t p;
      ASSERT_EQ(c.nand   ? fatfmt_nand_layout(c.sectors, c.opts, &p)
                : c.opts ? fatfmt_card_layout(c.sectors, heads, spt, c.opts, 3, &p)
                         : fatfmt_sd_layout(c.sectors, heads, spt, 3, &p),
                0);
      EXPECT_EQ(p.fat_bits, c.bits);
      if (c.nand) {
        EXPECT_EQ(data_start(p) % p.sectors_per_cluster, 0u) << "the data area on a cluster boundary";
        EXPECT_EQ(p.heads, 16);
        EXPECT_EQ(p.sectors_per_track, 63);
        EXPECT_GT(p.hidden, 0u);
      }
      std::string vol = imgdisk::tmp_name("vol.img");
      vol_fd = open(vol.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE, 0644);
      ASSERT_GE(vol_fd, 0);
      // Old contents the format must clear.
      std::vector<uint8_t> junk(512 * 64, 0x5a);
      // Only the first 64 sectors are filled; the ftruncate that follows extends the file with
      // zeros to the partition's full size, which the checkers expect.
      ASSERT_EQ(pwrite64(vol_fd, junk.data(), junk.size(), 0), ssize_t(junk.size()));
      ASSERT_EQ(ftruncate64(vol_fd, off64_t(p.part_sectors) * 512), 0);
      vol_hidden = p.hidden;
      // Emptied for each case, so the size check below proves that this format wrote sector 0.
      mbr.clear();
      ASSERT_EQ(fatfmt_write_volume(&p, file_writer), 0);
      close(vol_fd);
      ASSERT_EQ(mbr.size(), 512u);
      // The first partition entry starts at 0x1be: the active mark, then the type at +4, the first
      // sector at +8 and the sector count at +12, both little-endian.
      EXPECT_EQ(mbr[0x1be], 0x80);
      EXPECT_EQ(mbr[0x1c2], p.part_type);
      EXPECT_EQ(get_le32(&mbr[0x1c6]), p.hidden);
      EXPECT_EQ(get_le32(&mbr[0x1ca]), p.part_sectors);
      std::vector<uint8_t> bs = image_bytes(vol, 0, 1);
      EXPECT_EQ(fatfmt_check_boot_sector(bs.data()), c.bits == 12   ? FATFMT_TYPE_FAT12
                                                     : c.bits == 16 ? FATFMT_TYPE_FAT16
                                                                    : FATFMT_TYPE_FAT32);
      std::string out;
      // With -n fsck.fat only reports and changes nothing, so an exit code of 0 means the volume
      // was already consistent.
      EXPECT_EQ(imgdisk::sh("fsck.fat -n " + vol, &out), 0) << out;
      std::string host = imgdisk::tmp_name("file.bin");
      imgdisk::sh("head -c 70000 /dev/urandom > " + host);
      // The file begins with the partition's boot sector, so mtools can open it without an offset.
      EXPECT_EQ(imgdisk::sh("mmd -i " + vol + " ::/DCIM && mcopy -i " + vol + " " + host + " ::/DCIM/A.BIN"),
                0);
      EXPECT_EQ(imgdisk::sh("mdir -i " + vol + " ::/DCIM", &out), 0);
      EXPECT_NE(out.find("70000"), std::string::npos) << out;
      // Reads the file back and compares it byte for byte, which would show clusters placed or
      // chained wrongly.
      EXPECT_EQ(imgdisk::sh("mcopy -n -i " + vol + " ::/DCIM/A.BIN " + host + ".back && cmp " + host + " " +
                            host + ".back"),
                0);
      // Checked again, now with a directory and a file whose clusters both FATs must agree on.
      EXPECT_EQ(imgdisk::sh("fsck.fat -n " + vol, &out), 0) << out;
      unlink(host.c_str());
      unlink((host + ".back").c_str());
      unlink(vol.c_str());
    }
  });
}

}  // namespace
