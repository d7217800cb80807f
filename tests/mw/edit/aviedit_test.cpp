// The AVI editor on the board, reached through the editor manager: divide,
// crop, partial delete and merge of recordings the AVI muxer made, with and
// without an 'AVIX' RIFF, on cards of several cluster sizes. The outputs are
// checked with ffprobe and ffmpeg (their standard indexes against the
// packets, pictures equal to the source's slice, packet CRCs of the kept
// frames equal to the source's), mediainfo, the card with fsck.fat and mdir.
// Power cuts between the plan's steps end in the old file or the new one.
#include <memory>

#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/edit/aviedit_fixture.h"
#include "mw/fmt/avi/fmt_avi.h"
#include "peripheral/rtc.h"
#include "sim/models/sdcard.h"

namespace {

using namespace aviedittest;

const video_es &stream_b()
{
  static video_es v = [] {
    video_es s = make_video("640x360", 30000, 1001, FRAMES, GOP, "-preset ultrafast -b:v 3000k");
    unlink(s.path.c_str());
    return s;
  }();
  return v;
}

const audio_es &ima()
{
  static audio_es a = make_ima(FRAMES * 1001 / 30000.0 + 0.2);
  return a;
}

std::string tail(size_t n = 3000)
{
  const std::string &r = sdsys::last.ring;
  return r.substr(r.size() > n ? r.size() - n : 0);
}

// Records the files of a case on a fresh card: its image.
std::string record_files(const std::vector<std::string> &names, const audio_es *a, uint8_t at_close,
                         uint32_t avix_mb, const char *card)
{
  std::string img = sdsys::make_card("512M", card);
  aiotest::boot(img, [&] {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_HDR_AT_CLOSE, at_close);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, avix_mb);
    for (size_t i = 0; i < names.size(); i++) {
      // The first file of a merge has its sound stop early: the merge fills
      // it with silent frames up to its pictures' end.
      audio_es short_audio;
      if (a && names.size() > 1 && i == 0) {
        short_audio = *a;
        short_audio.frames.resize(100);
      }
      rec_opts o = avi_rec(names[i].c_str(), i ? &stream_b() : &stream(),
                           i == 0 && a && names.size() > 1 ? &short_audio : a);
      o.budget = 8;
      EXPECT_EQ(record(o).close_rc, 0);
    }
  });
  return img;
}

// Every 'movi' list of a file walks chunk by chunk to its end through
// pictures, sound, standard indexes and JUNK only: the bytes between kept
// ranges and an old 'AVIX' header are covered.
void check_movi_walk(const std::vector<uint8_t> &f)
{
  uint32_t lists = 0;
  for (const chunk &l : chunks(f)) {
    if (l.id != "LIST" || std::string(reinterpret_cast<const char *>(&f[l.data]), 4) != "movi")
      continue;
    lists++;
    size_t end = l.data + l.size, i = l.data + 4;
    while (i + 8 <= end) {
      std::string id(reinterpret_cast<const char *>(&f[i]), 4);
      ASSERT_TRUE(id == "00dc" || id == "01wb" || id == "JUNK" || id == "ix00" || id == "ix01")
          << "chunk " << id << " at " << i;
      size_t size = get_le32(&f[i + 4]);
      i += 8 + size + (size & 1);
    }
    EXPECT_EQ(i, end) << "the 'movi' list at " << l.data;
  }
  EXPECT_GE(lists, 1u);
}

uint32_t riffs_of(const std::string &file)
{
  std::vector<uint8_t> f = slurp(file);
  uint32_t n = 0;
  for (size_t i = 0; i + 8 <= f.size(); i += 8 + get_le32(&f[i + 4]))
    n++;
  return n;
}

struct edit_case {
  const char *label;
  char op;                  // 'd' divide (both parts kept), 'c' crop, 'p' partial delete, 'm' merge
  uint32_t mark_a, mark_b;  // frames
  char audio;               // 'a' AAC, 'i' IMA-ADPCM, 0 none
  uint8_t at_close;         // header placement of the sources
  uint32_t avix_mb;
  const char *card;
  uint32_t edit_avix_mb = 0xffffffffu;  // the editor's 'AVIX' limit
};

