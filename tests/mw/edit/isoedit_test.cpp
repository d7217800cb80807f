// The ISO editor on the board, reached through the editor manager: divide,
// crop, partial delete and merge of recordings the muxers made, on cards of
// several cluster sizes. The outputs are checked with ffprobe, ffmpeg and
// AtomicParsley (box tree, decoded pictures equal to the source's slice,
// packet CRCs of the kept frames equal to the source's, key frames, sound
// in step), the card with fsck.fat and mdir.
#include <cinttypes>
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

// MSMP4 recordings (one GOP a video chunk, the sound in chunks between the
// GOPs, a profile box in front of the movie box) divided and cropped on
// cards of three cluster sizes. Each output keeps the source's head boxes,
// has its movie box before the media data with a free box of at least 12
// bytes between them, decodes silently to the source's slice and holds the
// source's packets: the pictures of the kept GOPs and the sound chunks
// stored between them (a divide loses no sound frame).
struct msmp4_case {
  const char *label;
  const char *card;
  char op;  // 'd' divide, 'c' crop
  uint32_t mark_a, mark_b;
  bool audio;
  bool direct;  // iso_divide called directly, not through the editor manager
};

const msmp4_case MSMP4_CASES[] = {
    {"DivideCluster512WithAac", "-F 32 -s 1", 'd', 40, 0, true, false},
    {"DivideCluster4kVideoOnly", "-F 32 -s 8", 'd', 47, 0, false, false},
    {"DivideCluster32kWithAacDirect", "-F 16 -s 64", 'd', 31, 0, true, true},
    {"CropCluster4kWithAac", "-F 32 -s 8", 'c', 20, 70, true, false},
};

class IsoEditMsmp4 : public ::testing::TestWithParam<msmp4_case> {};

void PrintTo(const msmp4_case &c, std::ostream *os) { *os << c.label; }

// Every packet of a file: its stream, its byte position and its CRC.
struct placed {
  int stream;
  uint64_t pos;
  std::string crc;
};

std::vector<placed> placed_packets(const std::string &file)
{
  std::vector<placed> v;
  std::istringstream pos(
      run_out("ffprobe -v error -show_entries packet=stream_index,pos -of csv=p=0 " + file));
  std::string line;
  while (std::getline(pos, line)) {
    placed p{};
    if (sscanf(line.c_str(), "%d,%" SCNu64, &p.stream, &p.pos) == 2)
      v.push_back(p);
  }
  std::vector<std::string> c[2] = {crcs(file, 0), {}};
  bool sound = std::any_of(v.begin(), v.end(), [](const placed &p) { return p.stream == 1; });
  if (sound)
    c[1] = crcs(file, 1);
  size_t n[2] = {0, 0};
  for (placed &p : v)
    if (p.stream < 2 && n[p.stream] < c[p.stream].size())
      p.crc = c[p.stream][n[p.stream]++];
  return v;
}

std::vector<std::string> crcs_of(const std::vector<placed> &v, int stream)
{
  std::vector<std::string> out;
  for (const placed &p : v)
    if (p.stream == stream)
      out.push_back(p.crc);
  return out;
}

void closed_gops(ctx_format_t &c)
{
  c.no_lead = 0;
  c.start_offset_off = 1;
  c.start_offset = 0;
  c.size_limit = 200 * 1024;
}

