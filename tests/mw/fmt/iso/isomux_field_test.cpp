// Interlaced video coded as field pairs: the DSP hands over each field as
// a frame of its own, the first one marked with bit 7, and the muxer
// writes a pair as one sample. libx264 codes interlaced video only as
// frames, so the test makes its field-coded stream itself: key frames of
// PCM macroblocks, the other frames wholly skipped, each field one slice.
#include "mw/fmt/iso/field_fixture.h"
#include "mw/fmt/iso/iso_fixture.h"

namespace {

using namespace isotest;
using namespace isotest::fields;

struct field_case {
  const char *label;
  uint32_t fields;
};

const field_case CASES[] = {
    {"WholePairs", 2 * 45},
    {"EndsOnAFirstField", 2 * 44 + 1},
};

class IsoFieldPairs : public ::testing::TestWithParam<field_case> {};

std::string case_name(const ::testing::TestParamInfo<field_case> &i) { return i.param.label; }

TEST_P(IsoFieldPairs, EachPairIsOneSample)
{
  const field_case &fc = GetParam();
  video_es v = make_fields(fc.fields);
  uint32_t pictures = (fc.fields + 1) / 2;
  // ffmpeg passes over a lone field at the end of the source.
  ASSERT_EQ(v.md5.size(), fc.fields / 2);
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = 8;
    o.name = "D:\\FLD.MOV";
    o.video = &v;
    // An odd number waiting: a first field is often there without its
    // second.
    o.queue = 7;
    o.tune = [](ctx_format_t &c) {
      c.scan_type = 2;
      c.gop_m = 1;
    };
    r = record(o);
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, pictures);
  std::string file = pull(img, "FLD.MOV");
  std::vector<packet> p = packets(file);
  ASSERT_EQ(p.size(), pictures);
  for (uint32_t i = 0; i < pictures; i++) {
    EXPECT_EQ(p[i].key, i % GOP == 0) << i;
    if (i > 0) {
      EXPECT_EQ(p[i].dts - p[i - 1].dts, 3003) << i;
    }
  }
  // Every decoded picture is a pair of fields, the top one first.
  std::string frames = run_out(
      "ffprobe -v error -select_streams v -show_entries frame=interlaced_frame,top_field_first "
      "-of csv=p=0 " +
      file);
  std::string want;
  for (uint32_t i = 0; i < v.md5.size(); i++)
    want += "1,1\n";
  EXPECT_EQ(frames.substr(0, want.size()), want);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  std::vector<std::string> md5 = framemd5(file, "-map 0:v");
  ASSERT_GE(md5.size(), v.md5.size());
  md5.resize(v.md5.size());
  EXPECT_EQ(md5, v.md5);
  // The media data holds the samples and nothing else: no field was
  // written twice.
  std::vector<uint8_t> bytes = slurp(file);
  uint64_t sum = 0;
  std::istringstream sizes(run_out("ffprobe -v error -show_entries packet=size -of csv=p=0 " + file));
  std::string line;
  while (std::getline(sizes, line))
    if (!line.empty())
      sum += std::stoull(line);
  uint64_t mdat = 0;
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = get_be32(&bytes[at]);
    if (memcmp(&bytes[at + 4], "mdat", 4) == 0)
      mdat = size;
    if (size < 8)
      break;
    at += size;
  }
  EXPECT_EQ(mdat, sum + 8);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Interlaced, IsoFieldPairs, ::testing::ValuesIn(CASES), case_name);

}  // namespace
