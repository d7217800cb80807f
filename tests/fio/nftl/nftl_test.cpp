// NFTL core over the NAND model of the board's chip, on the A: partition:
// transfers, in-place writes and moves, re-mount by scan, the newest of two
// copies, a block that fails to program replaced, moves and writes cut by a
// power loss, bad-block reclaim, the unused-sector check, and the FL1
// driver's FSInfo cache.
#include <string.h>

#include "base/byteorder.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/nftl/flprf.h"
#include "fio/nftl/nftl.h"
#include "fio/slot/slot.h"
#include "fio/nftl/nftl_tags.h"
#include "../nand/nand_fixture.h"

using namespace nandtest;

namespace {

constexpr int STG = NFTL_PART_STG;

nftl_part_t *stg() { return nftl_get_part(STG); }
uint16_t phys_of(uint32_t logical) { return nftl_get_l2p_table(stg())[logical]; }

std::vector<uint8_t> read(uint32_t sector, int count, int expect = 0)
{
  std::vector<uint8_t> v(size_t(count) * 512);
  EXPECT_EQ(nftl_lread(stg(), v.data(), sector, count), expect);
  return v;
}

class NftlTest : public NandTest {
protected:
  // Boots on the image, mounts A: by scan and runs body.
  void mounted(std::function<void()> body)
  {
    boot([&] {
      ASSERT_EQ(nftl_api_init_lock(STG), 0);
      ASSERT_EQ(nftl_api_init(STG, 1), 0);
      body();
      EXPECT_EQ(nftl_api_deinit(STG), 0);
      EXPECT_EQ(nftl_api_deinit_lock(STG), 0);
    });
  }
  // Power cycle: the same image on a fresh chip model.
  void reopen()
  {
    std::string img = path;
    nand_chip_geom_t g = *nand_chip_geom(chip);
    nand_chip_close(chip);
    chip = nullptr;
    make_chip(g, img);
  }
};

}  // namespace

TEST_F(NftlTest, SectorsRoundTripInPlaceAndByMoveAndSurviveARemount)
{
  make_chip(nand_chip_board_geom);
  auto a = pattern(8 * 512, 1), b = pattern(512, 2), big = pattern(70 * 512, 3);
  mounted([&] {
    EXPECT_EQ(nftl_api_get_sectors(STG), 26016u);
    ASSERT_EQ(nftl_lwrite(stg(), a.data(), 0, 4), 0);
    uint16_t first = phys_of(0);
    ASSERT_EQ(nftl_lwrite(stg(), a.data() + 4 * 512, 4, 4), 0);
    EXPECT_EQ(phys_of(0), first) << "unwritten sectors go in place";
    ASSERT_EQ(nftl_lwrite(stg(), b.data(), 2, 1), 0);
    EXPECT_NE(phys_of(0), first) << "a written sector moves the block";
    EXPECT_EQ(nftl_get_p2l_table(stg())[first], NFTL_UNMAPPED);
    // Blocks 1 and 2 whole, 3 partly; block 4 never written.
    ASSERT_EQ(nftl_lwrite(stg(), big.data(), 32, 70), 0);
    auto r = read(0, 8);
    memcpy(a.data() + 2 * 512, b.data(), 512);
    EXPECT_EQ(r, a);
    EXPECT_EQ(read(32, 70), big);
    auto hole = read(126, 4);
    EXPECT_EQ(hole, std::vector<uint8_t>(4 * 512, 0xff));
    // Out of range or bad arguments: -1 and nothing written.
    struct {
      const uint8_t *buf;
      uint32_t sector;
      int count;
    } bad[] = {
        {b.data(), 26016, 1},
        {b.data(), 26015, 2},
        {b.data(), 0, 0},
        {nullptr, 0, 1},
    };
    for (auto &x : bad)
      EXPECT_EQ(nftl_lwrite(stg(), x.buf, x.sector, x.count), -1) << x.sector << "+" << x.count;
    EXPECT_EQ(read(26015, 1), std::vector<uint8_t>(512, 0xff));
  });
  reopen();
  mounted([&] {
    EXPECT_EQ(read(0, 8), a);
    EXPECT_EQ(read(32, 70), big);
    EXPECT_EQ(read(126, 4), std::vector<uint8_t>(4 * 512, 0xff));
  });
}

