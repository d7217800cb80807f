// Partition loader, ATAG list and flash boot over the board's chip model:
// what is loaded and handed over, and the images refused before a jump.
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
#include "comsvc/bootopt/boot_opts.h"

namespace {

uint8_t *mem(uint32_t addr) { return reinterpret_cast<uint8_t *>(uintptr_t(addr)); }

std::vector<uint32_t> atag_words()
{
  std::vector<uint32_t> w;
  const uint8_t *a = mem(BOOT_ATAG_ADDR);
  for (uint32_t i = 0; i < BOOT_ATAG_SIZE / 4; i++)
    w.push_back(get_le32(a + 4 * i));
  return w;
}

// Tags of the list: {tag, size} pairs up to ATAG_NONE or the command line.
std::vector<std::pair<uint32_t, uint32_t>> atag_tags()
{
  auto w = atag_words();
  std::vector<std::pair<uint32_t, uint32_t>> t;
  for (size_t i = 0; i + 1 < w.size() && w[i]; i += w[i]) {
    t.push_back({w[i + 1], w[i]});
    if (w[i + 1] == 0x54410009)  // the reader's walk ends here
      break;
  }
  return t;
}

}  // namespace

class BootLoad : public BootFixture {
protected:
  void program(int id, const std::vector<uint8_t> &img)
  {
    ASSERT_EQ(program_image(id, img.data(), uint32_t(img.size() - PART_HEADER_SIZE)), 0) << boot_out;
  }
  ptb_t table()
  {
    ptb_t t;
    EXPECT_EQ(ptb_read(&t), 0);
    return t;
  }
};

TEST_F(BootLoad, AnImageIsLoadedPastABadBlockAndStartedWithTheAtagList)
{
  auto dsp = boot_pattern(3 * 16384 + 100, 1), pri = boot_pattern(5 * 16384 + 512, 2);
  program(FLPART_DSP, boot_image(dsp, 0xc3500000));
  // A bad block inside pri's range is skipped by the writer and the loader
  // alike, without a message from the loader.
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 34), 0);
  program(FLPART_PRI, boot_image(pri, BOOT_PRI_ADDR));
  memset(mem(BOOT_PRI_ADDR), 0, pri.size());
  boot_out.clear();
  EXPECT_EQ(boot_from_flash("console=tty root=/dev/ram", 1), 0);
  EXPECT_EQ(boot_out.find("bad block"), std::string::npos) << boot_out;
  EXPECT_NE(boot_out.find("loading PRI to 0xc0100000\r\n"), std::string::npos);
  EXPECT_NE(boot_out.find("jumping to 0xc0100000 ...\r\n"), std::string::npos);
  EXPECT_EQ(memcmp(mem(BOOT_PRI_ADDR), pri.data(), pri.size()), 0);
  EXPECT_EQ(memcmp(mem(0xc3500000), dsp.data(), dsp.size()), 0);
  ASSERT_EQ(boot_jump.count, 1);
  EXPECT_EQ(boot_jump.entry, BOOT_PRI_ADDR);
  EXPECT_EQ(boot_jump.r0, 0u);
  EXPECT_EQ(boot_jump.r1, 1223u);
  EXPECT_EQ(boot_jump.r2, BOOT_ATAG_ADDR);
  auto w = atag_words();
  EXPECT_EQ(w[0], 5u);
  EXPECT_EQ(w[1], 0x54410001u);
  EXPECT_EQ(w[2], 1u);
  EXPECT_EQ(w[3], 4096u);
  EXPECT_EQ(w[5], 4u);
  EXPECT_EQ(w[6], 0x54410002u);
  EXPECT_EQ(w[7], 0x8000000u);
  EXPECT_EQ(w[8], 0xc0000000u);
  EXPECT_EQ(w[10], 0x54410009u);
  EXPECT_STREQ(reinterpret_cast<const char *>(mem(BOOT_ATAG_ADDR + 11 * 4)), "console=tty root=/dev/ram");
  // The main application's start-up reads the command line from the list.
  boot_atag_parse_at(BOOT_ATAG_ADDR);
  EXPECT_STREQ(boot_cmdline_get(), "console=tty root=/dev/ram");
  // The regions the hand-over carries, in load order: dsp, pri, the list.
  const ld_region_t *r = nullptr;
  ASSERT_EQ(ld_regions(&r), 3);
  EXPECT_EQ(r[0].addr, 0xc3500000u);
  EXPECT_EQ(r[0].len, dsp.size());
  EXPECT_EQ(r[1].addr, BOOT_PRI_ADDR);
  EXPECT_EQ(r[2].addr, BOOT_ATAG_ADDR);
}

