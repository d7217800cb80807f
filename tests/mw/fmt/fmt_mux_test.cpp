// What the muxers share: AAC configuration bytes, time conversions, frame
// classes, media types by extension, the PTS keeping and the unaligned
// index write.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "iav/obj/iavobj.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"

namespace {

int32_t word(const void *p) { return int32_t(reinterpret_cast<intptr_t>(p)); }

using mwtest::w;

TEST(FormatMux, AacConfigurationBytes)
{
  struct row {
    uint32_t rate, ch, asc;
  } rows[] = {
      {22050, 2, 0x1390}, {48000, 1, 0x1188}, {48000, 2, 0x1190}, {44100, 2, 0x1210}, {8000, 1, 0x1588}};
  for (const row &r : rows)
    EXPECT_EQ(fmt_aac_audio_specific_config(r.rate, r.ch), r.asc) << r.rate;
  EXPECT_EQ(fmt_adts_header_bytes(44100), 0xf950u);
  EXPECT_EQ(fmt_aac_freq_index(44000), 0xffu);
}

TEST(FormatMux, FrameTimesInTicks)
{
  ctx_format_t c{};
  c.time_scale = 180000;
  c.frame_tick = 3003;
  EXPECT_EQ(mw_format_func(MW_FMT_VIDEO_FRAME_DURATION, 0, word(&c)), 1501);
  struct req {
    const ctx_format_t *c;
    uint32_t n;
    uint64_t *out;
  };
  uint64_t t = 0;
  req r{&c, 9, &t};
  EXPECT_EQ(mw_format_func(MW_FMT_VIDEO_FRAMES_TO_TICKS, 0, word(&r)), 0);
  EXPECT_EQ(t, 15015u);  // the end of frame 9 at 59.94
  struct audio_row {
    uint32_t type, rate, n;
    uint64_t ticks;
  } rows[] = {
      {0xff, 48000, 10, 19200},
      {0x2000, 48000, 10, 28800},
      // PCM frames of 240 samples at 44.1 kHz last 489.8 ticks, not 491.
      {1, 44100, 1000, 489795},
  };
  for (const audio_row &a : rows) {
    c.audio_type = a.type;
    c.audio_rate = a.rate;
    r.n = a.n;
    EXPECT_EQ(mw_format_func(MW_FMT_AUDIO_FRAMES_TO_TICKS, 0, word(&r)), 0);
    EXPECT_EQ(t, a.ticks) << a.type;
  }
}

TEST(FormatMux, FrameClassesAndMediaTypes)
{
  bits_info_t d{5, 0, 0, 100u << 8 | 1};
  EXPECT_EQ(fmt_check_frame_end(&d), 0);
  d.info0 = 0x80000005u;
  EXPECT_EQ(fmt_check_frame_end(&d), 1);
  d.size_type = 100u << 8 | 6;
  EXPECT_EQ(fmt_check_frame_end(&d), 2);
  struct row {
    const char *name;
    int type, cls;
  } rows[] = {
      {"clip.mp4", 3, 1}, {"clip", 0, 0}, {"a.b.MOV", 2, 1}, {"D:\\x.M2TS", 0x1002, 1}, {"s.wav", 0x16, 3}};
  for (const row &r : rows) {
    auto n = w(r.name);
    EXPECT_EQ(mw_format_func(MW_FMT_GET_MEDIA_TYPE_BY_EXT, 0, word(n.data())), r.type) << r.name;
    EXPECT_EQ(mw_format_func(MW_FMT_GET_MEDIA_CLASS_BY_EXT, 0, word(n.data())), r.cls) << r.name;
  }
}

TEST(FormatMux, PtsUnwrapsTheDspThirtyBits)
{
  ctx_format_t c{};
  c.gop_m = 1;
  c.no_lead = 1;
  c.rate_factor = 1.0;
  c.video_frame_dur = 3003;
  c.file_seq = 1;
  c.first_pts = 0x3ffff000u;
  EXPECT_EQ(fmt_mux_update_pts(&c, 0x3ffff000u), 0u);
  c.frames_written = 1;
  // Below the base's low 30 bits: the counter wrapped.
  EXPECT_EQ(fmt_mux_update_pts(&c, 0x00000bbbu), 0x1bbbu);
  EXPECT_EQ(c.last_video_pts, 0x40000bbbu);
  c.halving = 1;
  c.frames_written = 2;
  EXPECT_EQ(fmt_mux_update_pts(&c, 0x00001000u), 0x2000u / 2);
}

// Below the base by a few frames is a frame shown earlier (a B frame after
// a reference that set the base), not a wrap; far below is a wrap, far
// above (past a wrap of the base) a frame from before it.
TEST(FormatMux, PtsUnwrapTellsAStepBackFromAWrap)
{
  struct unwrap_case {
    const char *label;
    uint64_t base;
    uint32_t pts30;
    uint64_t want;
  };
  const unwrap_case cases[] = {
      {"a step on", 0x40001000u, 0x00002000u, 0x40002000u},
      {"three frames back", 0x40010000u, 0x00010000u - 3 * 3003, 0x40010000u - 3 * 3003},
      {"the counter wrapped", 0x3ffff000u, 0x00000bbbu, 0x40000bbbu},
      {"from before the base wrapped", 0x40000100u, 0x3fffff00u, 0x3fffff00u},
      {"the first frame, from zero", 0, 0x3fff0000u, 0x3fff0000u},
  };
  for (const unwrap_case &k : cases)
    EXPECT_EQ(fmt_mux_unwrap_pts(k.base, k.pts30), k.want) << k.label;
}

// An index over memory that counts its reads and writes.
std::vector<uint8_t> idx_mem(0x4000);
int reads, writes;
int32_t mem_read(ctx_index_t *, uint32_t off, uint32_t n, void *buf)
{
  reads++;
  memcpy(buf, &idx_mem[off], n);
  return int32_t(n);
}
int32_t mem_write(ctx_index_t *, uint32_t off, uint32_t n, const void *buf)
{
  writes++;
  memcpy(&idx_mem[off], buf, n);
  return int32_t(n);
}

TEST(FormatMux, IndexWriteRewritesTheSectorOfAnUnalignedOffset)
{
  mwtest::run([] {
    mw_index_ops_t ops{};
    ops.read = mem_read;
    ops.write = mem_write;
    ctx_index_t h{};
    std::vector<uint8_t> src(100, 0xab);
    struct row {
      uint32_t off;
      int reads, writes;
    } rows[] = {{0x1000, 0, 1}, {0x1010, 1, 1}, {0x11f0, 1, 2}};
    for (const row &r : rows) {
      std::fill(idx_mem.begin(), idx_mem.end(), 0x11);
      reads = writes = 0;
      EXPECT_GE(fmt_idxfile_write(r.off, 100, src.data(), &h, &ops), 0) << r.off;
      EXPECT_EQ(reads, r.reads) << r.off;
      EXPECT_EQ(writes, r.writes) << r.off;
      EXPECT_EQ(idx_mem[r.off - 1], 0x11);
      EXPECT_EQ(idx_mem[r.off], 0xab);
      EXPECT_EQ(idx_mem[r.off + 99], 0xab);
      EXPECT_EQ(idx_mem[r.off + 100], 0x11);
    }
  });
}

}  // namespace

