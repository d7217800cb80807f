// Capture through the hardware road: a sox-made WAV as the board's
// microphone enters the I2S receive FIFO at the rate the PLL's MCLK and the
// divider give, and the input DMA ring lands it in memory sample for
// sample; the monitor's mic and spdif commands change what the receiver
// hears while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_dma.h"
#include "audio/audio_pll.h"
#include "chip/dma.h"
#include "chip/i2s.h"
#include "peripheral/aud_dma.h"
#include "sim/board/audio_in.h"
#include "sim/board/monitor.h"
#include "sim/models/i2s_model.h"
#include "tests/audio/hw/audio_hw_fixture.h"
#include "tests/support/audio_ref.h"

namespace {

constexpr uint32_t RING = 0xc2700000u;
constexpr uint32_t RPT = 0xc2701000u;
constexpr uint32_t BUF = 0xc2710000u;
constexpr uint32_t FRAMES = 1024;     // per descriptor
constexpr uint32_t LEN = FRAMES * 8;  // two 32-bit words per frame
constexpr uint32_t DESCS = 16;

uint32_t *words(uint32_t i) { return reinterpret_cast<uint32_t *>(uintptr_t(BUF + LEN * i)); }

uint32_t *build_in_ring()
{
  auto *d = reinterpret_cast<dma_req_t *>(uintptr_t(RING));
  for (uint32_t i = 0; i < DESCS; i++) {
    d[i] = {I2S_BASE + I2S_RX_PORT, BUF + LEN * i, RING + 24u * ((i + 1) % DESCS),
            RPT + 4u * i,           LEN,           0x00b20007u};
    reinterpret_cast<uint32_t *>(uintptr_t(RPT))[i] = 0;
  }
  return reinterpret_cast<uint32_t *>(uintptr_t(RING));
}

// PLL mode whose MCLK is 256 times the rate (divider 1).
uint8_t mode_for(uint32_t rate)
{
  for (uint8_t m = 0; m < AUDIO_PLL_MODES; m++)
    if (audio_pll_mode_mclk(m) == 256 * rate)
      return m;
  return 0xff;
}

// Brings clock, controller and codec up at rate and runs the input ring for
// descs descriptors; the received words in order, and the virtual time
// that took.
struct capture {
  std::vector<uint32_t> words;
  vtime_t took = 0;
};

capture record(uint32_t rate, uint32_t descs, std::function<void(uint32_t done)> between = nullptr)
{
  capture c;
  i2s_cfg.pll->src = 0;
  i2s_cfg.pll->mode = mode_for(rate);
  i2s_cfg.hw_rate = rate;
  i2s_start();
  EXPECT_EQ(i2s_model_rate(), rate);
  EXPECT_EQ(audio_dma_callbacks_install(), 0);
  EXPECT_EQ(ain_dma_start(build_in_ring(), DMA_CH_AUD_RX, DESCS, 0, 0), 0);
  vtime_t t0 = vcpu_now();
  i2s_rx_on();
  uint32_t taken = 0;
  while (taken < descs) {
    dly_tsk(5);
    uint32_t done = 0;
    aud_dma_tx_get_pos(&done, nullptr, nullptr);  // ring 1
    EXPECT_LE(done - taken, DESCS) << "the ring overtook the reader";
    for (; taken < done && taken < descs; taken++) {
      const uint32_t *w = words(taken % DESCS);
      c.words.insert(c.words.end(), w, w + 2 * FRAMES);
      if (between)
        between(taken + 1);
    }
  }
  c.took = vcpu_now() - t0;
  i2s_rx_off();
  return c;
}

std::string sox_wav(const std::string &name, uint32_t rate, int channels, const std::string &synth)
{
  std::string path = test_dir("audio_hw") + "/" + name;
  int rc = run_cmd("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                   " -b 16 -e signed-integer " + path + " synth " + synth);
  EXPECT_EQ(rc, 0) << "sox for " << name;
  return path;
}

// The words as the input frames give them: one word per slot, the sample
// sign-extended; a single channel feeds both slots.
void expect_equal(const capture &c, const wav_pcm_t &in, size_t frames)
{
  ASSERT_GE(c.words.size(), 2 * frames);
  ASSERT_GE(in.samples.size(), frames * size_t(in.channels));
  size_t bad = 0;
  for (size_t f = 0; f < frames; f++) {
    for (int slot = 0; slot < 2; slot++) {
      int16_t want = in.samples[f * size_t(in.channels) + size_t(in.channels == 2 ? slot : 0)];
      if (c.words[2 * f + size_t(slot)] != uint32_t(int32_t(want)) && bad++ < 5)
        ADD_FAILURE() << "frame " << f << " slot " << slot << ": " << std::hex
                      << c.words[2 * f + size_t(slot)] << " for " << want;
    }
  }
  EXPECT_EQ(bad, 0u);
}

TEST(AudioCapture, MicWavLandsInMemorySampleForSampleAtItsRate)
{
  if (!have_tool("sox"))
    GTEST_SKIP() << "sox not installed";
  // rate of the file, rate the firmware programs
  const struct {
    uint32_t rate;
    int channels;
    const char *synth;
    uint32_t runs;
  } cases[] = {
      {48000, 2, "1 sine 440 sine 1000 gain -3", 48000},
      {44100, 2, "1 sine 100-8000 whitenoise gain -6", 44100},
      {32000, 1, "1 whitenoise gain -1", 32000},
      {48000, 1, "1 sine 300-3000", 48000},
      {44100, 2, "1 sine 500", 32000},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(testing::Message() << t.rate << " Hz, " << t.channels << " channels, " << t.synth
                                    << ", run at " << t.runs);
    std::string path = sox_wav("mic_" + std::to_string(t.rate) + "_" + std::to_string(t.channels) + ".wav",
                               t.rate, t.channels, t.synth);
    wav_pcm_t in;
    ASSERT_TRUE(read_wav(path, &in));
    int code = audio_hw::run([&] {
      char err[512];
      ASSERT_EQ(audio_in_mic(path.c_str(), err, sizeof err), 0) << err;
      const uint32_t descs = 24;  // round the ring and half again
      testing::internal::CaptureStderr();
      capture c = record(t.runs, descs);
      std::string warned = testing::internal::GetCapturedStderr();
      expect_equal(c, in, descs * FRAMES);
      EXPECT_EQ(warned.find("played at the programmed") != std::string::npos, t.rate != t.runs) << warned;
      // The ring filled at the programmed rate: descs x 1024 frames of
      // virtual time, give or take a polling step.
      const double want_s = double(descs * FRAMES) / t.runs;
      EXPECT_NEAR(double(c.took) / double(VTIME_S), want_s, 0.012);
      EXPECT_EQ(i2s_model_rx_overflows(), 0u);
    });
    EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  }
}

// Past the recording's end, and without one, the microphone is silent;
// "mic FILE" and "mic off" switch while the receiver runs.
TEST(AudioCapture, MonitorSwitchesTheMicrophoneWhileRunning)
{
  if (!have_tool("sox"))
    GTEST_SKIP() << "sox not installed";
  std::string path = sox_wav("mic_short.wav", 48000, 2, "0.05 sine 1000");  // 2400 frames
  wav_pcm_t in;
  ASSERT_TRUE(read_wav(path, &in));
  static std::vector<std::string> replies;
  replies.clear();
  auto reply = [](void *, const char *line) { replies.push_back(line); };
  int code = audio_hw::run([&] {
    audio_in_off();
    capture c = record(48000, 8, [&](uint32_t done) {
      if (done == 2) {
        EXPECT_EQ(monitor_command(("mic " + path).c_str(), reply, nullptr), 0);
      }
      if (done == 6) {
        EXPECT_EQ(monitor_command("mic off", reply, nullptr), 0);
      }
    });
    // Silence before the file came in.
    for (size_t i = 0; i < 2 * 2 * FRAMES; i++)
      ASSERT_EQ(c.words[i], 0u) << i;
    // The file's frames follow in order from where it came in (its first
    // non-zero frame is the first non-zero word's), then silence past its
    // end.
    size_t lead = 0;
    while (lead < 2400 && in.samples[2 * lead] == 0 && in.samples[2 * lead + 1] == 0)
      lead++;
    size_t start = 0;
    while (start < c.words.size() && c.words[start] == 0)
      start++;
    start -= start % 2;
    ASSERT_LT(start, 4 * 2 * FRAMES) << "the file never played";
    ASSERT_GE(start, 2 * lead);
    start -= 2 * lead;
    capture tail;
    tail.words.assign(c.words.begin() + long(start), c.words.end());
    expect_equal(tail, in, 2400);
    for (size_t i = start + 2 * 2400; i < c.words.size(); i++)
      ASSERT_EQ(c.words[i], 0u) << i;
    dly_tsk(5);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], "mic: " + path);
  EXPECT_EQ(replies[1], "mic: off");
  EXPECT_EQ(monitor_command("mic", reply, nullptr), -1);
  EXPECT_EQ(replies.back(), "error: mic FILE.wav | mic off | spdif FILE");
}

TEST(AudioCapture, RefusesWhatIsNotSixteenBitPcm)
{
  if (!have_tool("sox"))
    GTEST_SKIP() << "sox not installed";
  std::string dir = test_dir("audio_hw");
  ASSERT_EQ(run_cmd("sox -n -r 48000 -c 2 -b 24 " + dir + "/w24.wav synth 0.1 sine 440"), 0);
  ASSERT_EQ(run_cmd("sox -n -r 48000 -c 4 -b 16 " + dir + "/w4.wav synth 0.1 sine 440"), 0);
  ASSERT_TRUE(write_file(dir + "/junk.wav", std::vector<uint8_t>(100, 0x52)));
  for (const char *f : {"w24.wav", "w4.wav", "junk.wav", "missing.wav"}) {
    char err[512] = "";
    EXPECT_EQ(audio_in_mic((dir + "/" + f).c_str(), err, sizeof err), -1) << f;
    EXPECT_NE(err[0], '\0') << f;
  }
}

// An IEC 61937 stream as an S/PDIF muxer writes it reaches memory word for
// word, its burst preambles where the muxer put them.
TEST(AudioCapture, SpdifFramesEnterTheReceivePathWordForWord)
{
  if (!have_tool("sox") || !have_tool("ffmpeg"))
    GTEST_SKIP() << "sox or ffmpeg not installed";
  std::string dir = test_dir("audio_hw");
  std::string wav = sox_wav("spdif_src.wav", 48000, 2, "0.5 sine 440 sine 2000");
  ASSERT_EQ(run_cmd("ffmpeg -v error -y -i " + wav + " -c:a ac3 -b:a 192k -f spdif " + dir + "/s.spdif"), 0);
  std::vector<uint8_t> f = read_file(dir + "/s.spdif");
  ASSERT_GT(f.size(), 4 * 6144u);
  static std::vector<std::string> replies;
  replies.clear();
  int code = audio_hw::run([&] {
    audio_in_off();
    EXPECT_EQ(monitor_command(("spdif " + dir + "/s.spdif").c_str(),
                              [](void *, const char *line) { replies.push_back(line); }, nullptr),
              0);
    dly_tsk(1);
    capture c = record(48000, 6);
    const size_t n = std::min(c.words.size(), f.size() / 2);
    size_t bad = 0, syncs = 0;
    for (size_t i = 0; i < n; i++) {
      int16_t w = int16_t(get_le16(&f[2 * i]));
      if (c.words[i] != uint32_t(int32_t(w)))
        bad++;
      if (i + 1 < n && uint16_t(c.words[i]) == 0xf872 && uint16_t(c.words[i + 1]) == 0x4e1f)
        syncs++;
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GE(syncs, 3u);  // an AC-3 burst every 1536 frames
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies[0].rfind("spdif: ", 0), 0u);
}

}  // namespace