TEST_F(NftlTest, TheScanKeepsTheNewerOfTwoCopiesWhateverTheirPlace)
{
  make_chip(nand_chip_board_geom);
  auto v1 = pattern(512, 4), v2 = pattern(512, 5);
  uint32_t start = 0;
  mounted([&] {
    start = nand_get_dev()->geom[STG].start_ftl_block;
    ASSERT_EQ(nftl_lwrite(stg(), v1.data(), 0, 1), 0);
    ASSERT_EQ(phys_of(0), 0);
    ASSERT_EQ(nftl_lwrite(stg(), v1.data(), 0, 1), 0);  // generation 1, block 0 erased
    ASSERT_EQ(nftl_lwrite(stg(), v2.data(), 0, 1), 0);  // generation 2
    ASSERT_GT(phys_of(0), 0);
    // A cut before the old copy's erase: generation 1 left at block 0.
    uint8_t spare[nftl_tags::MAX_SPARES];
    nftl_tags::put_tag(1, spare, 0, 1);
    ASSERT_EQ(nand_owrite(start, 0, 0, 1, spare, NAND_AREA_SPARE), 0);
    ASSERT_EQ(nand_owrite(start, 0, 0, 1, v1.data(), NAND_AREA_MAIN_ECC), 0);
    nftl_tags::put_bitmap(1, spare, nftl_tags::smap::range(0, 1));
    ASSERT_EQ(nand_owrite(start, 0, 0, 1, spare, NAND_AREA_SPARE), 0);
  });
  reopen();
  mounted([&] {
    EXPECT_EQ(read(0, 1), v2);
    EXPECT_GT(phys_of(0), 0);
    EXPECT_EQ(nftl_get_p2l_table(stg())[0], NFTL_UNMAPPED) << "the stale copy is erased";
  });
}

TEST_F(NftlTest, ABlockThatFailsToProgramIsMarkedAndTheDataGoesElsewhere)
{
  make_chip(nand_chip_board_geom);
  auto d = pattern(3 * 512, 6);
  uint32_t bad = 0;
  mounted([&] {
    uint32_t start = nand_get_dev()->geom[STG].start_ftl_block;
    bad = start + uint32_t(nftl_search_erased_block(stg(), 0));
    nand_chip_fail_program(chip, page_of(bad, 1), 1);
    ASSERT_EQ(nftl_lwrite(stg(), d.data(), 0, 3), 0);
    EXPECT_NE(start + phys_of(0), bad);
    EXPECT_NE(nand_dev_is_bad_block(bad), NAND_BLOCK_GOOD);
    EXPECT_EQ(read(0, 3), d);
  });
  reopen();
  mounted([&] {
    EXPECT_EQ(read(0, 3), d);
    EXPECT_NE(nand_dev_is_bad_block(bad), NAND_BLOCK_GOOD);
  });
}

// A move cut at any of its programs or erases, with any part of that one
// done, leaves the block's old copy or its new one in force, never a mix.
TEST_F(NftlTest, AMoveCutAnywhereLeavesTheOldCopyOrTheNewOne)
{
  make_chip(nand_chip_board_geom);
  // 20 sectors: their bits span three bytes of the bitmap.
  auto old = pattern(20 * 512, 7), next = pattern(512, 8);
  mounted([&] { ASSERT_EQ(nftl_lwrite(stg(), old.data(), 0, 20), 0); });
  auto moved = old;
  memcpy(moved.data() + 2 * 512, next.data(), 512);
  int olds = 0, news = 0;
  // The move: an erase of the new block, its tag, 20 sectors, the bitmap,
  // the commit mark and the old block's erase.
  for (uint32_t n : {1u, 2u, 12u, 22u, 23u, 24u, 25u, 26u})
    for (uint32_t seed = 1; seed <= 3; seed++) {
      std::string img = path + ".cut";
      ASSERT_EQ(system(("cp " + path + " " + img).c_str()), 0);
      std::string keep = path;
      reopen();
      mounted([&] {
        nand_chip_cut_after(chip, n, seed);
        (void)nftl_lwrite(stg(), next.data(), 2, 1);
      });
      reopen();
      mounted([&] {
        auto r = read(0, 20);
        bool is_old = r == old, is_new = r == moved;
        EXPECT_TRUE(is_old || is_new) << "cut at " << n << " seed " << seed;
        olds += is_old;
        news += is_new;
      });
      // Back to the image before the move for the next cut.
      nand_chip_close(chip);
      chip = nullptr;
      ASSERT_EQ(rename(img.c_str(), keep.c_str()), 0);
      make_chip(nand_chip_board_geom, keep);
    }
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0) << "a cut at the last step (the old copy's erase) leaves the new one";
}

