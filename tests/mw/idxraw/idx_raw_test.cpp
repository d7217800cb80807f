// The raw index on the NAND model: the area's identification, instances and
// their shares, sector-granular reads and writes that move only the bytes
// asked, and the recovery and refresh commands.
#include <string.h>

#include "base/byteorder.h"
#include "fio/nand/nand_fixture.h"
#include "fio/nftl/nftl.h"
#include "mw/aio/aio_fixture.h"
#include "fio/scardmgr/smedia.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/idxraw/idx_raw.h"
#include "mw/mw_fixture.h"
#include "system/nand_drive_fixture.h"

using namespace nandtest;

namespace {

constexpr int RAW = IDX_RAW_NFTL_PART;

std::vector<uint8_t> sector(uint32_t s)
{
  std::vector<uint8_t> v(512);
  EXPECT_EQ(nftl_api_read(RAW, v.data(), s, 1), 0);
  return v;
}

class IdxRaw : public NandTest {
protected:
  std::string log;
  void run(std::function<void(const mw_index_ops_t &)> body)
  {
    boot([&] {
      ASSERT_EQ(nftl_api_init_lock(RAW), 0);
      ASSERT_EQ(idx_raw_ops.init(), 0);
      body(idx_raw_ops);
      log = print_capture::text();
    });
  }
};

TEST_F(IdxRaw, IdentifiesTheAreaSharesItAndMovesOnlyTheBytesAsked)
{
  make_chip(nand_chip_board_geom);
  const uint16_t movie[] = {'D', ':', '\\', 'M', '.', 'M', 'P', '4', 0};
  run([&](const mw_index_ops_t &o) {
    EXPECT_EQ(o.init(), -1);
    uint32_t sectors = nftl_api_get_sectors(RAW);
    ASSERT_GT(sectors, 4u);
    // A blank area is erased and identified once.
    auto s0 = sector(0);
    EXPECT_EQ(get_le32(s0.data()), 0u);
    EXPECT_EQ(get_le32(s0.data() + 4), IDX_RAW_MAGIC);

    ctx_index_t c{}, c2{};
    uint32_t v = 0;
    EXPECT_EQ(o.get(&c, 1, &v), 0);
    EXPECT_EQ(v, sectors * 512);
    EXPECT_EQ(o.get(&c, 2, &v), 0);
    EXPECT_EQ(v, sectors * 512);  // one instance has it all
    EXPECT_EQ(o.get(&c, 3, &v), -1);
    EXPECT_EQ(o.get(nullptr, 1, &v), -1);
    EXPECT_EQ(o.set(&c, 1, 2), 0);
    EXPECT_EQ(o.open(&c, movie, 0), 0);
    EXPECT_EQ(o.open(&c, movie, 1000), int32_t(sectors * 512));
    EXPECT_EQ(o.open(&c2, movie, 1000), 0);
    EXPECT_EQ(c2.inst, nullptr);

    auto a = pattern(2 * 512, 7);
    EXPECT_EQ(o.write(&c, 0, 1024, a.data()), 0);
    // A part sector written keeps the rest of the sector.
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(o.write(&c, 512, 10, ten), 0);
    memcpy(a.data() + 512, ten, 10);
    EXPECT_EQ(sector(1), std::vector<uint8_t>(a.begin() + 512, a.end()));

    // Ten bytes at 512 read one sector and copy ten: the guard after them stays.
    uint8_t buf[10 + 64];
    memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(o.read(&c, 512, 10, buf), 0);
    EXPECT_EQ(memcmp(buf, ten, 10), 0);
    for (size_t i = 10; i < sizeof buf; i++)
      ASSERT_EQ(buf[i], 0xee) << "byte " << i << " beyond the request";
    std::vector<uint8_t> back(1024 + 100);
    EXPECT_EQ(o.read(&c, 0, 1124, back.data()), 0);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), back.begin()));
    EXPECT_EQ(o.read(&c, 0, 0, buf), 0);
    EXPECT_EQ(o.read(&c, 100, 10, buf), -1);
    EXPECT_EQ(o.write(&c, 100, 10, ten), -1);
    EXPECT_EQ(o.read(nullptr, 0, 10, buf), -1);
    // Nothing beyond the share.
    EXPECT_EQ(o.read(&c, (sectors - 1) * 512, 513, back.data()), -1);
    EXPECT_EQ(o.write(&c, sectors * 512, 1, ten), -1);

