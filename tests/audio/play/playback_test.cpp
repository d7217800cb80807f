// Playback through the decode and output tasks on the board: PCM written
// into the decode object in frame mode (one descriptor per frame, in step
// with the start point) and in stream mode (descriptors of any size) comes
// out of the I2S transmitter equal to the input at the volume's gain, the
// stream's end is padded with zeros, the ring stops behind it and the
// output returns to 48000 Hz with the transmit FIFO empty.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_clk.h"
#include "audio/audio_codec.h"
#include "audio/audio_hw.h"
#include "audio/audio_silent.h"
#include "audio/aout_beep.h"
#include "sim/board/audio_out.h"
#include "support/audio_ref.h"
#include "peripheral/aud_dma.h"
#include "platform/kernel/vcpu.h"
#include "mw/plyr/plyr_evt.h"
#include "play_fixture.h"

using namespace playfix;

namespace {

// Stereo test signal: two tones and a little noise, never zero at the start.
std::vector<int16_t> signal(size_t frames, uint32_t rate)
{
  std::vector<int16_t> s(frames * 2);
  uint32_t seed = 12345;
  for (size_t i = 0; i < frames; i++) {
    seed = seed * 1103515245u + 12345u;
    int noise = int((seed >> 16) & 0xff) - 128;
    double t = double(i) / rate;
    s[2 * i] = int16_t(12000 * __builtin_sin(2 * 3.14159265 * 440 * t) + noise + 300);
    s[2 * i + 1] = int16_t(-9000 * __builtin_sin(2 * 3.14159265 * 1000 * t) + noise - 300);
  }
  return s;
}

std::vector<uint8_t> as_bytes(const std::vector<int16_t> &s, bool big)
{
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); i++) {
    uint16_t v = uint16_t(s[i]);
    b[2 * i + (big ? 1 : 0)] = uint8_t(v);
    b[2 * i + (big ? 0 : 1)] = uint8_t(v >> 8);
  }
  return b;
}

struct play_case {
  const char *name;
  uint8_t type;
  uint8_t mode;
  uint32_t rate;
  uint32_t volume;
  uint32_t piece_min = 700, piece_max = 1500;  // stream-mode descriptor sizes
};

audio_dec_cfg_t cfg_of(const play_case &pc, uint32_t obj)
{
  audio_dec_cfg_t c{};
  c.type = pc.type;
  c.bs_id = uint8_t(obj);
  c.mode = pc.mode;
  c.sample_rate = pc.rate;
  c.channels = 2;
  c.prefill_ms = 2000;
  return c;
}

// Plays the bytes: frame mode one frame per descriptor stamped 1920 ticks
// apart from 90000, stream mode in pieces of 700 to 1500 bytes. The last
// descriptor carries the end flag.
void play(const play_case &pc, const std::vector<uint8_t> &bytes)
{
  uint32_t frame = adec_frame_samples(pc.type) * 4;
  uint32_t obj = make_obj(8192);
  size_t pos = 0;
  uint32_t pts = 90000, piece = pc.piece_min;
  while (pos < bytes.size()) {
    uint32_t n = pc.mode ? piece : frame;
    piece = piece >= pc.piece_max ? pc.piece_min : piece + 1333;
    n = uint32_t(std::min<size_t>(n, bytes.size() - pos));
    bool last = pos + n == bytes.size();
    ASSERT_TRUE(put_desc(obj, &bytes[pos], n, pts, last ? 1 : 0));
    pos += n;
    pts += adec_frame_samples(pc.type) * 90000 / pc.rate;
  }
  ASSERT_EQ(aout_set_volume(pc.volume), 0);
  audio_dec_cfg_t c = cfg_of(pc, obj);
  ASSERT_EQ(audio_play_setup(&c), 0) << ring_text();
  // The block behind the staging buffer in the audio heap, filled with a
  // pattern: a stream-mode refill must not write past the buffer into it.
  VP behind = nullptr;
  ASSERT_EQ(pget_mpl(audio_sys.heap_id, 4096, &behind), E_OK);
  uintptr_t gap = uintptr_t(behind) - uintptr_t(adec_ctx.staging);
  ASSERT_TRUE(gap >= ADEC_STAGING_BYTES && gap < ADEC_STAGING_BYTES + 64) << gap;
  memset(behind, 0xa5, 4096);
  ASSERT_EQ(audio_decode_chksta_rdy(), 0);
  adec_set_start_point(90000);
  ASSERT_EQ(audio_decode_start(), 0);
  (void)dly_tsk(20);
  aout_sync_start_on_vout(90000);
  // The stream ends by itself: both tasks back in ready.
  EXPECT_TRUE(wait_both(1, 1, 5000)) << std::hex << "err_aout " << audio_sys.err_aout << " err_adec "
                                     << audio_sys.err_adec << std::dec << " out " << aout_ctx.frames_out
                                     << " ready " << aout_ctx.frames_ready << " st " << int(aout_ctx.state)
                                     << " adec " << int(adec_ctx.state) << " total " << adec_ctx.frames_total
                                     << " q " << adec_ctx.frames_queued << " ring "
                                     << aud_dma_ring(0)->completed << "/" << aud_dma_ring(0)->running
                                     << " watch " << audio_clk_obj(0)->watch_on << "/"
                                     << audio_clk_obj(0)->last_count;
  (void)dly_tsk(50);
  bool intact = true;
  for (int i = 0; i < 4096; i++)
    intact = intact && static_cast<uint8_t *>(behind)[i] == 0xa5;
  EXPECT_TRUE(intact);
  (void)rel_mpl(audio_sys.heap_id, behind);
}

}  // namespace

