// The external codec task on IEC 61937 streams: bursts from ffmpeg's S/PDIF
// muxer fed through the receive ring, and the parser's edge cases.
#include <gtest/gtest.h>

#include "audio/audio_bs.h"
#include "peripheral/dma.h"
#include "sim/board/audio_in.h"
#include "sim/board/monitor.h"
#include "audio_task_fixture.h"

using namespace audfix;

namespace {

std::string dir() { return test_dir("audio_task_extaud"); }

// 16-bit little-endian values of a file.
std::vector<uint16_t> words_of(const std::string &path)
{
  std::vector<uint8_t> d = read_file(path);
  std::vector<uint16_t> w(d.size() / 2);
  for (size_t i = 0; i < w.size(); i++)
    w[i] = get_le16(&d[2 * i]);
  return w;
}

// The external ring as the DMA fills it (watched by clock object 5): one
// received value per word.
struct ext_feeder {
  const std::vector<uint16_t> *in = nullptr;
  size_t pos = 0;
  bool step()
  {
    return complete_desc(extaud_dma_ring(), 5, [&](uint32_t *buf, uint32_t words) {
      for (uint32_t i = 0; i < words; i++, pos++)
        buf[i] = in && pos < in->size() ? (*in)[pos] : 0;
    });
  }
  // The descriptor the ring completes next.
  static uint32_t next() { return extaud_dma_ring()->index; }
};

uint32_t make_ext_obj(uint32_t step, uint32_t descs = 64)
{
  uint32_t o = iavobj_create(64 * step, descs * 16);
  EXPECT_NE(o, 0u);
  EXPECT_EQ(iav_set_stream_obj(IAV_SLOT_AENC, o), 0);
  EXPECT_EQ(iav_set_mode_bits_obj(0, step), 0);
  return o;
}

// A capture of the whole stream: set-up with the codec locked, start, the
// stream and some silence, stop, release.
std::vector<frame_t> capture(const std::vector<uint16_t> &stream, int *ends, int queue = 0)
{
  std::vector<frame_t> frames;
  uint32_t obj = make_ext_obj(6144);
  extaud_set_notify(queue, 4);
  extaud_cfg_t cfg = {8, 0, 0, 1, 48000, 1536, 0, obj};
  EXPECT_EQ(extaud_setup(&cfg), 0);
  (void)extaud_isend_msg(audio_modules[AUD_EXTAUD].queue, 0, EXTAUD_MSG_TICK, 1, 0);
  EXPECT_EQ(extaud_ready(), 0);
  EXPECT_EQ(extaud_wait_ready(), 0) << ring_text();
  EXPECT_EQ(extaud_start(), 0);
  EXPECT_EQ(extaud_wait_stream(), 0);
  ext_feeder f{&stream};
  size_t buffers = stream.size() / 3072 + 6;
  for (size_t b = 0; b < buffers && f.step(); b++) {
    (void)dly_tsk(5);
    take_frames(obj, &frames, ends);
  }
  EXPECT_EQ(extaud_stop(), 0);
  for (int guard = 0; guard < 20 && f.step(); guard++)
    (void)dly_tsk(5);
  EXPECT_EQ(extaud_wait_ready(), 0);
  take_frames(obj, &frames, ends);
  EXPECT_EQ(extaud_release(), 0);
  EXPECT_EQ(extaud_ctx.state, 0);
  return frames;
}

}  // namespace

