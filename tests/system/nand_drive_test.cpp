// Drive A: on the internal NAND on the whole firmware: a blank chip is
// formatted at first boot, what the file API writes is what fsck.fat finds
// clean and mtools reads on the volume the NFTL presents, and the files
// stay across restarts with and without a table flush.
#include <string>
#include <vector>

#include "fio/fatfmt/fatfmt.h"
#include "fio/fatfmt/ramdisk.h"
#include "fio/nftl/flprf.h"
#include "fio/scardmgr/scardmgr.h"
#include "system/nand_drive_fixture.h"

using namespace nandsys;
using fattest::pattern;
using fattest::slurp;
using fattest::tool_read;

namespace {

// fsck.fat -n on the dumped volume; the dump is removed unless the test failed.
void expect_clean(const std::string &img)
{
  ASSERT_FALSE(img.empty()) << "the volume could not be read through the NFTL";
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
}

}  // namespace

TEST(NandDrive, ABlankChipIsFormattedAtFirstBootAndKeepsItsFilesAcrossRestarts)
{
  nand_image nand;
  auto clip = pattern(300000, 1), small = pattern(700, 2), later = pattern(50000, 3);
  std::string img1, img2;
  scardmgr_status_t st{};
  int getdev = -9;
  bool wrote = false;
  const result &r1 = nand.boot([&] {
    ASSERT_TRUE(wait_a(0, SCARDMGR_EV_INSERT));
    scardmgr_get_status(SCARDMGR_SLOT_NAND, &st);
    ff_devinf_t dev{};
    getdev = ff_getdev('a', &dev);
    ff_set_code_mode(FF_CODE_8BIT);
    wrote = write_file("A:\\CLIP0001.BIN", clip) && ff_mkdir("A:\\DCIM") == 0 &&
            write_file("A:\\DCIM\\SMALL.TXT", small);
    img1 = dump_volume();
  });
  EXPECT_EQ(r1.code, BOARD_STOP_POWER_OFF);
  EXPECT_NE(r1.console.find("A drive is not formatted: format a"), std::string::npos) << r1.console;
  EXPECT_NE(r1.console.find("Initialize FL1 block driver ..."), std::string::npos);
  EXPECT_TRUE(st.present);
  EXPECT_EQ(std::string(st.name).empty(), false);
  EXPECT_TRUE(st.part_type == FATFMT_PART_FAT16_SMALL || st.part_type == FATFMT_PART_FAT16) << st.part_type;
  EXPECT_EQ(getdev, 0) << "A: is mounted";
  EXPECT_TRUE(wrote);
  expect_clean(img1);
  EXPECT_EQ(tool_read(img1, "CLIP0001.BIN"), clip);
  EXPECT_EQ(tool_read(img1, "DCIM/SMALL.TXT"), small);

  // Restart after a table flush (the drive's sync), then once more without.
  std::vector<uint8_t> back_clip, back_small, back_later;
  const result &r2 = nand.boot([&] {
    ASSERT_TRUE(wait_a(0, SCARDMGR_EV_INSERT));
    ff_set_code_mode(FF_CODE_8BIT);
    back_clip = read_file("A:\\CLIP0001.BIN");
    EXPECT_TRUE(write_file("A:\\LATER.BIN", later));
    (void)scardmgr_sync(SCARDMGR_SLOT_NAND);
  });
  EXPECT_EQ(r2.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(r2.console.find("A drive is not formatted"), std::string::npos) << "formatted once only";
  EXPECT_EQ(back_clip, clip);
  const result &r3 = nand.boot([&] {
    ASSERT_TRUE(wait_a(0, SCARDMGR_EV_INSERT));
    ff_set_code_mode(FF_CODE_8BIT);
    back_small = read_file("A:\\DCIM\\SMALL.TXT");
    back_later = read_file("A:\\LATER.BIN");
    img2 = dump_volume();
  });
  EXPECT_EQ(r3.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(back_small, small);
  EXPECT_EQ(back_later, later);
  expect_clean(img2);
  EXPECT_EQ(tool_read(img2, "LATER.BIN"), later);
  // mtools takes a file on the volume the drive formatted.
  std::string host = imgdisk::tmp_name("in"), out;
  {
    FILE *f = fopen(host.c_str(), "wb");
    fwrite(clip.data(), 1, 20000, f);
    fclose(f);
  }
  EXPECT_EQ(imgdisk::sh("mcopy -i " + img2 + " " + host + " ::/TOOL.BIN", &out), 0) << out;
  expect_clean(img2);
  unlink(host.c_str());
  if (!::testing::Test::HasFailure()) {
    unlink(img1.c_str());
    unlink(img2.c_str());
  }
}

// ff_format on A: gives an empty volume that fsck.fat finds clean; the RAM
// disk takes a file of A: and saves itself back to one.
TEST(NandDrive, FormatOnAEmptiesTheDriveAndTheRamDiskRoundTripsAFile)
{
  nand_image nand;
  auto data = pattern(3000, 5);
  std::vector<uint8_t> saved;
  rd_status_t st{}, after{};
  int setup_again = 0, destroy_twice = 0, zero = 0, fmt = -9, old_gone = 0;
  std::string img;
  const result &r = nand.boot([&] {
    ASSERT_TRUE(wait_a(0, SCARDMGR_EV_INSERT));
    ff_set_code_mode(FF_CODE_8BIT);
    ASSERT_TRUE(write_file("A:\\IN.BIN", data));
    EXPECT_EQ(rd_create_from_file("A:\\IN.BIN"), 0);
    (void)rd_status(&st);
    setup_again = rd_setup(100);
    EXPECT_EQ(rd_save_to_file("A:\\OUT.BIN"), 0);
    saved = read_file("A:\\OUT.BIN");
    EXPECT_EQ(rd_destroy(), 0);
    destroy_twice = rd_destroy();
    zero = rd_setup(0);
    EXPECT_EQ(rd_setup(3000), 0);
    (void)rd_status(&after);
    EXPECT_EQ(rd_destroy(), 0);
    EXPECT_EQ(rd_create_from_file("A:\\NONE.BIN"), -1);
    fmt = ff_format('a', "");
    ff_stat_t fs{};
    old_gone = ff_fstat("A:\\IN.BIN", &fs) != 0;
    EXPECT_TRUE(write_file("A:\\NEW.BIN", data));
    img = dump_volume();
  });
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(st.size, 3072u) << "3000 bytes round up to 3 KB";
  EXPECT_EQ(st.sectors, 6u);
  EXPECT_EQ(st.block_size, 512u);
  EXPECT_EQ(setup_again, -2);
  ASSERT_EQ(saved.size(), 3072u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), saved.begin()));
  EXPECT_EQ(destroy_twice, -1);
  EXPECT_EQ(zero, -1);
  EXPECT_EQ(after.sectors, 6u);
  EXPECT_EQ(fmt, 0);
  EXPECT_TRUE(old_gone) << "the format leaves an empty volume";
  ASSERT_FALSE(img.empty());
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(tool_read(img, "NEW.BIN"), data);
  if (!::testing::Test::HasFailure())
    unlink(img.c_str());
}
