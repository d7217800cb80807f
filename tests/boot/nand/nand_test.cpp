// NAND driver of the boot images over the board's chip model: device
// identification, the boot partition layout, bad-block marks and the
// writers that skip and mark bad blocks.
#include <string.h>

#include <vector>

#include "boot/boot_fixture.h"
#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return v;
}

std::vector<uint8_t> read_blocks(uint32_t first, uint32_t blocks)
{
  std::vector<uint8_t> v(blocks * nand_info.main_size * nand_info.pages_per_block);
  for (uint32_t b = 0; b < blocks; b++)
    EXPECT_EQ(nand_read_pages(first + b, 0, nand_info.pages_per_block,
                              v.data() + b * nand_info.main_size * nand_info.pages_per_block),
              0);
  return v;
}

}  // namespace

using BootNand = BootFixture;

TEST(BootNandTable, IdsPickTheirRecordsAndSharedIdsGoByDieCount)
{
  int n = 0;
  while (boot_nand_chip_table[n])
    n++;
  EXPECT_EQ(n, NAND_CHIPS);
  static uint32_t dies;
  auto by_dies = [](uint32_t) { return dies; };
  struct {
    uint32_t id, dies;
    const char *want;
  } cases[] = {
      {0x20751234, 1, "STMicroelectronics ST256W3A_32MB_PG512"},  // the built-in default, directly
      {0xecd35195, 1, "SAMSUNG K9K8G08_1GB_PG2K"},
      {0xecd35195, 2, "SAMSUNG K9WAG08_2GB_PG2K"},
      {0xecd35195, 4, "SAMSUNG K9NBG08_4GB_PG2K"},
      {0xecd35195, 3, "SAMSUNG K9K8G08_1GB_PG2K"},  // no record of 3 dies: the one-die record
      {0xecdcc115, 2, "SAMSUNG K9W8G08_1GB_PG2K"},
      {0xec76a5c0, 1, "SAMSUNG K9F1208_64MB_PG512"},       // all four bytes
      {0xec761111, 1, "SAMSUNG K9F1208_64MB_PG512"},       // maker and device: the first such record
      {0x20da1095, 1, "NUMONYX NAND02GW3B2D_256MB_PG2K"},  // four bytes win over an earlier two-byte match
      {0x20da0000, 1, "STMicroelectronics ST02GW3B2C_256MB_PG2K"},
      {0x11223344, 1, "STMicroelectronics ST256W3A_32MB_PG512"},  // unknown
  };
  for (auto &c : cases) {
    dies = c.dies;
    EXPECT_STREQ(boot_nand_chip_lookup(c.id, by_dies)->name, c.want)
        << std::hex << c.id << " dies " << c.dies;
  }
}

TEST_F(BootNand, TheBoardsChipGivesItsGeometryAndBootLayout)
{
  EXPECT_STREQ(nand_info.chip->name, "STMicroelectronics ST256W3A_32MB_PG512");
  EXPECT_EQ(nand_info.main_size, 512u);
  EXPECT_EQ(nand_info.pages_per_block, 32u);
  EXPECT_EQ(nand_total_blocks(), 2048u);
  const uint32_t want[9][2] = {{0, 1}, {1, 16}, {17, 16},   {33, 0},   {33, 384},
                               {0, 0}, {0, 0},  {417, 320}, {737, 128}};
  for (int id = 0; id < 9; id++) {
    EXPECT_EQ(nand_info.part[id].first, want[id][0]) << flpart_name(id);
    EXPECT_EQ(nand_info.part[id].blocks, want[id][1]) << flpart_name(id);
  }
  // Parameter errors are refused with the driver's message.
  uint8_t page[512];
  EXPECT_EQ(nand_read_pages(5, 31, 2, page), -1);
  EXPECT_EQ(nand_prog_pages(5, 32, 1, page), -1);
  EXPECT_EQ(nand_read_pages(5, 0, 0, page), -1);
  EXPECT_NE(boot_out.find("ERR: parameter error in nand_read_pages()"), std::string::npos);
  EXPECT_NE(boot_out.find("ERR: parameter error in nand_prog_pages()"), std::string::npos);
}