const edit_case CASES[] = {
    {"DivideAacCluster4K", 'd', 40, 0, 'a', 1, 0xffffffffu, "-F 32 -s 8"},
    {"DivideBeforeTheAvixBlanksIt", 'd', 20, 0, 'a', 1, 1, "-F 32 -s 8"},
    {"DivideInTheSecondRiffKeepsIt", 'd', 80, 0, 'a', 0, 1, "-F 32 -s 1"},
    {"CropImaAtOpenCluster512", 'c', 16, 100, 'i', 0, 0xffffffffu, "-F 32 -s 1"},
    {"CropOverTheAvixVideoOnly", 'c', 20, 100, 0, 1, 1, "-F 16 -s 64"},
    {"PartialDeleteAacCluster32K", 'p', 20, 50, 'a', 1, 0xffffffffu, "-F 16 -s 64"},
    {"PartialDeleteKeepsTheAvix", 'p', 80, 97, 'a', 1, 1, "-F 32 -s 8"},
    {"MergeAacCluster4K", 'm', 0, 0, 'a', 1, 0xffffffffu, "-F 32 -s 8"},
    {"MergeWithAvixAtOpen", 'm', 0, 0, 'a', 0, 1, "-F 32 -s 1"},
    // The editor's limit at 1 MB: the right part (about 2.2 MB) gets a new
    // 'AVIX' RIFF at its first key frame past 1 MB, the left part none.
    {"DivideMakesANewAvixPastTheEditorsLimit", 'd', 20, 0, 'a', 1, 0xffffffffu, "-F 32 -s 8", 1},
    {"PartialDeleteMakesANewAvixCluster512", 'p', 20, 50, 'a', 0, 0xffffffffu, "-F 32 -s 1", 1},
};

class AviEdit : public ::testing::TestWithParam<edit_case> {};

void PrintTo(const edit_case &c, std::ostream *os) { *os << c.label; }
std::string case_name(const ::testing::TestParamInfo<edit_case> &i) { return i.param.label; }