// Every burst in the object equals the matching frame of the AC-3 stream
// (the S/PDIF muxer carries it as little-endian 16-bit words).
TEST(ExtAudio, BurstsOfAnSpdifStreamEqualTheAc3Frames)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string ac3 = dir() + "/a.ac3", spdif = dir() + "/a.spdif";
  ASSERT_EQ(
      run_cmd(
          "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=0.6:sample_rate=48000 -ac 2 -c:a ac3 -b:a 192k -f ac3 " +
          ac3),
      0);
  ASSERT_EQ(run_cmd("ffmpeg -v error -y -i " + ac3 + " -c copy -f spdif " + spdif), 0);
  std::vector<uint8_t> ref = read_file(ac3);
  std::vector<uint16_t> stream = words_of(spdif);
  size_t bursts = 0;
  for (size_t i = 0; i + 1 < stream.size(); i++)
    bursts += stream[i] == 0xf872 && stream[i + 1] == 0x4e1f;
  ASSERT_FALSE(ref.empty());
  ASSERT_FALSE(stream.empty());
  std::vector<frame_t> frames;
  int ends = 0;
  std::vector<uint32_t> notices;
  ASSERT_TRUE(run([&] {
    int q = cre_mqueue(64);
    frames = capture(stream, &ends, q);
    uint32_t w0, w1, w2;
    while (prcv_mqueue(q, &w0, &w1, &w2) == 0)
      notices.push_back(w1);
  }));
  // A notice every fourth burst, and one at the stop with the bursts since.
  ASSERT_EQ(notices.size(), frames.size() / 4 + 1);
  for (size_t i = 0; i + 1 < notices.size(); i++)
    EXPECT_EQ(notices[i], 4u);
  EXPECT_EQ(notices.back(), frames.size() % 4);
  const size_t frame = 768;  // 192 kbit/s at 48 kHz
  ASSERT_GT(bursts, 10u);
  ASSERT_LE(bursts, ref.size() / frame);
  ASSERT_EQ(frames.size(), bursts);
  EXPECT_GE(ends, 1);
  size_t at = 0;
  for (size_t i = 0; i < frames.size(); i++) {
    const std::vector<uint8_t> &b = frames[i].data;
    ASSERT_EQ(b.size(), 8 + frame) << "burst " << i;
    EXPECT_EQ(get_le16(&b[0]), 0xf872);
    EXPECT_EQ(get_le16(&b[2]), 0x4e1f);
    EXPECT_EQ(get_le16(&b[6]), frame * 8);
    for (size_t k = 0; k < frame; k += 2) {
      ASSERT_EQ(b[8 + k], ref[at + k + 1]) << "burst " << i << " byte " << k;
      ASSERT_EQ(b[8 + k + 1], ref[at + k]) << "burst " << i << " byte " << k;
    }
    at += frame;
  }
}

TEST(ExtAudio, APcmStreamWritesNothing)
{
  if (!have_tool("sox"))
    GTEST_SKIP() << "sox not installed";
  std::string wav = dir() + "/pcm.wav";
  ASSERT_EQ(run_cmd("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 0.5 whitenoise sine 1000"), 0);
  wav_pcm_t w;
  ASSERT_TRUE(read_wav(wav, &w));
  std::vector<uint16_t> stream(w.samples.begin(), w.samples.end());
  std::vector<frame_t> frames;
  int ends = 0;
  ASSERT_TRUE(run([&] {
    frames = capture(stream, &ends);
    EXPECT_EQ(count_of("Syntax Synced"), 0u);
  }));
  EXPECT_TRUE(frames.empty());
}

// With k = 8 the first progress only counts, the second starts, the third
// parses buffer 0: the parser trails the ring by two buffers.
TEST(ExtAudio, TheFirstQuarterOfTheRingIsOnlyBuffered)
{
  ASSERT_TRUE(run([] {
    uint32_t obj = make_ext_obj(6144);
    extaud_cfg_t cfg = {8, 0, 0, 1, 48000, 1536, 0, obj};
    ASSERT_EQ(extaud_setup(&cfg), 0);
    (void)extaud_isend_msg(audio_modules[AUD_EXTAUD].queue, 0, EXTAUD_MSG_TICK, 1, 0);
    ASSERT_EQ(extaud_ready(), 0);
    ASSERT_EQ(extaud_wait_ready(), 0);
    ASSERT_EQ(extaud_start(), 0);
    ASSERT_EQ(extaud_wait_stream(), 0);
    ext_feeder f;
    struct {
      uint8_t started, pending, rd_idx;
    } want[] = {{0, 1, 0}, {1, 2, 0}, {1, 2, 1}, {1, 2, 2}};
    for (auto &w : want) {
      ASSERT_TRUE(f.step());
      (void)dly_tsk(5);
      EXPECT_EQ(extaud_ctx.started, w.started);
      EXPECT_EQ(extaud_ctx.pending, w.pending);
      EXPECT_EQ(extaud_ctx.rd_idx, w.rd_idx);
    }
    // More filled buffers than the ring holds: parsing goes on from the
    // newest completed buffer.
    extaud_ctx.pending = 9;
    ASSERT_TRUE(f.step());
    (void)dly_tsk(5);
    EXPECT_EQ(count_of("Data Lost"), 1u);
    EXPECT_EQ(extaud_ctx.rd_idx, f.next());
    EXPECT_EQ(extaud_ctx.pending, 0);
    ASSERT_TRUE(f.step());
    (void)dly_tsk(5);
    EXPECT_EQ(extaud_ctx.pending, 0);  // each completed buffer is parsed at once now
    EXPECT_EQ(extaud_ctx.rd_idx, f.next());
    ASSERT_EQ(extaud_stop(), 0);
    while (f.step())
      (void)dly_tsk(5);
    ASSERT_EQ(extaud_wait_ready(), 0);
    ASSERT_EQ(extaud_release(), 0);
  }));
}