TEST_F(BootLoad, TheAtagListLeavesOutALongCommandLineAndAnEmptyRamDisk)
{
  struct {
    std::string cmdline;
    uint32_t rd_start, rd_size;
    std::vector<std::pair<uint32_t, uint32_t>> want;
  } cases[] = {
      {"", 0, 0, {{0x54410001, 5}, {0x54410002, 4}}},
      {"abc", 0xc2000000, 4096, {{0x54410001, 5}, {0x54410002, 4}, {0x54420005, 4}, {0x54410009, 6}}},
      {"abcd", 0, 4096, {{0x54410001, 5}, {0x54410002, 4}, {0x54410009, 7}}},
      {std::string(1023, 'x'), 0, 0, {{0x54410001, 5}, {0x54410002, 4}, {0x54410009, 1026}}},
      {std::string(1024, 'x'), 0, 0, {{0x54410001, 5}, {0x54410002, 4}}},
  };
  for (auto &c : cases) {
    memset(mem(BOOT_ATAG_ADDR), 0xee, BOOT_ATAG_SIZE);
    ASSERT_EQ(build_atags(c.cmdline.c_str(), 0x8000000, c.rd_start, c.rd_size), 0);
    EXPECT_EQ(atag_tags(), c.want) << c.cmdline.size();
  }
}

TEST_F(BootLoad, ACompressedImageIsStagedAndInflatedToItsAddress)
{
  auto pri = boot_pattern(300000, 5);
  for (size_t i = 0; i < pri.size(); i += 3)
    pri[i] = 0;  // something to compress
  program(FLPART_PRI, boot_image(boot_gzip(pri), BOOT_PRI_ADDR, PART_FLAG_GZIP));
  boot_out.clear();
  EXPECT_EQ(boot_from_flash("x", 1), 0);
  EXPECT_NE(boot_out.find("loading PRI to 0xc7e00000\r\n"), std::string::npos) << boot_out;
  EXPECT_NE(boot_out.find("decompressing PRI to 0xc0100000 ... done\r\n"), std::string::npos);
  EXPECT_EQ(memcmp(mem(BOOT_PRI_ADDR), pri.data(), pri.size()), 0);
  EXPECT_EQ(boot_jump.count, 1);
  const ld_region_t *r = nullptr;
  ASSERT_EQ(ld_regions(&r), 2);
  EXPECT_EQ(r[0].len, pri.size());  // the inflated length
}

