// The MOV, MP4 and 3GP muxers on the board, checked with the outside tools.
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/iso/iso_fixture.h"

namespace {

using namespace isotest;

struct mux_case {
  const char *label;
  int mux;
  const char *name, *brand;
  const char *size;
  uint32_t ts, tick, frames, gop;
  char audio;               // 0 none, 'a' AAC, 'p' PCM, 'i' IMA-ADPCM
  const char *rate;         // r_frame_rate ffprobe should see
  uint32_t tail_ms = 0;     // format-wide tail cut
  uint8_t cut_gop = 0;      // format-wide cut to the last whole group
  uint32_t kept = 0;        // frames the file keeps (0: all)
  uint32_t texts = 0;       // samples of an extra track, one a second
  uint32_t track_type = 0;  // not 0: the extra track is a generic one of this sample-entry type
};

const mux_case CASES[] = {
    {"Mp4_1080p2997_Aac", 7, "REC.MP4", "avc1", "1920x1080", 30000, 1001, 45, 15, 'a', "30000/1001"},
    {"Mov_1440x1080p5994_Aac", 8, "REC.MOV", "qt  ", "1440x1080", 180000, 3003, 60, 30, 'a', "60000/1001"},
    {"Gp3_1080p5994", 9, "REC.3GP", "3gp6", "1920x1080", 180000, 3003, 60, 30, 0, "60000/1001"},
    // 200 ms off the end: 6 whole frames and the one of the partial group.
    {"Mp4TailCut", 7, "TAIL.MP4", "avc1", "1920x1080", 30000, 1001, 47, 15, 'a', "30000/1001", 200, 0, 40},
    // The recording stops two frames into a group: the file ends before it.
    {"Mp4CutToGop", 7, "GOP.MP4", "avc1", "1920x1080", 30000, 1001, 50, 15, 'a', "30000/1001", 0, 1, 49},
    {"MovTextTrack", 8, "TXT.MOV", "qt  ", "1920x1080", 30000, 1001, 90, 15, 'a', "30000/1001", 0, 0, 0, 3},
    // Sound in frames of 960 samples, 16 bits, little-endian.
    {"MovPcm_1080p2997", 8, "PCM.MOV", "qt  ", "1920x1080", 30000, 1001, 45, 15, 'p', "30000/1001"},
    {"MovImaAdpcm_1440x1080p5994", 8, "IMA.MOV", "qt  ", "1440x1080", 180000, 3003, 60, 30, 'i',
     "60000/1001"},
    // MP4 has no PCM sound track: the extra track is the second one.
    {"Mp4GenericTrackPcmUntracked", 7, "GPS.MP4", "avc1", "1920x1080", 30000, 1001, 90, 15, 'p', "30000/1001",
     0, 0, 0, 3, 0x67707320u},
    {"MovGenericTrackAndPcm", 8, "GPS.MOV", "qt  ", "1920x1080", 30000, 1001, 90, 15, 'p', "30000/1001", 0, 0,
     0, 3, 0x67707320u},
    // Over a minute with sound: a sound page fills after the video page's
    // flush took the sound entries so far, so it starts inside a sector.
    {"Mp4OverAMinuteWithAac", 7, "MIN.MP4", "avc1", "320x240", 30000, 1001, 1900, 30, 'a', "30000/1001"},
};

class IsoMux : public ::testing::TestWithParam<mux_case> {};

void PrintTo(const mux_case &c, std::ostream *os) { *os << c.label; }

std::string case_name(const ::testing::TestParamInfo<mux_case> &i) { return i.param.label; }

TEST_P(IsoMux, RecordingPassesTheOutsideTools)
{
  const mux_case &c = GetParam();
  video_es v = make_video(c.size, c.ts, c.tick, c.frames, c.gop, "-preset veryfast -b:v 3M");
  audio_es a;
  double seconds = double(c.frames) * c.tick / c.ts + 0.3;
  if (c.audio == 'a')
    a = make_audio(seconds);
  else if (c.audio == 'p')
    a = make_pcm(seconds, 960);
  else if (c.audio == 'i')
    a = make_ima(seconds);
  std::string img = sdsys::make_card("256M", "-F 32");
  std::string dname = std::string("D:\\") + c.name;
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = c.mux;
    o.name = dname.c_str();
    o.video = &v;
    o.audio = c.audio ? &a : nullptr;
    for (uint32_t i = 0; i < c.texts; i++) {
      std::string t = "GPS " + std::to_string(i);
      std::vector<uint8_t> sample = {0, uint8_t(t.size())};
      sample.insert(sample.end(), t.begin(), t.end());
      o.text.push_back(sample);
    }
    o.text_type = c.track_type ? c.track_type : 0x74657874u;  // 'text'
    if (c.track_type)
      (void)fmt_isomux_set(nullptr, MW_FMT_SET_ISO_EXTRA_TRACK_STYLE, 0);
    if (c.tail_ms)
      (void)fmt_isomux_set(nullptr, MW_FMT_SET_TAIL_CUT, c.tail_ms);
    if (c.cut_gop)
      (void)fmt_isomux_set(nullptr, MW_FMT_SET_CUT_TO_GOP, c.cut_gop);
    // The DSP's 30-bit time stamps wrap during the recording.
    o.pts_base = 0x40000000u - 20 * 3003;
    o.trailing_zeros = true;
    r = record(o);
    (void)fmt_isomux_set(nullptr, MW_FMT_SET_ISO_EXTRA_TRACK_STYLE, 1);
  });
  EXPECT_EQ(r.open_rc, 0);
  EXPECT_EQ(r.last_rc, -6);
  EXPECT_EQ(r.close_rc, 0);
  EXPECT_GT(r.moov_estimate, 0u);
  // A budget of 4 lets one call take at most 3 x 4 / 2 + 1 frames.
  EXPECT_GT(r.most_per_call, 0);
  EXPECT_LE(r.most_per_call, 7);
  uint32_t kept = c.kept ? c.kept : c.frames;
  EXPECT_EQ(r.frames, kept);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  // The temporary index went with the close.
  EXPECT_NE(imgdisk::sh(std::string("mdir -i ") + img + " ::/UEC.IDX"), 0);
  std::string file = pull(img, c.name);
  bool sound = c.audio && (c.audio != 'p' || c.mux == 8);
  check_movie(file, v, sound ? &a : nullptr, kept, c.brand, c.rate, r.audio_frames, r.moov_estimate);
  check_layout(file, v, kept);
  if (c.texts) {
    int x = sound ? 2 : 1;
    uint32_t nt = 0;
    for (const packet &k : packets(file))
      nt += k.stream == x;
    EXPECT_EQ(nt, c.texts);
    EXPECT_EQ(stream_field(file, x, "id"), sound ? "0x3" : "0x2");
    if (c.track_type) {
      EXPECT_EQ(stream_field(file, x, "codec_type"), "data");
      EXPECT_EQ(stream_field(file, x, "codec_tag_string"), "gps ");
    } else {
      EXPECT_EQ(stream_field(file, x, "codec_type"), "subtitle");
    }
  }
  unlink(file.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, IsoMux, ::testing::ValuesIn(CASES), case_name);

}  // namespace