    // Recovery: only a marked sector 0 naming an existing movie answers 0.
    EXPECT_EQ(o.func(MW_INDEX_RECOVERY_CHECK, 0, 0), -1);
    std::vector<uint8_t> head(512, 0);
    put_le32(head.data(), IDX_RAW_RECORDING);
    for (int i = 0; movie[i]; i++)
      put_le16(head.data() + IDX_RAW_PATH_OFFSET + 2 * i, movie[i]);
    EXPECT_EQ(o.write(&c, 0, 512, head.data()), 0);
    EXPECT_EQ(o.func(MW_INDEX_RECOVERY_CHECK, 0, 0), -1);  // no such movie
    // A path that fills the sector without its terminator stays in the sector.
    std::fill(head.begin() + IDX_RAW_PATH_OFFSET, head.end(), 'A');
    EXPECT_EQ(o.write(&c, 0, 512, head.data()), 0);
    EXPECT_EQ(o.func(MW_INDEX_RECOVERY_CHECK, 0, 0), -1);

    EXPECT_EQ(o.func(MW_INDEX_RAW_REFRESH, 5, 0), -1);  // no such instance: nothing freed
    EXPECT_EQ(o.open(&c2, movie, 1000), 0);
    EXPECT_EQ(o.func(MW_INDEX_RAW_REFRESH + 1, 0, 0), -1);  // no such command
    // Close writes the identification over the recording mark.
    EXPECT_EQ(o.close(&c), 0);
    EXPECT_EQ(c.inst, nullptr);
    s0 = sector(0);
    EXPECT_EQ(get_le32(s0.data()), 0u);
    EXPECT_EQ(get_le32(s0.data() + 4), IDX_RAW_MAGIC);
    EXPECT_EQ(o.close(&c), -1);
    EXPECT_EQ(o.close(nullptr), 0);
    // Refresh frees an instance; reset frees them all.
    EXPECT_GT(o.open(&c, movie, 1000), 0);
    EXPECT_EQ(o.func(MW_INDEX_RAW_REFRESH, 0, 0), 0);
    EXPECT_GT(o.open(&c2, movie, 1000), 0);
    EXPECT_EQ(o.func(MW_INDEX_RESET, 0, 0), 0);
    EXPECT_GT(o.open(&c, movie, 1000), 0);
  });
  for (const char *text :
       {"VEXA raw index was inited before", "RAW no support set", "idx_raw_get parameter error",
        "ctx_index_t is NULL", "VEXA raw index has too many instances",
        "pls check ctx_index_t(if null) and offset(multiple  of 512)", "idx_raw_refresh: No such context",
        "VEXA raw index no need close", "ctx_index_t not asign"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST_F(IdxRaw, AnIdentifiedAreaIsKeptAcrossAPowerCycle)
{
  make_chip(nand_chip_board_geom);
  const uint16_t movie[] = {'D', ':', '\\', 'M', '.', 'M', 'P', '4', 0};
  auto a = pattern(512, 3);
  run([&](const mw_index_ops_t &o) {
    ctx_index_t c{};
    ASSERT_GT(o.open(&c, movie, 512), 0);
    ASSERT_EQ(o.write(&c, 512, 512, a.data()), 0);
    EXPECT_EQ(nftl_api_deinit(RAW), 0);
  });
  std::string img = path;
  nand_chip_close(chip);
  chip = nullptr;
  make_chip(nand_chip_board_geom, img);
  run([&](const mw_index_ops_t &) { EXPECT_EQ(sector(1), a) << "the area was erased again"; });
}

// A card laid out as flash partitions: the raw entry of the layout serves,
// at its own sectors of the card, and the NFTL is left alone.
std::vector<uint8_t> card(200 * 512, 0xff);
int card_read(int, void *buf, uint32_t sector, uint32_t n)
{
  memcpy(buf, card.data() + sector * 512, n * 512);
  return 0;
}
int card_write(int, void *buf, uint32_t sector, uint32_t n)
{
  memcpy(card.data() + sector * 512, buf, n * 512);
  return 0;
}

TEST(IdxRawCard, TheLayoutsRawPartitionServesWhenThereIsOne)
{
  std::fill(card.begin(), card.end(), 0xff);
  int32_t opened = 0;
  mwtest::run([&] {
    sm_part_t *t = sm_get_part_table();
    t->ready = 1;
    t->slot = 3;
    t->part[IDX_RAW_SM_PART] = {100, 64};
    t->read = card_read;
    t->write = card_write;
    const mw_index_ops_t &o = idx_raw_ops;
    ASSERT_EQ(o.init(), 0);
    ctx_index_t c{};
    opened = o.open(&c, nullptr, 10);
    const uint8_t ten[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ(o.write(&c, 512, 10, ten), 0);
    EXPECT_EQ(o.write(&c, 64 * 512, 512, card.data()), -1);
  });
  EXPECT_EQ(opened, 64 * 512);
  EXPECT_EQ(get_le32(card.data() + 100 * 512 + 4), IDX_RAW_MAGIC);
  EXPECT_EQ(card[101 * 512], 9);
  EXPECT_EQ(card[101 * 512 + 9], 0);
  EXPECT_EQ(card[101 * 512 + 10], 0) << "the erase cleared the rest of the sector";
  EXPECT_EQ(card[99 * 512], 0xff) << "nothing before the partition";
  EXPECT_EQ(card[164 * 512], 0xff) << "nothing after it";
}

// On the whole firmware with the card as D:, the mark names a movie that is
// there: the recovery check answers 0; the same header naming a movie that
// is not answers -1.
TEST(IdxRawBoard, RecoveryFindsTheMovieTheMarkNames)
{
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string out;
  std::string host = imgdisk::tmp_name("movie");
  ASSERT_EQ(imgdisk::sh("head -c 3000 /dev/urandom > " + host + " && mcopy -i " + img + " " + host +
                            " ::/MOV_0001.MP4",
                        &out),
            0)
      << out;
  unlink(host.c_str());
  nandsys::nand_image nand;
  ASSERT_NE(nand.open(), nullptr);
  int found = -9, missing = -9, cleared = -9;
  aiotest::boot(
      img,
      [&] {
        ASSERT_TRUE(sdsys::wait_until([] { return mw_ctx.dpof != nullptr; }, 20000));
        const mw_index_ops_t &o = idx_raw_ops;
        ASSERT_EQ(o.init(), 0);
        ctx_index_t c{};
        ASSERT_GT(o.open(&c, nullptr, 4096), 0);
        auto head = [&](const char *movie) {
          std::vector<uint8_t> s(512, 0);
          put_le32(s.data(), IDX_RAW_RECORDING);
          for (int i = 0; movie[i]; i++)
            put_le16(s.data() + IDX_RAW_PATH_OFFSET + 2 * i, uint8_t(movie[i]));
          EXPECT_EQ(o.write(&c, 0, 512, s.data()), 0);
        };
        head("D:\\MOV_0001.MP4");
        found = o.func(MW_INDEX_RECOVERY_CHECK, 0, 0);
        head("D:\\MOV_0002.MP4");
        missing = o.func(MW_INDEX_RECOVERY_CHECK, 0, 0);
        EXPECT_EQ(o.close(&c), 0);
        cleared = o.func(MW_INDEX_RECOVERY_CHECK, 0, 0);
      },
      600, [&] { nand_ctrl_model_set_chip(nand.chip); });
  nand_ctrl_model_set_chip(nullptr);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(cleared, -1);
  unlink(img.c_str());
}

}  // namespace
