// Firmware programmer and erase over the board's chip model: the report and
// the partition table after a package, lengths checked before the CRC, the
// storage-area layout, and an erase that fails on any failed block.
#include <string.h>

#include <string>
#include <vector>

#include "boot/boot_fixture.h"
#include "boot/boot_images.h"
#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/ld/ld.h"
#include "boot/prog/prog.h"

class BootProg : public BootFixture {
protected:
  ptb_t table()
  {
    ptb_t t;
    EXPECT_EQ(ptb_read(&t), 0);
    return t;
  }
};

TEST_F(BootProg, APackageIsProgrammedAndReportedImageByImage)
{
  auto bst = boot_image(boot_pattern(2048, 1), 0, 1);
  auto bld = boot_image(boot_pattern(0x2389c, 2), 0xc0000000);
  auto pri = boot_image(boot_pattern(0x600001, 3), BOOT_PRI_ADDR);  // one byte over the limit
  auto dsp = boot_image(boot_pattern(70000, 4), 0xc34fffb0);
  const std::vector<uint8_t> *images[7] = {&bst, &bld, nullptr, &pri, nullptr, nullptr, &dsp};
  auto pkg = boot_package(images);
  fwprog_report_t rep;
  EXPECT_EQ(fwprog_main(pkg.data(), uint32_t(pkg.size()), &rep), -1);
  EXPECT_EQ(rep.magic, FWPROG_REPORT_MAGIC);
  EXPECT_EQ(rep.result[0], 2048u + 256);
  EXPECT_EQ(rep.result[1], 0x2389cu + 256);
  EXPECT_EQ(rep.result[2], 0u);
  EXPECT_EQ(rep.result[3], (0x600001u + 256) | 2u << 24);  // pri: invalid length
  EXPECT_EQ(rep.result[7], 70000u + 256);
  EXPECT_NE(boot_out.find("pri length is bigger than pri partition\r\n"), std::string::npos);
  EXPECT_NE(boot_out.find("\r\nfailed: (invalid length)!\r\n"), std::string::npos);
  EXPECT_NE(boot_out.find("PRI:\t*** FAILED! ***\r\nDSP:\tsuccess\r\n"), std::string::npos) << boot_out;
  ptb_t t = table();
  EXPECT_EQ(t.part[PTB_SLOT_BLD].img_len, 0x2389cu);
  EXPECT_EQ(t.part[PTB_SLOT_BLD].magic, PTB_MAGIC);
  EXPECT_EQ(t.part[PTB_SLOT_DSP].crc32, get_le32(dsp.data()));
  EXPECT_EQ(t.part[PTB_SLOT_DSP].mem_addr, 0xc34fffb0u);
  EXPECT_EQ(t.part[PTB_SLOT_PRI].img_len, 0u);  // repaired, empty
  EXPECT_EQ(t.dev.auto_boot, 1);
  EXPECT_STREQ(t.dev.cmdline, "mmc8=disable");
}

TEST_F(BootProg, LengthsAreCheckedAgainstThePackageBeforeAnyCrcIsComputed)
{
  // The header is at the very end of a short package and claims more bytes
  // than follow it; the table's end lies past the package; a start beyond
  // it. None may be read past (the sanitizer build watches).
  auto pri = boot_image(boot_pattern(1000, 5), BOOT_PRI_ADDR);
  struct {
    const char *what;
    uint32_t cut;     // bytes of the image kept in the package
    int32_t end_add;  // added to the table's end
    uint32_t start;   // 0: as built
  } cases[] = {
      {"image cut short", 500, 0, 0},
      {"table end short of the header's length", uint32_t(pri.size()), -500, 0},
      {"start past the package", uint32_t(pri.size()), 0, 0x7fffff00},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> img(pri.begin(), pri.begin() + c.cut);
    const std::vector<uint8_t> *images[7] = {nullptr, nullptr, nullptr, &img, nullptr, nullptr, nullptr};
    auto pkg = boot_package(images);
    pkg.resize(2048 + c.cut);  // nothing behind the image
    put_le32(pkg.data() + 3 * 8 + 4, get_le32(pkg.data() + 3 * 8 + 4) + uint32_t(c.end_add));
    if (c.start)
      put_le32(pkg.data() + 3 * 8, c.start), put_le32(pkg.data() + 3 * 8 + 4, c.start + 2000);
    std::vector<uint8_t> exact(pkg.begin(), pkg.end());  // the heap block ends at the package's end
    fwprog_report_t rep;
    boot_out.clear();
    EXPECT_EQ(fwprog_main(exact.data(), uint32_t(exact.size()), &rep), -1) << c.what;
    EXPECT_EQ(rep.result[3] >> 24, 2u) << c.what;
    EXPECT_EQ(boot_out.find("verifying image crc"), std::string::npos) << c.what;
  }
}

