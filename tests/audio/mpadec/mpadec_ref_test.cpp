// The decoder against mpg123 on streams from lame and ffmpeg, and on
// generated frames for the features those encoders do not emit.
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "mpa_gen.h"
#include "mpadec_fixture.h"

namespace {

// A second of a tone, a second tone and bursts of noise, so that encoders
// switch to short blocks at the bursts.
std::string make_source(const std::string &dir, int rate, int channels)
{
  // The name depends only on rate and channel count, so cases that agree in both share one source
  // file, and each call writes it again with the same command.
  std::string wav = dir + "/src_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
  // One expression per channel, split by the bar. On the left, lt(mod(t,0.25),0.01) is 1 for the
  // first 10 ms of each quarter second, giving four bursts in the one second; the right channel's
  // noise is continuous. Peaks stay within 0.4 + 0.3 = 0.7 and 0.3 + 0.1 = 0.4, so nothing clips.
  // The backslashes keep the commas inside the functions from being read as separators between
  // filters.
  std::string expr = "0.4*sin(2*PI*440*t)+0.6*lt(mod(t\\,0.25)\\,0.01)*(random(0)-0.5)|"
                     "0.3*sin(2*PI*660*t)+0.2*(random(1)-0.5)";
  // Cases of one rate run side by side in their own processes: each writes
  // a file of its own and renames it into place, so none reads a half-written one.
  std::string part = wav + "." + std::to_string(getpid()) + ".wav";
  // The expression yields two channels whatever is asked for; -ac 1 makes ffmpeg mix them down for
  // the mono cases.
  run_cmd("ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs=" + expr + ":s=" + std::to_string(rate) +
          ":d=1\" -ac " + std::to_string(channels) + " " + part);
  rename(part.c_str(), wav.c_str());
  return wav;
}

// The ASSERT macros return from this helper only, not from the test that called it, so callers
// make it their last statement.
void expect_match(const std::string &file, bool ffmpeg_reference = false)
{
  wav_pcm_t ref;
  mpa_decoded_t ours;
  if (ffmpeg_reference) {
    std::string wav = file + ".ffmpeg.wav";
    // Options ahead of -i apply to the input: the first -c:a names the decoder to use, the second
    // the 16-bit output format that the comparison needs.
    ASSERT_EQ(run_cmd("ffmpeg -v error -y -c:a mp3 -i " + file + " -c:a pcm_s16le " + wav), 0);
    ASSERT_TRUE(read_wav(wav, &ref));
    ours = mpa_decode(read_file(file));
  } else {
    ASSERT_TRUE(mpa_decode_both(file, &ref, &ours)) << file;
  }
  EXPECT_EQ(ref.channels, ours.channels) << file;
  EXPECT_EQ(ref.rate, ours.rate) << file;
  // Two empty streams would agree on everything below; this floor keeps a reference that decoded
  // to nothing from passing.
  ASSERT_GT(ref.samples.size(), 1000u) << file;
  // Equal lengths are possible because mpg123 runs with --no-gapless and so does not trim encoder
  // delay and padding. A mismatch here is not fatal, so the sample differences are still reported.
  EXPECT_EQ(ref.samples.size(), ours.pcm.size()) << file;
  pcm_diff_t d = pcm_compare(ref.samples, ours.pcm);
  // Rounding may differ between decoders, so single samples may be off by two 16-bit steps, while
  // the RMS limit catches an error that is small but spread over the stream.
  EXPECT_LE(d.max, 2) << file;
  EXPECT_LE(d.rms, 1.0) << file;
}

// The name becomes both the stream's file name and the test's name suffix, so it must be unique
// and hold only letters, digits and underscores. The args go unquoted into a shell command.
struct lame_case_t {
  const char *name;
  int rate;
  int channels;
  const char *args;
};

class MpadecLame : public ::testing::TestWithParam<lame_case_t> {};

TEST_P(MpadecLame, MatchesMpg123)
{
  ASSERT_TRUE(have_tool("lame") && have_tool("mpg123") && have_tool("ffmpeg"));
  const lame_case_t &c = GetParam();
  std::string dir = test_dir("mpadec");
  std::string src = make_source(dir, c.rate, c.channels);
  std::string mp3 = dir + "/" + c.name + ".mp3";
  // With -t lame leaves out its info frame, so the file holds audio frames only.
  ASSERT_EQ(run_cmd(std::string("lame -t --quiet ") + c.args + " " + src + " " + mp3), 0);
  expect_match(mp3);
}

// The source rates cover all nine of MPEG-1, MPEG-2 and MPEG-2.5, three each, with 44.1 kHz used
// twice for constant and variable bit rate.
INSTANTIATE_TEST_SUITE_P(Streams, MpadecLame,
                         ::testing::Values(lame_case_t{"m1_44k_stereo_cbr", 44100, 2, "-m s -b 192"},
                                           lame_case_t{"m1_48k_joint_cbr", 48000, 2, "-m j -b 128"},
                                           lame_case_t{"m1_32k_mono_cbr", 32000, 1, "-m m -b 64"},
                                           lame_case_t{"m1_44k_joint_vbr", 44100, 2, "-V 2"},
                                           lame_case_t{"m2_22k_joint_cbr", 22050, 2, "-m j -b 64"},
                                           lame_case_t{"m2_16k_mono_cbr", 16000, 1, "-b 32"},
                                           lame_case_t{"m2_24k_stereo_vbr", 24000, 2, "-m s -V 5"},
                                           lame_case_t{"m25_11k_joint_cbr", 11025, 2, "-m j -b 24"},
                                           lame_case_t{"m25_8k_mono_cbr", 8000, 1, "-b 16"},
                                           lame_case_t{"m25_12k_joint_vbr", 12000, 2, "-V 6"}),
                         [](const ::testing::TestParamInfo<lame_case_t> &i) {
                           return std::string(i.param.name);
                         });

// Also used for the libshine cases, which are Layer III; bitrate is text in ffmpeg's notation,
// such as 192k.
struct mp2_case_t {
  const char *name;
  int rate;
  int channels;
  const char *bitrate;
};

class MpadecLayer2 : public ::testing::TestWithParam<mp2_case_t> {};

TEST_P(MpadecLayer2, MatchesMpg123)
{
  ASSERT_TRUE(have_tool("mpg123") && have_tool("ffmpeg"));
  const mp2_case_t &c = GetParam();
  std::string dir = test_dir("mpadec");
  std::string src = make_source(dir, c.rate, c.channels);
  std::string mp2 = dir + "/" + c.name + ".mp2";
  ASSERT_EQ(run_cmd("ffmpeg -v error -y -i " + src + " -c:a mp2 -b:a " + c.bitrate + " -f mp2 " + mp2), 0);
  expect_match(mp2);
}

// Tables a/b (44.1 kHz at high and low rates), c (48 kHz, 32 kbit/s per
// channel), d (32 kHz, low rate) and the low-sampling-frequency table.
INSTANTIATE_TEST_SUITE_P(Streams, MpadecLayer2,
                         ::testing::Values(mp2_case_t{"l2_44k_stereo_192", 44100, 2, "192k"},
                                           mp2_case_t{"l2_48k_stereo_384", 48000, 2, "384k"},
                                           mp2_case_t{"l2_48k_stereo_64", 48000, 2, "64k"},
                                           mp2_case_t{"l2_32k_mono_32", 32000, 1, "32k"},
                                           mp2_case_t{"l2_44k_mono_160", 44100, 1, "160k"},
                                           mp2_case_t{"l2_22k_stereo_64", 22050, 2, "64k"},
                                           mp2_case_t{"l2_16k_mono_32", 16000, 1, "32k"}),
                         [](const ::testing::TestParamInfo<mp2_case_t> &i) {
                           return std::string(i.param.name);
                         });

class MpadecShine : public ::testing::TestWithParam<mp2_case_t> {};

// libshine ends granules inside a count1 quadruple: the references drop the
// quadruple and decode every frame.
TEST_P(MpadecShine, EveryFrameMatchesMpg123)
{
  ASSERT_TRUE(have_tool("mpg123") && have_tool("ffmpeg"));
  const mp2_case_t &c = GetParam();
  // The pipeline's status is grep's, nonzero when no encoder line matches. An ffmpeg built without
  // libshine skips the test, whereas a missing tool fails it.
  if (run_cmd("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libshine") != 0)
    GTEST_SKIP() << "ffmpeg without libshine";
  std::string dir = test_dir("mpadec");
  // The phase (200 + 2000t)t has the slope 200 + 4000t, so the chirp encoded into this file climbs
  // from 200 Hz to 12200 Hz at 3 s, well below half of either sampling rate.
  std::string mp3 = dir + "/" + c.name + ".mp3";
  // A rising chirp: many of its granules end inside a quadruple.
  ASSERT_EQ(
      run_cmd("ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs=0.5*sin(2*PI*(200+2000*t)*t):d=3\" -ac " +
              std::to_string(c.channels) + " -ar " + std::to_string(c.rate) + " -c:a libshine -b:a " +
              c.bitrate + " -write_xing 0 -id3v2_version 0 " + mp3),
      0);
  expect_match(mp3);
}

INSTANTIATE_TEST_SUITE_P(Streams, MpadecShine,
                         ::testing::Values(mp2_case_t{"shine_44k_stereo_128", 44100, 2, "128k"},
                                           mp2_case_t{"shine_48k_stereo_192", 48000, 2, "192k"}),
                         [](const ::testing::TestParamInfo<mp2_case_t> &i) {
                           return std::string(i.param.name);
                         });

struct gen_case_t {
  const char *name;
  int layer;
  mpa_gen_opts_t opts;
  bool ffmpeg_reference = false;  // where mpg123 departs from the standard's rule
};

// The arguments are raw header codes: version 3 is MPEG-1, 2 is MPEG-2 and 0 is MPEG-2.5; mode 0
// is stereo, 1 joint and 3 mono. For Layer III, mode_ext bit 0 turns on intensity and bit 1
// mid/side; for Layer I, 1 puts the joint bound at subband 8. Options not listed keep their
// defaults.
mpa_gen_opts_t gen_opts(int version, int sf_code, int bitrate_index, int mode, int mode_ext, int block = -1)
{
  mpa_gen_opts_t o;
  o.version = version;
  o.sf_code = sf_code;
  o.bitrate_index = bitrate_index;
  o.mode = mode;
  o.mode_ext = mode_ext;
  o.block = block;
  return o;
}

class MpadecGenerated : public ::testing::TestWithParam<gen_case_t> {};

TEST_P(MpadecGenerated, MatchesReference)
{
  ASSERT_TRUE(have_tool("mpg123") && have_tool("ffmpeg"));
  const gen_case_t &c = GetParam();
  // A fixed seed makes each run repeatable. The generator lives outside the loop because its state
  // moves on with each frame; built inside, it would give 40 copies of the first.
  mpa_gen_t gen(1234);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 40; i++) {
    // Any layer other than 1 is generated as Layer III.
    std::vector<uint8_t> f = c.layer == 1 ? gen.layer1(c.opts) : gen.layer3(c.opts);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::string file = test_dir("mpadec") + "/" + c.name + (c.layer == 1 ? ".mp1" : ".mp3");
  ASSERT_TRUE(write_file(file, stream));
  expect_match(file, c.ffmpeg_reference);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MpadecGenerated,
    ::testing::Values(gen_case_t{"l1_stereo", 1, gen_opts(3, 0, 14, 0, 0)},
                      gen_case_t{"l1_joint_bound8", 1, gen_opts(3, 1, 14, 1, 1)},
                      gen_case_t{"l1_mono", 1, gen_opts(3, 2, 10, 3, 0)},
                      gen_case_t{"l3_m1_all_blocks", 3, gen_opts(3, 0, 14, 0, 0)},
                      gen_case_t{"l3_m1_mixed", 3, gen_opts(3, 1, 14, 0, 0, 3)},
                      gen_case_t{"l3_m1_intensity", 3, gen_opts(3, 0, 14, 1, 1)},
                      gen_case_t{"l3_m1_intensity_ms", 3, gen_opts(3, 0, 14, 1, 3)},
                      gen_case_t{"l3_m1_intensity_short", 3, gen_opts(3, 2, 14, 1, 1, 2)},
                      gen_case_t{"l3_m1_intensity_mixed", 3, gen_opts(3, 0, 14, 1, 1, 3)},
                      gen_case_t{"l3_m2_intensity_long", 3, gen_opts(2, 0, 14, 1, 1, 0)},
                      gen_case_t{"l3_m2_intensity_ms_start", 3, gen_opts(2, 1, 14, 1, 3, 1)},
                      gen_case_t{"l3_m2_intensity_short", 3, gen_opts(2, 2, 14, 1, 1, 2)},
                      gen_case_t{"l3_m2_intensity_mixed", 3, gen_opts(2, 0, 14, 1, 1, 3), true},
                      gen_case_t{"l3_m2_mixed_mono", 3, gen_opts(2, 0, 14, 3, 0, 3)},
                      gen_case_t{"l3_m25_short", 3, gen_opts(0, 1, 14, 1, 3, 2)}),
    [](const ::testing::TestParamInfo<gen_case_t> &i) { return std::string(i.param.name); });

// Each instance holds all of its stream's state: two decoders stepped in
// turn (a Layer III stream with its bit reservoir in chunks of 4096 bytes,
// a Layer II one in chunks of 333, so that one decoder's searches fall
// between the other's) give what each gives alone.
TEST(MpadecInstances, TwoStreamsInterleavedMatchEachAlone)
{
  // mpg123 is not needed: the decoder is compared with itself.
  ASSERT_TRUE(have_tool("lame") && have_tool("ffmpeg"));
  std::string dir = test_dir("mpadec");
  std::string mp3 = dir + "/pair_l3.mp3", mp2 = dir + "/pair_l2.mp2";
  ASSERT_EQ(run_cmd("lame -t --quiet -m j -b 128 " + make_source(dir, 44100, 2) + " " + mp3), 0);
  ASSERT_EQ(
      run_cmd("ffmpeg -v error -y -i " + make_source(dir, 32000, 1) + " -c:a mp2 -b:a 64k -f mp2 " + mp2), 0);
  std::vector<uint8_t> a = read_file(mp3), b = read_file(mp2);
  // Both runs use the shared test instance, one after the other, and return copies of their
  // results.
  mpa_decoded_t alone_a = mpa_decode(a, 4096), alone_b = mpa_decode(b, 333);
  // One second is about 44100 / 1152 = 38 frames here and 32000 / 1152 = 28 for the other stream,
  // so 20 proves real decoding without depending on encoder padding.
  ASSERT_GT(alone_a.frames, 20);
  ASSERT_GT(alone_b.frames, 20);

  // The stream decoders keep plain pointers to these states and references to a and b, so all four
  // must outlive the last step.
  auto st_a = std::make_unique<mpadec_state_t>(), st_b = std::make_unique<mpadec_state_t>();
  auto da = std::make_unique<mpa_stream_dec_t>(a, 4096, st_a.get());
  auto db = std::make_unique<mpa_stream_dec_t>(b, 333, st_b.get());
  bool more_a = true, more_b = true;
  // A finished stream is not stepped again, and the other runs on alone. The guard ends the loop
  // if a decoder never finishes; the comparisons below then judge what came out.
  for (int guard = 0; guard < 1000000 && (more_a || more_b); guard++) {
    if (more_a)
      more_a = da->step();
    if (more_b)
      more_b = db->step();
  }
  mpa_decoded_t both_a = da->result(), both_b = db->result();
  EXPECT_EQ(both_a.frames, alone_a.frames);
  EXPECT_EQ(both_b.frames, alone_b.frames);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the sample vectors.
  EXPECT_TRUE(both_a.pcm == alone_a.pcm);
  EXPECT_TRUE(both_b.pcm == alone_b.pcm);
}

}  // namespace
