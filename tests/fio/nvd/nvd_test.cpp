// Non-volatile store over the NFTL partitions of the board's NAND model:
// items round-trip whole and survive a power cycle, a rewrite leaves the
// old value until the new one is in force, a damaged meta copy falls back
// to the other, and refusals leave the store as it was.
#include <string.h>

#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"
#include "fio/nvd/nvd_fixture.h"

using namespace nandtest;

namespace {

std::vector<uint8_t> load(int obj, int item, uint32_t size, int expect = 0)
{
  std::vector<uint8_t> v(size);
  EXPECT_EQ(nvd_obj_load(obj, item, v.data(), size), expect) << "item " << item;
  return v;
}

class NvdTest : public nvdtest::NvdStoreTest {
protected:
  void power_cycle()
  {
    std::string img = path;
    nand_chip_close(chip);
    chip = nullptr;
    make_chip(nand_chip_board_geom, img);
  }
};

}  // namespace

TEST_F(NvdTest, ItemsRoundTripWholeAndSurviveAPowerCycle)
{
  make_chip(nand_chip_board_geom);
  auto a = pattern(600, 1), b = pattern(1024, 2), c = pattern(37, 3), cal = pattern(5000, 4);
  run([&] {
    EXPECT_EQ(nvd_obj_get_size(0, 2), 0) << "a blank partition starts empty";
    ASSERT_EQ(nvd_obj_save(0, 2, a.data(), 600), 0);
    ASSERT_EQ(nvd_obj_save(0, 0, b.data(), 1024), 0);
    ASSERT_EQ(nvd_obj_save(0, 4, c.data(), 37), 0);
    ASSERT_EQ(nvd_obj_save(1, 0, cal.data(), 5000), 0);
    EXPECT_EQ(nvd_obj_get_size(0, 2), 600);
    EXPECT_EQ(load(0, 2, 600), a);
    EXPECT_EQ(load(0, 0, 1024), b) << "an item of whole sectors";
    load(0, 2, 512, NVD_ERR_SIZE);
    nvd_info_t info{};
    ASSERT_EQ(nvd_obj_get_info(0, &info), 0);
    EXPECT_EQ(info.items, 3u);
    EXPECT_EQ(info.max_items, 5u);
    EXPECT_EQ(info.item[2].count, 2u) << "600 bytes take two sectors";
    EXPECT_EQ(info.item[2].size, 600u);
    // Refusals: item and object numbers out of range.
    EXPECT_EQ(nvd_obj_save(0, 5, a.data(), 600), NVD_ERR_ITEM);
    EXPECT_EQ(print_capture::count("nvd-pref: the ID number shall be 0~4!"), 1);
    EXPECT_EQ(nvd_obj_get_size(2, 0), NVD_ERR_OBJ);
    EXPECT_EQ(print_capture::count("nvd can't get object"), 1);
  });
  power_cycle();
  run([&] {
    EXPECT_EQ(load(0, 2, 600), a);
    EXPECT_EQ(load(0, 0, 1024), b);
    EXPECT_EQ(load(0, 4, 37), c);
    EXPECT_EQ(load(1, 0, 5000), cal);
    EXPECT_EQ(nvd_obj_get_size(0, 1), 0);
    ASSERT_EQ(nvd_obj_erase(0, 0), 0);
    EXPECT_EQ(nvd_obj_erase(0, 3), 0) << "an absent item is nothing to do";
  });
  power_cycle();
  run([&] {
    EXPECT_EQ(nvd_obj_get_size(0, 0), 0);
    EXPECT_EQ(load(0, 2, 600), a);
    // Reinitialising erases the partition: every item of that object goes.
    EXPECT_EQ(nvd_obj_reinit(0), 0);
    EXPECT_EQ(nvd_obj_get_size(0, 2), 0);
    EXPECT_EQ(load(1, 0, 5000), cal) << "the other object is untouched";
  });
}