TEST_P(AviEdit, OutputsPassTheOutsideTools)
{
  const edit_case &c = GetParam();
  const video_es &v = stream();
  const audio_es *a = c.audio == 'a' ? &aac() : c.audio == 'i' ? &ima() : nullptr;
  std::string first = "MOV00001.AVI", second = "MOV00002.AVI";
  std::string d1 = "D:\\" + first, d2 = "D:\\" + second;
  std::vector<std::string> list = {d1};
  if (c.op == 'm')
    list.push_back(d2);
  std::string img = record_files(list, a, c.at_close, c.avix_mb, c.card);
  std::string src = pull(img, first);
  ASSERT_EQ(riffs_of(src), c.avix_mb == 1 ? 2u : 1u);
  std::vector<std::string> vcrc = crcs(src, 0);
  uint32_t src_audio = 0;
  for (const probe_packet &k : probe_packets(src))
    src_audio += k.stream == 1;
  uint32_t src1_audio = src_audio;
  if (c.op == 'm') {
    std::string src2 = pull(img, second);
    std::vector<std::string> more = crcs(src2, 0);
    vcrc.insert(vcrc.end(), more.begin(), more.end());
    for (const probe_packet &k : probe_packets(src2))
      src_audio += k.stream == 1;
    unlink(src2.c_str());
  }
  ASSERT_EQ(vcrc.size(), c.op == 'm' ? 2 * FRAMES : FRAMES);
  // The frame whose chunk follows each source's 'AVIX' header (in the
  // numbering of both sources one after the other), or none.
  std::vector<uint32_t> avix_frame;
  for (size_t i = 0; i < list.size(); i++) {
    std::string file = i ? pull(img, second) : src;
    std::vector<uint8_t> f = slurp(file);
    size_t at = get_le32(&f[4]) + 8;
    if (at < f.size()) {
      std::vector<ix_entry> ve = ix(f, *find(chunks(f), "ix00"));
      uint32_t k = 0;
      while (k < ve.size() && ve[k].pos < at)
        k++;
      avix_frame.push_back(k + uint32_t(i) * FRAMES);
    }
    if (i)
      unlink(file.c_str());
  }
  // The first source of each case with the limit spans two RIFFs.
  ASSERT_EQ(avix_frame.empty(), c.avix_mb != 1);
  uint64_t src_size = slurp(src).size();

  mw_cmd_t cmd = c.op == 'd'   ? MW_EDITOR_DIVIDE
                 : c.op == 'c' ? MW_EDITOR_CROP
                 : c.op == 'p' ? MW_EDITOR_PARTIAL_DELETE
                               : MW_EDITOR_MERGE;
  std::unique_ptr<romfs_chip> rom;
  if (c.op == 'm')
    rom = std::make_unique<romfs_chip>();
  int rc = -99;
  uint32_t blocks_written = 0;
  aiotest::boot(img, [&] {
    sdcard_stats_t st0{}, st1{};
    sdcard_get_stats(sdcard_in_slot(0), &st0);
    (void)fmt_aviedit_ops.set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, c.edit_avix_mb);
    // A divide's parts take the clock's date and time; the other edits keep
    // the source's.
    rtc_time_t now{5, 4, 3, 20, 11, 2026, 0, 353, 0};
    (void)rtc_set_time(&now);
    rc = run_edit(cmd, list, c.mark_a, c.mark_b, 0);
    (void)fmt_aviedit_ops.set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 0xffffffffu);
    sdcard_get_stats(sdcard_in_slot(0), &st1);
    blocks_written = st1.blocks_written - st0.blocks_written;
  });
  std::string edit_log = tail();
  ASSERT_EQ(rc, 0) << edit_log;
  EXPECT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << edit_log;
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  // No media byte is copied: the heads, journals and file-system sectors.
  EXPECT_LT(uint64_t(blocks_written) * 512, src_size / 4);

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
  video_es both = v;
  both.aus.insert(both.aus.end(), stream_b().aus.begin(), stream_b().aus.end());
  both.md5.insert(both.md5.end(), stream_b().md5.begin(), stream_b().md5.end());
  uint32_t audio_sum = 0, frames_sum = 0;
  for (const expect &e : outs) {
    SCOPED_TRACE(e.name);
    std::string file = pull(img, e.name);
    video_es want = slice(both, e.spans);
    uint32_t n = uint32_t(want.aus.size());
    std::vector<uint8_t> f = slurp(file);
    // The output keeps the first source's 'AVIX' RIFF when it starts with
    // that source's first pictures and goes on past the header; every other
    // 'AVIX' header inside it becomes a 24-byte JUNK blank.
    bool kept = false;
    std::vector<uint32_t> blanks;  // output frames whose chunk follows a blank
    uint32_t before = 0;
    for (auto [from, to] : e.spans) {
      for (uint32_t k : avix_frame) {
        ASSERT_TRUE(k != from && k != to) << "a cut at the 'AVIX' header's frame " << k;
        if (from < k && k < to) {
          if (from == 0 && before == 0)
            kept = true;
          else
            blanks.push_back(before + k - from);
        }
      }
      before += to - from;
    }
    uint32_t riffs = riffs_of(file);
    // Past the editor's limit a new 'AVIX' RIFF starts at a key frame.
    std::vector<ix_entry> ve = ix(f, *find(chunks(f), "ix00"));
    bool anew = false;
    for (const ix_entry &x : ve)
      anew = anew || (!kept && c.edit_avix_mb != 0xffffffffu && x.key && !ve.empty() &&
                      x.pos - ve[0].pos >= size_t(c.edit_avix_mb) << 20);
    EXPECT_EQ(riffs, kept || anew ? 2u : 1u);
    if (anew) {
      size_t at = get_le32(&f[4]) + 8;
      ASSERT_LT(at + 12, f.size());
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f[at + 8]), 4), "AVIX");
      size_t k = 0;
      while (k < ve.size() && ve[k].pos < at)
        k++;
      ASSERT_LT(k, ve.size());
      EXPECT_TRUE(ve[k].key) << "the new RIFF starts at frame " << k;
      EXPECT_GE(ve[k].pos - ve[0].pos, size_t(c.edit_avix_mb) << 20);
      // No key frame before it is past the limit.
      for (size_t j = 1; j < k; j++)
        EXPECT_TRUE(!ve[j].key || ve[j].pos - ve[0].pos < size_t(c.edit_avix_mb) << 20) << j;
      // The first RIFF's avih counts the frames in front of it.
      EXPECT_EQ(get_le32(&f[48]), k);
    }
    check_avi(file, want, a != nullptr, n, riffs);
    check_movi_walk(f);
    EXPECT_EQ(run_out("exiftool -s3 -DateCreated " + file), c.op == 'd' ? "2026:12:20\n" : "1970:01:01\n");
    if (kept || anew) {
      EXPECT_NE(run_out("mediainfo --Inform='General;%Format_Profile%' " + file).find("OpenDML"),
                std::string::npos);
    }
    if (!blanks.empty()) {
      std::vector<ix_entry> ve = ix(f, *find(chunks(f), "ix00"));
      std::vector<chunk> cs = chunks(f);
      for (uint32_t k : blanks) {
        bool blank = false;
        for (const chunk &j : cs)
          blank = blank || (j.id == "JUNK" && j.size == 16 && j.data > ve[k - 1].pos && j.data < ve[k].pos &&
                            std::all_of(f.begin() + long(j.data), f.begin() + long(j.data + 16),
                                        [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(blank) << "no blank where the old 'AVIX' header was, before frame " << k;
      }
    }
    std::vector<std::string> expect_crc;
    for (auto [from, to] : e.spans)
      expect_crc.insert(expect_crc.end(), vcrc.begin() + from, vcrc.begin() + to);
    EXPECT_EQ(crcs(file, 0), expect_crc);
    for (const probe_packet &k : probe_packets(file))
      audio_sum += k.stream == 1;
    if (c.op == 'm' && a) {
      // Silent frames fill the first file's sound to its pictures' end
      // (whole frames of 1920 ticks): the second file's sound starts with
      // its pictures, within one sound frame.
      uint32_t fill = (FRAMES * TICK - src1_audio * 1920) / 1920;
      EXPECT_GT(fill, 0u);
      std::vector<packet> pk = packets(file);
      std::vector<int64_t> apts;
      for (const packet &k : pk)
        if (k.stream == 1)
          apts.push_back(k.pts);
      ASSERT_EQ(apts.size(), src_audio + fill) << edit_log;
      double frame = 1024.0 / 48000, start = double(src1_audio + fill) * frame;
      EXPECT_NEAR(start, FRAMES * 1001 / 30000.0, frame) << "the second file's sound is out of step";
      EXPECT_EQ(apts[src1_audio + fill], int64_t(src1_audio + fill));
      audio_sum -= fill;
    }
    frames_sum += n;
    unlink(file.c_str());
  }
  // Every sound frame goes to the part it is stored in.
  if (c.op == 'd' || c.op == 'm') {
    EXPECT_EQ(audio_sum, src_audio);
    EXPECT_EQ(frames_sum, c.op == 'm' ? 2 * FRAMES : FRAMES);
  }
  unlink(src.c_str());
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Variants, AviEdit, ::testing::ValuesIn(CASES), case_name);

}  // namespace