namespace {

int caps_mux(uint32_t cmd, uint32_t arg)
{
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 1;
  return cmd == MW_FMT_RESERVE_ESTIMATE ? int(arg) + 1 : -1;
}
int caps_demux(uint32_t cmd, uint32_t arg)
{
  if (cmd == MW_FMT_GET_CAPABILITY)
    return 2;
  if (cmd != MW_FMT_CHECK_FILE_NAME)
    return -1;
  const uint16_t *e = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
  return e && (e[0] | 32) == 'm' && (e[1] | 32) == 'p' && e[2] == '4' ? 0 : -1;
}
int init0() { return 0; }
const fmt_ops_t mux_t = {init0, nullptr, nullptr, nullptr, nullptr, nullptr, caps_mux};
const fmt_ops_t demux_t = {init0, nullptr, nullptr, nullptr, nullptr, nullptr, caps_demux};

TEST(FormatMux, LookupsByNameCapabilitiesAndCrc)
{
  mwtest::run([] {
    mw_context_t saved = mw_ctx;
    mw_ctx.format_count = 0;
    int32_t id = 0;
    (void)mw_fmt_register_ops(&mux_t, &id);
    (void)mw_fmt_register_ops(&demux_t, &id);
    auto mp4 = w("D:\\A.Mp4"), avi = w("D:\\A.AVI");
    const fmt_ops_t *t = nullptr;
    // The muxer claims no name: the demuxer's capability decides.
    EXPECT_EQ(mw_format_func(MW_FMT_FIND_DEMUXER, word(mp4.data()), word(&t)), 1);
    EXPECT_EQ(t, &demux_t);
    EXPECT_EQ(mw_format_func(MW_FMT_FIND_DEMUXER, word(avi.data()), word(&t)), 0);
    EXPECT_EQ(mw_format_func(MW_FMT_FIND_EDITOR, word(mp4.data()), word(&t)), 0);  // no editor
    EXPECT_EQ(mw_format_func(MW_FMT_GET_CAPABILITY, 1, 0), 2);
    EXPECT_EQ(mw_format_func(MW_FMT_GET_CAPABILITY, 5, 0), 0);
    EXPECT_EQ(mw_format_func(MW_FMT_RESERVE_ESTIMATE, 0, 41), 42);
    EXPECT_EQ(mw_format_func(MW_FMT_CHECK_FILE_NAME, 0, 0), -1);
    mw_ctx = saved;
  });
  // The check value of CRC-32/MPEG-2.
  EXPECT_EQ(fmt_crc32_mpeg2("123456789", 9), 0x0376e6e7u);
  uint32_t split[4] = {10, 0, 0, 100};
  EXPECT_EQ(mw_format_func(MW_FMT_DEMUX_SPEED, 0, word(split)), 1);
  uint32_t calc[4] = {90000, 1000, 1000 + 12288000, 48000};
  EXPECT_EQ(mw_format_func(MW_FMT_REC_CALC, 0, word(calc)), 90000);
}

}  // namespace

