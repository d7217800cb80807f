// camsim's --speaker: the transmitter's capture is a WAV that ffprobe reads
// as 16-bit stereo PCM; a file that cannot be created fails the set-up; the
// boot plays the power-on sound.
#include <gtest/gtest.h>

#include <string>

#include "support/audio_ref.h"
#include "support/camsim_runner.h"

namespace {

TEST(CamsimSpeaker, TheCaptureIsASixteenBitStereoWavAndAnUncreatableFileFailsTheSetUp)
{
  if (!have_tool("ffprobe"))
    GTEST_SKIP() << "ffprobe not installed";
  std::string dir = test_dir("camsim_speaker");
  std::string wav = dir + "/out.wav";
  (void)run_cmd("rm -f " + wav);
  camsim::result ok = camsim::run("--for 0.5 --speaker " + wav + " 2>&1");
  EXPECT_EQ(ok.status, 0) << ok.out;
  std::string probe = dir + "/probe.txt";
  ASSERT_EQ(run_cmd("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 -o " + probe +
                    " " + wav),
            0);
  std::vector<uint8_t> p = read_file(probe);
  EXPECT_EQ(std::string(p.begin(), p.end()), "pcm_s16le,2\n");
  camsim::result bad = camsim::run("--for 0.5 --speaker " + dir + "/no/such/dir/x.wav 2>&1");
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("camsim: --speaker: "), std::string::npos) << bad.out;
  camsim::result help = camsim::run("--help");
  EXPECT_NE(help.out.find("--speaker FILE.wav"), std::string::npos);
}

// The application's start-up plays the power-on sound: the capture is the
// ROMFS file at 48 kHz stereo, each sample a pair of equal halves four
// times, with nothing but silence around it.
TEST(CamsimSpeaker, TheBootPlaysThePowerOnSound)
{
  std::string dir = test_dir("camsim_speaker");
  std::string wav = dir + "/boot.wav";
  (void)run_cmd("rm -f " + wav);
  camsim::result r = camsim::run("--for 3 --speaker " + wav + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  wav_pcm_t w;
  ASSERT_TRUE(read_wav(wav, &w));
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000u);
  std::vector<uint8_t> file = read_file(std::string(TEST_SOURCE_DIR) + "/romfs/poweron_12k.pcm");
  ASSERT_GT(file.size(), 2u);
  std::vector<int16_t> snd(file.size() / 2);
  for (size_t i = 0; i < snd.size(); i++)
    snd[i] = int16_t(file[2 * i] | file[2 * i + 1] << 8);
  // Aligned by the first sounding sample of each.
  size_t a = 0, b = 0;
  while (a < w.samples.size() && w.samples[a] == 0)
    a++;
  while (b < snd.size() && snd[b] == 0)
    b++;
  ASSERT_LT(a, w.samples.size()) << "nothing was heard";
  ASSERT_EQ(a % 2, 0u);
  size_t start = a / 2;
  ASSERT_GE(start, b * 4);
  start -= b * 4;
  ASSERT_GE(w.samples.size() / 2, start + snd.size() * 4);
  size_t bad = SIZE_MAX;
  for (size_t i = 0; i < w.samples.size() / 2 && bad == SIZE_MAX; i++) {
    int16_t want = i >= start && i < start + snd.size() * 4 ? snd[(i - start) / 4] : 0;
    if (w.samples[2 * i] != want || w.samples[2 * i + 1] != want)
      bad = i;
  }
  EXPECT_EQ(bad, SIZE_MAX) << "first wrong pair " << bad << " of " << w.samples.size() / 2;
}

}  // namespace