// A sector whose in-place program was cut is half-programmed but still
// marked unwritten: after the mount it is not programmed over again.
TEST_F(NftlTest, ASectorLeftHalfProgrammedByACutIsNotWrittenOverInPlace)
{
  make_chip(nand_chip_board_geom);
  auto a = pattern(2 * 512, 1), b = pattern(512, 2), c = pattern(512, 3);
  mounted([&] {
    ASSERT_EQ(nftl_lwrite(stg(), a.data(), 0, 2), 0);
    nand_chip_cut_after(chip, 1, 5);  // the data program of sector 2, part done
    (void)nftl_lwrite(stg(), b.data(), 2, 1);
  });
  reopen();
  mounted([&] {
    EXPECT_EQ(read(2, 1), std::vector<uint8_t>(512, 0xff)) << "the cut write never completed";
    ASSERT_EQ(nftl_lwrite(stg(), c.data(), 2, 1), 0);
    EXPECT_EQ(read(0, 2), a);
    EXPECT_EQ(read(2, 1), c);
  });
  reopen();
  mounted([&] { EXPECT_EQ(read(2, 1), c); });
}

// FL1 over a FAT32 volume: the FSInfo sector stays in the cache (one write
// in 101 reaches the flash), the other sectors of the same request are
// written, reads of it come from the cache, and the statistics count the
// request sizes.
TEST_F(NftlTest, TheFsinfoCacheOfAFat32DriveHandlesEverySectorOfARequest)
{
  make_chip(nand_chip_board_geom);
  mounted([&] {
    ASSERT_EQ(pdm_init_diskmanager(0, nullptr), 0);
    scardmgr_slot_table_init(0);
    ASSERT_NE(flprf_init(), nullptr);
    ASSERT_EQ(nftl_media_register(), 0);
    // A master boot record with a FAT32 partition at 64 whose boot sector
    // describes a FAT32 volume.
    std::vector<uint8_t> mbr(512, 0), bs(512, 0);
    mbr[0x1c2] = 0x0b;
    put_le32(&mbr[0x1c6], 64);
    mbr[510] = 0x55, mbr[511] = 0xaa;
    fatfmt_param_t p{};
    p.hidden = 64, p.part_sectors = 4000000, p.sectors_per_cluster = 8, p.sectors_per_fat = 4000;
    p.fat_bits = 32, p.part_type = FATFMT_PART_FAT32, p.heads = 16, p.sectors_per_track = 63;
    fatfmt_make_boot_sector(&p, bs.data());
    ASSERT_EQ(fatfmt_check_boot_sector(bs.data()), FATFMT_TYPE_FAT32);
    ASSERT_EQ(nftl_api_write(STG, mbr.data(), 0, 1), 0);
    ASSERT_EQ(nftl_api_write(STG, bs.data(), 64, 1), 0);
    ASSERT_EQ(flprf2_media_insert(), 0);
    EXPECT_EQ(nand_get_dev()->part_type, 0x0b);
    ASSERT_EQ(scardmgr_iostat_enable(SCARDMGR_SLOT_NAND, 1), 0);

    auto three = pattern(3 * 512, 9);
    uint32_t done = 0;
    ASSERT_EQ(flprf_write(0, three.data(), 65, 3, &done), 0);
    EXPECT_EQ(done, 3u) << "every sector of the request is handled";
    EXPECT_EQ(read(66, 2), std::vector<uint8_t>(three.begin() + 512, three.end()))
        << "the sectors after it are written";
    EXPECT_EQ(read(65, 1), std::vector<uint8_t>(512, 0xff)) << "the FSInfo sector waits in the cache";
    std::vector<uint8_t> back(512);
    ASSERT_EQ(flprf_read(0, back.data(), 65, 1, &done), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), three.begin())) << "read from the cache";
    // 99 more cached writes; the 101st also reaches the flash.
    for (int i = 2; i <= 101; i++) {
      auto s = pattern(512, 100 + i);
      ASSERT_EQ(flprf_write(0, s.data(), 65, 1, &done), 0);
      EXPECT_EQ(done, 1u);
      if (i == 100) {
        EXPECT_EQ(read(65, 1), std::vector<uint8_t>(512, 0xff)) << "write " << i;
      }
      if (i == 101) {
        EXPECT_EQ(read(65, 1), s) << "write " << i;
      }
    }
    const flprf_stats_t *st = flprf_stats();
    EXPECT_EQ(st->wr_hist[2], 1u) << "the 3-sector request";
    EXPECT_EQ(st->wr_hist[0], 100u) << "the 1-sector requests";
    EXPECT_EQ(st->wr_bytes, uint64_t(3 + 100) * 512);
    EXPECT_EQ(st->rd_hist[0], 1u);
  });
}