TEST(AudioPlayback, PcmComesOutAtTheVolumesGainAndEndsPaddedWithTheRingStopped)
{
  const play_case cases[] = {
      {"le-frame-48k", AUDIO_TYPE_PCM, 0, 48000, 64},
      {"be-frame-44k", AUDIO_TYPE_PCM_BE, 0, 44100, 64},
      {"le-stream-32k-half", AUDIO_TYPE_PCM, 1, 32000, 32},
      {"be-stream-48k-half", AUDIO_TYPE_PCM_BE, 1, 48000, 32},
      // Descriptors the staging buffer holds only when little is left in it.
      {"le-stream-large-pieces", AUDIO_TYPE_PCM, 1, 48000, 64, 3000, 6999},
  };
  for (const play_case &pc : cases) {
    SCOPED_TRACE(pc.name);
    // Ten and a half frames of 1024 samples: the stream ends inside a frame.
    std::vector<int16_t> in = signal(1024 * 10 + 512, pc.rate);
    ASSERT_TRUE(run([&] {
      std::vector<uint32_t> rates;
      play(pc, as_bytes(in, pc.type == AUDIO_TYPE_PCM_BE));
      std::vector<int16_t> got = from_first_sound(speaker.words);
      int32_t g = aout_volume_gain(pc.volume);
      ASSERT_GE(got.size(), in.size());
      int worst = 0;
      size_t first_bad = SIZE_MAX;
      for (size_t i = 0; i < in.size(); i++) {
        int d = std::abs(int(got[i]) - ((in[i] * g) >> 15));
        if (d > 1 && first_bad == SIZE_MAX)
          first_bad = i;
        worst = std::max(worst, d);
      }
      if (first_bad != SIZE_MAX)
        ADD_FAILURE() << "first differing sample " << first_bad << " of " << in.size() << ": "
                      << got[first_bad] << " for " << ((in[first_bad] * g) >> 15) << " ("
                      << speaker.words.size() << " words)";
      EXPECT_LE(worst, 1);
      // Behind the stream only zeros: the padded frame and silence.
      bool zeros = true;
      for (size_t i = in.size(); i < got.size(); i++)
        zeros = zeros && got[i] == 0;
      EXPECT_TRUE(zeros);
      // The rate of the stream while it played, 48000 Hz once it ended.
      bool at_rate = false;
      for (uint32_t r : speaker.rates)
        at_rate = at_rate || r == pc.rate;
      EXPECT_TRUE(at_rate);
      EXPECT_EQ(i2s_model_rate(), 48000u);
      EXPECT_EQ(i2s_model_tx_fifo_count(), 0u);
      EXPECT_EQ(count_of("!!!!! DAI TX FIFO still not empty !!!!!"), 0u);
      EXPECT_EQ(audio_decode_exit(), 0);
      EXPECT_EQ(audio_sys.dec_mem_held, 0);
    }));
  }
}

