// Clip information: the EP map's coarse and fine rules, its spill to the
// index, and the writer, parser and time search over one file.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts_layout.h"
#include "mem_stream.h"
#include "mw/mw_fixture.h"

namespace {

using namespace memstream;

uint32_t be32(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

const uint16_t NAME[] = {'0', '0', '0', '0', '1', '.', 'C', 'P', 'I', 0};

ctx_format_t make_ctx(ctx_stream_t *s)
{
  ctx_format_t c{};
  c.stream2_ops = &MEM;
  c.stream2 = s;
  c.width = 1920;
  c.height = 1080;
  c.scan_type = 2;
  c.time_scale = 180000;
  c.frame_tick = 6006;
  c.aspect_x = 16;
  c.aspect_y = 9;
  c.gop_m = 3;
  c.gop_n = 15;
  c.idr_interval = 1;
  c.video_bitrate[0] = 15000000;
  c.video_bitrate[1] = 18000000;
  c.audio_type = 0x2000;
  c.audio_channels = 2;
  c.audio_rate = 48000;
  c.video_frames = 900;
  c.audio_frames = 937;
  return c;
}

// Entry points of one I picture every half second and a growing SPN:
// coarse entries at each change of PTS bits 32-19 or SPN bit 17 and up,
// the fine entries keep PTS bits 19-9 and SPN bits 16-0.
TEST(AvchdEpMap, CoarseEntriesFollowPtsBit19AndSpnBit17)
{
  std::vector<uint8_t> buf(AVCHD_EP_BUF_SIZE);
  avchd_ep_map_t ep;
  avchd_ep_init(&ep, buf.data(), nullptr, nullptr, 0);
  uint32_t expect_coarse = 0, last_pc = ~0u, last_sc = ~0u;
  for (uint32_t i = 0; i < 400; i++) {
    uint64_t pts = 90000 + i * 45045ull;
    uint32_t spn = 37 + i * 1400;
    ASSERT_EQ(avchd_ep_append(&ep, pts, spn, 1), 0);
    uint32_t pc = uint32_t(pts >> 19), sc = spn >> 17;
    if (pc != last_pc || sc != last_sc)
      expect_coarse++;
    last_pc = pc;
    last_sc = sc;
    uint32_t fw = be32(&buf[AVCHD_EP_FINE_OFFSET + 4 * i]);
    EXPECT_EQ(fw & 0x1ffff, spn & 0x1ffff);
    EXPECT_EQ((fw >> 17) & 0x7ff, uint32_t(pts >> 9) & 0x7ff);
    EXPECT_EQ(fw >> 28, 1u);
  }
  EXPECT_EQ(ep.pcfno, expect_coarse);
  EXPECT_EQ(ep.kcfno, 400u);
  // At most 2^19 ticks (about 5.8 s) lie between two coarse entries.
  for (uint32_t k = 1; k < ep.pcfno; k++) {
    uint32_t a = be32(&buf[8 * (k - 1)]) & 0x3fff, b = be32(&buf[8 * k]) & 0x3fff;
    EXPECT_LE(b - a, 1u);
    uint32_t fa = be32(&buf[8 * (k - 1)]) >> 14, fb = be32(&buf[8 * k]) >> 14;
    EXPECT_LT(fa, fb);
    // Its SPN is the full SPN of its first fine entry.
    EXPECT_EQ(be32(&buf[8 * k + 4]), 37 + fb * 1400);
  }
  EXPECT_EQ(ep.last_i_spn[0], 37 + 399 * 1400u);
  EXPECT_EQ(ep.last_i_spn[1], 37 + 398 * 1400u);
}

TEST(AvchdEpMap, EndPositionClassesAtTheirBounds)
{
  struct row {
    uint32_t bytes, cls;
  } rows[] = {{0x1ffff, 1}, {0x20000, 2}, {0x3ffff, 2}, {0x40000, 3},  {0x60000, 4},
              {0x8ffff, 4}, {0x90000, 5}, {0xe0000, 6}, {0x13ffff, 6}, {0x140000, 7}};
  for (const row &r : rows)
    EXPECT_EQ(avchd_ep_end_class(r.bytes), r.cls) << std::hex << r.bytes;
}

// A map of more fine entries than the buffer holds goes to the index
// table by table; without an index a full table is refused.
TEST(AvchdCpi, LongMapSpillsToTheIndexAndIsWrittenWhole)
{
  mwtest::run([] {
    files.clear();
    index_mem.clear();
    ctx_stream_t s{1, nullptr};
    ctx_format_t c = make_ctx(&s);
    std::vector<uint8_t> buf(AVCHD_EP_BUF_SIZE);
    avchd_ep_map_t ep;
    ctx_index_t ih{};
    const uint32_t fine_base = 0x20000;
    avchd_ep_init(&ep, buf.data(), &IDX, &ih, fine_base);
    const uint32_t n = 2 * AVCHD_EP_BUF_ENTRIES + 500;
    for (uint32_t i = 0; i < n; i++)
      ASSERT_EQ(avchd_ep_append(&ep, 90000 + i * 15015ull, i * 300, 2), 0);
    EXPECT_EQ(ep.spilled, 1u);
    avchd_clip_info_t clip{};
    clip.ts_rate = 18000000;
    clip.packets = n * 300;
    clip.intime = 45000;
    clip.outtime = 45000 + n * 15015 / 2;
    ASSERT_EQ(avchd_cpi_write(&c, &clip, &ep, NAME), 0);
    const std::vector<uint8_t> &f = files[u"00001.CPI"];
    uint32_t cpi = be32(&f[16]);
    uint32_t map = cpi + 6 + 14;
    const uint8_t *fine = &f[map + be32(&f[map])];
    ASSERT_EQ(f.size(), map + 4 + 8 * ep.pcfno + 4 * n + 4 + 94);
    for (uint32_t i = 0; i < n; i++)
      ASSERT_EQ(be32(fine + 4 * i) & 0x1ffff, (i * 300) & 0x1ffff) << i;
    // The search finds an entry deep in the spilled part.
    uint32_t spn = 0;
    uint64_t target = 90000 + 6500 * 15015ull + 100;
    EXPECT_EQ(avchd_cpi_seek_pktcnt(&c, NAME, target, &spn), 6500);
    EXPECT_EQ(spn, 6500u * 300);
    // No index: the map stops at a full buffer.
    avchd_ep_init(&ep, buf.data(), nullptr, nullptr, 0);
    int rc = 0;
    for (uint32_t i = 0; i <= AVCHD_EP_BUF_ENTRIES && rc == 0; i++)
      rc = avchd_ep_append(&ep, 90000 + i * 15015ull, i * 300, 2);
    EXPECT_EQ(rc, -1);
  });
}

// The file as written, read back by the parser into a fresh context, and
// the time search at and between entry points.
TEST(AvchdCpi, WrittenFileParsesBackAndTheSearchFindsEntryPoints)
{
  mwtest::run([] {
    files.clear();
    ctx_stream_t s{1, nullptr};
    ctx_format_t c = make_ctx(&s);
    std::vector<uint8_t> buf(AVCHD_EP_BUF_SIZE);
    avchd_ep_map_t ep;
    avchd_ep_init(&ep, buf.data(), nullptr, nullptr, 0);
    for (uint32_t i = 0; i < 60; i++)
      ASSERT_EQ(avchd_ep_append(&ep, 120000 + i * 45045ull, 4 + i * 2900, 3), 0);
    avchd_clip_info_t clip{};
    clip.ts_rate = 18000000;
    clip.packets = 60 * 2900 + 32;
    clip.intime = 60000;
    clip.outtime = 60000 + 60 * 45045 / 2;
    clip.maker_id = 0x1234;
    ASSERT_EQ(avchd_cpi_write(&c, &clip, &ep, NAME), 0);
    const std::vector<uint8_t> &f = files[u"00001.CPI"];
    EXPECT_EQ(memcmp(f.data(), "HDMV0100", 8), 0);
    uint32_t tail = 8 * ep.pcfno + 4 * 60;
    EXPECT_EQ(be32(&f[20]), 364 + tail);  // ClipMark
    EXPECT_EQ(be32(&f[24]), 368 + tail);  // ExtensionData
    EXPECT_EQ(f.size(), 368 + tail + 94);
    EXPECT_EQ(memcmp(&f[368 + tail + 24], "CLEX", 4), 0);
    EXPECT_EQ(f[278 + 18], 4 << 4 | 4);  // 1080i, 29.97: format 4, rate 4
    EXPECT_EQ(f[278 + 42], 3 << 4 | 1);  // stereo, 48 kHz

    ctx_stream_t s2{2, nullptr};
    ctx_format_t back{};
    back.stream2_ops = &MEM;
    back.stream2 = &s2;
    avchd_clip_info_t got{};
    ASSERT_EQ(avchd_cpi_parse(&back, &got, NAME), 0);
    EXPECT_EQ(got.packets, clip.packets);
    EXPECT_EQ(got.ts_rate, 18000000u);
    EXPECT_EQ(got.intime, clip.intime);
    EXPECT_EQ(got.outtime, clip.outtime);
    EXPECT_EQ(got.fine_entries, 60u);
    EXPECT_EQ(back.width, 1440u);  // format 4 stands for 1440 x 1080 interlaced
    EXPECT_EQ(back.height, 1080u);
    EXPECT_EQ(back.scan_type, 2);
    EXPECT_EQ(back.frame_tick, 6006u);
    EXPECT_EQ(back.gop_n, 15);
    EXPECT_EQ(back.video_frames, 900u);
    EXPECT_EQ(back.audio_frames, 937u);
    EXPECT_EQ(back.audio_type, 0x2000u);
    EXPECT_EQ(back.audio_channels, 2u);
    EXPECT_EQ(back.aspect_x, 16);
    EXPECT_EQ(back.duration_ms, 900u * 1001 / 30);

    struct row {
      uint64_t target;
      int32_t entry;
      uint32_t spn;
    } rows[] = {{0, 0, 4},
                {120000, 0, 4},
                {120000 + 45045 - 512, 0, 4},
                {120000 + 45045, 1, 4 + 2900},
                {120000 + 30 * 45045ull + 9000, 30, 4 + 30 * 2900},
                {0x1ffffffffull, 59, 4 + 59 * 2900}};
    for (const row &r : rows) {
      uint32_t spn = 0;
      EXPECT_EQ(avchd_cpi_seek_pktcnt(&back, NAME, r.target, &spn), r.entry) << r.target;
      EXPECT_EQ(spn, r.spn) << r.target;
    }
    // Not a clip: refused with the error flag.
    files[u"00001.CPI"][40 + 6] = 2;
    back.error = 0;
    EXPECT_EQ(avchd_cpi_parse(&back, &got, NAME), -1);
    EXPECT_EQ(back.error, 1u);
    files[u"00001.CPI"].resize(100);
    EXPECT_EQ(avchd_cpi_parse(&back, &got, NAME), -1);
    uint32_t spn = 77;
    EXPECT_EQ(avchd_cpi_seek_pktcnt(&back, NAME, 0, &spn), -1);
    EXPECT_EQ(spn, 77u);
  });
}

// The sound's stream entry of the program information: its coding type
// (AC-3, LPCM, or AAC with the transport stream's type 0x0f), channel
// layout and rate code, and the same sound parsed back.
TEST(AvchdCpi, SoundCodingOfEachTypeIsWrittenAndParsedBack)
{
  mwtest::run([] {
    const struct {
      uint32_t type, channels;
      uint8_t coding, layout_rate;
    } rows[] = {{TS_AUDIO_AC3, 2, 0x81, 3 << 4 | 1},
                {TS_AUDIO_LPCM, 2, 0x80, 3 << 4 | 1},
                {TS_AUDIO_AAC, 2, 0x0f, 3 << 4 | 1},
                {TS_AUDIO_AAC, 1, 0x0f, 1 << 4 | 1}};
    for (const auto &r : rows) {
      SCOPED_TRACE(r.type);
      files.clear();
      ctx_stream_t s{1, nullptr};
      ctx_format_t c = make_ctx(&s);
      c.audio_type = r.type;
      c.audio_channels = r.channels;
      std::vector<uint8_t> buf(AVCHD_EP_BUF_SIZE);
      avchd_ep_map_t ep;
      avchd_ep_init(&ep, buf.data(), nullptr, nullptr, 0);
      ASSERT_EQ(avchd_ep_append(&ep, 120000, 4, 3), 0);
      avchd_clip_info_t clip{};
      clip.ts_rate = 18000000;
      clip.packets = 64;
      ASSERT_EQ(avchd_cpi_write(&c, &clip, &ep, NAME), 0);
      const std::vector<uint8_t> &f = files[u"00001.CPI"];
      ASSERT_GT(f.size(), 340u);
      EXPECT_EQ(f[278 + 38] << 8 | f[278 + 39], 0x1100);  // the sound's PID
      EXPECT_EQ(f[278 + 41], r.coding);
      EXPECT_EQ(f[278 + 42], r.layout_rate);
      EXPECT_EQ(memcmp(&f[278 + 43], "eng", 3), 0);

      ctx_stream_t s2{2, nullptr};
      ctx_format_t back{};
      back.stream2_ops = &MEM;
      back.stream2 = &s2;
      avchd_clip_info_t got{};
      ASSERT_EQ(avchd_cpi_parse(&back, &got, NAME), 0);
      EXPECT_EQ(back.audio_type, r.type);
      EXPECT_EQ(back.audio_channels, r.channels);
      EXPECT_EQ(back.audio_rate, 48000u);
    }
  });
}

// A write that fails marks the context with 2 and answers -1.
TEST(AvchdCpi, WriteFailureSetsTheErrorFlag)
{
  mwtest::run([] {
    files.clear();
    ctx_stream_t s{1, nullptr};
    ctx_format_t c = make_ctx(&s);
    std::vector<uint8_t> buf(AVCHD_EP_BUF_SIZE);
    avchd_ep_map_t ep;
    avchd_ep_init(&ep, buf.data(), nullptr, nullptr, 0);
    ASSERT_EQ(avchd_ep_append(&ep, 90000, 4, 1), 0);
    avchd_clip_info_t clip{};
    fail_writes_after = 2;
    EXPECT_EQ(avchd_cpi_write(&c, &clip, &ep, NAME), -1);
    fail_writes_after = -1;
    EXPECT_EQ(c.error, 2u);
  });
}

// The code tables of the stream attributes.
TEST(AvchdCodes, VideoFormatAndFrameRate)
{
  struct row {
    uint32_t height;
    uint16_t scan;
    uint32_t code;
  } fmts[] = {{480, 1, 3}, {720, 1, 5},  {576, 1, 7},  {1080, 1, 6}, {1088, 1, 6}, {480, 2, 1},
              {576, 2, 2}, {1080, 2, 4}, {1088, 2, 4}, {720, 2, 0},  {1000, 1, 0}};
  for (const row &r : fmts) {
    ctx_format_t c{};
    c.height = r.height;
    c.scan_type = r.scan;
    EXPECT_EQ(avchd_video_format_code(&c), r.code) << r.height << " " << r.scan;
  }
  struct rate {
    uint32_t tick, code;
  } rates[] = {{3000, 7}, {3003, 7}, {3600, 6}, {6000, 4}, {6006, 4}, {7200, 3}, {7207, 0}, {1501, 0}};
  for (const rate &r : rates) {
    ctx_format_t c{};
    c.frame_tick = r.tick;
    EXPECT_EQ(avchd_frame_rate_code(&c), r.code) << r.tick;
  }
}

}  // namespace
