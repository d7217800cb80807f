// NAND host driver over the controller and chip models: identification and
// layout, transfers with the hardware ECC, bad blocks, failures and
// copy-back, on the board's chip and on a 2048-byte-page part.
#include <string.h>

#include "nand_fixture.h"

using namespace nandtest;

namespace {

// Drives the NAND host driver on a simulated board and checks both its return codes and the state
// it leaves in the chip model. Each test makes a chip, then works inside boot(), which attaches
// the chip and starts the driver before the body runs. Faults are injected directly into the chip
// or controller model, behind the driver's back, and the driver's answer is then read through its
// own calls. Blocks are erased before they are programmed, and tests use separate blocks for
// separate faults so that a bad-block mark from one does not disturb the next.
constexpr uint32_t DRAM_BUF = 0xc2800000u;  // aligned DMA-able test buffer outside the heap
// Board addresses are usable as host pointers here. The fixture's heap pool covers 16 MB from
// 0xc1000000 and ends at 0xc2000000, so the buffer lies 8 MB beyond it.
uint8_t *dram(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }

int cls(uint32_t b) { return nand_dev_is_bad_block(b); }

}  // namespace

TEST_F(NandTest, TheBoardChipIsIdentifiedWithTheWorkedLayout)
{
  make_chip(nand_chip_board_geom);
  boot([] {
    nand_dev_t *d = nand_get_dev();
    ASSERT_EQ(d->found, 1);
    EXPECT_STREQ(d->name, "STMicroelectronics ST256W3A_32MB_PG512");
    EXPECT_EQ(print_capture::count("STMicroelectronics ST256W3A_32MB_PG512 with (id: 0x20750000) (banks: 1)"),
              1);
    EXPECT_EQ(d->layout_failed, 0);
    const flpart_layout_t *l = flpart_get_layout();
    // Present partitions follow each other without gaps: 17 + 16 = 33, 33 + 384 = 417, 417 + 320 =
    // 737, and dsp ends at 737 + 128 = 865. Absent ones have start and size 0.
    struct {
      int part;
      uint32_t start, blocks;
    } fw[] = {
        {FLPART_BST, 0, 1}, {FLPART_PTB, 1, 16},    {FLPART_BLD, 17, 16},
        {FLPART_PBA, 0, 0}, {FLPART_PRI, 33, 384},  {FLPART_BAK, 0, 0},
        {FLPART_RMD, 0, 0}, {FLPART_ROM, 417, 320}, {FLPART_DSP, 737, 128},
    };
    for (auto &f : fw) {
      EXPECT_EQ(l->part[f.part].start, f.start) << flpart_name(f.part);
      EXPECT_EQ(l->part[f.part].blocks, f.blocks) << flpart_name(f.part);
    }
    // The areas go on where dsp ends and use up the chip: 865 + 281 = 1146, 1146 + 844 = 1990,
    // 1990 + 37 = 2027, 2027 + 21 = 2048. The logical size is the blocks less the reserve, as in
    // 281 - 24 = 257; the stg area also gives up 7 blocks.
    struct {
      int i;
      nftl_area_t a;
      uint32_t logical;
    } areas[] = {
        {NFTL_AREA_RAW, {865, 281, 24, 1, 0}, 257},
        {NFTL_AREA_STG, {1146, 844, 24, 1, 16}, 813},
        {NFTL_AREA_PREF, {1990, 37, 5, 1, 0}, 32},
        {NFTL_AREA_CALIB, {2027, 21, 5, 1, 0}, 16},
    };
    for (auto &x : areas) {
      const nftl_area_t &a = d->areas[x.i];
      EXPECT_EQ(memcmp(&a, &x.a, sizeof(a)), 0)
          << nftl_area_names[x.i] << " {" << a.start << ", " << a.blocks << ", " << a.reserve << ", "
          << a.zones << ", " << a.flags << "}";
      EXPECT_EQ(d->geom[x.i].lblks_per_zone, x.logical) << nftl_area_names[x.i];
    }
    // The 7 blocks at the front of the area move its first data block to 1146 + 7 = 1153 and leave
    // 844 - 7 = 837. Less the reserve of 24 that makes 813 logical blocks, and at 32 sectors each
    // 26016 sectors.
    const nftl_geom_t &stg = d->geom[NFTL_AREA_STG];
    EXPECT_EQ(stg.chunk_pages, 14u);
    EXPECT_EQ(stg.ichunk_blocks, 7u);
    EXPECT_EQ(stg.start_ftl_block, 1153u);
    EXPECT_EQ(stg.ftl_blocks, 837u);
    EXPECT_EQ(stg.pblks_per_zone, 837u);
    EXPECT_EQ(stg.lblks_per_zone * d->sectors_per_block, 26016u);
    EXPECT_EQ(d->areas[NFTL_AREA_STG2].blocks, 0u);
  });
}

