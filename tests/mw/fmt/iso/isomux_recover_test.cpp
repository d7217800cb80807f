// Recordings cut off mid-way (the card image copied while the muxer
// writes) are rebuilt from their index files and pass the same checks as a
// closed recording, ending on the last whole group the index covers.
#include "mw/fmt/iso/iso_fixture.h"

namespace {

using namespace isotest;

struct recover_case {
  const char *label;
  int mux;
  const char *name, *brand;
  char audio;          // 0 none, 'a' AAC, 'p' PCM
  uint32_t texts = 0;  // samples of a text track, one a second
};

const recover_case CASES[] = {
    {"Mp4WithAac", 7, "CUT.MP4", "avc1", 'a'},
    {"Gp3", 9, "CUT.3GP", "3gp6", 0},
    {"MovWithPcm", 8, "CUT.MOV", "qt  ", 'p'},
    {"MovWithAacAndText", 8, "TXT.MOV", "qt  ", 'a', 40},
};

class IsoRecover : public ::testing::TestWithParam<recover_case> {};

void PrintTo(const recover_case &c, std::ostream *os) { *os << c.label; }

std::string case_name(const ::testing::TestParamInfo<recover_case> &i) { return i.param.label; }

const video_es &long_stream()
{
  // More than one index page (1024 frames), so that the index file holds
  // the saved context.
  static video_es v = [] {
    video_es s = make_video("1920x1080", 30000, 1001, 1100, 15, "-preset ultrafast -b:v 400k");
    unlink(s.path.c_str());  // the frames and hashes are taken
    return s;
  }();
  return v;
}

TEST_P(IsoRecover, CutOffRecordingIsRebuilt)
{
  const recover_case &c = GetParam();
  const video_es &v = long_stream();
  audio_es a;
  double seconds = 1100 * 1001 / 30000.0 + 0.3;
  if (c.audio == 'a')
    a = make_audio(seconds);
  else if (c.audio == 'p')
    a = make_pcm(seconds, 960);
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
    o.budget = 16;
    o.cut_at = {1031, 1077};
    o.image = img;
    o.close = false;  // the power goes before the stop
    r = record(o);
  });
  ASSERT_EQ(r.open_rc, 0);
  ASSERT_EQ(r.copies.size(), 2u);
  for (const std::string &copy : r.copies) {
    SCOPED_TRACE(copy);
    int rc = -99;
    uint32_t moov_estimate = 0;
    aiotest::boot(copy, [&] {
      rc = recover(dname.c_str());
      moov_estimate = moov_probe::size;
    });
    EXPECT_GT(moov_estimate, 0u);
    EXPECT_EQ(rc, 0) << sdsys::last.ring.substr(
        sdsys::last.ring.size() > 3000 ? sdsys::last.ring.size() - 3000 : 0);
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    EXPECT_NE(imgdisk::sh("mdir -i " + copy + " ::/UUT.IDX"), 0);
    std::string file = pull(copy, c.name);
    std::vector<packet> p = packets(file);
    uint32_t nv = 0, nt = 0;
    for (const packet &k : p) {
      nv += k.stream == 0;
      nt += c.texts && k.stream == 2;
    }
    // The text track keeps the samples that begin within the kept video.
    if (c.texts) {
      EXPECT_EQ(nt, uint32_t((nv * 1001ull + 29999) / 30000));
    }
    // The last whole group: an IDR and the mini-group of M frames after it,
    // all within the 1024 frames that the saved index covers. The sound's
    // index was saved with the video's, up to the same time: the sound
    // written up to the 1024th picture may lack its last frames, which
    // costs at most the last group.
    EXPECT_EQ(nv % 15, 4u);
    EXPECT_LE(nv, 1024u);
    EXPECT_GE(nv, c.audio ? 1009u : 1024u);
    check_movie(file, v, c.audio ? &a : nullptr, nv, c.brand, "30000/1001", 0, moov_estimate);
    check_layout(file, v, nv);
    unlink(file.c_str());
    unlink(copy.c_str());
  }
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, IsoRecover, ::testing::ValuesIn(CASES), case_name);

}  // namespace
