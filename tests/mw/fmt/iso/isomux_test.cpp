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
  const char *rate;   // r_frame_rate ffprobe should see
  uint32_t tail_ms = 0;     // format-wide tail cut
  uint8_t cut_gop = 0;      // format-wide cut to the last whole group
  uint32_t kept = 0;        // frames the file keeps (0: all)
};

const mux_case CASES[] = {
    {"Mp4_1080p2997_Aac", 7, "REC.MP4", "avc1", "1920x1080", 30000, 1001, 45, 15, true, "30000/1001"},
    {"Mov_1440x1080p5994_Aac", 8, "REC.MOV", "qt  ", "1440x1080", 180000, 3003, 60, 30, true, "60000/1001"},
    {"Gp3_1080p5994", 9, "REC.3GP", "3gp6", "1920x1080", 180000, 3003, 60, 30, false, "60000/1001"},
    // 200 ms off the end: 6 whole frames and the one of the partial group.
    {"Mp4TailCut", 7, "TAIL.MP4", "avc1", "1920x1080", 30000, 1001, 47, 15, true, "30000/1001", 200, 0, 40},
    // The recording stops two frames into a group: the file ends before it.
    {"Mp4CutToGop", 7, "GOP.MP4", "avc1", "1920x1080", 30000, 1001, 50, 15, true, "30000/1001", 0, 1, 49},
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
    if (c.tail_ms)
      (void)fmt_isomux_set(nullptr, 0xb300800cu, c.tail_ms);
    if (c.cut_gop)
      (void)fmt_isomux_set(nullptr, 0xb3008000u, c.cut_gop);
    // The DSP's 30-bit time stamps wrap during the recording.
    o.pts_base = 0x40000000u - 20 * 3003;
    r = record(o);
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  uint32_t kept = c.kept ? c.kept : c.frames;
  EXPECT_EQ(r.frames, kept);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  // The temporary index went with the close.
  EXPECT_NE(imgdisk::sh(std::string("mdir -i ") + img + " ::/UEC.IDX"), 0);
  std::string file = pull(img, c.name);
  check_movie(file, v, c.audio ? &a : nullptr, kept, c.brand, c.rate);
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, IsoMux, ::testing::ValuesIn(CASES), case_name);

}  // namespace
