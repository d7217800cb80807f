// The ISO editor on the board, reached through the editor manager: divide,
// crop, partial delete and merge of recordings the muxers made, on cards of
// several cluster sizes. The outputs are checked with ffprobe, ffmpeg and
// AtomicParsley (box tree, decoded pictures equal to the source's slice,
// packet CRCs of the kept frames equal to the source's, key frames, sound
// in step), the card with fsck.fat and mdir.
#include <memory>

#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fmt/iso/fmt_isoedit_ops.h"
#include "mw/edit/edit_fixture.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/sdcard.h"
#include "sim/models/nand_ctrl.h"

namespace {

using namespace isotest;
using namespace edittest;

constexpr uint32_t FRAMES = 90, GOP = 15, TICK = 3003;

const video_es &stream()
{
  static video_es v = [] {
    video_es s = make_video("640x360", 30000, 1001, FRAMES, GOP, "-preset ultrafast -b:v 3000k");
    unlink(s.path.c_str());
    return s;
  }();
  return v;
}

// A second recording of other pictures with the same parameter sets, for
// the merges.
const video_es &stream_b()
{
  static video_es v = [] {
    video_es s = make_video("640x360", 30000, 1001, FRAMES, GOP, "-preset ultrafast -b:v 1500k");
    unlink(s.path.c_str());
    return s;
  }();
  return v;
}

const audio_es &aac()
{
  static audio_es a = make_audio(FRAMES * 1001 / 30000.0 + 0.2);
  return a;
}

const audio_es &ima()
{
  static audio_es a = make_ima(FRAMES * 1001 / 30000.0 + 0.2);
  return a;
}

struct edit_case {
  const char *label;
  int mux;
  const char *ext, *brand;
  const char *card;         // mkfs.fat options
  char op;                  // 'd' divide (both parts kept), 'c' crop, 'p' partial delete, 'm' merge
  uint32_t mark_a, mark_b;  // frames
  char audio = 'a';         // 'a' AAC, 'i' IMA-ADPCM, 0 none
  bool direct = false;      // the file-level edit called directly (3GP: no editor takes it by name)
};

const edit_case CASES[] = {
    {"DivideMp4Cluster4K", 7, "MP4", "avc1", "-F 32 -s 8", 'd', 40, 0},
    {"DivideMovCluster512", 8, "MOV", "qt  ", "-F 32 -s 1", 'd', 31, 0},
    {"CropMp4Cluster32K", 7, "MP4", "avc1", "-F 16 -s 64", 'c', 20, 70},
    {"CropMovWithoutSound", 8, "MOV", "qt  ", "-F 32 -s 8", 'c', 16, 46, 0},
    {"Divide3gpWithImaAdpcm", 9, "3GP", "3gp6", "-F 32 -s 8", 'd', 47, 0, 'i', true},
    {"CropMovWithImaAdpcm", 8, "MOV", "qt  ", "-F 32 -s 1", 'c', 16, 70, 'i'},
    {"PartialDeleteMp4Cluster512", 7, "MP4", "avc1", "-F 32 -s 1", 'p', 20, 50},
    {"PartialDeleteMovCluster32K", 8, "MOV", "qt  ", "-F 16 -s 64", 'p', 33, 70},
    {"MergeMp4Cluster4K", 7, "MP4", "avc1", "-F 32 -s 8", 'm', 0, 0},
    {"MergeMovCluster512", 8, "MOV", "qt  ", "-F 32 -s 1", 'm', 0, 0},
    {"MergeMovWithImaAdpcm", 8, "MOV", "qt  ", "-F 32 -s 8", 'm', 0, 0, 'i'},
};

class IsoEdit : public ::testing::TestWithParam<edit_case> {};

void PrintTo(const edit_case &c, std::ostream *os) { *os << c.label; }
std::string case_name(const ::testing::TestParamInfo<edit_case> &i) { return i.param.label; }

// Adds the files to the ISO editor's list, sets the marks (frames) and
// runs the command waited for: its result.
int edit_on_board(mw_cmd_t cmd, const std::vector<std::string> &names, uint32_t a, uint32_t b, int32_t arg)
{
  (void)storage_setup();
  (void)mw_set_event_cb(on_event);
  events().clear();
  int32_t inst = mw_impl_ids.editor_iso;
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  for (const std::string &n : names) {
    auto p = w(n.c_str());
    edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
    int rc = mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    if (rc != 0)
      return -100 + rc;
  }
  // Marks in milliseconds, in the middle of their frames.
  (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t((a * TICK + TICK / 2) / 90));
  (void)mw_edit_cmd(MW_EDITOR_MARK_B, inst, int32_t((b * TICK + TICK / 2) / 90));
  return mw_edit_cmd(cmd | MW_EDITOR_WAIT, inst, arg);
}

std::string tail(size_t n = 3000)
{
  const std::string &r = sdsys::last.ring;
  return r.substr(r.size() > n ? r.size() - n : 0);
}

TEST_P(IsoEdit, OutputsPassTheOutsideTools)
{
  const edit_case &c = GetParam();
  const video_es &v = stream();
  const audio_es *a = c.audio == 'a' ? &aac() : c.audio == 'i' ? &ima() : nullptr;
  std::string img = sdsys::make_card("512M", c.card);
  std::string first = std::string("MOV00001.") + c.ext, second = std::string("MOV00002.") + c.ext;
  std::string d1 = "D:\\" + first, d2 = "D:\\" + second;
  aiotest::boot(img, [&] {
    for (const std::string &n : {d1, d2}) {
      if (n == d2 && c.op != 'm')
        break;
      rec_opts o;
      o.mux = c.mux;
      o.name = n.c_str();
      o.video = n == d2 ? &stream_b() : &v;
      o.audio = a;
      // The first file of a merge has its sound stop early (a sound the
      // merge fills with silent frames).
      audio_es short_audio;
      if (c.op == 'm' && n == d1 && a) {
        short_audio = *a;
        short_audio.frames.resize(a->type == 0x11 ? 40 : 120);
        o.audio = &short_audio;
      }
      o.budget = 8;
      rec_result r = record(o);
      EXPECT_EQ(r.close_rc, 0);
    }
  });
  // The source as recorded, for its packet CRCs and sound.
  std::string src = pull(img, first);
  std::vector<std::string> vcrc = crcs(src, 0);
  uint32_t src2_audio = 0;
  if (c.op == 'm') {
    std::string src2 = pull(img, second);
    std::vector<std::string> more = crcs(src2, 0);
    for (const packet &k : packets(src2))
      src2_audio += k.stream == 1;
    vcrc.insert(vcrc.end(), more.begin(), more.end());
    unlink(src2.c_str());
  }
  uint32_t src_audio = 0;
  for (const packet &k : packets(src))
    src_audio += k.stream == 1;
  ASSERT_EQ(vcrc.size(), c.op == 'm' ? 2 * FRAMES : FRAMES);

  int rc = -99;
  mw_cmd_t cmd = c.op == 'd'   ? MW_EDITOR_DIVIDE
                 : c.op == 'c' ? MW_EDITOR_CROP
                 : c.op == 'p' ? MW_EDITOR_PARTIAL_DELETE
                               : MW_EDITOR_MERGE;
  std::vector<std::string> list = {d1};
  if (c.op == 'm')
    list.push_back(d2);
  std::unique_ptr<romfs_chip> rom;
  if (c.op == 'm')
    rom = std::make_unique<romfs_chip>();
  uint32_t blocks_written = 0;
  aiotest::boot(img, [&] {
    sdcard_stats_t st0{}, st1{};
    sdcard_get_stats(sdcard_in_slot(0), &st0);
    if (!c.direct) {
      rc = edit_on_board(cmd, list, c.mark_a, c.mark_b, 0);
      sdcard_get_stats(sdcard_in_slot(0), &st1);
      blocks_written = st1.blocks_written - st0.blocks_written;
      return;
    }
    (void)storage_setup();
    auto s1 = w(d1.c_str()), s2 = w(d2.c_str());
    rc = iso_divide(c.mark_a * TICK + TICK / 2, s1.data(), s1.data(), s2.data());
    events() = {MW_EDITOR_EVT_DONE};
  });
  std::string edit_log = tail();
  ASSERT_EQ(rc, 0) << edit_log;
  EXPECT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << tail();
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  // No media byte is copied: the card takes the heads, the journals, the
  // FAT and directory sectors and at most one cluster a cut (the FAT copies
  // the cluster a cut inside it falls in), far less than one recording.
  if (!c.direct) {
    std::string src_bytes = run_out("stat -c %s " + src);
    uint64_t media = std::stoull(src_bytes);
    printf("%s: %u KB written on the card for a %llu KB recording\n", c.label, blocks_written / 2,
           static_cast<unsigned long long>(media / 1024));
    EXPECT_LT(uint64_t(blocks_written) * 512, media / 4);
  }

  // The outputs and the frames each keeps.
  auto key_at = [](uint32_t f) { return f / GOP * GOP; };
  struct expect {
    std::string name;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
  };
  std::vector<expect> outs;
  std::vector<std::string> files = files_on(img);
  switch (c.op) {
  case 'd': {
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    std::string right = files[0] == first ? files[1] : files[0];
    EXPECT_NE(std::find(files.begin(), files.end(), first), files.end());
    outs = {{first, {{0, key_at(c.mark_a)}}}, {right, {{key_at(c.mark_a), FRAMES}}}};
    break;
  }
  case 'c': outs = {{first, {{key_at(c.mark_a), key_at(c.mark_b)}}}}; break;
  case 'p': outs = {{first, {{0, key_at(c.mark_a)}, {key_at(c.mark_b), FRAMES}}}}; break;
  default: outs = {{first, {{0, FRAMES}, {FRAMES, 2 * FRAMES}}}}; break;
  }
  if (c.op != 'd') {
    EXPECT_EQ(files, std::vector<std::string>{first});
  }
  uint32_t audio_sum = 0;
  for (const expect &e : outs) {
    SCOPED_TRACE(e.name);
    std::string file = pull(img, e.name);
    // Frames from FRAMES on are those of the second recording.
    video_es both = v;
    if (c.op == 'm') {
      both.aus.insert(both.aus.end(), stream_b().aus.begin(), stream_b().aus.end());
      both.md5.insert(both.md5.end(), stream_b().md5.begin(), stream_b().md5.end());
    }
    video_es want = slice(both, e.spans);
    uint32_t n = uint32_t(want.aus.size());
    // A merge's sound is checked below.
    // Decoded IMA-ADPCM sound is compared from the source's first sample.
    bool from_start = e.spans[0].first == 0;
    check_movie(file, want, c.op == 'm' || (c.audio == 'i' && !from_start) ? nullptr : a, n, c.brand,
                "30000/1001");
    // The stored bytes of every kept frame are the source's.
    std::vector<std::string> expect_crc;
    for (auto [f, t] : e.spans)
      expect_crc.insert(expect_crc.end(), vcrc.begin() + f, vcrc.begin() + t);
    EXPECT_EQ(crcs(file, 0), expect_crc);
    std::vector<packet> pk = packets(file);
    for (const packet &k : pk)
      audio_sum += k.stream == 1;
    if (c.op == 'm' && a) {
      // The first file's sound is filled with silent frames up to its
      // pictures' end (whole frames): the second file's sound starts with
      // its pictures, within one sound frame.
      double frame = double(a->spf) / a->rate, second_video = FRAMES * 1001 / 30000.0;
      // In 90 kHz ticks: pictures 3003 each, sound frames 1920 (AAC) or
      // 3826 (IMA-ADPCM blocks of 2041 samples).
      uint32_t ticks = a->spf * 90000 / a->rate;
      uint32_t fill = (FRAMES * TICK - src_audio * ticks) / ticks;
      EXPECT_GT(fill, 0u);
      std::vector<int64_t> apts;
      for (const packet &k : pk)
        if (k.stream == 1)
          apts.push_back(k.pts);
      ASSERT_EQ(apts.size(), src_audio + fill + src2_audio) << edit_log;
      double start = double(apts[src_audio + fill]) / a->rate;
      EXPECT_NEAR(start, second_video, frame) << "the second file's sound is out of step";
    }
    unlink(file.c_str());
  }
  if (c.op == 'd' && a) {
    // The sound frame stored last before the cut belongs to neither part.
    EXPECT_EQ(audio_sum, src_audio - 1);
  }
  unlink(src.c_str());
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, IsoEdit, ::testing::ValuesIn(CASES), case_name);

}  // namespace
