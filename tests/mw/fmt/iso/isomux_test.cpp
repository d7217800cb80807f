// The MOV, MP4 and 3GP muxers on the board, checked with the outside tools.
#include "base/byteorder.h"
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
};

const mux_case CASES[] = {
    {"Mp4_1080p2997_Aac", 7, "REC.MP4", "avc1", "1920x1080", 30000, 1001, 45, 15, true, "30000/1001"},
    {"Mov_1440x1080p5994_Aac", 8, "REC.MOV", "qt  ", "1440x1080", 180000, 3003, 60, 30, true, "60000/1001"},
    {"Gp3_1080p5994", 9, "REC.3GP", "3gp6", "1920x1080", 180000, 3003, 60, 30, false, "60000/1001"},
};

class IsoMux : public ::testing::TestWithParam<mux_case> {};

std::string case_name(const ::testing::TestParamInfo<mux_case> &i) { return i.param.label; }

// Checks a finished recording of v (and a when given) in file: the box
// tree, the samples and their times, the decoded pictures.
void check_movie(const std::string &file, const video_es &v, const audio_es *a, uint32_t frames, const char *brand,
                 const char *rate)
{
  std::vector<uint8_t> bytes = slurp(file);
  ASSERT_GT(bytes.size(), 64u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[8]), 4), brand);

  // ftyp, then moov (its last child a free box, its user data with the
  // maker box), then mdat.
  std::vector<atom> t = atom_tree(file);
  std::vector<std::string> top;
  for (const atom &x : t)
    if (x.depth == 0)
      top.push_back(x.type);
  EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  int moov_child = -1;
  bool maker = false;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i].type == "VEXA")
      maker = true;
    if (i > 0 && t[i].depth > 0 && t[i].depth <= 5)
      moov_child = int(i);
  }
  EXPECT_TRUE(maker);
  ASSERT_GE(moov_child, 0);
  EXPECT_EQ(t[size_t(moov_child)].type, "free");

  // Every frame is a sample; the key frames are the IDRs; decoding times
  // step by the frame duration of the time-to-sample table; the edit list
  // starts the presentation at 0.
  std::vector<packet> p = packets(file);
  std::vector<packet> vp, ap;
  for (const packet &k : p)
    (k.stream == 0 ? vp : ap).push_back(k);
  ASSERT_EQ(vp.size(), frames);
  int64_t min_pts = INT64_MAX;
  bool alternate = v.tick == 3003 && v.time_scale == 180000;
  for (uint32_t i = 0; i < frames; i++) {
    EXPECT_EQ(vp[i].key, v.aus[i].type == 1) << i;
    min_pts = std::min(min_pts, vp[i].pts);
    if (i > 0) {
      int64_t step = vp[i].dts - vp[i - 1].dts;
      int64_t want = alternate ? 1501 + int64_t((i - 1) % 2) : int64_t(90000) * v.tick / v.time_scale;
      EXPECT_EQ(step, want) << i;
    }
  }
  EXPECT_EQ(min_pts, 0);
  EXPECT_EQ(stream_field(file, 0, "r_frame_rate"), rate);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + frames);
  EXPECT_EQ(framemd5(file, "-map 0:v"), want);

  if (a) {
    // Sound ends within one frame of the picture.
    ASSERT_FALSE(ap.empty());
    double vend = double(frames) * v.tick / v.time_scale;
    double aend = double(ap.size()) * 1024 / a->rate;
    EXPECT_LE(aend, vend + 1e-9);
    EXPECT_GT(aend, vend - 1024.0 / a->rate);
    // AudioSpecificConfig of AAC LC, 48 kHz, stereo: 0x1190.
    static const uint8_t dsi[] = {0x05, 0x80, 0x80, 0x05};
    auto it = std::search(bytes.begin(), bytes.end(), dsi, dsi + 4);
    ASSERT_NE(it, bytes.end());
    EXPECT_EQ(get_be16(&*(it + 4)), 0x1190);
  }
}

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
    // The DSP's 30-bit time stamps wrap during the recording.
    o.pts_base = 0x40000000u - 20 * 3003;
    r = record(o);
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_EQ(r.frames, c.frames);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  // The temporary index went with the close.
  EXPECT_NE(imgdisk::sh(std::string("mdir -i ") + img + " ::/UEC.IDX"), 0);
  std::string file = pull(img, c.name);
  check_movie(file, v, c.audio ? &a : nullptr, c.frames, c.brand, c.rate);
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, IsoMux, ::testing::ValuesIn(CASES), case_name);

}  // namespace