TEST_F(BootNand, InitialAndLateMarksAreToldApartAndAnEraseClearsALateOne)
{
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 40), 0);
  EXPECT_EQ(nand_is_bad_block(40), NAND_BB_INITIAL);
  EXPECT_EQ(nand_is_bad_block(41), NAND_BB_GOOD);
  ASSERT_EQ(nand_mark_bad_block(41), 0);
  EXPECT_EQ(nand_is_bad_block(41), NAND_BB_LATE);
  // The mark sits in pages 2 and 3 at byte 5 of the spare.
  uint8_t spare[4 * 16];
  ASSERT_EQ(nand_read_spare(41, 0, 4, spare), 0);
  EXPECT_EQ(spare[0 * 16 + 5], 0xff);
  EXPECT_EQ(spare[2 * 16 + 5], 0x00);
  EXPECT_EQ(spare[3 * 16 + 5], 0x00);
  ASSERT_EQ(nand_erase_block(41), 0);
  EXPECT_EQ(nand_is_bad_block(41), NAND_BB_GOOD);
}

TEST_F(BootNand, TheImageWriterSkipsInitialBadBlocksAndMovesAFailedBlocksDataOn)
{
  // Range 100-107: 101 factory bad, a page of 103 fails to program, 104 a
  // late bad block (reused after its erase).
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 101), 0);
  nand_chip_fail_program(chip, 103 * 32 + 7, 1);
  ASSERT_EQ(nand_mark_bad_block(104), 0);
  auto img = pattern(4 * block_bytes() + 300, 7);
  boot_out.clear();
  EXPECT_EQ(nand_prog_image(img.data(), uint32_t(img.size()), 100, 8, nullptr), 0);
  EXPECT_NE(boot_out.find("initial bad block. <block 101>\r\nTry next block...\r\n"), std::string::npos);
  EXPECT_NE(boot_out.find("program failed. <block 103, page 7>\r\n"), std::string::npos);
  EXPECT_EQ(nand_is_bad_block(103), NAND_BB_LATE);
  EXPECT_EQ(nand_is_bad_block(104), NAND_BB_GOOD);
  // Data: 100, 102, 104, 105, 106 (the tail, padded with 0xff).
  std::vector<uint8_t> got;
  for (uint32_t b : {100u, 102u, 104u, 105u, 106u}) {
    auto v = read_blocks(b, 1);
    got.insert(got.end(), v.begin(), v.end());
  }
  ASSERT_GE(got.size(), img.size());
  EXPECT_TRUE(std::equal(img.begin(), img.end(), got.begin()));
  EXPECT_EQ(got[img.size()], 0xff);
  // Too little room left: -6.
  EXPECT_EQ(nand_prog_image(img.data(), uint32_t(img.size()), 100, 5, nullptr), -6);
}

TEST_F(BootNand, TheBootstrapWriterNeverMarksAndFailsOnAProgramFailure)
{
  auto img = pattern(2048, 3);
  nand_chip_fail_erase(chip, 0, 1);
  EXPECT_EQ(nand_prog_bst(img.data(), 2048, 0, 1, nullptr), 0);  // erase fails: program anyway
  EXPECT_NE(boot_out.find("erase failed. <block 0>\r\nTry to program...\r\n"), std::string::npos);
  nand_chip_clear_faults(chip);
  nand_chip_fail_program(chip, 2, 1);
  EXPECT_EQ(nand_prog_bst(img.data(), 2048, 0, 1, nullptr), -6);
  EXPECT_EQ(nand_is_bad_block(0), NAND_BB_GOOD);
}

TEST_F(BootNand, ThePartitionTableLivesInTheFirstGoodBlockOfItsPartition)
{
  std::vector<uint8_t> first = pattern(PTB_SIZE, 11), other = pattern(PTB_SIZE, 12), back(PTB_SIZE);
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 2), 0);
  // The writer reuses a late-marked block after erasing it.
  ASSERT_EQ(nand_mark_bad_block(1), 0);
  ASSERT_EQ(nand_ptb_write(first.data()), 0);
  EXPECT_EQ(nand_is_bad_block(1), NAND_BB_GOOD);
  ASSERT_EQ(nand_ptb_read(back.data()), 0);
  EXPECT_EQ(back, first);
  // A late mark on block 1 makes the reader skip it, and the factory-bad
  // block 2, for block 3.
  ASSERT_EQ(nand_prog_pages(3, 0, 4, other.data()), 0);
  ASSERT_EQ(nand_mark_bad_block(1), 0);
  ASSERT_EQ(nand_ptb_read(back.data()), 0);
  EXPECT_EQ(back, other);
}
