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
#include "support/audio_ref.h"
#include "peripheral/aud_dma.h"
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
