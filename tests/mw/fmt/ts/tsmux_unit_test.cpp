// The TS muxers' instance rules, set and func, on streams in memory; the
// buffer model's excursion messages.
#include <gtest/gtest.h>

#include <string.h>

#include "mem_stream.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_ts_model.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/mw_fixture.h"
#include "mw/mw_util.h"

namespace {

using namespace memstream;

void movie(ctx_format_t &c, ctx_stream_t *s, const std::vector<uint16_t> &name)
{
  memset(&c, 0, sizeof c);
  c.kind = FMT_KIND_MOVIE;
  mw_wcscpy(c.file_name, name.data());
  c.stream_ops = &MEM;
  c.stream = s;
  c.video_type = 1;
  c.scan_type = 1;
  c.gop_m = 3;
  c.gop_n = 15;
  c.width = 1920;
  c.height = 1080;
  c.time_scale = 180000;
  c.frame_tick = 6006;
  c.video_bitrate[0] = c.video_bitrate[1] = 15000000;
  c.file_seq = 1;
  c.rate_factor = 1.0;
}

// One file at a time for both variants (they share the packet buffer),
// and a close with its streams still running gives the instance back: it
// says so and fails, and the next open finds a free instance.
TEST(TsMuxInstances, OneFileAtATimeAndEveryCloseGivesTheInstanceBack)
{
  std::string log;
  int opens[5] = {}, closes[3] = {}, rt[6] = {};
  mwtest::run([&] {
    files.clear();
    ASSERT_EQ(fmt_tsmux_init(), 0);
    ASSERT_EQ(fmt_avchdmux_init(), 0);  // the shared record is there already
    ctx_stream_t s1{0, nullptr}, s2{1, nullptr};
    static ctx_format_t c1, c2;
    movie(c1, &s1, mwtest::w("A.TS"));
    movie(c2, &s2, mwtest::w("B.TS"));
    fmt_handle_t h1{FMT_KIND_MOVIE, &c1, nullptr}, h2{FMT_KIND_MOVIE, &c2, nullptr};
    opens[0] = fmt_tsmux_open(&h1);
    opens[1] = fmt_tsmux_open(&h2);
    opens[2] = fmt_avchdmux_open(&h2);
    for (int i = 0; i < 3; i++) {
      closes[i] = fmt_tsmux_close(&h1);
      if (i < 2)
        opens[3 + i] = fmt_tsmux_open(&h1);
    }
    EXPECT_EQ(h1.instance, nullptr);
    // The real-time muxer likewise, on its own instances.
    ASSERT_EQ(fmt_rttsmux_ops.init(), 0);
    for (int i = 0; i < 3; i++) {
      rt[2 * i] = fmt_rttsmux_ops.open(&h2);
      rt[2 * i + 1] = fmt_rttsmux_ops.close(&h2);
    }
    log = mwtest::ring();
  });
  EXPECT_EQ(opens[0], 0);
  EXPECT_EQ(opens[1], -1);
  EXPECT_EQ(opens[2], -1);
  EXPECT_EQ(opens[3], 0);
  EXPECT_EQ(opens[4], 0);
  for (int r : closes)
    EXPECT_EQ(r, -1);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(rt[i], i % 2 ? -1 : 0) << i;
  for (const char *text :
       {"VEXA avchdmux was inited before, maybe ts already init", "VEXA Tsmux has too many instances",
        "VEXA avchdmux has too many instances", "!!!"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
  // Each open wrote its PAT, PMT and SIT.
  EXPECT_EQ(files[u"A.TS"].size(), 3u * 188);
}

// GPS settings out of range are refused with -1 and the message; process
// takes mode 5 only; func answers by extension and refuses the unknown.
TEST(TsMuxParams, GpsSettingsModesAndFunc)
{
  std::string log;
  int got[6] = {}, mode4 = -9;
  int fn[10] = {};
  mwtest::run([&] {
    ASSERT_EQ(fmt_tsmux_init(), 0);
    got[0] = fmt_tsmux_set(nullptr, TSMUX_SET_GPS_TAGID, 0x7f);
    got[1] = fmt_tsmux_set(nullptr, TSMUX_SET_GPS_TAGID, 0x80);
    got[2] = fmt_tsmux_set(nullptr, TSMUX_SET_GPS_PID, 0x1fff);
    got[3] = fmt_tsmux_set(nullptr, TSMUX_SET_GPS_PID, 0x1ffe);
    got[4] = int(G_vexa_fmt_ts.gps_pid);
    got[5] = fmt_tsmux_set(nullptr, 0xb3008099u, 0);
    (void)fmt_tsmux_set(nullptr, TSMUX_SET_GPS_TAGID, TS_GPS_TYPE_DEFAULT);
    (void)fmt_tsmux_set(nullptr, TSMUX_SET_GPS_PID, TS_PID_GPS_DEFAULT);
    ctx_stream_t s{0, nullptr};
    static ctx_format_t c;
    movie(c, &s, mwtest::w("A.TS"));
    fmt_handle_t h{FMT_KIND_MOVIE, &c, nullptr};
    mode4 = fmt_tsmux_process(&h, 4, 1, 0);
    auto ts = mwtest::w("D:\\x.Ts"), mts = mwtest::w("D:\\x.mts"), m2ts = mwtest::w("D:\\x.M2TS");
    auto arg = [](const std::vector<uint16_t> &v) { return uint32_t(uintptr_t(v.data())); };
    fn[0] = fmt_tsmux_func(MW_FMT_CHECK_FILE_NAME, arg(ts));
    fn[1] = fmt_tsmux_func(MW_FMT_CHECK_FILE_NAME, arg(mts));
    fn[2] = fmt_avchdmux_func(MW_FMT_CHECK_FILE_NAME, arg(mts));
    fn[3] = fmt_avchdmux_func(MW_FMT_CHECK_FILE_NAME, arg(m2ts));
    fn[4] = fmt_avchdmux_func(MW_FMT_CHECK_FILE_NAME, arg(ts));
    fn[5] = fmt_avchdmux_func(MW_FMT_NEED_TMP_FILE, 0);
    fn[6] = fmt_tsmux_func(MW_FMT_NEED_TMP_FILE, 0);
    fn[7] = fmt_tsmux_func(MW_FMT_RESERVE_ESTIMATE, 0);
    fn[8] = fmt_tsmux_func(MW_FMT_GET_CAPABILITY, 0);
    fn[9] = fmt_avchdmux_func(0xb3000177u, 0);
    log = mwtest::ring();
  });
  EXPECT_EQ(got[0], -1);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(got[2], -1);
  EXPECT_EQ(got[3], 0);
  EXPECT_EQ(got[4], 0x1ffe);
  EXPECT_EQ(got[5], -1);
  EXPECT_EQ(mode4, 0);
  const int want[10] = {1, -1, 1, 1, -1, 0, -1, 1024, 1, -1};
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(fn[i], want[i]) << i;
  for (const char *text : {"MW_FMT_TS_GPS_TAGID set out od spec", "Ts MUX doesn't support other modes",
                           "AVCHDMUX fmt_avchdmux_func() no such command 0xb3000177"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// A buffer excursion of the model is printed once when it begins, however
// many packet slots it lasts, and again when another one begins: a stream
// that keeps a buffer above its limit does not flood the print ring.
TEST(TsModel, AnExcursionIsPrintedWhenItBegins)
{
  std::string log;
  mwtest::run([&] {
    static ts_model_t m;
    memset(&m, 0, sizeof m);
    m.period = 1000;
    m.video.present = m.video.is_video = 1;
    m.video.eb_size = 1000;
    m.audio.present = 1;
    m.audio.eb_size = 1000;
    size_t mark = printk_ctrl.in_off;
    // Twice: a transport buffer above its limit for 50 slots, then drained.
    for (int round = 0; round < 2; round++) {
      for (int i = 0; i < 50; i++) {
        m.video.tb_fill = 10000;
        ts_model_step(&m);
      }
      m.video.tb_fill = 0;
      ts_model_step(&m);
    }
    // The sound's buffer under and then over its size, 20 slots each.
    for (int i = 0; i < 20; i++) {
      m.audio.eb_fill = -1;
      ts_model_step(&m);
    }
    for (int i = 0; i < 20; i++) {
      m.audio.eb_fill = 2000;
      ts_model_step(&m);
    }
    log = mwtest::ring().substr(mark);
  });
  auto count = [&](const std::string &t) {
    size_t n = 0;
    for (size_t at = log.find(t); at != std::string::npos; at = log.find(t, at + 1))
      n++;
    return n;
  };
  EXPECT_EQ(count("!!!"), 2u) << log;
  EXPECT_EQ(count("Audio buffer underflow, ffffffff > 3e8"), 1u) << log;
  EXPECT_EQ(count("Audio buffer overflow, 7d0 > 3e8"), 1u) << log;
  EXPECT_EQ(count("Video buffer"), 0u) << log;
}

}  // namespace
