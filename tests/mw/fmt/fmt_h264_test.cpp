// H.264 helpers against streams that libx264 writes, checked with ffprobe,
// and small hand-made NAL units for the edge cases.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mw/fmt/fmt_h264.h"
#include "mw/mw_fixture.h"
#include "support/shell.h"

namespace {

// Returns the value of the first "key=value" line, or an empty string if the key is absent. For
// "width=1920" and a newline at 10, the value starts at 6 and is 10 - 0 - 5 - 1 = 4 characters
// long.
std::string field(const std::string &probe, const std::string &key)
{
  auto at = probe.find(key + "=");
  if (at == std::string::npos)
    return "";
  auto end = probe.find('\n', at);
  return probe.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// Maps profile_idc to ffprobe's spelling. A profile without a case here gives "?", which fails the
// comparison, so a new stream case may need a new name.
std::string profile_name(const fmt_h264_sps_t &s)
{
  switch (s.profile_idc) {
  case 66: return s.constraint_set1_flag ? "Constrained Baseline" : "Baseline";
  case 77: return "Main";
  case 100: return "High";
  case 244: return "High 4:4:4 Predictive";
  default: return "?";
  }
}

// Strings pasted unchanged into the ffmpeg command line; the rate may be a fraction.
struct stream_case {
  const char *size, *rate, *pix_fmt, *x264_opts;
};

// Indexed by the parameter's position, so the order and number must match the Values list below.
// GoogleTest accepts only letters, digits and underscores in these names.
const char *const case_names[] = {"High1080p2997",  "Main1440p5994", "Interlaced1440",
                                  "Baseline240p25", "High444",       "NalHrd720p"};
std::string case_name(const ::testing::TestParamInfo<stream_case> &i) { return case_names[i.index]; }

class H264Stream : public ::testing::TestWithParam<stream_case> {};

// Encodes four frames, has ffprobe describe the file, then parses the same bytes in one call and
// compares the two. Each record ends up holding the last unit of its kind in the buffer.
TEST_P(H264Stream, ParametersMatchFfprobe)
{
  const stream_case &c = GetParam();
  // The process id keeps test processes running side by side from sharing a file.
  std::string file = std::string(TEST_BINARY_DIR) + "/h264_" + std::to_string(getpid()) + ".h264";
  std::string gen = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=") + c.size + ":rate=" + c.rate +
                    " -frames:v 4 -pix_fmt " + c.pix_fmt + " -c:v libx264 " + c.x264_opts + " " + file;
  ASSERT_EQ(system(gen.c_str()), 0) << gen;
  std::string probe = shell::output("ffprobe -v error -show_entries stream=width,height,profile,level,"
                                    "r_frame_rate,field_order -of default=nw=1 " +
                                    file);
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses stop this from being read as a function declaration.
  std::vector<uint8_t> es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the checks, so a failed one leaves no file behind.
  remove(file.c_str());
  ASSERT_GT(es.size(), 100u);

  fmt_h264_sps_t sps{};
  fmt_h264_pps_t pps{};
  fmt_h264_slice_t slice{};
  uint32_t aud = 0;
  ASSERT_EQ(fmt_h264_parse_nal_headers(es.data(), uint32_t(es.size()), &aud, &sps, &pps, &slice), 0);
  EXPECT_EQ(std::to_string(fmt_h264_sps_width(&sps)), field(probe, "width"));
  EXPECT_EQ(std::to_string(fmt_h264_sps_height(&sps)), field(probe, "height"));
  EXPECT_EQ(profile_name(sps), field(probe, "profile"));
  EXPECT_EQ(std::to_string(sps.level_idc), field(probe, "level"));
  EXPECT_EQ(sps.frame_mbs_only_flag ? "progressive" : "tt", field(probe, "field_order"));
  // Frame rate: time_scale / (2 x num_units_in_tick), as a fraction.
  ASSERT_TRUE(sps.vui_parameters_present_flag && sps.vui.timing_info_present_flag);
  std::string rate = field(probe, "r_frame_rate");
  uint64_t num = std::stoull(rate), den = std::stoull(rate.substr(rate.find('/') + 1));
  // Cross-multiplied to stay in integers: 30000/1001 with time_scale 60000 and 1001 units gives
  // 60000 x 1001 on both sides.
  EXPECT_EQ(uint64_t(sps.vui.time_scale) * den, 2u * uint64_t(sps.vui.num_units_in_tick) * num) << rate;
  // Baseline has no CABAC; x264 uses it for the others.
  EXPECT_EQ(pps.entropy_coding_mode_flag, sps.profile_idc == 66 ? 0 : 1);
  EXPECT_EQ(pps.seq_parameter_set_id, sps.seq_parameter_set_id);
  // The last slice of four frames is not the IDR; slice types stay below 5.
  EXPECT_EQ(slice.idr_pic_id, 0xffffu);
  EXPECT_LT(slice.slice_type, 5u);
  // An IDR picture has frame_num 0, so a nonzero value shows that a later slice replaced the first
  // one.
  EXPECT_NE(slice.frame_num, 0u);
}

// 1080 lines are coded as 1088, so those heights come out right only if cropping is applied; the
// interlaced case counts its height in field units, and 4:4:4 has its own chroma fields in the
// SPS.
INSTANTIATE_TEST_SUITE_P(
    Libx264, H264Stream,
    ::testing::Values(stream_case{"1920x1080", "30000/1001", "yuv420p", "-profile:v high"},
                      stream_case{"1440x1080", "60000/1001", "yuv420p", "-profile:v main"},
                      stream_case{"1440x1080", "30000/1001", "yuv420p", "-flags +ildct+ilme"},
                      stream_case{"320x240", "25", "yuv420p", "-profile:v baseline"},
                      stream_case{"352x288", "50", "yuv444p", "-bf 3"},
                      stream_case{"1280x720", "24000/1001", "yuv420p",
                                  "-x264-params nal-hrd=vbr:bitrate=2000:vbv-maxrate=2500:"
                                  "vbv-bufsize=2500"}),
    case_name);

TEST(H264Nal, StartCodesAndLeadingZeros)
{
  const uint8_t three[] = {0, 0, 1, 0x65, 0x88, 0x80, 0, 0};
  fmt_h264_nal_t nal{};
  // For the last unit in a buffer the result is the length less one, here 7, as no start code
  // follows.
  EXPECT_EQ(fmt_h264_next_nal(three, sizeof three, &nal), int(sizeof three - 1));
  EXPECT_EQ(nal.start_code_len, 3);
  EXPECT_EQ(nal.nal_unit_type, 5);
  EXPECT_EQ(nal.nal_ref_idc, 3);
  // The payload counts the NAL header byte: 65 88 80.
  EXPECT_EQ(nal.payload_len, 3u);  // trailing zeros not counted

  const uint8_t two[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};
  // With another unit behind it, the result is the offset of that unit's start code.
  EXPECT_EQ(fmt_h264_next_nal(two, sizeof two, &nal), 6);
  EXPECT_EQ(nal.start_code_len, 4);
  EXPECT_EQ(nal.payload_len, 2u);

  const uint8_t one_zero[] = {0, 1, 0x65, 0x88};
  // A single zero before the 1 is no start code.
  EXPECT_EQ(fmt_h264_next_nal(one_zero, sizeof one_zero, &nal), -1);
  // Five zeros: only the first unit of a whole-buffer parse may have them.
  const uint8_t many[] = {0, 0, 0, 0, 0, 1, 0x09, 0xf0};
  EXPECT_EQ(fmt_h264_next_nal(many, sizeof many, &nal), -1);
  // Preset to a value the parse cannot give, so the 2 below must have been written.
  uint32_t aud = 99;
  fmt_h264_sps_t sps{};
  EXPECT_EQ(fmt_h264_parse_nal_headers(many, sizeof many, &aud, &sps, nullptr, nullptr), 0);
  EXPECT_EQ(aud, 2u);  // where the four-byte start code of the delimiter begins
}

TEST(H264Nal, SliceTypeReducedAndMissingRecordsRefused)
{
  std::string log;
  mwtest::run([&] {
    // Non-IDR slice: first_mb 0, slice_type 7, pps 0, frame_num 3 (4 bits).
    const uint8_t slice_nal[] = {0, 0, 1, 0x41, 0x88, 0x9c};
    fmt_h264_sps_t sps{};
    // No field flag follows frame_num in a frame-only stream, and the zeroed SPS makes frame_num 0
    // + 4 = 4 bits wide.
    sps.frame_mbs_only_flag = 1;
    fmt_h264_slice_t slice{};
    EXPECT_EQ(fmt_h264_parse_nal_headers(slice_nal, sizeof slice_nal, nullptr, &sps, nullptr, &slice), 0);
    // The bits 1, 0001000, 1, 0011 read as 0, 7, 0 and 3; types 5 to 9 repeat 0 to 4, so 7 is
    // stored as 2.
    EXPECT_EQ(slice.slice_type, 2);
    EXPECT_EQ(slice.frame_num, 3u);
    EXPECT_EQ(slice.idr_pic_id, 0xffffu);

    const uint8_t sps_nal[] = {0, 0, 1, 0x67, 0x53, 0, 0x1e, 0xf0};
    // The SPS has nowhere to go, so the parse fails before the profile matters; the next call
    // supplies a record and is refused for the profile.
    EXPECT_EQ(fmt_h264_parse_nal_headers(sps_nal, sizeof sps_nal, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(fmt_h264_parse_nal_headers(sps_nal, sizeof sps_nal, nullptr, &sps, nullptr, nullptr),
              -1);  // profile 83
    EXPECT_EQ(fmt_h264_parse_nal_headers(slice_nal, sizeof slice_nal, nullptr, nullptr, nullptr, nullptr),
              -1);
    log = mwtest::ring();
  });
  // All three refusals return -1, so only the messages tell which check stopped the parse.
  EXPECT_NE(log.find("SPS empty"), std::string::npos) << log;
  EXPECT_NE(log.find("Unsupported Profile"), std::string::npos) << log;
  EXPECT_NE(log.find("SPS or SLICE_INFO empty"), std::string::npos) << log;
}

}  // namespace