// A burst of 60 payload bytes (68 with its preamble, past a room of 64),
// then one of 2.
std::vector<uint32_t> dropped_then_kept()
{
  std::vector<uint32_t> w = {0xf872, 0x4e1f, 1, 8 * 60};
  w.insert(w.end(), 30, 0x5555);
  for (uint32_t v : {0xf872u, 0x4e1fu, 1u, 16u, 9u, 0u})
    w.push_back(v);
  return w;
}

struct burst_case {
  const char *what;
  std::vector<uint32_t> words;
  uint32_t room;
  std::vector<uint32_t> sizes;  // committed bursts
};

// The parser on hand-made streams: Pd 0, a burst too long for the
// descriptor, a burst after a dropped one, lost sync.
TEST(ExtAudio, BurstParserCases)
{
  const burst_case cases[] = {
      {"Pd 0: the preamble only, done at the next word", {0xf872, 0x4e1f, 1, 0, 0}, 64, {8}},
      {"a burst of 8 payload bytes", {0xf872, 0x4e1f, 1, 64, 1, 2, 3, 4, 0}, 64, {16}},
      {"too long for the room: dropped, the next one kept", dropped_then_kept(), 64, {10}},
      {"Pa without Pb: no burst", {0xf872, 0x1234, 0x4e1f, 1, 16, 0, 0}, 64, {}},
  };
  for (const burst_case &bc : cases) {
    SCOPED_TRACE(bc.what);
    ASSERT_TRUE(run([&] {
      uint32_t obj = make_ext_obj(bc.room);
      extaud_reset_ctx();
      extaud_ctx.bs_id = obj;
      extaud_ctx.codec_locked = 1;
      std::vector<uint32_t> w = bc.words;
      // The room of a descriptor is its step; a burst that does not fit is
      // never copied, so the step past it stays untouched.
      extaud_parse_buffer(w.data(), uint32_t(w.size()));
      std::vector<frame_t> frames;
      int ends = 0;
      take_frames(obj, &frames, &ends);
      ASSERT_EQ(frames.size(), bc.sizes.size()) << ring_text();
      for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].data.size(), bc.sizes[i]);
        EXPECT_EQ(get_le16(&frames[i].data[0]), 0xf872);
      }
    }));
  }
}

// No descriptor to be had: the wait is bounded and the buffer given up.
TEST(ExtAudio, AMissingDescriptorIsAwaitedForABoundedTime)
{
  ASSERT_TRUE(run([] {
    uint32_t obj = make_ext_obj(64, 1);
    extaud_reset_ctx();
    extaud_ctx.bs_id = obj;
    extaud_ctx.codec_locked = 1;
    std::vector<uint32_t> w = {0xf872, 0x4e1f, 1, 16, 7, 0, 0xf872, 0x4e1f, 1, 16, 8, 0};
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    extaud_parse_buffer(w.data(), uint32_t(w.size()));
    get_tim(&t1);
    EXPECT_EQ(iavobj_get_avail_desc(obj), 1);
    EXPECT_EQ(count_of("no descriptor, buffer skipped"), 1u);
    uint32_t ms = t1.ltime - t0.ltime;
    EXPECT_GE(ms, EXTAUD_DESC_WAIT_MAX * 10);
    EXPECT_LT(ms, EXTAUD_DESC_WAIT_MAX * 10 + 300);
  }));
}