// Reclaiming re-tests listed blocks of the classes asked for only; a block
// that still fails stays listed. The unused-sector check finds a sector
// marked unwritten that holds data.
TEST_F(NftlTest, ReclaimRetestsListedBlocksByClassAndTheCheckFindsDirtyUnusedSectors)
{
  make_chip(nand_chip_board_geom);
  auto d = pattern(2 * 512, 4);
  mounted([&] {
    uint32_t start = nand_get_dev()->geom[STG].start_ftl_block;
    uint32_t good = 100, weak = 101;
    ASSERT_EQ(nftl_mark_bad_blk(stg(), good), 0);
    ASSERT_EQ(nftl_mark_bad_blk(stg(), weak), 0);
    nand_chip_fail_program(chip, page_of(start + weak, 5), 1);
    uint32_t rep[6];
    ASSERT_EQ(nftl_api_get_report(STG, rep), 0);
    EXPECT_EQ(rep[0], 2u);
    ASSERT_EQ(nftl_api_reclaim_bad_blocks(STG, NAND_BLOCK_INITIAL_BAD), 0);
    ASSERT_EQ(nftl_api_get_report(STG, rep), 0);
    EXPECT_EQ(rep[0], 2u) << "late-developed blocks stay listed when only class 1 is asked for";
    ASSERT_EQ(nftl_api_reclaim_bad_blocks(STG, NAND_BLOCK_LATE_BAD), 0);
    ASSERT_EQ(nftl_api_get_report(STG, rep), 0);
    EXPECT_EQ(rep[0], 1u) << "the sound block leaves the list";
    EXPECT_EQ(nand_dev_is_bad_block(start + good), NAND_BLOCK_GOOD);
    EXPECT_NE(nand_dev_is_bad_block(start + weak), NAND_BLOCK_GOOD);

    ASSERT_EQ(nftl_lwrite(stg(), d.data(), 0, 2), 0);
    EXPECT_EQ(nftl_api_check_unused(STG, nullptr, 0), 0);
    uint32_t blk = phys_of(0);
    ASSERT_EQ(nand_owrite(start, blk, 7, 1, d.data(), NAND_AREA_MAIN), 0);
    uint16_t list[3] = {};
    EXPECT_EQ(nftl_api_check_unused(STG, list, 1), 1);
    EXPECT_EQ(list[0], blk);
    EXPECT_EQ(list[1], 7);
    // Erasing the partition leaves it initialised with empty tables.
    ASSERT_EQ(nftl_api_erase_partition(STG, NFTL_ERASE_BLOCKS), 0);
    EXPECT_TRUE(nftl_api_is_init(STG));
    EXPECT_EQ(phys_of(0), NFTL_UNMAPPED);
    EXPECT_EQ(read(0, 2), std::vector<uint8_t>(2 * 512, 0xff));
    EXPECT_EQ(nftl_api_check_unused(STG, nullptr, 0), 0);
  });
}

