// REC's space arithmetic in one unit (kbit): the time left and the 5 s
// block, with a zero bit rate safe; the automatic bit rate by mode.
#include "app_fixture.h"

#include "app/app_rec_presets.h"
#include "comsvc/rct/rct.h"
#include "mw/fmt/fmt_info.h"

using namespace apptest;

namespace {

TEST(RecSpace, TimeLeftAndTheFiveSecondBlockCompareKilobitsWithKilobits)
{
  struct {
    int32_t free_kb;
    uint32_t kbps;
    uint32_t remaining_s;
    int exhausted;
  } cases[] = {
      {1000000, 8000, 1000, 0},  // 1 GB at 8 Mbit/s
      {5000, 8000, 5, 1},        // exactly 5 s left blocks
      {5001, 8000, 5, 0},
      {3750, 6000, 5, 1},  // 30000 kbit at 6 Mbit/s
      {2000000, 0, 0, 0},  // no rate: no time, nothing computed by it
      {0, 8000, 0, 1},
      {-1, 8000, 0, 1},
      {0x7fffffff, 700, 24542670, 0},  // no overflow of the kbit product
  };
  for (auto c : cases) {
    EXPECT_EQ(rec_app_remaining_s(c.free_kb, c.kbps), c.remaining_s) << c.free_kb << " " << c.kbps;
    EXPECT_EQ(rec_app_space_exhausted(c.free_kb, c.kbps), c.exhausted) << c.free_kb << " " << c.kbps;
  }
}

TEST(RecPresets, TheAutomaticBitRateFollowsTheModeAndQuality)
{
  run([] {
    struct {
      uint32_t mode, quality;
      uint8_t mbit, tenths;
    } cases[] = {{2, 0, 8, 0},  {2, 2, 4, 0}, {8, 1, 4, 0}, {11, 0, 0, 7},
                 {26, 1, 2, 4}, {0, 0, 4, 0}, {30, 0, 4, 0}};
    for (auto c : cases) {
      app_pref_set32(PREF_MODE, c.mode);
      app_pref_set8(0x14, uint8_t(c.quality));
      app_pref_set8(0x13, 0);
      EXPECT_EQ(app_rc_qmode_selector(), 0);
      EXPECT_EQ(sys_status.rec_bitrate, c.mbit) << c.mode << " " << c.quality;
      EXPECT_EQ(sys_status.rec_bitrate_tenths, c.tenths) << c.mode << " " << c.quality;
    }
    // Manual rate control: 35 steps of 100 kbit/s.
    app_pref_set8(0x13, 1);
    app_pref_set16(0x16, 35);
    (void)app_rc_qmode_selector();
    EXPECT_EQ(sys_status.rec_bitrate, 3);
    EXPECT_EQ(sys_status.rec_bitrate_tenths, 5);
  });
}

TEST(RecApp, ModeNamesAndTheNextSupportedMode)
{
  EXPECT_STREQ(rec_mode_name(2), "TRUE_1080P_HALF");
  EXPECT_STREQ(rec_mode_name(27), "QVGAP240");
  EXPECT_STREQ(rec_mode_name(28), "Invalid");
  uint32_t mask = 0x0200f124u;  // 2, 5, 8, 12-15, 25
  EXPECT_EQ(rec_mode_next_supported(5, mask, -1), 5u);
  EXPECT_EQ(rec_mode_next_supported(7, mask, -1), 5u);
  EXPECT_EQ(rec_mode_next_supported(1, mask, -1), 25u);  // wraps from 0 to 31
  EXPECT_EQ(rec_mode_next_supported(3, 0, -1), 3u);      // nothing supported: the last reached
  EXPECT_EQ(bit_count32(mask), 8);
}

}  // namespace

namespace {

TEST(RecPresets, TheRateClassFollowsTheBitRate)
{
  run([] {
    struct {
      uint8_t mbit, tenths, cls;
    } cases[] = {{0, 7, 1}, {1, 0, 1}, {1, 1, 2}, {2, 0, 2}, {2, 1, 3}, {8, 0, 3}};
    for (auto c : cases) {
      sys_status.rec_bitrate = c.mbit;
      sys_status.rec_bitrate_tenths = c.tenths;
      (void)app_set_rate_class();
      EXPECT_EQ(app_pref_get8(0x36), c.cls) << int(c.mbit) << "." << int(c.tenths);
    }
  });
}

// FORMAT ends in REC whether the format was done or failed.
TEST(FormatApp, ADoneOrFailedFormatReturnsToRec)
{
  for (uint32_t word : {0x40060000u, 0x40060001u}) {
    run([&] {
      afw_init();
      afw_ctx.status = AFW_S_READY;
      afw_switch_to(AFW_APP(APP_FORMAT));
      ASSERT_EQ(afw_ctx.current, AFW_APP(APP_FORMAT));
      app_main_handle(word);
      EXPECT_EQ(afw_ctx.current, AFW_APP(APP_REC)) << std::hex << word;
      EXPECT_NE(ring().find("[App=FORMAT] - format_complete"), std::string::npos);
    });
  }
}

// The playback capability check: a CAVLC movie only while the CAVLC byte
// is set; with a core clock of 162 MHz or less no 1920- or 1440-wide movie
// and no 1280-wide one above 30 frames per second.
TEST(RecPresets, ThePlaybackCheckRefusesCavlcWithoutSupportAndLargeMoviesOnASlowCore)
{
  const struct {
    uint32_t core_hz;
    uint8_t cavlc;
    uint32_t entropy, width;
    double fps;
    int want;
    const char *said;
  } rows[] = {
      {216000000, 0, 1, 1920, 30, 0, nullptr},
      {216000000, 0, 0, 320, 30, -1, "Not support CAVLC. Cannot playback it"},
      {216000000, 1, 0, 320, 30, 0, nullptr},
      {216000000, 0, 1, 1280, 60, 0, nullptr},
      {162000000, 0, 1, 1920, 30, -1, "too low"},
      {162000000, 0, 1, 1440, 30, -1, "too low"},
      {162000000, 0, 1, 1280, 60, -1, "too low"},
      {162000000, 0, 1, 1280, 30, 0, nullptr},
      {162000000, 0, 1, 720, 60, 0, nullptr},
  };
  for (const auto &r : rows) {
    run([&] {
      ASSERT_EQ(rct_change_core_freq(r.core_hz), r.core_hz);
      sys_status.cavlc = r.cavlc;
      fmt_video_info_t v{};
      v.type = FMT_INFO_VIDEO;
      v.entropy_mode = r.entropy;
      v.width = r.width;
      v.frame_rate = r.fps;
      size_t from = ring().size();
      EXPECT_EQ(app_playback_supported(&v), r.want) << r.core_hz << " " << r.width << " " << r.fps;
      if (r.said) {
        EXPECT_NE(ring().find(r.said, from), std::string::npos) << r.said;
      }
      (void)rct_change_core_freq(216000000);
    });
  }
}

}  // namespace