namespace {

using namespace aviedittest;

// An edited file is edited again: a partial delete (whose output has a gap
// JUNK between its ranges and a new 'AVIX' RIFF past the editor's limit),
// then a divide of that output inside its second RIFF. Each output passes
// the checks of a recording and shows the expected slice of the pictures.
TEST(AviEditAgain, AnEditedFileIsEditedAgain)
{
  const video_es &v = stream();
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\MOV00001.AVI", &v, &aac());
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
  });
  int first = -99, second = -99;
  aiotest::boot(img, [&] {
    (void)fmt_aviedit_ops.set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 1);
    first = run_edit(MW_EDITOR_PARTIAL_DELETE, {"D:\\MOV00001.AVI"}, 20, 50, 0);
    (void)fmt_aviedit_ops.set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 0xffffffffu);
  });
  ASSERT_EQ(first, 0) << tail();
  ASSERT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << tail();
  std::string mid = pull(img, "MOV00001.AVI");
  video_es kept = slice(v, {{0, 15}, {45, FRAMES}});
  check_avi(mid, kept, true, 90, 2);
  check_movi_walk(slurp(mid));
  unlink(mid.c_str());
  // Divide at picture 70 of the 90 (source picture 100): the left part
  // keeps the new 'AVIX' RIFF.
  aiotest::boot(img, [&] { second = run_edit(MW_EDITOR_DIVIDE, {"D:\\MOV00001.AVI"}, 70, 0, 0); });
  ASSERT_EQ(second, 0) << tail();
  ASSERT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << tail();
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  std::vector<std::string> files = files_on(img);
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  std::string right_name = files[0] == "MOV00001.AVI" ? files[1] : files[0];
  std::string left = pull(img, "MOV00001.AVI"), right = pull(img, right_name);
  check_avi(left, slice(kept, {{0, 60}}), true, 60, 2);
  check_movi_walk(slurp(left));
  check_avi(right, slice(kept, {{60, 90}}), true, 30, 1);
  check_movi_walk(slurp(right));
  EXPECT_EQ(crcs(left, 0).size() + crcs(right, 0).size(), 90u);
  unlink(left.c_str());
  unlink(right.c_str());
  unlink(img.c_str());
}

}  // namespace
