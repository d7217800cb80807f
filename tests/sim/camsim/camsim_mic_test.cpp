// camsim's --mic: a 16-bit PCM WAV is accepted as the microphone, anything
// else is a set-up failure that names the file.
#include <gtest/gtest.h>

#include <string>

#include "support/audio_ref.h"
#include "support/camsim_runner.h"

namespace {

TEST(CamsimMic, SixteenBitPcmIsTheMicrophoneOtherFilesFailTheSetUp)
{
  if (!have_tool("sox"))
    GTEST_SKIP() << "sox not installed";
  std::string dir = test_dir("camsim_mic");
  ASSERT_EQ(run_cmd("sox -n -r 44100 -c 1 -b 16 " + dir + "/ok.wav synth 0.2 sine 440"), 0);
  ASSERT_EQ(run_cmd("sox -n -r 48000 -c 2 -b 8 " + dir + "/b8.wav synth 0.2 sine 440"), 0);
  camsim::result ok = camsim::run("--for 0.5 --mic " + dir + "/ok.wav 2>&1");
  EXPECT_EQ(ok.status, 0) << ok.out;
  for (const char *f : {"b8.wav", "missing.wav"}) {
    camsim::result bad = camsim::run("--for 0.5 --mic " + dir + "/" + f + " 2>&1");
    EXPECT_EQ(bad.status, 1) << f << "\n" << bad.out;
    EXPECT_NE(bad.out.find(std::string("camsim: --mic: ")), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(f), std::string::npos) << bad.out;
  }
  camsim::result help = camsim::run("--help");
  EXPECT_NE(help.out.find("--mic FILE.wav"), std::string::npos);
}

}  // namespace