TEST_F(NvdTest, ARewriteGoesToFreeSectorsAndAFailedOneKeepsEveryOldValue)
{
  make_chip(nand_chip_board_geom);
  auto v1 = pattern(700, 1), v2 = pattern(700, 2), other = pattern(300, 3), big = pattern(2000, 4);
  run([&] {
    ASSERT_EQ(nvd_obj_save(0, 1, v1.data(), 700), 0);
    ASSERT_EQ(nvd_obj_save(0, 3, other.data(), 300), 0);
    nvd_info_t before{}, after{};
    ASSERT_EQ(nvd_obj_get_info(0, &before), 0);
    ASSERT_EQ(nvd_obj_save(0, 1, v2.data(), 700), 0);
    ASSERT_EQ(nvd_obj_get_info(0, &after), 0);
    EXPECT_NE(after.item[1].first, before.item[1].first) << "same size, new sectors";
    EXPECT_EQ(after.free_sectors, before.free_sectors) << "the old sectors are free again";
    EXPECT_EQ(load(0, 1, 700), v2);
  });
  // The flash loses power at a program or erase inside the next save: the
  // save fails, the store in memory is what it was, and after the power
  // cycle the item holds its old or its new value, the other one its own.
  std::vector<uint8_t> cur = v2;
  for (uint32_t n : {1u, 3u, 6u, 10u, 15u, 25u, 40u, 70u}) {
    SCOPED_TRACE(n);
    // Every third a rewrite of the same size.
    auto next = pattern(n % 3 == 0 ? cur.size() : cur.size() == 700 ? 2000 : 700, 10 + n);
    int saved = 0;
    uint32_t free_before = 0;
    run([&] {
      nvd_info_t info{};
      ASSERT_EQ(nvd_obj_get_info(0, &info), 0);
      free_before = info.free_sectors;
      nand_chip_cut_after(chip, n, n);
      saved = nvd_obj_save(0, 1, next.data(), uint32_t(next.size()));
      if (saved != 0) {
        EXPECT_EQ(nvd_obj_get_size(0, 1), int(cur.size()));
        nvd_info_t info{};
        ASSERT_EQ(nvd_obj_get_info(0, &info), 0);
        EXPECT_EQ(info.free_sectors, free_before) << "the failed save's sectors are free again";
      }
    });
    power_cycle();
    run([&] {
      int size = nvd_obj_get_size(0, 1);
      auto back = load(0, 1, uint32_t(size > 0 ? size : 1));
      EXPECT_TRUE(back == cur || back == next) << "old or new value";
      if (saved == 0) {
        EXPECT_EQ(back, next);
      }
      EXPECT_EQ(load(0, 3, 300), other) << "the other item survives";
      cur = back;
      // The store in memory after the failure is still usable.
      EXPECT_EQ(nvd_obj_save(0, 2, other.data(), 300), 0);
    });
    power_cycle();
  }
}

TEST_F(NvdTest, ADamagedMetaCopyFallsBackToTheOtherAndTwoStartEmpty)
{
  make_chip(nand_chip_board_geom);
  auto v1 = pattern(100, 1), v2 = pattern(100, 2);
  uint32_t m = 0;
  run([&] {
    ASSERT_EQ(nvd_obj_save(0, 0, v1.data(), 100), 0);  // meta copy 0 (after the fresh one)
    ASSERT_EQ(nvd_obj_save(0, 0, v2.data(), 100), 0);  // copy 1, then in force
    m = nvd_get_obj(0)->meta.meta_sectors;
    uint32_t cur = nvd_get_obj(0)->cur_copy;
    // Damage the copy in force: the other one, one change older, takes over.
    std::vector<uint8_t> junk(512, 0x5a);
    ASSERT_EQ(nftl_api_write(0, junk.data(), cur * m, 1), 0);
  });
  power_cycle();
  run([&] {
    EXPECT_EQ(load(0, 0, 100), v1);
    std::vector<uint8_t> junk(512, 0x5a);
    ASSERT_EQ(nftl_api_write(0, junk.data(), 0, 1), 0);
    ASSERT_EQ(nftl_api_write(0, junk.data(), m, 1), 0);
    ASSERT_EQ(nvd_obj_deinit(0), 0);
    EXPECT_EQ(nvd_obj_get_size(0, 0), 0) << "no valid copy: the store starts empty";
    EXPECT_EQ(print_capture::count("nvd-pref: nvd meta-data is invalid: reset meta-data!"), 1);
    ASSERT_EQ(nvd_obj_save(0, 0, v2.data(), 100), 0);
    EXPECT_EQ(load(0, 0, 100), v2);
  });
}