TEST_F(NandTest, AChipOf1024BlocksHasNoRoomForTheStorageArea)
{
  // A block count of 0 keeps the one from the chip table. The firmware partitions end at block
  // 865, so 1024 blocks leave 159 for storage, fewer than the 281 the first storage area has on
  // the board's chip.
  make_chip(geom_of("ST128W3A", 0));
  boot([] {
    // The chip still counts as found: identification and layout are reported separately.
    EXPECT_EQ(nand_get_dev()->found, 1);
    EXPECT_EQ(nand_get_dev()->layout_failed, 1);
    EXPECT_EQ(print_capture::count("NAND is out of space for partitinos"), 1);
  });
}

TEST_F(NandTest, PagesRoundTripWithEccAndTheEccCorrectsOneBitAndRefusesTwo)
{
  make_chip(nand_chip_board_geom);
  boot([this] {
    const uint32_t blk = 1200;  // in the storage area
    auto data = pattern(4 * 512, 1);
    memcpy(dram(DRAM_BUF), data.data(), data.size());
    ASSERT_EQ(nand_dev_erase(blk), 0);
    ASSERT_EQ(nand_dev_prog(blk, 0, 4, dram(DRAM_BUF), NAND_AREA_MAIN_ECC), 0);
    // Aligned DRAM and an odd host address read the same.
    memset(dram(DRAM_BUF), 0, data.size());
    // The buffer was the source of the program, so it is cleared first; otherwise a read that
    // moved no data would pass.
    ASSERT_EQ(nand_dev_read(blk, 0, 4, dram(DRAM_BUF), NAND_AREA_MAIN_ECC), 0);
    EXPECT_EQ(memcmp(dram(DRAM_BUF), data.data(), data.size()), 0);
    // One spare byte lets the read start at data() + 1, an odd address that tests the path for
    // unaligned buffers.
    std::vector<uint8_t> odd(data.size() + 1);
    ASSERT_EQ(nand_dev_read(blk, 0, 4, odd.data() + 1, NAND_AREA_MAIN_ECC), 0);
    EXPECT_EQ(memcmp(odd.data() + 1, data.data(), data.size()), 0);
    // An erased page reads clean; a program ANDs into the page.
    std::vector<uint8_t> page(512);
    // Page 10 was erased but not programmed, and the ECC check must accept its 0xff bytes without
    // an error.
    ASSERT_EQ(nand_dev_read(blk, 10, 1, page.data(), NAND_AREA_MAIN_ECC), 0);
    EXPECT_EQ(page, std::vector<uint8_t>(512, 0xff));

    ASSERT_EQ(nand_chip_flip_bit(chip, page_of(blk, 1), 300, 5), 0);
    ASSERT_EQ(nand_dev_read(blk, 1, 1, page.data(), NAND_AREA_MAIN_ECC), 0);
    EXPECT_EQ(memcmp(page.data(), data.data() + 512, 512), 0) << "one flipped bit is corrected";
    // The flip still shows after the corrected read, so the correction was made in the returned
    // data and not in the chip.
    ASSERT_EQ(nand_dev_read(blk, 1, 1, page.data(), NAND_AREA_MAIN), 0);
    EXPECT_NE(memcmp(page.data(), data.data() + 512, 512), 0) << "without ECC the flip shows";

    // Both flips fall in the same 512-byte sector, one more than the ECC can correct. Page 2 is
    // used because page 1 already carries a flip.
    ASSERT_EQ(nand_chip_flip_bit(chip, page_of(blk, 2), 7, 0), 0);
    ASSERT_EQ(nand_chip_flip_bit(chip, page_of(blk, 2), 100, 3), 0);
    EXPECT_EQ(nand_dev_read(blk, 2, 1, page.data(), NAND_AREA_MAIN_ECC), NAND_OP_READ_ER);
    EXPECT_EQ(cls(blk), NAND_BLOCK_LATE_BAD) << "an uncorrectable read marks a storage block bad";
  });
}

