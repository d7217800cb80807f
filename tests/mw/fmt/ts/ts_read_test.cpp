// Reading back transport streams: PES time stamps over their 33 bits and
// the probe of a clip's streams, on files ffmpeg made and on our tables.
#include <gtest/gtest.h>

#include <string.h>

#include "mem_stream.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mw/fmt/ts/fmt_ts_read.h"
#include "mw/mw_fixture.h"
#include "ts_fixture.h"

namespace {

using namespace memstream;

// A time stamp past 2^32 (26.5 hours into the 33-bit range) keeps its top
// bit; the header sizes follow the kind of PES and its flags.
TEST(TsRead, PesTimeStampsAndHeaderSizes)
{
  const uint64_t big = 0x123456789ull, dts = big - 3003;
  uint8_t h[24];
  uint64_t pts = 0, d = 0;
  ts_pes_video_header(h, big, dts);
  EXPECT_EQ(ts_pes_times(h, sizeof h, 1, 0, &pts, &d), 19u);
  EXPECT_EQ(pts, big);
  EXPECT_EQ(d, dts);
  ts_pes_video_header(h, big, big);
  EXPECT_EQ(ts_pes_times(h, sizeof h, 1, 0, &pts, &d), 14u);
  EXPECT_EQ(d, big);
  struct row {
    uint32_t type, used;
  } rows[] = {{TS_AUDIO_AC3, 17}, {TS_AUDIO_LPCM, 18}, {TS_AUDIO_AAC, 17}};
  for (const row &r : rows) {
    ts_pes_audio_header(h, r.type, big, 100, 48000, 2);
    EXPECT_EQ(ts_pes_times(h, sizeof h, 0, r.type, &pts, &d), r.used) << r.type;
    EXPECT_EQ(pts, big);
  }
  ts_pes_video_header(h, 1000, 1000);
  h[7] = 0x40;  // PTS_DTS_flags 1
  EXPECT_EQ(ts_pes_times(h, sizeof h, 1, 0, &pts, &d), 9u);
  h[7] = 0x80;
  h[9] = 0x31;  // the prefix of a PTS before a DTS, alone
  EXPECT_EQ(ts_pes_times(h, sizeof h, 1, 0, &pts, &d), 0u);
  h[2] = 2;  // no start code
  EXPECT_EQ(ts_pes_times(h, sizeof h, 1, 0, &pts, &d), 6u);
}

// From the stream: the payload follows, a bad stamp sets the error flag.
TEST(TsRead, PesFromTheStreamLeavesItAtThePayload)
{
  std::string log;
  mwtest::run([&] {
    files.clear();
    uint8_t h[24];
    uint32_t n = ts_pes_audio_header(h, TS_AUDIO_AC3, 0x1ffffffffull, 4, 48000, 2);
    std::vector<uint8_t> &f = files[u"A"];
    f.assign(h, h + n);
    f.insert(f.end(), {0x0b, 0x77, 1, 2});
    f.insert(f.end(), h, h + n);
    f[n + 4 + 9] = 0x11;  // the second PES's PTS with a DTS's prefix
    ctx_stream_t s{0, nullptr};
    ctx_format_t c{};
    c.stream_ops = &MEM;
    c.stream = &s;
    c.audio_type = TS_AUDIO_AC3;
    static const uint16_t NAME[] = {'A', 0}, R[] = {'r', 0};
    ASSERT_EQ(MEM.open(&s, NAME, R), 0);
    uint64_t pts = 0, dts = 0;
    EXPECT_EQ(get_pts_dts_frompes(&c, 0, &pts, &dts), 17u);
    EXPECT_EQ(pts, 0x1ffffffffull);
    uint8_t sync[4];
    ASSERT_EQ(MEM.read(&s, 4, sync), 4);
    EXPECT_EQ(sync[0], 0x0b);
    EXPECT_EQ(get_pts_dts_frompes(&c, 0, &pts, &dts), 0u);
    EXPECT_EQ(c.error, 1u);
    log = mwtest::ring();
  });
  EXPECT_NE(log.find("get_pts_dts_frompes fail"), std::string::npos);
}

struct probe_case {
  const char *name;
  const char *size;
  const char *args;  // ffmpeg's coding options
  uint32_t audio_type, width, height;
  uint16_t scan;
};

class TsProbe : public ::testing::TestWithParam<probe_case> {};

// M2TS files that ffmpeg made with our PIDs: the sound from the PMT, the
// picture size and coding from the SPS of the first video packets.
TEST_P(TsProbe, FfmpegClipsGiveTheirStreams)
{
  const probe_case &pc = GetParam();
  std::string file = imgdisk::tmp_name("probe.m2ts"), out;
  std::string gen = std::string("ffmpeg -v error -y -f lavfi -i testsrc2=rate=30000/1001:size=") + pc.size +
                    " -f lavfi -i sine=duration=0.5 -frames:v 8 -c:v libx264 -pix_fmt yuv420p " + pc.args +
                    " -streamid 0:0x1011 -streamid 1:0x1100 -mpegts_pmt_start_pid 0x100"
                    " -mpegts_m2ts_mode 1 -f mpegts " +
                    file;
  ASSERT_EQ(imgdisk::sh(gen, &out), 0) << out;
  std::vector<uint8_t> d = tstest::slurp(file);
  ctx_format_t got{};
  mwtest::run([&] {
    files.clear();
    files[u"P"] = d;
    ctx_stream_t s{0, nullptr};
    got.stream_ops = &MEM;
    got.stream = &s;
    static const uint16_t NAME[] = {'P', 0}, R[] = {'r', 0};
    ASSERT_EQ(MEM.open(&s, NAME, R), 0);
    EXPECT_EQ(ts_probe_streams(&got), 0);
  });
  EXPECT_EQ(got.error, 0u);
  EXPECT_EQ(got.audio_type, pc.audio_type);
  EXPECT_EQ(got.width, pc.width);
  EXPECT_EQ(got.height, pc.height);
  EXPECT_EQ(got.scan_type, pc.scan);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, TsProbe,
    ::testing::Values(probe_case{"Progressive1080Ac3", "1920x1080", "-c:a ac3", TS_AUDIO_AC3, 1920, 1080, 1},
                      probe_case{"Interlaced1440Lpcm", "1440x1080", "-flags +ildct+ilme -c:a pcm_bluray",
                                 TS_AUDIO_LPCM, 1440, 1080, 2}),
    [](const auto &i) { return std::string(i.param.name); });

// Our TS-form PMT with a GPS entry: the entry becomes an extra track with
// its send interval and format; a lost sync byte sets the error flag.
TEST(TsProbe, GpsEntryBecomesAnExtraTrackAndALostSyncStopsTheWalk)
{
  ts_pmt_desc_t desc{};
  desc.ts_form = 1;
  desc.has_video = 1;
  desc.audio_type = TS_AUDIO_AC3;
  desc.audio_rate = 48000;
  desc.audio_channels = 2;
  desc.gps_count = 1;
  desc.gps_type = TS_GPS_TYPE_DEFAULT;
  desc.gps_pid[0] = TS_PID_GPS_DEFAULT;
  desc.gps_interval[0] = 90000 * 300;
  std::vector<uint8_t> f(2 * 192);
  ts_buf_t b{f.data(), uint32_t(f.size()), 0};
  ts_write_arrival(&b, 0);
  ts_write_pat(&b, 0);
  ts_write_arrival(&b, 0);
  ts_write_pmt(&b, &desc, 0);
  ctx_format_t got{}, bad{};
  mwtest::run([&] {
    static const uint16_t NAME[] = {'G', 0}, R[] = {'r', 0};
    files.clear();
    files[u"G"] = f;
    ctx_stream_t s{0, nullptr};
    got.stream_ops = &MEM;
    got.stream = &s;
    ASSERT_EQ(MEM.open(&s, NAME, R), 0);
    EXPECT_EQ(ts_probe_streams(&got), 0);
    files[u"G"][4] = 0x48;
    bad.stream_ops = &MEM;
    bad.stream = &s;
    ASSERT_EQ(MEM.open(&s, NAME, R), 0);
    EXPECT_EQ(ts_probe_streams(&bad), 0);
  });
  EXPECT_EQ(got.audio_type, TS_AUDIO_AC3);
  ASSERT_EQ(got.extra_count, 1);
  EXPECT_EQ(got.extra[0].entry_type, TS_GPS_FORMAT);
  EXPECT_EQ(got.extra[0].sample_duration, 90000u);
  EXPECT_EQ(bad.error, 1u);
}

}  // namespace