namespace {

int parse_opens;
int counting_open(void *) { return ++parse_opens, -1; }
const fmt_ops_t parse_t = {init0, nullptr, nullptr, counting_open, nullptr, nullptr, nullptr};

// A parse of a sound or picture record opens its format without writing
// the movie layout's stream fields into it: a sound record ends before them.
TEST(FormatMux, ParseOfSoundAndPictureRecordsLeavesTheirLayout)
{
  std::string log;
  int rc[3] = {-9, -9, -9};
  std::vector<uint8_t> rec(FMT_CTX_SIZE, 0xaa);
  mwtest::run([&] {
    ASSERT_EQ(mw_init(), 0);  // the stream implementations
    for (int i = 0; i < 3; i++) {
      const uint32_t kinds[3] = {FMT_KIND_SOUND, FMT_KIND_PICTURE, 0x12345u};
      memcpy(rec.data(), &kinds[i], 4);
      uint32_t id = uint32_t(mw_impl_ids.stream_file);
      uint32_t req[4] = {uint32_t(word(&parse_t)), uint32_t(word(rec.data())), id, id};
      rc[i] = mw_format_func(MW_FMT_PARSE_MEDIA_FILE, word(req), 0);
    }
    log = mwtest::ring();
  });
  EXPECT_EQ(rc[0], -1);  // the format's open fails
  EXPECT_EQ(rc[1], -1);
  EXPECT_EQ(rc[2], 0);  // another class: nothing to do
  EXPECT_EQ(parse_opens, 2);
  EXPECT_TRUE(std::all_of(rec.begin() + 4, rec.end(), [](uint8_t b) { return b == 0xaa; }));
  EXPECT_NE(log.find("fmt_get_media_info() fmt->open fail"), std::string::npos);
}

}  // namespace
