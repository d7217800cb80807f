// The ROMFS audio resources: mkaudiores writes what romfs/ holds; each
// silent frame decodes with ffmpeg, without an error and with its frame
// checks verified, to one frame of digital zeros at its rate, channel count
// and layout; the beeps are the 18 sounds of three rates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/audio_ref.h"

namespace {

const std::string romfs_dir = std::string(TEST_SOURCE_DIR) + "/romfs/";

TEST(AudioResources, TheProgramWritesWhatRomfsHolds)
{
  std::string out = test_dir("mkaudiores");
  std::string tools = std::string(TEST_BINARY_DIR) + "/tools/";
  ASSERT_EQ(run_cmd(tools + "mkaudiores/mkaudiores " + out + " " + tools + "aacenc/aacenc " + tools +
                    "ac3enc/ac3enc"),
            0);
  const char *names[] = {"1_48k.aac", "2_48k.aac", "1_44k.aac",       "2_44k.aac",
                         "1_32k.aac", "2_32k.aac", "null.aac",        "2_48k.ac3",
                         "null.ac3",  "6_48k.ac3", "poweron_12k.pcm", "short_shutter_8k.pcm"};
  for (const char *n : names) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> made = read_file(out + "/" + n), kept = read_file(romfs_dir + n);
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(made, kept);
  }
}

TEST(AudioResources, SilentFramesDecodeToOneFrameOfZeros)
{
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  struct item {
    const char *name, *format;
    uint32_t rate;
    int channels;
    size_t samples;
    const char *layout;  // ffprobe's name of the channel layout
  };
  const item items[] = {
      {"1_48k.aac", "aac", 48000, 1, 1024, "mono"},
      {"2_48k.aac", "aac", 48000, 2, 1024, "stereo"},
      {"1_44k.aac", "aac", 44100, 1, 1024, "mono"},
      {"2_44k.aac", "aac", 44100, 2, 1024, "stereo"},
      {"1_32k.aac", "aac", 32000, 1, 1024, "mono"},
      {"2_32k.aac", "aac", 32000, 2, 1024, "stereo"},
      {"null.aac", "aac", 48000, 1, 1024, "mono"},
      {"2_48k.ac3", "ac3", 48000, 2, 1536, "stereo"},
      {"null.ac3", "ac3", 48000, 1, 1536, "mono"},
      // L, C, R, Ls, Rs and LFE: ffmpeg names AC-3's 5.1 with side surrounds so.
      {"6_48k.ac3", "ac3", 48000, 6, 1536, "5.1(side)"},
  };
  std::string dir = test_dir("silent_frames");
  for (const item &it : items) {
    SCOPED_TRACE(it.name);
    std::vector<uint8_t> frame = read_file(romfs_dir + it.name);
    EXPECT_LE(frame.size(), 2048u);  // the firmware's silent-frame buffer
    std::string pcm = dir + "/" + it.name + ".raw", err = dir + "/" + it.name + ".err";
    // At the file's own rate and channel count: a conversion would show.
    std::string cmd = "ffmpeg -y -v error -err_detect crccheck -f " + std::string(it.format) + " -i " +
                      romfs_dir + it.name + " -f s16le -ar " + std::to_string(it.rate) + " -ac " +
                      std::to_string(it.channels) + " " + pcm + " 2> " + err;
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_TRUE(read_file(err).empty());
    std::vector<uint8_t> out = read_file(pcm);
    EXPECT_EQ(out.size(), it.samples * 2 * size_t(it.channels));
    bool zeros = true;
    for (uint8_t b : out)
      zeros = zeros && b == 0;
    EXPECT_TRUE(zeros);
    std::string probe = dir + "/" + it.name + ".probe";
    ASSERT_EQ(run_cmd("ffprobe -v error -f " + std::string(it.format) +
                      " -show_entries stream=sample_rate,channels,channel_layout -of csv=p=0 -o " + probe +
                      " " + romfs_dir + it.name),
              0);
    std::vector<uint8_t> p = read_file(probe);
    EXPECT_EQ(std::string(p.begin(), p.end()),
              std::to_string(it.rate) + "," + std::to_string(it.channels) + "," + it.layout + "\n");
  }
}

// The 5.1 frame is written by mkaudiores itself: the project's own decoder
// takes it as a good frame (its frame checks pass, nothing concealed) of
// six channels of zeros.
TEST(AudioResources, TheFiveOneFrameIsAGoodFrameForTheProjectsDecoder)
{
  std::string dir = test_dir("silent_51");
  std::string wav = dir + "/6_48k.wav", log = dir + "/6_48k.log";
  std::string cmd = std::string(TEST_BINARY_DIR) + "/tools/ac3dec/ac3dec " + romfs_dir + "6_48k.ac3 " + wav +
                    " 2> " + log;
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::vector<uint8_t> l = read_file(log);
  EXPECT_EQ(std::string(l.begin(), l.end()), "ac3dec: 1 frames (0 concealed), 6 channel(s)\n");
  std::vector<uint8_t> w = read_file(wav);
  ASSERT_EQ(w.size(), 44u + 1536u * 6u * 2u);
  bool zeros = true;
  for (size_t i = 44; i < w.size(); i++)
    zeros = zeros && w[i] == 0;
  EXPECT_TRUE(zeros);
}

TEST(AudioResources, EighteenBeepsOfThreeRates)
{
  const char *names[] = {"poweron", "poweroff", "optone", "shutter", "error", "short_shutter"};
  const char *rates[] = {"_12k.pcm", "_11k.pcm", "_8k.pcm"};
  for (const char *n : names) {
    size_t at12 = read_file(romfs_dir + n + rates[0]).size();
    for (const char *r : rates) {
      std::vector<uint8_t> d = read_file(romfs_dir + n + r);
      EXPECT_GT(d.size(), 0u) << n << r;
      EXPECT_EQ(d.size() % 2, 0u) << n << r;
      EXPECT_LE(d.size(), at12) << n << r;  // the same length at a lower rate
    }
  }
}

}  // namespace
