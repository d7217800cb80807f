// The MOV, MP4 and 3GP muxers on the board, checked with the outside tools.
#include "mw/fmt/iso/iso_fixture.h"

namespace {

using namespace isotest;

struct mux_case {
  const char *label;
  int mux;
  const char *name, *brand;
  const char *size;
  uint32_t ts, tick, frames, gop;
  bool audio;
};

const mux_case CASES[] = {
    {"Mp4_1080p2997_Aac", 7, "REC.MP4", "avc1", "1920x1080", 30000, 1001, 45, 15, true},
    {"Mov_1440x1080p5994_Aac", 8, "REC.MOV", "qt  ", "1440x1080", 180000, 3003, 60, 30, true},
    {"Gp3_1080p5994", 9, "REC.3GP", "3gp6", "1920x1080", 180000, 3003, 60, 30, false},
};

class IsoMux : public ::testing::TestWithParam<mux_case> {};

std::string case_name(const ::testing::TestParamInfo<mux_case> &i) { return i.param.label; }

TEST_P(IsoMux, RecordingPassesTheOutsideTools)
{
  const mux_case &c = GetParam();
  video_es v = make_video(c.size, c.ts, c.tick, c.frames, c.gop, "-preset veryfast -b:v 3M");
  audio_es a;
  if (c.audio)
    a = make_audio(double(c.frames) * c.tick / c.ts + 0.3);
  std::string img = sdsys::make_card("256M", "-F 32");
  std::string dname = std::string("D:\\") + c.name;
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = c.mux;
    o.name = dname.c_str();
    o.video = &v;
    o.audio = c.audio ? &a : nullptr;
    r = record(o);
  });
  if (r.open_rc != 0)
    printf("%s\n", sdsys::last.ring.c_str());
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, c.frames);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  std::string file = pull(img, c.name);
  std::vector<packet> p = packets(file);
  uint32_t nv = 0;
  for (const packet &k : p)
    nv += k.stream == 0;
  EXPECT_EQ(nv, c.frames);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  EXPECT_EQ(framemd5(file, "-map 0:v"), v.md5);
  printf("%s\n", run_out("AtomicParsley " + file + " -T").c_str());
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, IsoMux, ::testing::ValuesIn(CASES), case_name);

}  // namespace