TEST_F(BootLoad, ImagesThatDoNotFitOrDoNotMatchTheirCrcAreNeverStarted)
{
  auto data = boot_pattern(20000, 9);
  ptb_part_t good;
  auto img = boot_image(data, BOOT_PRI_ADDR);
  program(FLPART_PRI, img);
  good = table().part[PTB_SLOT_PRI];
  uint32_t room = nand_info.part[FLPART_PRI].blocks * block_bytes();
  struct {
    const char *what;
    void (*edit)(ptb_part_t &, uint32_t room);
    int want;
  } cases[] = {
      {"longer than the partition", [](ptb_part_t &e, uint32_t room) { e.img_len = room + 1; }, LD_NO_FIT},
      {"into the loader", [](ptb_part_t &e, uint32_t) { e.mem_addr = 0xc0000000; }, LD_NO_FIT},
      {"past the region", [](ptb_part_t &e, uint32_t) { e.mem_addr = BOOT_STAGING_ADDR - 100; }, LD_NO_FIT},
      {"above memory", [](ptb_part_t &e, uint32_t) { e.mem_addr = 0xcf000000; }, LD_NO_FIT},
      {"wrong crc", [](ptb_part_t &e, uint32_t) { e.crc32 ^= 1; }, LD_BAD_CRC},
      {"compressed over 2 MB",
       [](ptb_part_t &e, uint32_t) {
         e.flag = PART_FLAG_GZIP;
         e.img_len = 0x200001;
       },
       LD_NO_FIT},
      {"no image", [](ptb_part_t &e, uint32_t) { e.img_len = 0xffffffff; }, -2},
      {"used in place", [](ptb_part_t &e, uint32_t) { e.flag = PART_FLAG_IN_PLACE; }, -3},
      {"damaged", [](ptb_part_t &e, uint32_t) { e.magic = 0; }, -1},
  };
  for (auto &c : cases) {
    ptb_part_t e = good;
    c.edit(e, room);
    ld_regions_clear();
    EXPECT_EQ(load_partition(LD_DEV_NAND, FLPART_PRI, &e, 0), c.want) << c.what;
    const ld_region_t *r = nullptr;
    EXPECT_EQ(ld_regions(&r), 0) << c.what;
  }
  EXPECT_EQ(load_partition(LD_DEV_NAND, 9, &good, 0), -1);
  EXPECT_EQ(load_partition(LD_DEV_NOR, FLPART_PRI, &good, 0), -1);
  // A bit programmed wrong fails the CRC-32 and no jump follows.
  ASSERT_EQ(boot_flip_programmed_bit(chip, 33 * 32 + 3, 100, 2), 0);
  boot_jump = {};
  EXPECT_EQ(boot_from_flash("", 0), LD_BAD_CRC);
  EXPECT_EQ(boot_jump.count, 0);
}

// The flash controller's ECC on the way: one flipped bit in a 512-byte
// sector is corrected and the image starts; a second in the same sector
// fails the read, and nothing starts.
TEST_F(BootLoad, ReadsCorrectOneFlippedBitAndRefuseTwo)
{
  program(FLPART_PRI, boot_image(boot_pattern(20000, 5), BOOT_PRI_ADDR));
  ASSERT_EQ(nand_chip_flip_bit(chip, 33 * 32 + 3, 100, 2), 0);
  boot_jump = {};
  EXPECT_EQ(boot_from_flash("", 0), 0);
  EXPECT_EQ(boot_jump.count, 1);
  ASSERT_EQ(nand_chip_flip_bit(chip, 33 * 32 + 3, 300, 5), 0);
  boot_jump = {};
  EXPECT_LT(boot_from_flash("", 0), 0);
  EXPECT_EQ(boot_jump.count, 0);
}

TEST_F(BootLoad, InflateStopsAtTheEndOfTheRegionAndOnADamagedStream)
{
  std::vector<uint8_t> zeros(0x100000, 0);
  auto gz = boot_gzip(zeros);
  // Inflated, 1 MB would pass the staging area from 512 KB below it.
  program(FLPART_PRI, boot_image(gz, BOOT_STAGING_ADDR - 0x80000, PART_FLAG_GZIP));
  memset(mem(BOOT_STAGING_ADDR - 0x80000), 0x11, 0x80000);
  boot_out.clear();
  EXPECT_EQ(boot_from_flash("", 0), LD_BAD_INFLATE);
  EXPECT_EQ(boot_jump.count, 0);
  EXPECT_NE(boot_out.find("passes the end of its memory"), std::string::npos) << boot_out;
  // A stream damaged before it was programmed (its CRC made to match)
  // gives the inflater's message.
  auto bad = gz;
  bad[0] = 0;
  program(FLPART_PRI, boot_image(bad, BOOT_PRI_ADDR, PART_FLAG_GZIP));
  boot_out.clear();
  EXPECT_EQ(boot_from_flash("", 0), LD_BAD_INFLATE);
  EXPECT_NE(boot_out.find("incorrect header check"), std::string::npos) << boot_out;
  EXPECT_EQ(boot_jump.count, 0);
}