TEST_F(NandTest, AnUncorrectableReadInAFirmwarePartitionLeavesTheBlockInPlace)
{
  make_chip(nand_chip_board_geom);
  boot([this] {
    // Block 738, the second of the dsp partition; the damage is the same as for the storage block,
    // but the expected class differs.
    const uint32_t blk = flpart_get_layout()->part[FLPART_DSP].start + 1;
    auto data = pattern(512, 2);
    ASSERT_EQ(nand_dev_erase(blk), 0);
    ASSERT_EQ(nand_dev_prog(blk, 0, 1, data.data(), NAND_AREA_MAIN_ECC), 0);
    ASSERT_EQ(nand_chip_flip_bit(chip, page_of(blk, 0), 1, 1), 0);
    ASSERT_EQ(nand_chip_flip_bit(chip, page_of(blk, 0), 2, 1), 0);
    std::vector<uint8_t> page(512);
    EXPECT_EQ(nand_dev_read(blk, 0, 1, page.data(), NAND_AREA_MAIN_ECC), NAND_OP_READ_ER);
    EXPECT_EQ(cls(blk), NAND_BLOCK_GOOD) << "marking it would shift the rest of the image under its reader";
  });
}

TEST_F(NandTest, BadBlockClassesFailedProgramsAndErasesAndALostCompletion)
{
  make_chip(nand_chip_board_geom);
  // The factory mark is put into the chip before the boot, and the driver must tell it from a mark
  // it wrote itself.
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 1300), 0);
  boot([this] {
    EXPECT_EQ(cls(1300), NAND_BLOCK_INITIAL_BAD);
    EXPECT_EQ(cls(1301), NAND_BLOCK_GOOD);
    ASSERT_EQ(nand_dev_mark_bad_block(1301), 0);
    EXPECT_EQ(cls(1301), NAND_BLOCK_LATE_BAD);
    // The erase of a late-developed bad block wipes its marker.
    ASSERT_EQ(nand_dev_erase_block(1301), 0);
    EXPECT_EQ(cls(1301), NAND_BLOCK_GOOD);

    // A failure in a page before the last one of a multi-page program counts.
    auto data = pattern(4 * 512, 3);
    ASSERT_EQ(nand_dev_erase(1302), 0);
    // Page 1 of pages 0 to 3 fails while the later ones succeed, so looking at the status of the
    // last page alone would miss it.
    nand_chip_fail_program(chip, page_of(1302, 1), 1);
    EXPECT_EQ(nand_dev_prog(1302, 0, 4, data.data(), NAND_AREA_MAIN_ECC), NAND_OP_PROG_ER);
    EXPECT_EQ(cls(1302), NAND_BLOCK_LATE_BAD);

    nand_chip_fail_erase(chip, 1303, 1);
    EXPECT_EQ(nand_dev_erase(1303), NAND_OP_ERASE_ER);
    EXPECT_EQ(cls(1303), NAND_BLOCK_LATE_BAD);

    // A request whose completion never comes fails instead of taking the
    // status of an earlier one.
    std::vector<uint8_t> page(512);
    // One completion is dropped, so the first read fails and the same read right after it must
    // work: the lost request may not leave the driver stuck.
    nand_ctrl_model_drop_completions(1);
    EXPECT_EQ(nand_dev_read(1304, 0, 1, page.data(), NAND_AREA_MAIN_ECC), NAND_OP_DRIVER_ER);
    EXPECT_EQ(print_capture::count("nand_vex_request twai_flg failed"), 1);
    EXPECT_EQ(nand_dev_read(1304, 0, 1, page.data(), NAND_AREA_MAIN_ECC), 0);
  });
}