// After a flush the next start takes the tables from the table area and
// scans nothing; a write after it consumes them, so a stop without a save
// leads to a scan, which finds that write too.
TEST_F(NftlTest, TablesFromTheFlashAfterAFlushAndAScanAfterAWriteWithoutOne)
{
  make_chip(nand_chip_board_geom);
  auto a = pattern(40 * 512, 1), b = pattern(3 * 512, 2);
  mounted([&] {
    EXPECT_FALSE(stg()->core.tables_loaded) << "a blank chip is scanned";
    ASSERT_EQ(nftl_lwrite(stg(), a.data(), 10, 40), 0);
    ASSERT_EQ(nftl_api_flush(STG), 0);
    EXPECT_EQ(nftl_api_flush(STG), -1) << "nothing claimed to write into until the next write";
  });
  reopen();
  mounted([&] {
    EXPECT_TRUE(stg()->core.tables_loaded);
    EXPECT_EQ(read(10, 40), a);
    ASSERT_EQ(nftl_lwrite(stg(), b.data(), 200, 3), 0);
    nand_chip_cut_after(chip, 1, 3);  // the power goes before any save
  });
  reopen();
  mounted([&] {
    EXPECT_FALSE(stg()->core.tables_loaded) << "the saved tables were consumed by the write";
    EXPECT_EQ(read(10, 40), a);
    EXPECT_EQ(read(200, 3), b);
  });
  reopen();
  mounted([&] {
    EXPECT_TRUE(stg()->core.tables_loaded) << "the orderly stop before saved them";
    EXPECT_EQ(read(200, 3), b);
  });
}

// The same translation on a 2048-byte-page chip (64-byte spares, 256
// sectors a block): the tags sit where the large-page layout puts them
// (logical number in slice 0, the inverted usage bitmap in bytes 5, 13, 14
// and 15 of the slices of pages 0 and 1), writes go in place and by move
// (copy-back for the pages kept whole), a span over three blocks, holes,
// and the tables by scan and from the flash.
TEST_F(NftlTest, ALargePageChipKeepsItsTagsInTheSlicesAndRoundTrips)
{
  make_chip(geom_of("K9F1G08", 0));
  auto a = pattern(10 * 512, 6), b = pattern(512, 7), span = pattern(600 * 512, 8);
  uint32_t start = 0, sectors = 0;
  mounted([&] {
    ASSERT_EQ(stg()->core.layout, 2);
    sectors = nftl_api_get_sectors(STG);
    ASSERT_GT(sectors, 2000u);
    start = nand_get_dev()->geom[STG].start_ftl_block;
    ASSERT_EQ(nftl_lwrite(stg(), a.data(), 0, 6), 0);
    uint16_t first = phys_of(0);
    ASSERT_EQ(nftl_lwrite(stg(), a.data() + 6 * 512, 6, 4), 0);
    EXPECT_EQ(phys_of(0), first) << "unwritten sectors go in place";
    // Sectors 0-9 written: word 0 of the bitmap is 0x3ff, stored inverted.
    uint8_t sp[2 * 64];
    ASSERT_EQ(nand_oread(start, first, 0, 2, sp, NAND_AREA_SPARE), 0);
    EXPECT_EQ(get_le16(sp + 2), 0u) << "logical block 0";
    EXPECT_EQ(sp[5], 0x00);
    EXPECT_EQ(sp[13], 0xfc);
    EXPECT_EQ(sp[14], 0xff);
    EXPECT_EQ(sp[15], 0xff);
    for (uint32_t slice = 1; slice < 8; slice++)
      EXPECT_EQ(sp[slice * 16 + 5], 0xff) << "word " << slice << " has no sector";
    for (uint32_t pg = 0; pg < 2; pg++)
      for (uint32_t slice = 0; slice < 4; slice++)
        EXPECT_EQ(sp[pg * 64 + slice * 16], 0xff) << "the bad-block marker stays blank";
    // Blocks 1 and 2 whole (256 sectors each), 3 in part; then sector 300
    // again, which moves block 1 with its other pages by copy-back.
    ASSERT_EQ(nftl_lwrite(stg(), span.data(), 256, 600), 0);
    uint16_t one = phys_of(1);
    ASSERT_EQ(nftl_lwrite(stg(), b.data(), 300, 1), 0);
    EXPECT_NE(phys_of(1), one);
    EXPECT_EQ(nftl_get_p2l_table(stg())[one], NFTL_UNMAPPED);
    memcpy(span.data() + 44 * 512, b.data(), 512);
    ASSERT_EQ(nftl_lwrite(stg(), b.data(), 2, 1), 0);
    memcpy(a.data() + 2 * 512, b.data(), 512);
    EXPECT_EQ(read(0, 10), a);
    EXPECT_EQ(read(256, 600), span);
    EXPECT_EQ(read(10, 20), std::vector<uint8_t>(20 * 512, 0xff));
    EXPECT_EQ(nftl_lwrite(stg(), b.data(), sectors, 1), -1);
  });
  reopen();
  mounted([&] {
    EXPECT_TRUE(stg()->core.tables_loaded) << "the orderly stop saved the tables";
    EXPECT_EQ(read(0, 10), a);
    EXPECT_EQ(read(256, 600), span);
    ASSERT_EQ(nftl_lwrite(stg(), b.data(), 1000, 1), 0);
    nand_chip_cut_after(chip, 1, 3);  // no save: the next start scans
  });
  reopen();
  mounted([&] {
    EXPECT_FALSE(stg()->core.tables_loaded);
    EXPECT_EQ(read(0, 10), a);
    EXPECT_EQ(read(256, 600), span);
    EXPECT_EQ(read(1000, 1), b);
  });
}