// On the board: the monitor's spdif feed of an ffmpeg S/PDIF file goes
// through the I2S receiver and the real DMA ring into the external codec
// task, locked by its poll word; the bursts in the object are the AC-3
// stream's frames in order (byte-swapped 16-bit words), from wherever the
// receiver came in.
TEST(ExtAudio, TheMonitorsSpdifFeedOnTheBoardArrivesAsTheAc3Frames)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string ac3 = dir() + "/b.ac3", spdif = dir() + "/b.spdif";
  ASSERT_EQ(
      run_cmd("ffmpeg -v error -y -f lavfi -i sine=frequency=523:duration=0.8:sample_rate=48000 -ac 2 -c:a "
              "ac3 -b:a 192k -f ac3 " +
              ac3),
      0);
  ASSERT_EQ(run_cmd("ffmpeg -v error -y -i " + ac3 + " -c copy -f spdif " + spdif), 0);
  std::vector<uint8_t> ref = read_file(ac3);
  const size_t frame = 768;  // 192 kbit/s at 48 kHz
  size_t in_stream = ref.size() / frame;
  std::vector<frame_t> frames;
  int ends = 0;
  ASSERT_TRUE(run(
      [&] {
        writel(I2S_BASE + I2S_CTRL, readl(I2S_BASE + I2S_CTRL) | I2S_CTRL_ON);
        audio_in_off();
        ASSERT_EQ(monitor_command(("spdif " + spdif).c_str(), [](void *, const char *) {}, nullptr), 0);
        uint32_t obj = make_ext_obj(6144);
        extaud_cfg_t cfg = {8, 0, 0, 1, 48000, 1536, 0, obj};
        ASSERT_EQ(extaud_setup(&cfg), 0);
        (void)extaud_isend_msg(audio_modules[AUD_EXTAUD].queue, 0, EXTAUD_MSG_TICK, 1, 0);
        ASSERT_EQ(extaud_ready(), 0);
        ASSERT_EQ(extaud_wait_ready(), 0) << ring_text();
        ASSERT_EQ(extaud_start(), 0);
        ASSERT_EQ(extaud_wait_stream(), 0);
        for (int t = 0; t < 120; t++) {  // the stream and some silence
          (void)dly_tsk(10);
          take_frames(obj, &frames, &ends);
        }
        EXPECT_EQ(extaud_stop(), 0);
        EXPECT_EQ(extaud_wait_ready(), 0);
        take_frames(obj, &frames, &ends);
        EXPECT_EQ(extaud_release(), 0);
      },
      [] { ASSERT_EQ(dma_init(), 0); }));
  ASSERT_GE(frames.size(), in_stream / 2) << "of " << in_stream;
  ASSERT_LE(frames.size(), in_stream);
  // The first burst's place in the stream, then every one after it.
  auto is_frame = [&](const std::vector<uint8_t> &b, size_t k) {
    size_t at = k * frame;
    if (b.size() != 8 + frame || at + frame > ref.size())
      return false;
    for (size_t j = 0; j < frame; j += 2)
      if (b[8 + j] != ref[at + j + 1] || b[8 + j + 1] != ref[at + j])
        return false;
    return true;
  };
  size_t first = SIZE_MAX;
  for (size_t k = 0; k < in_stream && first == SIZE_MAX; k++)
    if (is_frame(frames[0].data, k))
      first = k;
  ASSERT_NE(first, SIZE_MAX);
  for (size_t i = 0; i < frames.size(); i++) {
    bool same = is_frame(frames[i].data, first + i);
    EXPECT_TRUE(same) << "burst " << i << " (frame " << first + i << ")";
  }
}