// Frame mode starts at the video start point: of descriptors stamped
// 810000, 846000 and 900000 with the start point 900000 the third plays
// first, and the transmitter waits for the first displayed picture.
TEST(AudioPlayback, FrameModeStartsAtTheStartPointOnTheFirstDisplayedPicture)
{
  ASSERT_TRUE(run([] {
    uint32_t obj = make_obj(8192);
    // 810000, 846000, then from 900000 ten frames 1920 ticks apart.
    for (uint32_t k = 0; k < 12; k++) {
      uint32_t pts = k == 0 ? 810000 : k == 1 ? 846000 : 900000 + 1920 * (k - 2);
      std::vector<int16_t> f(2048, int16_t(1000 * (k + 1)));
      ASSERT_TRUE(put_desc(obj, reinterpret_cast<const uint8_t *>(f.data()), 4096, pts, k == 11));
    }
    play_case pc{"av", AUDIO_TYPE_PCM, 0, 48000, 64};
    audio_dec_cfg_t c = cfg_of(pc, obj);
    ASSERT_EQ(audio_play_setup(&c), 0);
    ASSERT_EQ(audio_decode_chksta_rdy(), 0);
    adec_set_start_point(900000);
    ASSERT_EQ(audio_decode_start(), 0);
    (void)dly_tsk(100);
    bool quiet = true;
    for (uint32_t w : speaker.words)
      quiet = quiet && w == 0;
    EXPECT_TRUE(quiet);
    EXPECT_EQ(audio_sys.sync_offset, 0);
    aout_sync_start_on_vout(900000);
    EXPECT_TRUE(wait_both(1, 1, 3000));
    std::vector<int16_t> got = from_first_sound(speaker.words);
    ASSERT_GE(got.size(), 3u * 2048);
    EXPECT_EQ(got[0], (3000 * 32767) >> 15);
    EXPECT_EQ(got[2048], (4000 * 32767) >> 15);
    EXPECT_EQ(got[4096], (5000 * 32767) >> 15);
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// The player's event bits as the audio tasks raise them: a stream-mode
// start is an audio-only start (0x100), its end a stream stop (0x200).
TEST(AudioPlayback, StreamModeRaisesThePlayersEventBits)
{
  ASSERT_TRUE(run([] {
    ASSERT_EQ(plyr_evt_init(), 0);
    std::vector<int16_t> in = signal(1024 * 6, 48000);
    play_case pc{"evt", AUDIO_TYPE_PCM, 1, 48000, 64};
    uint32_t obj = make_obj(8192);
    ASSERT_TRUE(put_desc(obj, reinterpret_cast<const uint8_t *>(in.data()), uint32_t(in.size() * 2), 0, 1));
    audio_dec_cfg_t c = cfg_of(pc, obj);
    ASSERT_EQ(audio_play_setup(&c), 0);
    ASSERT_EQ(audio_decode_chksta_rdy(), 0);
    plyr_evt_clear(0xffffffffu);
    ASSERT_EQ(audio_decode_start(), 0);
    EXPECT_EQ(plyr_evt_wait(PLYR_EVT_AUDIO_ONLY, 1000), PLYR_EVT_AUDIO_ONLY);
    EXPECT_EQ(plyr_evt_wait(PLYR_EVT_AUDIO_STOP, 3000), PLYR_EVT_AUDIO_STOP);
    EXPECT_TRUE(wait_both(1, 1, 3000));
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// Starts that cannot play return to ready without a sound: a stream-mode
// start whose data cannot fill the prefill within prefill_ms prints its
// message after that time and tells the player (0x100, then 0x200); a
// frame-mode start whose descriptors all lie before the start point (and
// no end comes) stays ready with the decode-ended event 0x10.
TEST(AudioPlayback, StartsThatCannotPlayReturnToReady)
{
  ASSERT_TRUE(run([] {
    ASSERT_EQ(plyr_evt_init(), 0);
    std::vector<int16_t> in = signal(1024 * 2, 48000);
    uint32_t obj = make_obj(4096, 16);
    for (int i = 0; i < 2; i++)  // two frames, no end mark
      ASSERT_TRUE(put_desc(obj, reinterpret_cast<const uint8_t *>(in.data()) + 4096 * i, 4096, 0, 0));
    play_case pc{"short", AUDIO_TYPE_PCM, 1, 48000, 64};
    audio_dec_cfg_t c = cfg_of(pc, obj);
    c.prefill_ms = 300;
    ASSERT_EQ(audio_play_setup(&c), 0);
    ASSERT_EQ(audio_decode_chksta_rdy(), 0);
    plyr_evt_clear(0xffffffffu);
    vtime_t t0 = vcpu_now();
    ASSERT_EQ(audio_decode_start(), 0);
    EXPECT_EQ(plyr_evt_wait(PLYR_EVT_AUDIO_ONLY, 2000), PLYR_EVT_AUDIO_ONLY);
    EXPECT_EQ(plyr_evt_wait(PLYR_EVT_AUDIO_STOP, 2000), PLYR_EVT_AUDIO_STOP);
    vtime_t waited = vcpu_now() - t0;
    EXPECT_GE(waited, 300u * 1000000u);
    EXPECT_LT(waited, 400u * 1000000u);
    EXPECT_EQ(count_of("Audio: Not enough decoded frames in"), 1u) << ring_text();
    EXPECT_TRUE(wait_both(1, 1, 1000));
    EXPECT_EQ(audio_decode_exit(), 0);
    size_t nz = 0;
    for (uint32_t w : speaker.words)
      nz += w != 0;
    EXPECT_EQ(nz, 0u) << speaker.words.size();
    speaker = {};

    obj = make_obj(4096, 16);
    for (uint32_t k = 0; k < 4; k++)
      ASSERT_TRUE(put_desc(obj, reinterpret_cast<const uint8_t *>(in.data()), 4096, 810000 + 1920 * k, 0));
    c = cfg_of(play_case{"early", AUDIO_TYPE_PCM, 0, 48000, 64}, obj);
    ASSERT_EQ(audio_play_setup(&c), 0);
    ASSERT_EQ(audio_decode_chksta_rdy(), 0);
    adec_set_start_point(900000);
    plyr_evt_clear(0xffffffffu);
    ASSERT_EQ(audio_decode_start(), 0);
    EXPECT_EQ(plyr_evt_wait(PLYR_EVT_AUDIO_SYNC, 2000), PLYR_EVT_AUDIO_SYNC);
    EXPECT_EQ(count_of("audio can't sync with video in 100 audio frames"), 1u);
    (void)dly_tsk(100);
    EXPECT_TRUE(wait_both(1, 1, 10));
    size_t loud = 0;
    for (uint32_t w : speaker.words)
      loud += w != 0;
    EXPECT_EQ(loud, 0u) << speaker.words.size();
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

// An underrun in a frame-mode playback plays silence and counts it, the
// output runs on; the frames written later play after it, none lost.
TEST(AudioPlayback, AnUnderrunPlaysSilenceAndTheOutputRunsOn)
{
  ASSERT_TRUE(run([] {
    uint32_t obj = make_obj(4096, 64);
    auto put = [&](uint32_t k, bool last) {
      std::vector<int16_t> f(2048, int16_t(500 * (k + 1)));
      return put_desc(obj, reinterpret_cast<const uint8_t *>(f.data()), 4096, 90000 + 1920 * k, last ? 1 : 0);
    };
    for (uint32_t k = 0; k < 20; k++)
      ASSERT_TRUE(put(k, false));
    audio_dec_cfg_t c = cfg_of(play_case{"underrun", AUDIO_TYPE_PCM, 0, 48000, 64}, obj);
    ASSERT_EQ(audio_play_setup(&c), 0);
    ASSERT_EQ(audio_decode_chksta_rdy(), 0);
    adec_set_start_point(90000);
    ASSERT_EQ(audio_decode_start(), 0);
    ASSERT_EQ(audio_decode_chksta_run(), 0);
    aout_sync_start_on_vout(90000);
    audio_sys.err_aout = 0;
    (void)dly_tsk(20 * 22 + 300);  // the 20 frames and more
    EXPECT_TRUE(wait_both(2, 2, 10));
    EXPECT_NE(audio_sys.err_aout & AOUT_ERR_UNDERRUN, 0u);
    size_t before = speaker.words.size();
    for (uint32_t k = 20; k < 25; k++)
      ASSERT_TRUE(put(k, k == 24));
    ASSERT_EQ(audio_decode_request(), 0);
    EXPECT_TRUE(wait_both(1, 1, 3000)) << ring_text();
    EXPECT_GT(speaker.words.size(), before);
    // Every frame's level once, in order, each a whole frame long.
    std::vector<std::pair<uint32_t, size_t>> runs;
    for (uint32_t w : speaker.words) {
      if (!w)
        continue;
      if (runs.empty() || runs.back().first != w)
        runs.push_back({w, 0});
      runs.back().second++;
    }
    ASSERT_EQ(runs.size(), 25u);
    for (uint32_t k = 0; k < 25; k++) {
      uint16_t v = uint16_t((500 * int32_t(k + 1) * 32767) >> 15);
      EXPECT_EQ(runs[k].first, uint32_t(v) | uint32_t(v) << 16) << "frame " << k;
      EXPECT_EQ(runs[k].second, 1024u) << "frame " << k;
    }
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
}

namespace {

// The ADTS frames of a stream, each as it stands in the file.
std::vector<std::vector<uint8_t>> adts_frames(const std::vector<uint8_t> &s)
{
  std::vector<std::vector<uint8_t>> out;
  size_t p = 0;
  while (p + 7 <= s.size() && s[p] == 0xff && (s[p + 1] & 0xf0) == 0xf0) {
    size_t len = size_t(s[p + 3] & 3) << 11 | size_t(s[p + 4]) << 3 | s[p + 5] >> 5;
    if (len < 7 || p + len > s.size())
      break;
    out.emplace_back(s.begin() + long(p), s.begin() + long(p + len));
    p += len;
  }
  return out;
}

}  // namespace

// AAC-LC in ADTS made by ffmpeg, in frame mode (a frame per descriptor) and
// stream mode, comes out as the decoder library decodes it (the project's
// aacdec program) within 1 LSB of the volume's gain, and near ffmpeg's
// decode (RMS within 4 LSB: the library's own distance from ffmpeg).
TEST(AudioPlayback, AacLcEqualsFfmpegsDecode)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  struct aac_case {
    const char *name;
    uint32_t rate;
    uint8_t mode;
  };
  const aac_case cases[] = {
      {"aac48-frame", 48000, 0}, {"aac44-stream", 44100, 1}, {"aac32-stream", 32000, 1}};
  std::string dir = test_dir("audio_play_aac");
  for (const aac_case &ac : cases) {
    SCOPED_TRACE(ac.name);
    std::string aac = dir + "/" + ac.name + ".aac", ref = dir + "/" + ac.name + ".raw";
    ASSERT_EQ(run_cmd("ffmpeg -y -v error -f lavfi -i \"sine=f=440:r=" + std::to_string(ac.rate) +
                      ":d=0.6\" -f lavfi -i \"sine=f=1000:r=" + std::to_string(ac.rate) +
                      ":d=0.6\" -filter_complex amerge -ac 2 -c:a aac -b:a 128k -f adts " + aac),
              0);
    ASSERT_EQ(run_cmd("ffmpeg -y -v error -i " + aac + " -f s16le -ac 2 " + ref), 0);
    std::string lib = dir + "/" + ac.name + ".wav";
    ASSERT_EQ(run_cmd(std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec " + aac + " " + lib + " -f adts"),
              0);
    wav_pcm_t own;
    ASSERT_TRUE(read_wav(lib, &own));
    std::vector<uint8_t> stream = read_file(aac), rb = read_file(ref);
    std::vector<int16_t> want(rb.size() / 2);
    memcpy(want.data(), rb.data(), want.size() * 2);
    auto frames = adts_frames(stream);
    ASSERT_GT(frames.size(), 10u);
    ASSERT_TRUE(run([&] {
      uint32_t obj = make_obj(8192);
      uint32_t pts = 90000;
      if (ac.mode == 0) {
        for (size_t k = 0; k < frames.size(); k++, pts += 1920)
          ASSERT_TRUE(
              put_desc(obj, frames[k].data(), uint32_t(frames[k].size()), pts, k + 1 == frames.size()));
      } else {
        for (size_t p = 0; p < stream.size(); p += 1000) {
          uint32_t n = uint32_t(std::min<size_t>(1000, stream.size() - p));
          ASSERT_TRUE(put_desc(obj, stream.data() + p, n, 0, p + n == stream.size()));
        }
      }
      audio_dec_cfg_t c{};
      c.type = AUDIO_TYPE_AAC;
      c.bs_id = uint8_t(obj);
      c.mode = ac.mode;
      c.aac_format = 2;  // ADTS
      c.sample_rate = ac.rate;
      c.channels = 2;
      c.prefill_ms = 2000;
      ASSERT_EQ(audio_play_setup(&c), 0);
      ASSERT_EQ(audio_decode_chksta_rdy(), 0);
      adec_set_start_point(90000);
      ASSERT_EQ(audio_decode_start(), 0);
      (void)dly_tsk(20);
      aout_sync_start_on_vout(90000);
      EXPECT_TRUE(wait_both(1, 1, 5000)) << ring_text();
      std::vector<int16_t> got;
      const std::vector<uint32_t> &sw = speaker.words;
      size_t zero_runs = 0;
      for (size_t i = 0; i < sw.size();) {
        size_t j = i;
        while (j < sw.size() && sw[j] == 0)
          j++;
        if (j - i >= 1024) {
          zero_runs++;
          i = j;
          continue;
        }
        for (; i < j || (i < sw.size() && sw[i] != 0); i++) {
          got.push_back(left(sw[i]));
          got.push_back(right(sw[i]));
        }
      }
      // Aligned on the reference: the offset of the best match of a
      // stretch from the middle of the reference.
      size_t probe = want.size() / 2, best_off = 0;
      long best = -1;
      for (size_t off = 0; off + probe + 2048 <= got.size() && off < 8192 * 2; off += 2) {
        long s = 0;
        for (size_t i = 0; i < 2048; i++)
          s += std::abs(int(got[off + probe + i]) - int(want[probe + i]));
        if (best < 0 || s < best) {
          best = s;
          best_off = off;
        }
      }
      ASSERT_GE(best, 0);
      EXPECT_EQ(best_off, 0u);
      int worst = 0;
      size_t compared = 0;
      double sq = 0;
      for (size_t i = 0; i < got.size() && i < want.size() && i < own.samples.size(); i++, compared++) {
        worst = std::max(worst, std::abs(int(got[i]) - ((int(own.samples[i]) * 32767) >> 15)));
        double d = double(got[i]) - want[i];
        sq += d * d;
      }
      EXPECT_GT(compared, want.size() * 9 / 10);
      EXPECT_LE(worst, 1);
      EXPECT_LE(std::sqrt(sq / double(compared ? compared : 1)), 4.0);
      EXPECT_LE(zero_runs, 1u);  // the silence behind the end only
      EXPECT_EQ(audio_decode_exit(), 0);
    }));
  }
}

namespace {

// The capture without the silence before and behind the stream (runs of
// 1024 zero words and more), as interleaved samples.
std::vector<int16_t> sound_of(const std::vector<uint32_t> &sw)
{
  std::vector<int16_t> got;
  for (size_t i = 0; i < sw.size();) {
    size_t j = i;
    while (j < sw.size() && sw[j] == 0)
      j++;
    if (j - i >= 1024) {
      i = j;
      continue;
    }
    for (; i < j || (i < sw.size() && sw[i] != 0); i++) {
      got.push_back(left(sw[i]));
      got.push_back(right(sw[i]));
    }
  }
  return got;
}

// The offset (in samples, even) at which got matches want best over a
// stretch from the middle of want.
size_t best_offset(const std::vector<int16_t> &got, const std::vector<int16_t> &want)
{
  size_t probe = want.size() / 2, best_off = 0;
  long best = -1;
  if (probe + 2048 > want.size())
    return SIZE_MAX;
  for (size_t off = 0; off + probe + 2048 <= got.size() && off < 8192 * 2; off += 2) {
    long s = 0;
    for (size_t i = 0; i < 2048; i++)
      s += std::abs(int(got[off + probe + i]) - int(want[probe + i]));
    if (best < 0 || s < best) {
      best = s;
      best_off = off;
    }
  }
  return best < 0 ? SIZE_MAX : best_off;
}

struct diff_t {
  int max = 0;
  double rms = 0;
  size_t compared = 0;
};

diff_t diff_of(const std::vector<int16_t> &got, size_t off, const std::vector<int16_t> &want, int32_t gain)
{
  diff_t d;
  if (off == SIZE_MAX)
    return {INT32_MAX, 0, 0};
  double sq = 0;
  for (size_t i = 0; i + off < got.size() && i < want.size(); i++, d.compared++) {
    int e = int(got[i + off]) - ((int(want[i]) * gain) >> 15);
    d.max = std::max(d.max, std::abs(e));
    sq += double(e) * e;
  }
  d.rms = std::sqrt(sq / double(d.compared ? d.compared : 1));
  return d;
}

std::vector<int16_t> s16_of(const std::vector<uint8_t> &b)
{
  std::vector<int16_t> s(b.size() / 2);
  memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Plays a coded stream: frame mode one piece per descriptor stamped
// ticks apart from 90000, stream mode in pieces of 1000 bytes; the
// capture's sound is returned.
std::vector<int16_t> play_coded(uint8_t type, uint8_t mode, uint32_t rate,
                                const std::vector<std::vector<uint8_t>> &pieces, uint32_t ticks,
                                uint8_t out_mode = 0, uint32_t out_count = 0,
                                const std::function<void(audio_dec_cfg_t &)> &more = nullptr)
{
  std::vector<int16_t> got;
  bool ok = run([&] {
    uint32_t obj = make_obj(8192);
    uint32_t pts = 90000;
    if (mode == 0) {
      for (size_t k = 0; k < pieces.size(); k++, pts += ticks)
        ASSERT_TRUE(put_desc(obj, pieces[k].data(), uint32_t(pieces[k].size()), pts, k + 1 == pieces.size()));
    } else {
      std::vector<uint8_t> all;
      for (const auto &p : pieces)
        all.insert(all.end(), p.begin(), p.end());
      for (size_t p = 0; p < all.size(); p += 1000) {
        uint32_t n = uint32_t(std::min<size_t>(1000, all.size() - p));
        ASSERT_TRUE(put_desc(obj, all.data() + p, n, 0, p + n == all.size()));
      }
    }
    audio_dec_cfg_t c{};
    c.type = type;
    c.bs_id = uint8_t(obj);
    c.mode = mode;
    c.sample_rate = rate;
    c.channels = 2;
    c.prefill_ms = 2000;
    c.out_mode = out_mode;
    c.out_count = out_count;
    if (more)
      more(c);
    ASSERT_EQ(aout_set_volume(64), 0);
    ASSERT_EQ(audio_play_setup(&c), 0);
    ASSERT_EQ(audio_decode_chksta_rdy(), 0);
    adec_set_start_point(90000);
    ASSERT_EQ(audio_decode_start(), 0);
    (void)dly_tsk(20);
    aout_sync_start_on_vout(90000);
    EXPECT_TRUE(wait_both(1, 1, 8000)) << ring_text();
    bool at_rate = false;
    for (uint32_t r : speaker.rates)
      at_rate = at_rate || r == rate;
    EXPECT_TRUE(at_rate);
    EXPECT_EQ(i2s_model_rate(), 48000u);
    EXPECT_EQ(audio_decode_exit(), 0);
    got = sound_of(speaker.words);
  });
  EXPECT_TRUE(ok);
  return got;
}

std::vector<uint8_t> swap_pairs(std::vector<uint8_t> b)
{
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    std::swap(b[i], b[i + 1]);
  return b;
}

// Cuts a stream into pieces of n bytes.
std::vector<std::vector<uint8_t>> cut(const std::vector<uint8_t> &s, size_t n)
{
  std::vector<std::vector<uint8_t>> out;
  for (size_t p = 0; p < s.size(); p += n)
    out.emplace_back(s.begin() + long(p), s.begin() + long(std::min(s.size(), p + n)));
  return out;
}

// Two tones whose sum does not repeat within the stream, so that the
// alignment on the reference has one answer.
std::string two_tones(uint32_t rate, const char *dur)
{
  return "-f lavfi -i \"sine=f=437:r=" + std::to_string(rate) + ":d=" + dur +
         "\" -f lavfi -i \"sine=f=1013:r=" + std::to_string(rate) + ":d=" + dur +
         "\" -filter_complex amerge -ac 2";
}

}  // namespace

// AC-3 stereo made by ffmpeg, in the stream's own byte order and with its
// byte pairs swapped, in frame mode (a frame per descriptor) and stream
// mode: the capture equals the decoder library's decode (the project's
// ac3dec program, dynamic range off) within 1 LSB and ffmpeg's decode with
// -drc_scale 0 within the library's own distance from it.
TEST(AudioPlayback, Ac3InBothByteOrdersEqualsTheDecodersOfReference)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  struct ac3_case {
    const char *name;
    uint32_t rate;
    uint8_t mode;
    bool swapped;
  };
  const ac3_case cases[] = {{"ac3-48-frame", 48000, 0, false},
                            {"ac3-48-frame-swapped", 48000, 0, true},
                            {"ac3-44-stream-swapped", 44100, 1, true},
                            {"ac3-32-stream", 32000, 1, false}};
  std::string dir = test_dir("audio_play_ac3");
  for (const ac3_case &ac : cases) {
    SCOPED_TRACE(ac.name);
    std::string base = dir + "/" + ac.name;
    ASSERT_EQ(run_cmd("ffmpeg -y -v error " + two_tones(ac.rate, "0.8") + " -c:a ac3 -b:a 192k -f ac3 " +
                      base + ".ac3"),
              0);
    ASSERT_EQ(run_cmd("ffmpeg -y -v error -drc_scale 0 -i " + base + ".ac3 -f s16le -ac 2 " + base + ".raw"),
              0);
    ASSERT_EQ(
        run_cmd(std::string(TEST_BINARY_DIR) + "/tools/ac3dec/ac3dec " + base + ".ac3 " + base + ".wav"), 0);
    wav_pcm_t own;
    ASSERT_TRUE(read_wav(base + ".wav", &own));
    std::vector<int16_t> want = s16_of(read_file(base + ".raw"));
    std::vector<uint8_t> stream = read_file(base + ".ac3");
    if (ac.swapped)
      stream = swap_pairs(stream);
    // At 48 kHz every frame of 192 kbit/s has 768 bytes.
    std::vector<int16_t> got = play_coded(AUDIO_TYPE_AC3, ac.mode, ac.rate, cut(stream, 768), 2880);
    size_t off = best_offset(got, std::vector<int16_t>(own.samples.begin(), own.samples.end()));
    EXPECT_EQ(off, 0u);

    diff_t lib = diff_of(got, off, std::vector<int16_t>(own.samples.begin(), own.samples.end()), 32767);
    EXPECT_GT(lib.compared, own.samples.size() * 9 / 10);
    EXPECT_LE(lib.max, 1);
    diff_t ff = diff_of(got, off, want, 32768);
    EXPECT_GT(ff.compared, want.size() * 9 / 10);
    EXPECT_LE(ff.max, 17);
    EXPECT_LE(ff.rms, 2.0);
  }
}

// MP3 made by ffmpeg (lame) at 48 and 44.1 kHz, stereo and mono, in frame
// and stream mode: the capture equals the decoder library's decode (the
// project's mpadec program) within 1 LSB and mpg123's within 2 LSB.
TEST(AudioPlayback, Mp3EqualsMpg123sDecode)
{
  if (!have_tool("ffmpeg") || !have_tool("mpg123"))
    GTEST_SKIP() << "ffmpeg or mpg123 not installed";
  struct mp3_case {
    const char *name;
    uint32_t rate;
    uint8_t mode;
    bool mono;
  };
  const mp3_case cases[] = {{"mp3-48-frame", 48000, 0, false},
                            {"mp3-44-stream", 44100, 1, false},
                            {"mp3-48-stream-mono", 48000, 1, true}};
  std::string dir = test_dir("audio_play_mp3");
  for (const mp3_case &mc : cases) {
    SCOPED_TRACE(mc.name);
    std::string base = dir + "/" + mc.name;
    ASSERT_EQ(run_cmd("ffmpeg -y -v error " + two_tones(mc.rate, "0.8") + (mc.mono ? " -ac 1" : "") +
                      " -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 " + base + ".mp3"),
              0);
    ASSERT_EQ(run_cmd("mpg123 -q --stereo -O " + base + ".raw " + base + ".mp3"), 0);
    ASSERT_EQ(
        run_cmd(std::string(TEST_BINARY_DIR) + "/tools/mpadec/mpadec " + base + ".mp3 " + base + ".wav"), 0);
    wav_pcm_t own;
    ASSERT_TRUE(read_wav(base + ".wav", &own));
    std::vector<int16_t> lib_dec(own.samples.begin(), own.samples.end());
    if (mc.mono) {
      std::vector<int16_t> st;
      for (int16_t s : lib_dec)
        st.insert(st.end(), {s, s});
      lib_dec = st;
    }
    std::vector<int16_t> want = s16_of(read_file(base + ".raw"));
    // At 48 kHz a frame of 128 kbit/s has 384 bytes.
    std::vector<int16_t> got = play_coded(AUDIO_TYPE_MPEG, mc.mode, mc.rate,
                                          cut(read_file(base + ".mp3"), 384), 2160);
    size_t off = best_offset(got, lib_dec);
    EXPECT_EQ(off, 0u);
    diff_t lib = diff_of(got, off, lib_dec, 32767);
    EXPECT_GT(lib.compared, lib_dec.size() * 9 / 10);
    EXPECT_LE(lib.max, 1);
    size_t off_ref = best_offset(got, want);
    diff_t ref = diff_of(got, off_ref, want, 32768);
    EXPECT_GT(ref.compared, want.size() * 8 / 10);
    EXPECT_LE(ref.max, 2);
  }
}

// Sample adjustment of frame-mode playback: a ramp (left k, right -k)
// played with one word inserted or one dropped every 300 words comes out
// with each value once but a repeated one (the average of a word and the
// next) or a missing one at that period, and the capture as much longer or
// shorter.
TEST(AudioPlayback, SampleAdjustmentInsertsOrDropsAWordEachPeriod)
{
  const uint32_t n = 1024 * 8, first = 1000, period = 300;
  std::vector<uint8_t> bytes(n * 4);
  for (uint32_t k = 0; k < n; k++) {
    int16_t l = int16_t(first + k), r = int16_t(-int(first + k));
    memcpy(&bytes[4 * k], &l, 2);
    memcpy(&bytes[4 * k + 2], &r, 2);
  }
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(mode == 1 ? "insert" : "drop");
    std::vector<int16_t> got = play_coded(AUDIO_TYPE_PCM, 0, 48000, cut(bytes, 4096), 1920, mode, period);
    std::vector<uint32_t> marks;  // input positions of the adjustments
    size_t words = got.size() / 2;
    bool mirrored = true;
    for (size_t i = 1; i < words; i++) {
      int step = got[2 * i] - got[2 * i - 2];
      mirrored = mirrored && std::abs(got[2 * i + 1] + got[2 * i] + 1) <= 1;
      if (step == (mode == 1 ? 0 : 2))
        marks.push_back(uint32_t(got[2 * i] - int(first)));
      else
        EXPECT_EQ(step, 1) << "word " << i;
    }
    EXPECT_TRUE(mirrored);
    // About one adjustment per period: the countdown waits a word where it
    // falls on a frame's last word.
    ASSERT_GE(marks.size(), n / period - 1);
    EXPECT_LE(marks.size(), n / period);
    for (size_t j = 1; j < marks.size(); j++) {
      EXPECT_GE(marks[j] - marks[j - 1], period - 1) << j;
      EXPECT_LE(marks[j] - marks[j - 1], period + 2) << j;
    }
    EXPECT_EQ(words, mode == 1 ? n + marks.size() : n - marks.size());
  }
}

// The play time of a playback on a multi-channel audio port counts half:
// the set-up takes the port's multi-channel flag into the output context.
TEST(AudioPlayback, PlayTimeIsHalvedOnAMultiChannelPort)
{
  ASSERT_TRUE(run([] {
    uint32_t obj = make_obj(8192);
    for (uint32_t port : {1u, 2u}) {
      audio_set_port_mode(port);
      play_case pc{"t", AUDIO_TYPE_PCM, 0, 48000, 64};
      audio_dec_cfg_t c = cfg_of(pc, obj);
      ASSERT_EQ(audio_play_setup(&c), 0);
      ASSERT_EQ(audio_decode_chksta_rdy(), 0);
      aout_ctx.play_ms = 3000;
      uint32_t ms = 0;
      aout_get_play_time(&ms);
      EXPECT_EQ(ms, port == 1 ? 1500u : 3000u);
      EXPECT_EQ(audio_decode_exit(), 0);
    }
  }));
}

namespace {

// The data chunk of a WAV file.
std::vector<uint8_t> wav_data(const std::vector<uint8_t> &f)
{
  size_t p = 12;
  while (p + 8 <= f.size()) {
    uint32_t n = uint32_t(f[p + 4] | f[p + 5] << 8 | f[p + 6] << 16 | uint32_t(f[p + 7]) << 24);
    if (!memcmp(&f[p], "data", 4))
      return std::vector<uint8_t>(f.begin() + long(p + 8), f.begin() + long(std::min(f.size(), p + 8 + n)));
    p += 8 + n + (n & 1);
  }
  return {};
}

}  // namespace

// IMA ADPCM in WAV blocks of 2041 samples made by ffmpeg, stereo in frame
// mode (a block per descriptor) and mono in stream mode: the capture equals
// sox's decode within 1 LSB at volume 64 (ffmpeg reconstructs some codes
// otherwise and is not the reference here).
TEST(AudioPlayback, ImaAdpcmBlocksEqualSoxsDecode)
{
  if (!have_tool("ffmpeg") || !have_tool("sox"))
    GTEST_SKIP() << "ffmpeg or sox not installed";
  struct ima_case {
    const char *name;
    uint8_t mode;
    bool mono;
  };
  const ima_case cases[] = {{"ima-stereo-frame", 0, false}, {"ima-mono-stream", 1, true}};
  std::string dir = test_dir("audio_play_ima");
  for (const ima_case &ic : cases) {
    SCOPED_TRACE(ic.name);
    std::string base = dir + "/" + ic.name;
    uint32_t block = ic.mono ? 1024 : 2048;
    ASSERT_EQ(run_cmd("ffmpeg -y -v error " + two_tones(48000, "0.8") + (ic.mono ? " -ac 1" : "") +
                      " -c:a adpcm_ima_wav -block_size " + std::to_string(block) + " " + base + ".wav"),
              0);
    ASSERT_EQ(run_cmd("sox " + base + ".wav -t raw -e signed -b 16 -c 2 " + base + ".raw"), 0);
    std::vector<int16_t> want = s16_of(read_file(base + ".raw"));
    std::vector<uint8_t> data = wav_data(read_file(base + ".wav"));
    ASSERT_GT(data.size(), 10u * block);
    std::vector<int16_t> got = play_coded(AUDIO_TYPE_ADPCM, ic.mode, 48000, cut(data, block), 3827, 0, 0,
                                          [&](audio_dec_cfg_t &c) {
                                            c.pcm_layout = ic.mono ? 1 : 0;
                                            c.adpcm_frame_len = 2041;
                                          });
    size_t off = best_offset(got, want);
    EXPECT_EQ(off, 0u);
    diff_t d = diff_of(got, off, want, 32767);
    EXPECT_GT(d.compared, want.size() * 9 / 10);
    EXPECT_LE(d.max, 1);
  }
}

// The board's speaker file: a beep at 48000 Hz, then a playback at 44100 Hz
// goes on in a second file with a numbered name; ffprobe reads each as
// 16-bit stereo at its rate, and the second holds the whole stream.
TEST(AudioPlayback, ARateChangeContinuesTheSpeakerFileInANumberedOne)
{
  if (!have_tool("ffprobe"))
    GTEST_SKIP() << "ffprobe not installed";
  std::string dir = test_dir("audio_play_speaker");
  (void)run_cmd("rm -f " + dir + "/out.wav " + dir + "/out.2.wav");
  std::vector<int16_t> in = signal(1024 * 8, 44100);
  uint32_t frames_second = 0;
  ASSERT_TRUE(run([&] {
    char err[128];
    ASSERT_EQ(audio_out_speaker((dir + "/out.wav").c_str(), err, sizeof err), 0) << err;
    std::vector<int16_t> snd(600, 1000);
    beep_src_register(9, snd.data(), 12000, uint32_t(snd.size() * 2), 1);
    ASSERT_EQ(audio_beep_play(9, 100), 0);
    EXPECT_EQ(audio_beep_wait_done(), 0);
    play_case pc{"speaker", AUDIO_TYPE_PCM, 0, 44100, 64};
    play(pc, as_bytes(in, false));
    EXPECT_EQ(std::string(audio_out_file()), dir + "/out.2.wav");
    frames_second = audio_out_frames();
    audio_out_off();
    EXPECT_EQ(audio_decode_exit(), 0);
  }));
  EXPECT_GE(frames_second, in.size() / 2);
  for (auto [file, rate] :
       {std::pair<std::string, const char *>{"out.wav", "48000"}, {"out.2.wav", "44100"}}) {
    std::string probe = dir + "/probe.txt";
    ASSERT_EQ(
        run_cmd("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of csv=p=0 -o " +
                probe + " " + dir + "/" + file),
        0)
        << file;
    std::vector<uint8_t> p = read_file(probe);
    EXPECT_EQ(std::string(p.begin(), p.end()), std::string("pcm_s16le,") + rate + ",2\n") << file;
  }
}

// Late and early buffers against the video time of each DMA completion:
// with the video far ahead every buffer is late, with it far behind every
// buffer is early, and in step neither.
TEST(AudioPlayback, BuffersBehindOrAheadOfTheVideoTimeAreCounted)
{
  struct av_case {
    const char *name;
    uint32_t video;  // time stamp the completions see
    bool late, early;
  } cases[] = {{"video ahead", 90000 + 10000000, true, false},
               {"video behind", 1, false, true},
               {"in step", 0, false, false}};
  for (const av_case &ac : cases) {
    SCOPED_TRACE(ac.name);
    ASSERT_TRUE(run([&] {
      uint32_t obj = make_obj(8192);
      std::vector<int16_t> f(2048, 1000);
      for (uint32_t k = 0; k < 40; k++)
        ASSERT_TRUE(
            put_desc(obj, reinterpret_cast<const uint8_t *>(f.data()), 4096, 90000 + 1920 * k, k == 39));
      play_case pc{"av", AUDIO_TYPE_PCM, 0, 48000, 64};
      audio_dec_cfg_t c = cfg_of(pc, obj);
      ASSERT_EQ(audio_play_setup(&c), 0);
      ASSERT_EQ(audio_decode_chksta_rdy(), 0);
      adec_set_start_point(90000);
      dsp_dec_msg.latest_pts = ac.video ? ac.video : 90000;
      aud_dma_set_pts_source(iav_peek_latest_pts);
      ASSERT_EQ(audio_decode_start(), 0);
      aout_sync_start_on_vout(90000);
      uint32_t late = 0, early = 0;
      for (int t = 0; t < 30; t++) {
        (void)dly_tsk(10);
        if (!ac.video)  // the video clock runs with the audio's
          dsp_dec_msg.latest_pts = 90000 + 1920 * aout_ctx.frames_out - 4 * 1920;
        late = std::max(late, aout_ctx.late_count);
        early = std::max(early, aout_ctx.early_count);
      }
      EXPECT_EQ(late > 4, ac.late) << late;
      EXPECT_EQ(early > 4, ac.early) << early;
      EXPECT_TRUE(wait_both(1, 1, 3000));
      EXPECT_EQ(audio_decode_exit(), 0);
      aud_dma_set_pts_source(nullptr);
    }));
  }
}