// With every free block of the zone listed bad (late developed), a move
// finds no erased block: the listed blocks are re-tested, the tables
// rebuilt by a scan, and the search made again, so the write goes through.
// On the calibration partition, whose zone is small.
TEST_F(NftlTest, ASearchWithoutAFreeBlockReclaimsRescansAndRetries)
{
  constexpr int CAL = 1;
  make_chip(nand_chip_board_geom);
  auto a = pattern(512, 9), b = pattern(512, 10);
  boot([&] {
    ASSERT_EQ(nftl_api_init_lock(CAL), 0);
    ASSERT_EQ(nftl_api_init(CAL, 0), 0);
    nftl_part_t *cal = nftl_get_part(CAL);
    nftl_core_t &c = cal->core;
    ASSERT_EQ(nftl_lwrite(cal, a.data(), 0, 1), 0);
    uint32_t marked = 0;
    for (uint32_t blk = 0; blk < c.ftl_blocks; blk++)
      if (c.p2l[blk] == NFTL_UNMAPPED) {
        ASSERT_EQ(nftl_mark_bad_blk(cal, blk), 0) << blk;
        marked++;
      }
    ASSERT_GT(marked, 4u);
    ASSERT_EQ(c.nbb, marked);
    // Sector 0 again: the move needs an erased block.
    ASSERT_EQ(nftl_lwrite(cal, b.data(), 0, 1), 0);
    EXPECT_EQ(print_capture::count("nftl_search_erased_block"), 2) << "the failure and the retry";
    EXPECT_EQ(print_capture::count("nftl_cal: Try to do nftl_reclaim_bad_block..."), 1);
    EXPECT_EQ(print_capture::count("nftl_cal: Retry nftl_search_erased_block"), 1);
    EXPECT_EQ(c.nbb, 0u) << "the re-tested blocks left the list";
    std::vector<uint8_t> r(512);
    ASSERT_EQ(nftl_lread(cal, r.data(), 0, 1), 0);
    EXPECT_EQ(r, b);
    EXPECT_EQ(nftl_api_deinit(CAL), 0);
    EXPECT_EQ(nftl_api_deinit_lock(CAL), 0);
  });
}