TEST_P(IsoEditMsmp4, OutputsPassTheOutsideTools)
{
  const msmp4_case &c = GetParam();
  const video_es &v = stream();
  std::string img = sdsys::make_card("512M", c.card);
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = 6;
    o.name = "D:\\MOV00001.MP4";
    o.video = &v;
    o.audio = c.audio ? &aac() : nullptr;
    o.tune = closed_gops;
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
  });
  std::string src = pull(img, "MOV00001.MP4");
  std::vector<uint8_t> sb = slurp(src);
  ASSERT_GT(sb.size(), 256u);
  ASSERT_EQ(std::string(reinterpret_cast<const char *>(&sb[32]), 8), "uuidPROF") << "not an MSMP4 recording";
  std::vector<placed> sp = placed_packets(src);
  std::vector<uint64_t> vpos;
  for (const placed &p : sp)
    if (p.stream == 0)
      vpos.push_back(p.pos);
  ASSERT_EQ(vpos.size(), FRAMES);

  int rc = -99;
  aiotest::boot(img, [&] {
    if (!c.direct) {
      rc = edit_on_board(c.op == 'd' ? MW_EDITOR_DIVIDE : MW_EDITOR_CROP, {"D:\\MOV00001.MP4"}, c.mark_a,
                         c.mark_b, 0);
      return;
    }
    (void)storage_setup();
    auto s1 = w("D:\\MOV00001.MP4"), s2 = w("D:\\MOV00002.MP4");
    rc = iso_divide(c.mark_a * TICK + TICK / 2, s1.data(), s1.data(), s2.data());
  });
  ASSERT_EQ(rc, 0) << tail();
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;

  auto key_at = [](uint32_t f) { return f / GOP * GOP; };
  struct expect {
    std::string name;
    uint32_t from, to;  // frames
  };
  std::vector<expect> outs;
  std::vector<std::string> files = files_on(img);
  if (c.op == 'd') {
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    std::string right = files[0] == "MOV00001.MP4" ? files[1] : files[0];
    outs = {{"MOV00001.MP4", 0, key_at(c.mark_a)}, {right, key_at(c.mark_a), FRAMES}};
  } else {
    EXPECT_EQ(files, std::vector<std::string>{"MOV00001.MP4"});
    outs = {{"MOV00001.MP4", key_at(c.mark_a), key_at(c.mark_b)}};
  }
  size_t audio_sum = 0;
  for (const expect &e : outs) {
    SCOPED_TRACE(e.name);
    std::string file = pull(img, e.name);
    std::vector<uint8_t> b = slurp(file);
    ASSERT_GT(b.size(), 256u);
    // The source's file-type and profile boxes lead the file.
    uint32_t lead = get_be32(&sb[0]) + get_be32(&sb[28]);
    ASSERT_LT(lead, b.size());
    EXPECT_TRUE(std::equal(sb.begin(), sb.begin() + lead, b.begin()));
    EXPECT_EQ(run_out("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1:nk=1 " + file),
              "MSNV\n");
    // AtomicParsley's top level (it leaves the profile box out): the free
    // box of the reserved head, the movie box, the free box in front of
    // the media data.
    std::vector<atom> t = atom_tree(file);
    std::vector<std::string> top;
    for (const atom &a : t)
      if (a.depth == t[0].depth)
        top.push_back(a.type);
    EXPECT_EQ(top, (std::vector<std::string>{"ftyp", "free", "moov", "free", "mdat"}));
    for (size_t i = 1; i < t.size(); i++)
      if (t[i].depth == t[0].depth && t[i].type == "mdat") {
        EXPECT_EQ(t[i - 1].type, "free");
        EXPECT_GE(t[i - 1].size, 12u);
      }
    EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
    EXPECT_EQ(stream_field(file, 0, "r_frame_rate"), "30000/1001");
    std::vector<std::string> want(v.md5.begin() + e.from, v.md5.begin() + e.to);
    EXPECT_EQ(framemd5(file, "-map 0:v"), want);
    std::vector<packet> pk = packets(file);
    int64_t min_pts = INT64_MAX;
    uint32_t n = 0;
    for (const packet &k : pk)
      if (k.stream == 0) {
        EXPECT_EQ(k.key, v.aus[e.from + n].type == 1) << n;
        min_pts = std::min(min_pts, k.pts);
        n++;
      }
    EXPECT_EQ(n, e.to - e.from);
    EXPECT_EQ(min_pts, 0);
    // The kept packets are the source's: the pictures of the span and the
    // sound stored from its first picture up to the next kept-out one.
    uint64_t from = vpos[e.from], to = e.to < FRAMES ? vpos[e.to] : UINT64_MAX;
    std::vector<placed> kept;
    for (const placed &p : sp)
      if (p.pos >= from && p.pos < to)
        kept.push_back(p);
    if (e.from == 0)
      for (const placed &p : sp)
        if (p.stream == 1 && p.pos < from)
          kept.push_back(p);
    std::vector<placed> got = placed_packets(file);
    EXPECT_EQ(crcs_of(got, 0), crcs_of(kept, 0));
    std::vector<std::string> ka = crcs_of(kept, 1), ga = crcs_of(got, 1);
    std::sort(ka.begin(), ka.end());
    std::sort(ga.begin(), ga.end());
    EXPECT_EQ(ga, ka);
    audio_sum += crcs_of(got, 1).size();
    unlink(file.c_str());
  }
  if (c.op == 'd') {
    EXPECT_EQ(audio_sum, crcs_of(sp, 1).size()) << "a divide of an MSMP4 movie keeps every sound frame";
  }
  unlink(src.c_str());
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Clusters, IsoEditMsmp4, ::testing::ValuesIn(MSMP4_CASES),
                         [](const ::testing::TestParamInfo<msmp4_case> &i) {
                           return std::string(i.param.label);
                         });

// A partial delete and a merge of MSMP4 movies are refused before the card
// changes: the source stays as it was, no temporary file is left.
TEST(IsoEditMsmp4Refusal, PartialDeleteAndMergeLeaveTheFiles)
{
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  aiotest::boot(img, [&] {
    for (const char *n : {"D:\\MOV00001.MP4", "D:\\MOV00002.MP4"}) {
      rec_opts o;
      o.mux = 6;
      o.name = n;
      o.video = &stream();
      o.audio = &aac();
      o.tune = closed_gops;
      o.budget = 8;
      EXPECT_EQ(record(o).close_rc, 0);
    }
  });
  std::string before = run_out("mcopy -n -i " + img + " ::/MOV00001.MP4 - | md5sum");
  int direct = -99, managed = -99, merged = -99;
  aiotest::boot(img, [&] {
    (void)storage_setup();
    auto s1 = w("D:\\MOV00001.MP4"), s2 = w("D:\\MOV00002.MP4");
    direct = iso_partial_delete(20 * TICK, 50 * TICK, s1.data(), s1.data());
    merged = iso_merge(s1.data(), s2.data(), s1.data());
    managed = edit_on_board(MW_EDITOR_PARTIAL_DELETE, {"D:\\MOV00001.MP4"}, 20, 50, 0);
  });
  std::string log = sdsys::last.ring;
  EXPECT_EQ(direct, -1);
  EXPECT_EQ(merged, -1);
  EXPECT_EQ(events(), std::vector<uint32_t>{MW_EDITOR_EVT_FAIL}) << tail();
  (void)managed;
  EXPECT_NE(log.find("an MSMP4 movie is not joined again"), std::string::npos);
  EXPECT_NE(log.find("an MSMP4 movie is not merged into one file"), std::string::npos);
  EXPECT_NE(log.find("an MSMP4 movie has no partial delete"), std::string::npos);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(files_on(img), (std::vector<std::string>{"MOV00001.MP4", "MOV00002.MP4"}));
  EXPECT_EQ(run_out("mcopy -n -i " + img + " ::/MOV00001.MP4 - | md5sum"), before);
  unlink(img.c_str());
}

}  // namespace
