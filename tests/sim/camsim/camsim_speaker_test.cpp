// camsim's --speaker: the transmitter's capture is a WAV that ffprobe reads
// as 16-bit stereo PCM; a file that cannot be created fails the set-up.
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

}  // namespace
