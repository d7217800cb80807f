// Field-coded recordings in the AVCHD and TS muxers: the DSP hands over
// each field as a frame of its own; the muxers time and count a pair as
// one picture, and the clip information has one entry point per key pair.
#include "mw/fmt/iso/field_fixture.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "ts_fixture.h"

namespace {

using namespace isotest;

struct field_case {
  const char *label;
  int mux;  // 1 AVCHD, 3 TS
  const char *name;
};

class TsFieldPairs : public ::testing::TestWithParam<field_case> {};

void PrintTo(const field_case &c, std::ostream *os) { *os << c.label; }

TEST_P(TsFieldPairs, EachPairIsOnePicture)
{
  const field_case &fc = GetParam();
  const uint32_t pictures = 30;
  video_es v = fields::make_fields(2 * pictures);
  ASSERT_EQ(v.md5.size(), pictures);
  std::string img = sdsys::make_card("128M", "-F 32");
  std::string dname = std::string("D:\\") + fc.name;
  rec_result r;
  avchd_clip_info_t clip{};
  int parse_rc = -9;
  ctx_format_t parsed{};
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = fc.mux;
    o.name = dname.c_str();
    o.video = &v;
    o.iso = false;
    o.queue = 7;  // an odd number waiting: a first field is often there without its second
    o.tune = [](ctx_format_t &c) {
      c.scan_type = 2;
      c.gop_m = 1;
    };
    r = record(o);
    if (fc.mux == 1) {
      uint16_t cpi[160];
      auto wname = w(dname.c_str());
      ASSERT_EQ(avchd_cpi_name_of(wname.data(), cpi, 160), 0);
      parsed.stream2_ops = file_stream();
      parsed.stream2 = mw_stream_ctx_get();
      parse_rc = avchd_cpi_parse(&parsed, &clip, cpi);
      (void)mw_stream_ctx_release(parsed.stream2);
    }
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, pictures);
  std::string file = pull(img, fc.name);
  // ffmpeg decodes every pair as one interlaced picture, top field first,
  // the pictures of the source.
  EXPECT_EQ(framemd5(file, "-map 0:v"), v.md5);
  std::string frames = run_out(
      "ffprobe -v error -select_streams v -show_entries frame=interlaced_frame,top_field_first -of csv=p=0 " +
      file);
  std::string want;
  for (uint32_t i = 0; i < pictures; i++)
    want += "1,1\n";
  EXPECT_EQ(frames, want);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null - 2>&1"), "");
  if (fc.mux == 1) {
    EXPECT_EQ(parse_rc, 0);
    EXPECT_EQ(parsed.video_frames, pictures);
    EXPECT_EQ(clip.fine_entries, pictures / fields::GOP);  // one entry point per key pair
  } else {
    std::vector<uint8_t> d = slurp(file);
    ASSERT_GT(d.size(), 240u);
    EXPECT_EQ(uint32_t(d[236]) << 24 | uint32_t(d[237]) << 16 | uint32_t(d[238]) << 8 | d[239],
              pictures);  // the PMT frame count
  }
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

const field_case CASES[] = {{"Avchd", 1, "FLD.MTS"}, {"Ts", 3, "FLD.TS"}};

INSTANTIATE_TEST_SUITE_P(Variants, TsFieldPairs, ::testing::ValuesIn(CASES),
                         [](const auto &i) { return std::string(i.param.label); });

}  // namespace