TEST_F(NandTest, CopyBackUsesTheChipInsideAPlaneAndTheControllerAcrossPlanes)
{
  make_chip(nand_chip_board_geom);
  boot([] {
    auto data = pattern(512, 4);
    // The plane is chosen by bit 0x400 of the block number. 1400 is 0x578 and 1401 is 0x579, both
    // with the bit set; 1400 ^ 0x400 is 0x178, block 376, in the other plane.
    const uint32_t src = 1400, same = 1401, other = 1400 ^ 0x400;  // plane mask 0x400
    for (uint32_t b : {src, same, other})
      ASSERT_EQ(nand_dev_erase(b), 0);
    ASSERT_EQ(nand_dev_prog(src, 3, 1, data.data(), NAND_AREA_MAIN_ECC), 0);
    struct {
      uint32_t dst;
      bool chip_cmd;
    } cases[] = {{same, true}, {other, false}};
    for (auto &c : cases) {
      // Cleared right before the copy, so the trace holds no commands from the erases and the
      // program above. It is examined before the read-back adds its own.
      nand_ctrl_model_trace_clear();
      ASSERT_EQ(nand_dev_copyback(src, 3, c.dst), 0) << c.dst;
      bool used = false;
      nand_ctrl_trace_t t;
      for (int i = 0; nand_ctrl_model_trace_get(i, &t) == 0; i++)
        used |= t.code == FIO_NAND_CMD_COPYBACK;
      EXPECT_EQ(used, c.chip_cmd) << c.dst;
      std::vector<uint8_t> page(512);
      // Reading with ECC shows that the copy carries valid check bytes as well as the data, at the
      // same page number as the source.
      ASSERT_EQ(nand_dev_read(c.dst, 3, 1, page.data(), NAND_AREA_MAIN_ECC), 0);
      EXPECT_EQ(memcmp(page.data(), data.data(), 512), 0) << c.dst;
    }
  });
}

TEST_F(NandTest, ALargePagePartRoundTripsSectorsAndMarksItsSpareSlices)
{
  // Cut down to 64 blocks, enough for blocks 40 to 42; the layout is not checked here.
  make_chip(geom_of("K9F1G08", 64));
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 40), 0);
  boot([] {
    nand_dev_t *d = nand_get_dev();
    ASSERT_EQ(d->found, 1);
    EXPECT_STREQ(d->name, "SAMSUNG K9F1G08_128MB_PG2K");
    EXPECT_EQ(d->sectors_per_page, 4u);
    EXPECT_EQ(cls(40), NAND_BLOCK_INITIAL_BAD);
    // Sectors 2..9 start inside page 0 and end inside page 2.
    auto data = pattern(8 * 512, 5);
    ASSERT_EQ(nand_dev_erase(41), 0);
    // With four sectors to a page, the eight sectors are 2 and 3 of page 0, all of page 1, and the
    // first two of page 2.
    ASSERT_EQ(nand_dev_write_sectors(41, 0, 2, 8, data.data(), NAND_AREA_MAIN_ECC), 0);
    std::vector<uint8_t> back(8 * 512);
    ASSERT_EQ(nand_dev_read_sectors(41, 0, 2, 8, back.data(), NAND_AREA_MAIN_ECC), 0);
    EXPECT_EQ(back, data);
    std::vector<uint8_t> page(2048);
    ASSERT_EQ(nand_dev_read(41, 0, 1, page.data(), NAND_AREA_MAIN_ECC), 0);
    // Sectors 0 and 1 were not part of the write, so the first 1024 bytes of page 0 must still be
    // 0xff.
    EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + 1024), std::vector<uint8_t>(1024, 0xff));
    ASSERT_EQ(nand_dev_mark_bad_block(42), 0);
    EXPECT_EQ(cls(42), NAND_BLOCK_LATE_BAD);
  });
}