TEST_F(BootProg, TheProgrammingBufferIsRefusedWholeWhenAnImageLiesOutsideIt)
{
  auto bld = boot_image(boot_pattern(4000, 6), 0xc0000000);
  auto dsp = boot_image(boot_pattern(4000, 7), 0xc34fffb0);
  const std::vector<uint8_t> *images[7] = {nullptr, &bld, nullptr, nullptr, nullptr, nullptr, &dsp};
  auto pkg = boot_package(images);
  EXPECT_EQ(program_all(pkg.data(), uint32_t(pkg.size()) - 2048), -1);
  EXPECT_NE(boot_out.find("DSP code is not correct!\r\n"), std::string::npos) << boot_out;
  EXPECT_EQ(table().part[PTB_SLOT_BLD].img_len, 0xffffffffu);  // nothing programmed
  boot_out.clear();
  EXPECT_EQ(program_all(pkg.data(), uint32_t(pkg.size())), 0);
  EXPECT_NE(boot_out.find("BLD:\tsuccess\r\nDSP:\tsuccess\r\n"), std::string::npos) << boot_out;
}

TEST_F(BootProg, TheStorageAreasOfTheBoardsDevice)
{
  fwprog_area_t a[4];
  ASSERT_EQ(fwprog_storage_layout(a), 0);
  const uint32_t want[4][5] = {
      {1990, 37, 5, 1, 0}, {2027, 21, 5, 1, 0}, {865, 281, 24, 1, 0}, {1146, 844, 24, 1, 16}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(a[i].first, want[i][0]) << i;
    EXPECT_EQ(a[i].blocks, want[i][1]) << i;
    EXPECT_EQ(a[i].reserve, want[i][2]) << i;
    EXPECT_EQ(a[i].zones, want[i][3]) << i;
    EXPECT_EQ(a[i].flags, want[i][4]) << i;
  }
}

TEST_F(BootProg, AnEraseWithAFailedBlockFailsMarksItAndLeavesTheTable)
{
  auto pri = boot_image(boot_pattern(40000, 8), BOOT_PRI_ADDR);
  ASSERT_EQ(program_image(FLPART_PRI, pri.data(), uint32_t(pri.size() - 256)), 0);
  ptb_t before = table();
  nand_chip_fail_erase(chip, 100, 1);
  boot_out.clear();
  EXPECT_EQ(erase_partition(FLPART_PRI), -1);
  EXPECT_NE(boot_out.find(" failed! <block 100>\r\n"), std::string::npos);
  EXPECT_EQ(boot_out.find("done\r\n"), std::string::npos);
  EXPECT_EQ(nand_is_bad_block(100), NAND_BB_LATE);
  ptb_t after = table();
  EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0);
  // Without the fault the erase succeeds and empties pri's slot.
  nand_chip_clear_faults(chip);
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 101), 0);
  boot_out.clear();
  EXPECT_EQ(erase_partition(FLPART_PRI), 0);
  EXPECT_NE(boot_out.find("initial bad block. <block 101>\r\nTry next block...\r\n"), std::string::npos);
  EXPECT_EQ(nand_is_bad_block(100), NAND_BB_GOOD);  // the erase removed the late mark
  after = table();
  // The slot was cleared; the write's repair makes it an empty entry.
  EXPECT_FALSE(ptb_part_has_image(&after.part[PTB_SLOT_PRI]));
}

TEST_F(BootProg, TheFlashModesClockOffsetSurvivesEveryRewriteOfTheTable)
{
  ptb_t t;
  memset(&t, 0, sizeof(t));
  ptb_dev_set_default(&t.dev);
  const uint8_t off0[2] = {0x12, 0x34}, off1[2] = {0x56, 0x78};
  auto check = [&](const char *what) {
    ptb_t now = table();
    EXPECT_EQ(memcmp(now.dev.pad0, off0, 2), 0) << what;
    EXPECT_EQ(memcmp(now.dev.pad1, off1, 2), 0) << what;
  };
  memcpy(t.dev.pad0, off0, 2);
  memcpy(t.dev.pad1, off1, 2);
  ASSERT_EQ(ptb_write(&t), 0);
  check("write");
  auto bld = boot_image(boot_pattern(3000, 9), 0xc0000000);
  ASSERT_EQ(program_image(FLPART_BLD, bld.data(), 3000), 0);
  check("programming");
  // A damaged parameter block is repaired to the default one.
  t = table();
  put_le32(t.dev.magic, 0);
  ASSERT_EQ(ptb_write(&t), 0);
  ptb_t repaired = table();
  EXPECT_TRUE(ptb_dev_valid(&repaired.dev));
  check("repair");
  ASSERT_EQ(erase_partition(FLPART_PTB), 0);
  check("erase of the table");
  EXPECT_EQ(table().part[PTB_SLOT_BLD].img_len, 0u);
}
