// The card manager's back end: debounce timing, the FSInfo flusher, the
// FSInfo services, the format dispatcher and the FAT library callbacks
// (cluster clearing and free-cluster counting), checked against mtools and
// fsck.fat on mkfs.fat images.
#include <string>
#include <vector>

#include "fio/scardmgr/debou.h"
#include "fio/scardmgr/flusher.h"
#include "fio/scardmgr/smedia.h"
#include "fio/scm_fixture.h"

using namespace scmtest;

namespace {

// Times printed by the debounce task in lines "<what>: <ms>".
std::vector<long> times_of(const std::string &text, const std::string &what)
{
  std::vector<long> out;
  std::string key = what + ": ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    out.push_back(std::stol(text.substr(at + key.size())));
  return out;
}

uint64_t sys_ms()
{
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// An insertion long after the last one goes on at once; one 200 ms after it
// waits until the threshold is over (1300 ms later). A removal goes on at
// once and the card-detect line is looked at again after the eject time.
TEST(Debounce, InsertionsWaitForTheThresholdSinceTheLastOne)
{
  uint64_t t1 = 0, t2 = 0;
  std::string text;
  int code = run("", {{30, [&] {
                         debou_set_mesg(SCARDMGR_SLOT_SDIO, 1);
                         (void)dly_tsk(3000);
                         t1 = sys_ms();
                         debou_sig_sdio_insert();
                         (void)dly_tsk(200);
                         t2 = sys_ms();
                         debou_sig_sdio_insert();
                         (void)dly_tsk(2000);
                         debou_set_mesg(SCARDMGR_SLOT_SDIO, 0);
                         debou_sig_sdio_insert();  // messages off: nothing printed
                         (void)dly_tsk(2000);
                         text = ring();
                       }}});
  ASSERT_EQ(code, 0);
  auto ins = times_of(text, "SDIO -- debou insert");
  auto now = times_of(text, "SDIO -- debou immediate sig_insert");
  auto later = times_of(text, "SDIO -- debou alarm sig_insert");
  ASSERT_EQ(ins.size(), 2u) << text;
  EXPECT_EQ(ins[0], long(t1));
  EXPECT_EQ(ins[1], long(t2));
  ASSERT_EQ(now.size(), 1u) << text;
  EXPECT_EQ(now[0], long(t1));
  ASSERT_EQ(later.size(), 1u) << text;
  EXPECT_NEAR(later[0], long(t1 + 1500), 1);  // a kernel alarm ends on the tick after
  auto interval = times_of(text, "SDIO -- interval of last two insert events");
  ASSERT_EQ(interval.size(), 2u);
  EXPECT_EQ(interval[1], long(t2 - t1));
}

TEST(Debounce, WithDebouncingOffAnInsertionGoesOnAtOnce)
{
  uint64_t t = 0;
  std::string text;
  int code = run("", {{30, [&] {
                         debou_set_mesg(SCARDMGR_SLOT_SDIO, 1);
                         debou_set_enable(SCARDMGR_SLOT_SDIO, 0);
                         debou_set_threshold(5, 10);  // a drive without a record: ignored
                         (void)dly_tsk(100);
                         t = sys_ms();
                         debou_sig_sdio_insert();
                         (void)dly_tsk(10);
                         debou_sig_sdio_eject();
                         (void)dly_tsk(10);
                         text = ring();
                       }}});
  ASSERT_EQ(code, 0);
  auto now = times_of(text, "SDIO -- debou immediate sig_insert");
  ASSERT_EQ(now.size(), 1u) << text;
  EXPECT_EQ(now[0], long(t));
  EXPECT_EQ(times_of(text, "SDIO -- debou eject").size(), 1u);
}

// The flusher asks the driver to flush once the change is more than a second
// old, and writes the driver's request through the slot's locked write.
TEST(Flusher, WritesBackOneToTwoSecondsAfterTheLastChange)
{
  struct kase {
    const char *what;
    std::vector<int> marks;  // ms after the start: mark (>= 0) or cancel (< 0, -ms)
    long low, high;          // window of the one flush after the last mark; low < 0: none
  } cases[] = {
      {"one change", {0}, 1000, 2000},
      {"a second change postpones it", {0, 600}, 1600, 2600},
      {"cancelled", {0, -300}, -1, -1},
  };
  for (const auto &c : cases) {
    uint64_t start = 0;
    int code = run("", {{30, [&] {
                           (void)dly_tsk(50);
                           start = now_ms();
                           uint64_t at = 0;
                           for (int m : c.marks) {
                             uint64_t t = uint64_t(m < 0 ? -m : m);
                             (void)dly_tsk(RELTIM(t - at));
                             at = t;
                             flusher_mark(CARD, m < 0);
                           }
                           (void)dly_tsk(4000);
                         }}});
    ASSERT_EQ(code, 0);
    if (c.low < 0) {
      EXPECT_TRUE(card.flush_times.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(card.flush_times.size(), 1u) << c.what;
    long after = long(card.flush_times[0] - start);
    EXPECT_GT(after, c.low) << c.what;
    EXPECT_LE(after, c.high) << c.what;
    EXPECT_EQ(card.locked_writes, 1) << c.what;
  }
}

TEST(Fsi, CacheSwitchChecksTheMedium)
{
  struct kase {
    const char *what;
    bool present;
    int type;
    uint32_t kind;
    int drive, mode, expect, cache_after;
  } cases[] = {
      {"off", true, 11, 0, CARD, FSI_CACHE_OFF, 0, 0},
      {"on, FAT32", true, 12, 0, CARD, FSI_CACHE_ON, 0, 1},
      {"on, FAT16", true, 6, 0, CARD, FSI_CACHE_ON, -3, 0},
      {"on, no card", false, 11, 0, CARD, FSI_CACHE_ON, -1, 0},
      {"strict without kind bit 4", true, 11, 0, CARD, FSI_CACHE_STRICT, -2, 0},
      {"strict with kind bit 4", true, 11, SCARDMGR_KIND_FSI_STRICT, CARD, FSI_CACHE_STRICT, 0, 1},
      {"other mode turns it off", true, 11, 0, CARD, 7, 0, 0},
      {"no slot", true, 11, 0, 5, FSI_CACHE_ON, -4, -1},
  };
  for (const auto &c : cases) {
    int rc = -99, after = -99;
    ASSERT_EQ(run("", {{30,
                        [&] {
                          card.present = c.present;
                          card.part_type = c.type;
                          card.kind |= c.kind;
                          card.fsi_cache = 0;
                          rc = fsi_cache_set(c.drive, c.mode);
                          after = fsi_get_cache_status(c.drive);
                        }}}),
              0);
    EXPECT_EQ(rc, c.expect) << c.what;
    EXPECT_EQ(after, c.cache_after) << c.what;
  }
}

TEST(FormatDispatch, OnlyDrivesADAndLHaveAFormatter)
{
  int rc_c = 0, rc_z = 0;
  ASSERT_EQ(run("", {{30,
                      [&] {
                        rc_c = fio_format_drive('c', "");
                        rc_z = fio_format_drive('Z', "");
                      }}}),
            0);
  EXPECT_EQ(rc_c, -1);
  EXPECT_EQ(rc_z, -1);
}

// The chain of a file as mtools sees it: "<2-294>" or "<5-9> <20-30>".
std::vector<uint32_t> chain_of(const std::string &img, const std::string &name)
{
  std::string out;
  imgdisk::sh("mshowfat -i " + img + " ::/" + name, &out);
  std::vector<uint32_t> c;
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    char *end = nullptr;
    uint32_t a = uint32_t(strtoul(out.c_str() + at + 1, &end, 10)), b = a;
    if (*end == '-')
      b = uint32_t(strtoul(end + 1, nullptr, 10));
    for (uint32_t k = a; k <= b; k++)
      c.push_back(k);
  }
  return c;
}

void put_file(const std::string &img, const std::string &name, const std::vector<uint8_t> &data)
{
  std::string host = imgdisk::tmp_name("in");
  FILE *f = fopen(host.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/" + name), 0);
  unlink(host.c_str());
}

// Cluster clearing zero-fills exactly the clusters that follow the given one
// in its chain, for each FAT type: on FAT12 the walk crosses the entry that
// straddles two FAT sectors, and the data area starts behind the root
// directory. Everything else on the volume stays as it was.
// Card images made by a test are removed when it ends, also when it fails.
class FatCallbacks : public ::testing::Test {
protected:
  std::string image(int bits, int kb, const char *opts)
  {
    images_.push_back(imgdisk::mkfs(bits, kb, opts));
    return images_.back();
  }
  void TearDown() override
  {
    for (const auto &p : images_)
      if (!p.empty())
        unlink(p.c_str());
  }

private:
  std::vector<std::string> images_;
};

TEST_F(FatCallbacks, ZeroClustersFollowTheChainOfEachFatType)
{
  struct kase {
    int bits;
    uint32_t kb;
    const char *opts;
    uint32_t from;  // index in the file's chain of the given cluster
    uint32_t count;
  } cases[] = {
      {12, 1400, "-s 1", 330, 20},  // entries 332..351 around the straddling 341
      {16, 16384, "-s 4", 3, 10},
      {32, 300000, "-s 1", 100, 40},
  };
  for (const auto &c : cases) {
    std::string img = image(c.bits, c.kb, c.opts);
    ASSERT_FALSE(img.empty());
    auto other = pattern(5000, 7);
    put_file(img, "OTHER.BIN", other);
    std::string out;
    uint32_t clus = c.bits == 16 ? 2048 : 512;
    auto data = pattern(size_t(clus) * 400, 3);
    put_file(img, "DATA.BIN", data);
    auto chain = chain_of(img, "DATA.BIN");
    ASSERT_EQ(chain.size(), 400u) << c.bits;
    int rc = -9, rc_end = -9;
    ASSERT_EQ(run(img, {{30,
                         [&] {
                           rc = fio_zero_clusters(CARD, chain[c.from], c.count);
                           card.writes = 0;
                           rc_end = fio_zero_clusters(CARD, chain.back(), 1);  // no cluster follows
                         }}}),
              0);
    EXPECT_EQ(rc, 0) << c.bits;
    EXPECT_EQ(rc_end, -1) << c.bits;
    EXPECT_EQ(card.writes, 0u) << c.bits;
    auto back = tool_read(img, "DATA.BIN");
    ASSERT_EQ(back.size(), data.size());
    for (uint32_t i = 0; i < 400; i++) {
      bool zeroed = i > c.from && i <= c.from + c.count;
      std::vector<uint8_t> want(data.begin() + i * clus, data.begin() + (i + 1) * clus);
      if (zeroed)
        want.assign(clus, 0);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), back.begin() + i * clus))
          << "FAT" << c.bits << " cluster index " << i;
    }
    EXPECT_EQ(tool_read(img, "OTHER.BIN"), other);
    EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  }
}

TEST_F(FatCallbacks, FastFreeClusterCountMatchesFsck)
{
  std::string img = image(32, 300000, "-s 1");
  ASSERT_FALSE(img.empty());
  put_file(img, "A.BIN", pattern(700000, 1));
  put_file(img, "B.BIN", pattern(3000, 2));
  int n = -9, n_small = -9;
  ASSERT_EQ(run(img, {{30,
                       [&] {
                         n = fast_ecn_count(CARD, 0);
                         n_small = fast_ecn_count(CARD, 3);  // chunks of 3 sectors
                       }}}),
            0);
  std::string out;
  imgdisk::sh("fsck.fat -n -v " + img + " | grep -o '[0-9]*/[0-9]* clusters'", &out);
  long used = std::stol(out), total = std::stol(out.substr(out.find('/') + 1));
  EXPECT_EQ(n, total - used);
  EXPECT_EQ(n_small, total - used);

  std::string img16 = image(16, 16384, "-s 4");
  int n16 = 0;
  ASSERT_EQ(run(img16, {{30, [&] { n16 = fast_ecn_count(CARD, 0); }}}), 0);
  EXPECT_EQ(n16, -2);
}

TEST(SectorMedia, WithoutAConfiguredSlotNothingIsLaidOut)
{
  int rc = -9, ready = -9, rd = 0;
  ASSERT_EQ(run("", {{30,
                      [&] {
                        rc = sm_dev_init(scardmgr_get_cur_slot());
                        ready = sm_get_media_param();
                        uint8_t b[512];
                        rd = sm_part_read(7, b, 0, 1);
                      }}}),
            0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(rd, -1);
}

}  // namespace
