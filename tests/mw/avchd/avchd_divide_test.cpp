// The AVCHD editor's divide on the board: a recorded clip is divided at a
// mark through the editor manager. Both parts are whole M2TS clips (32-packet
// multiples, the second behind its PAT, PMT, SIT and PCR header) with their
// own clip information; ffmpeg decodes them to the source's pictures before
// and after the key picture, mediainfo reads both clip informations and the
// playlist, fsck.fat finds the card clean. A power cut before any step of the
// plan leaves the clip whole or both parts whole; refusals change nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include "avchd_fixture.h"
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/ts/fmt_avchd_cpi.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/fmt/ts/fmt_tsmux.h"
#include "mw/vxp/vxp.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/plyr/plyr.h"
#include "sim/dsp/dsp_test.h"
#include "mw/fmt/ts/ts_fixture.h"
#include "mw/dmf/avchd/avchd_mpls.h"

namespace {

using namespace avchdtest;

constexpr uint32_t FRAMES = 300, GOP = 15, TICK = 3003;

const isotest::video_es &stream()
{
  static isotest::video_es v = isotest::make_video("720x480", 180000, 6006, FRAMES, GOP,
                                                   "-preset ultrafast -b:v 1500k");
  return v;
}

const isotest::audio_es &ac3()
{
  static isotest::audio_es a = tstest::ac3_track(FRAMES * 1001 / 30000.0 + 0.5);
  return a;
}

// One recording into the media files' first clip, added to the real
// playlist as the recorder adds it.
std::string record_card()
{
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  aiotest::boot(img, [&] {
    configure();
    std::string name = create(3u << 16);
    ASSERT_EQ(name, clip_path(0));
    // The stream has no B pictures.
    auto t = record_m2ts(name, stream(), ac3(), [](ctx_format_t &ctx) {
      ctx.no_lead = 0;
      ctx.gop_m = 1;
    });
    ASSERT_EQ(add_recorded(name, clip_format(480), t.first, t.second, 1, 1), 0);
  });
  EXPECT_FALSE(::testing::Test::HasFailure()) << sdsys::last.ring;
  return img;
}

// The divide of the first clip at a picture, through the editor manager (by
// default the AVCHD editor's instance; the mark editor's is editor_ts).
int divide(uint32_t frame, bool with_clip = true, int32_t inst = -1, uint32_t clip = 0,
           mw_cmd_t cmd = MW_EDITOR_DIVIDE)
{
  if (inst < 0)
    inst = mw_impl_ids.edit_fmt[1];
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  auto p = w(clip_path(clip).c_str());
  edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
  if (with_clip && mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add)) != 0)
    return -100;
  (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t((frame * TICK + TICK / 2) / 90));
  const uint32_t evt[4] = {MW_EDITOR_EVT_DONE, MW_EDITOR_EVT_FAIL, MW_EDITOR_EVT_FAIL_2,
                           MW_EDITOR_EVT_FAIL_3};
  const int answer[4] = {0, -1, -2, -3};
  int before[4];
  for (int i = 0; i < 4; i++)
    before[i] = count(evt[i]);
  (void)mw_edit_cmd(cmd | MW_EDITOR_WAIT, inst, 0);
  for (int i = 0; i < 4; i++)
    if (count(evt[i]) > before[i])
      return answer[i];
  return -99;
}

std::string pull_file(const std::string &img, const std::string &dos_path)
{
  std::string rel = dos_path.substr(3);  // after "D:\"
  for (char &c : rel)
    if (c == '\\')
      c = '/';
  std::string host = imgdisk::tmp_name("avchd_part");
  std::string out;
  EXPECT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " ::/" + rel + " " + host, &out), 0) << out;
  return host;
}

std::string listing(const std::string &img, const char *folder)
{
  return isotest::run_out(std::string("mdir -b -i ") + img + " ::/PRIVATE/AVCHD/BDMV/" + folder +
                          " | sed 's:.*/::' | sort | tr '\\n' ' '");
}

uint32_t be32(const std::vector<uint8_t> &d, size_t at)
{
  return uint32_t(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
}

// The clip information's packet count and its first EP entry's packet.
struct cpi_facts {
  uint32_t packets = 0, first_spn = 0, fine = 0;
};
cpi_facts read_cpi(const std::string &file)
{
  std::vector<uint8_t> d = isotest::slurp(file);
  cpi_facts f;
  if (d.size() < 400)
    return f;
  f.packets = be32(d, 56);
  uint32_t cpi = be32(d, 16);
  uint32_t e = cpi + 8;
  uint32_t wd = be32(d, e + 2);
  f.fine = (wd & 3u) << 16 | (uint32_t(d[e + 6]) << 8 | d[e + 7]);
  uint32_t map = cpi + 6 + be32(d, e + 8);
  uint32_t fine_start = be32(d, map);
  uint32_t coarse_spn = be32(d, map + 4 + 4);
  uint32_t fine0 = be32(d, map + fine_start);
  f.first_spn = (coarse_spn & 0xfffe0000u) | (fine0 & 0x1ffffu);
  return f;
}

// What a clip file shows the tools: its pictures, ffmpeg's silence, its
// packet structure.
struct part_check {
  std::vector<std::string> md5;
  std::string errors;
  size_t size = 0;
};
part_check check_part(const std::string &file)
{
  part_check c;
  c.md5 = isotest::framemd5(file, "-map 0:v");
  c.errors = isotest::run_out("ffmpeg -v error -i " + file + " -f null - 2>&1");
  c.size = isotest::slurp(file).size();
  return c;
}

std::vector<std::string> slice(uint32_t from, uint32_t to)
{
  const auto &m = stream().md5;
  return std::vector<std::string>(m.begin() + from, m.begin() + to);
}

TEST(AvchdDivide, BothPartsAreWholeClipsWithTheSourcesPictures)
{
  std::string img = record_card();
  std::string before = pull_file(img, clip_path(0));
  ASSERT_EQ(check_part(before).md5, stream().md5);
  int rc = -99;
  aiotest::boot(img, [&] {
    configure();
    rc = divide(160);
  });
  ASSERT_EQ(rc, 0) << sdsys::last.ring;
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(listing(img, "STREAM"), "00000.MTS 00001.MTS ");
  EXPECT_EQ(listing(img, "CLIPINF"), "00000.CPI 00001.CPI ");
  // The division is at the key picture at or before the mark: picture 150.
  const struct {
    uint32_t clip, from, to;
  } parts[] = {{0, 0, 150}, {1, 150, FRAMES}};
  for (const auto &p : parts) {
    SCOPED_TRACE(p.clip);
    std::string mts = pull_file(img, clip_path(p.clip));
    std::string cpi = pull_file(img, clip_path(p.clip, "CLIPINF", ".CPI"));
    part_check c = check_part(mts);
    EXPECT_EQ(c.md5, slice(p.from, p.to));
    EXPECT_EQ(c.errors, "");
    EXPECT_EQ(c.size % 6144, 0u);
    cpi_facts f = read_cpi(cpi);
    EXPECT_EQ(f.packets * 192ull, c.size);
    EXPECT_EQ(f.fine, p.clip == 0 ? 10u : 10u);
    std::string info = isotest::run_out("mediainfo " + cpi + " 2>&1");
    EXPECT_NE(info.find("Blu-ray"), std::string::npos) << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
    // The first key picture's packet as ffprobe finds it is the first entry's.
    std::string key = isotest::run_out(
        "ffprobe -v error -select_streams v -show_entries packet=pos,flags -of csv=p=0 " + mts +
        " | grep K | head -1");
    EXPECT_EQ(strtoul(key.c_str(), nullptr, 10) / 192, f.first_spn) << key;
    if (p.clip == 1) {
      EXPECT_GE(f.first_spn, 4u);  // behind PAT, PMT, SIT and PCR
      std::vector<uint8_t> d = isotest::slurp(mts);
      const uint32_t pids[4] = {TS_PID_PAT, TS_PID_PMT, TS_PID_SIT, TS_PID_PCR};
      for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(uint32_t(d[i * 192 + 5] & 0x1f) << 8 | d[i * 192 + 6], pids[i]) << i;
      // The PCR equals its packet's arrival word in its low 30 bits.
      const uint8_t *q = &d[3 * 192 + 4];
      uint64_t base = uint64_t(q[6]) << 25 | uint64_t(q[7]) << 17 | uint64_t(q[8]) << 9 |
                      uint64_t(q[9]) << 1 | q[10] >> 7;
      uint64_t pcr = base * 300 + (uint32_t(q[10] & 1) << 8 | q[11]);
      EXPECT_EQ(uint32_t(pcr & 0x3fffffffu), be32(d, 3 * 192) & 0x3fffffffu);
      std::string progs = tstest::programs(mts);
      EXPECT_NE(progs.find("program|program_id=1|pmt_pid=256|pcr_pid=4097"), std::string::npos) << progs;
    }
    unlink(mts.c_str());
    unlink(cpi.c_str());
  }
  // The playlist: the second part right behind the first, both within a
  // few pictures of the source's length.
  std::string mpl = pull_file(img, std::string(BDMV) + "PLAYLIST\\00000.MPL");
  std::string info = isotest::run_out("mediainfo --Inform='General;%Duration%' " + mpl);
  EXPECT_NEAR(atof(info.c_str()) / 1000, FRAMES * 1001 / 30000.0, 3 * 1001 / 30000.0) << info;
  std::string full = isotest::run_out("mediainfo " + mpl + " 2>&1");
  EXPECT_EQ(full.find("arning"), std::string::npos) << full;
  unlink(mpl.c_str());
  unlink(before.c_str());
  unlink(img.c_str());
}

std::string image_of;
std::vector<std::string> copies;
void copy_card(uint32_t step)
{
  // A divide may run several journals: each copy has a name of its own.
  std::string copy = image_of + ".step" + std::to_string(step) + "." + std::to_string(copies.size());
  EXPECT_EQ(imgdisk::sh("cp --sparse=always " + image_of + " " + copy), 0);
  copies.push_back(copy);
}

TEST(AvchdDivide, APowerCutLeavesTheClipWholeOrBothParts)
{
  std::string img = record_card();
  image_of = img;
  copies.clear();
  int rc = -99;
  aiotest::boot(img, [&] {
    configure();
    edtjrnl_observer = copy_card;
    rc = divide(160);
    edtjrnl_observer = nullptr;
  });
  ASSERT_EQ(rc, 0) << sdsys::last.ring;
  ASSERT_GE(copies.size(), 8u);
  for (const std::string &copy : copies) {
    SCOPED_TRACE(copy);
    // The editor's next request finishes what the journal holds; a divide
    // of an empty list does nothing else.
    aiotest::boot(copy, [&] {
      configure();
      (void)divide(0, false);
    });
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    std::string clips = listing(copy, "STREAM");
    std::string infos = listing(copy, "CLIPINF");
    if (clips == "00000.MTS ") {
      EXPECT_EQ(infos, "00000.CPI ");
      std::string mts = pull_file(copy, clip_path(0));
      EXPECT_EQ(check_part(mts).md5, stream().md5);
      unlink(mts.c_str());
    } else {
      EXPECT_EQ(clips, "00000.MTS 00001.MTS ");
      EXPECT_EQ(infos, "00000.CPI 00001.CPI ");
      for (uint32_t n : {0u, 1u}) {
        std::string mts = pull_file(copy, clip_path(n));
        std::string cpi = pull_file(copy, clip_path(n, "CLIPINF", ".CPI"));
        part_check c = check_part(mts);
        EXPECT_EQ(c.md5, n == 0 ? slice(0, 150) : slice(150, FRAMES));
        EXPECT_EQ(read_cpi(cpi).packets * 192ull, c.size);
        unlink(mts.c_str());
        unlink(cpi.c_str());
      }
      // The playlist was told, also when the cut came after the files were
      // whole: both parts are its play items, in order.
      std::string mpl = pull_file(copy, std::string(BDMV) + "PLAYLIST\\00000.MPL");
      std::vector<uint8_t> d = isotest::slurp(mpl);
      static avchd_mpls_t f;
      ASSERT_EQ(avchd_mpls_parse(&f, d.data(), uint32_t(d.size())), 0);
      std::string items;
      for (uint32_t i = 0; i < f.pitem_count; i++)
        items += std::to_string(f.pitem[i].clip) + " ";
      EXPECT_EQ(items, "0 1 ");
      std::string info = isotest::run_out("mediainfo " + mpl + " 2>&1");
      EXPECT_EQ(info.find("arning"), std::string::npos) << info;
      unlink(mpl.c_str());
    }
    // No record of the divide is left.
    EXPECT_EQ(isotest::run_out("mdir -b -i " + copy + " ::/ | grep -c PND"), "0\n");
    unlink(copy.c_str());
  }
  unlink(img.c_str());
}

// Refusals: the clip and its clip information stay byte for byte.
TEST(AvchdDivide, RefusalsChangeNothing)
{
  std::string img = record_card();
  std::string mts0 = isotest::run_out("mtype -i " + img + " ::/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS | md5sum");
  const struct {
    const char *what;
    uint32_t frame;
    bool with_clip;
    int want;
  } cases[] = {
      {"an empty edit list", 160, false, -1},
      {"a mark inside the first IDR period", 10, true, -3},
      {"a mark behind the last IDR picture", FRAMES - 1, true, -3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int rc = -99;
    aiotest::boot(img, [&] {
      configure();
      rc = divide(c.frame, c.with_clip);
    });
    EXPECT_EQ(rc, c.want) << sdsys::last.ring;
    EXPECT_EQ(listing(img, "STREAM"), "00000.MTS ");
    EXPECT_EQ(listing(img, "CLIPINF"), "00000.CPI ");
    EXPECT_EQ(isotest::run_out("mtype -i " + img + " ::/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS | md5sum"), mts0);
  }
  unlink(img.c_str());
}

// ---- A recording split over several clips -------------------------------------------------

constexpr uint32_t SPLIT_FRAMES = 180;
const uint32_t SPLIT_CUTS[] = {0, 60, 120, SPLIT_FRAMES};  // the clips' first pictures
constexpr uint32_t SPLIT_CLIPS = 3;

const isotest::video_es &split_stream()
{
  // CABAC without B pictures: the DSP decodes it itself.
  static isotest::video_es v = isotest::make_video("720x480", 180000, 6006, SPLIT_FRAMES, GOP,
                                                   "-preset veryfast -b:v 1500k", 1);
  return v;
}

// One recording split into three clips, as the recorder's continuous split
// leaves it: each later clip named as the next segment, going on from the
// time line and packet clock of the one before, and in the playlist as a
// seamless continuation of the first.
std::string record_split_card()
{
  static const isotest::audio_es sound = tstest::ac3_track(SPLIT_FRAMES * 1001 / 30000.0 + 0.5);
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  aiotest::boot(img, [&] {
    configure();
    for (uint32_t k = 0; k < SPLIT_CLIPS; k++) {
      std::string name = create(3u << 16 | (k ? 1u : 0u));
      ASSERT_EQ(name, clip_path(k));
      isotest::video_es v = tstest::slice_es(split_stream(), SPLIT_CUTS[k], SPLIT_CUTS[k + 1]);
      isotest::audio_es a = tstest::slice_sound(sound, SPLIT_CUTS[k], SPLIT_CUTS[k + 1], TICK);
      auto t = record_m2ts(name, v, a, [k](ctx_format_t &ctx) { tstest::split_file_tune(ctx, k); });
      ASSERT_EQ(add_recorded(name, clip_format(480), t.first, t.second, k ? 6 : 1, k ? 0 : 1), 0);
    }
    auto p0 = w(clip_path(0).c_str());
    ASSERT_EQ(dmf_get_segment_num(2, word(p0.data())), int(SPLIT_CLIPS));
  });
  EXPECT_EQ(::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(), before)
      << sdsys::last.ring;
  return img;
}

std::vector<std::string> split_slice(uint32_t from, uint32_t to)
{
  const auto &m = split_stream().md5;
  return std::vector<std::string>(m.begin() + from, m.begin() + to);
}

// The play items of the recordings' playlist: clip and connection
// condition each.
std::string items_of(const std::string &img)
{
  std::string mpl = pull_file(img, std::string(BDMV) + "PLAYLIST\\00000.MPL");
  std::vector<uint8_t> d = isotest::slurp(mpl);
  unlink(mpl.c_str());
  static avchd_mpls_t f;
  if (avchd_mpls_parse(&f, d.data(), uint32_t(d.size())) != 0)
    return "unreadable";
  std::string items;
  for (uint32_t i = 0; i < f.pitem_count; i++)
    items += std::to_string(f.pitem[i].clip) + "/" + std::to_string(f.pitem[i].cc) + " ";
  return items;
}

// The pictures of the recordings' playlist chapter by chapter (its
// scenes), as libbluray's bd_splice joins the clips of each from the
// card's AVCHD tree within their play items' IN and OUT times.
std::vector<std::vector<std::string>> chapters_of(const std::string &img, uint32_t n)
{
  std::string dir = imgdisk::tmp_name("avchd_tree"), out;
  std::vector<std::vector<std::string>> v;
  EXPECT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir " + dir + " && mcopy -s -i " + img +
                            " ::/PRIVATE/AVCHD " + dir + "/",
                        &out),
            0)
      << out;
  for (uint32_t c = 1; c <= n; c++) {
    std::string m2ts = dir + "/chapter.m2ts";
    EXPECT_EQ(
        imgdisk::sh("bd_splice -p 0 -c " + std::to_string(c) + " " + dir + "/AVCHD " + m2ts + " 2>&1", &out),
        0)
        << out;
    v.push_back(isotest::framemd5(m2ts, "-map 0:v"));
  }
  (void)imgdisk::sh("rm -rf " + dir, &out);
  return v;
}

// What libbluray's bd_info and bd_list_titles make of the card's AVCHD
// tree: the one title, then its playlist's chapters and clips.
std::string bd_titles(const std::string &img)
{
  std::string dir = imgdisk::tmp_name("avchd_bd"), out, info, titles;
  EXPECT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir " + dir + " && mcopy -s -i " + img +
                            " ::/PRIVATE/AVCHD " + dir + "/",
                        &out),
            0)
      << out;
  (void)imgdisk::sh("bd_info " + dir + "/AVCHD 2>&1", &info);
  EXPECT_NE(info.find("HDMV titles         : 1"), std::string::npos) << info;
  (void)imgdisk::sh("bd_list_titles " + dir + "/AVCHD 2>&1", &titles);
  (void)imgdisk::sh("rm -rf " + dir, &out);
  return titles;
}

// The divide of a split recording at a mark on its time line (the
// player's: every clip's pictures behind the ones before). The clip that
// holds the mark is divided at its key picture at or before the mark; the
// second part heads a scene of its own (the media files' next clip), and
// the recording's later clips follow it under the scene's next clip
// names, their old entries gone. libbluray finds the one title with the
// scenes as its chapters and every clip of them.
TEST(AvchdDivide, ASplitRecordingIsDividedInTheClipThatHoldsTheMark)
{
  struct part {
    uint32_t clip, from, to;
  };
  typedef std::vector<std::pair<uint32_t, uint32_t>> scenes_t;  // the pictures of each scene
  const std::vector<part> whole = {{0, 0, 60}, {1, 60, 120}, {2, 120, 180}};
  const struct {
    const char *what;
    uint32_t at;  // picture on the recording's time line
    int want;
    std::vector<part> parts;
    const char *items;
    scenes_t scenes;
  } cases[] = {
      // Picture 95 is picture 35 of the second clip; its key is the
      // clip's picture 30.
      {"in the second clip",
       95,
       0,
       {{0, 0, 60}, {1, 60, 90}, {3, 90, 120}, {4, 120, 180}},
       "0/1 1/6 3/1 4/6 ",
       {{0, 90}, {90, 180}}},
      // Picture 89 is the second clip's picture 29, one before its key 30.
      {"before a key picture of the second clip",
       89,
       0,
       {{0, 0, 60}, {1, 60, 75}, {3, 75, 120}, {4, 120, 180}},
       "0/1 1/6 3/1 4/6 ",
       {{0, 75}, {75, 180}}},
      {"in the first clip, the later clips renamed behind the second part",
       40,
       0,
       {{0, 0, 30}, {3, 30, 60}, {4, 60, 120}, {5, 120, 180}},
       "0/1 3/1 4/6 5/6 ",
       {{0, 30}, {30, 180}}},
      // Picture 3 of the second clip lies in its first IDR period, picture
      // 50 behind its last IDR picture (45): neither divides.
      {"in a later clip's first IDR period", 63, 0, whole, "0/1 1/6 2/6 ", {{0, 180}}},
      {"behind a clip's last IDR picture", 110, 0, whole, "0/1 1/6 2/6 ", {{0, 180}}},
      // The last clip's last IDR picture is its picture 45 (picture 165).
      {"behind the recording's last IDR picture", 170, -3, whole, "0/1 1/6 2/6 ", {{0, 180}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = record_split_card();
    int rc = -99;
    aiotest::boot(img, [&] {
      configure();
      rc = divide(c.at);
    });
    EXPECT_EQ(rc, c.want) << sdsys::last.ring;
    std::string out;
    EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
    std::vector<uint32_t> numbers;
    for (const part &p : c.parts)
      numbers.push_back(p.clip);
    std::sort(numbers.begin(), numbers.end());
    std::string clips, infos;
    for (uint32_t n : numbers) {
      char b[16];
      snprintf(b, sizeof b, "%05u.", n);
      clips += std::string(b) + "MTS ";
      infos += std::string(b) + "CPI ";
    }
    EXPECT_EQ(listing(img, "STREAM"), clips) << sdsys::last.ring;
    EXPECT_EQ(listing(img, "CLIPINF"), infos);
    for (const part &p : c.parts) {
      SCOPED_TRACE(p.clip);
      std::string mts = pull_file(img, clip_path(p.clip));
      std::string cpi = pull_file(img, clip_path(p.clip, "CLIPINF", ".CPI"));
      part_check k = check_part(mts);
      EXPECT_EQ(k.md5, split_slice(p.from, p.to));
      EXPECT_EQ(k.errors, "");
      EXPECT_EQ(k.size % 6144, 0u);
      EXPECT_EQ(read_cpi(cpi).packets * 192ull, k.size);
      std::string info = isotest::run_out("mediainfo " + cpi + " 2>&1");
      EXPECT_EQ(info.find("arning"), std::string::npos) << info;
      unlink(mts.c_str());
      unlink(cpi.c_str());
    }
    EXPECT_EQ(items_of(img), c.items);
    std::vector<std::vector<std::string>> scenes;
    for (const auto &r : c.scenes)
      scenes.push_back(split_slice(r.first, r.second));
    EXPECT_EQ(chapters_of(img, uint32_t(c.scenes.size())), scenes);
    std::string titles = bd_titles(img);
    char want[96];
    snprintf(want, sizeof want, "chapters:   %u angles:  1 clips:   %u (playlist: 00000.mpls) V:1 A:1",
             unsigned(c.scenes.size()), unsigned(c.parts.size()));
    EXPECT_NE(titles.find(want), std::string::npos) << want << "\n" << titles;
    std::string mpl = pull_file(img, std::string(BDMV) + "PLAYLIST\\00000.MPL");
    std::string info = isotest::run_out("mediainfo " + mpl + " 2>&1");
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
    unlink(mpl.c_str());
    unlink(img.c_str());
  }
}

// A power cut at every step of a divide in the first clip of the split
// recording (the divide's own steps and the renames of both later clips
// in one journal): once the editor runs again the card holds the three
// old clips in their scene, or the four new ones in two scenes with the
// playlist told; never a mix of old and new names.
TEST(AvchdDivide, APowerCutInASplitRecordingLeavesTheOldClipsOrTheNewOnes)
{
  std::string img = record_split_card();
  image_of = img;
  copies.clear();
  int rc = -99;
  aiotest::boot(img, [&] {
    configure();
    edtjrnl_observer = copy_card;
    rc = divide(40);
    edtjrnl_observer = nullptr;
  });
  ASSERT_EQ(rc, 0) << sdsys::last.ring;
  ASSERT_GE(copies.size(), 8u);
  const struct {
    const char *clips, *items;
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> parts;
  } states[] = {
      {"00000.MTS 00001.MTS 00002.MTS ", "0/1 1/6 2/6 ", {{0, {0, 60}}, {1, {60, 120}}, {2, {120, 180}}}},
      {"00000.MTS 00003.MTS 00004.MTS 00005.MTS ",
       "0/1 3/1 4/6 5/6 ",
       {{0, {0, 30}}, {3, {30, 60}}, {4, {60, 120}}, {5, {120, 180}}}},
  };
  bool seen[2] = {false, false};
  for (const std::string &copy : copies) {
    SCOPED_TRACE(copy);
    aiotest::boot(copy, [&] {
      configure();
      (void)divide(0, false);
    });
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    std::string clips = listing(copy, "STREAM");
    int k = clips == states[0].clips ? 0 : clips == states[1].clips ? 1 : -1;
    ASSERT_GE(k, 0) << clips << sdsys::last.ring;
    bool first_of_state = !seen[k];
    seen[k] = true;
    std::string infos = clips;
    for (size_t at; (at = infos.find("MTS")) != std::string::npos;)
      infos.replace(at, 3, "CPI");
    EXPECT_EQ(listing(copy, "CLIPINF"), infos);
    EXPECT_EQ(items_of(copy), states[k].items) << sdsys::last.ring;
    // The pictures of each clip, once for each state.
    for (const auto &p : states[k].parts) {
      if (!first_of_state)
        break;
      std::string mts = pull_file(copy, clip_path(p.first));
      EXPECT_EQ(check_part(mts).md5, split_slice(p.second.first, p.second.second)) << p.first;
      unlink(mts.c_str());
    }
    EXPECT_EQ(isotest::run_out("mdir -b -i " + copy + " ::/ | grep -c PND"), "0\n");
    unlink(copy.c_str());
  }
  EXPECT_TRUE(seen[0] && seen[1]);
  unlink(img.c_str());
}

int play_state() { return VXP_play_cmd(0, MW_PLYR_GET_PLAY_STATE, 0); }

bool wait_halted(int ms)
{
  for (int i = 0; i < ms / 10 && play_state() != 0x81; i++)
    (void)dly_tsk(10);
  return play_state() == 0x81;
}

// What the video player shows of the scene a clip heads: every picture to
// the end, then (from the end) its key pictures backwards at N x.
struct shown {
  std::vector<std::string> played, back;
  bool halted = false, back_halted = false;
};

shown play_scene(uint32_t clip)
{
  shown s;
  auto name = w(clip_path(clip).c_str());
  if (mw_rec_transit(STM_PLAY, STM_VIDEO_PLYR) != 0 || VXP_play_open(name.data(), PLAY_START) != 0)
    return s;
  s.halted = wait_halted(60000);
  s.played = dsp_test::decoded_md5s();
  if (VXP_play_ctrl(311, int(GOP * 256)) == 0) {
    s.back_halted = wait_halted(30000);
    s.back = dsp_test::decoded_md5s();
  }
  (void)VXP_play_ctrl(304, 0);
  (void)mw_plyr_cmd(MW_PLYR_TRANSIT_IDLE, 0, int32_t(0x80000000u));
  return s;
}

// The MD5s of pictures as the DSP stand-in gives them (no leading blank).
std::vector<std::string> bare(std::vector<std::string> v)
{
  for (std::string &m : v)
    m.erase(0, m.find_first_not_of(' '));
  return v;
}

std::vector<std::string> keys_back(uint32_t from, uint32_t to)
{
  std::vector<std::string> k;
  for (uint32_t i = to; i-- > from;)
    if (i % GOP == 0)
      k.push_back(split_stream().md5[i]);
  return bare(k);
}

// The player plays a split recording as one: its pictures across the
// clips in order, and key-picture play backwards crosses the joins. After
// a divide in the second clip each scene plays its own part: the first
// clip with the second's first part, then the new clip with the last one.
TEST(AvchdSplitPlay, ASplitRecordingPlaysAsOneAndEachSceneAfterItsDivide)
{
  std::string img = record_split_card();
  shown whole, head, tail;
  int rc = -99;
  aiotest::boot_factory(
      img,
      [&] {
        configure();
        whole = play_scene(0);
        rc = divide(95);
        ASSERT_EQ(mw_plist_cmd(MW_PLIST_REFRESH, 0, 0), 0);
        head = play_scene(0);
        tail = play_scene(3);
      },
      600, nullptr, "sdspeed=high app=disable");
  EXPECT_EQ(rc, 0) << sdsys::last.ring;
  EXPECT_TRUE(whole.halted && head.halted && tail.halted) << sdsys::last.ring;
  EXPECT_EQ(whole.played, bare(split_slice(0, SPLIT_FRAMES))) << sdsys::last.ring;
  EXPECT_EQ(whole.back, keys_back(0, SPLIT_FRAMES));
  EXPECT_TRUE(whole.back_halted);
  EXPECT_EQ(head.played, bare(split_slice(0, 90)));
  EXPECT_EQ(head.back, keys_back(0, 90));
  EXPECT_EQ(tail.played, bare(split_slice(90, SPLIT_FRAMES)));
  EXPECT_EQ(tail.back, keys_back(90, SPLIT_FRAMES));
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

// The marks of a playlist file: (play item, time in 90 kHz) each.
std::vector<std::pair<uint32_t, uint64_t>> marks_of(const std::string &mpl)
{
  std::vector<uint8_t> d = isotest::slurp(mpl);
  std::vector<std::pair<uint32_t, uint64_t>> v;
  if (d.size() < 20)
    return v;
  uint32_t at = be32(d, 12);
  uint32_t n = uint32_t(d[at + 4]) << 8 | d[at + 5];
  for (uint32_t i = 0; i < n && at + 6 + 14 * (i + 1) <= d.size(); i++) {
    size_t e = at + 6 + 14 * i;
    v.push_back({uint32_t(d[e + 2]) << 8 | d[e + 3], uint64_t(be32(d, e + 4)) * 2});
  }
  return v;
}

// The extension marks of a playlist file (66 bytes each).
std::vector<std::vector<uint8_t>> extmarks_of(const std::string &mpl)
{
  std::vector<uint8_t> d = isotest::slurp(mpl);
  std::vector<std::vector<uint8_t>> v;
  if (d.size() < 20)
    return v;
  uint32_t ext = be32(d, 16);
  if (ext == 0 || ext + 28 > d.size())
    return v;
  uint32_t block = ext + be32(d, ext + 16);
  uint32_t em = block + be32(d, block + 8);
  if (em + 6 > d.size())
    return v;
  uint32_t n = uint32_t(d[em + 4]) << 8 | d[em + 5];
  for (uint32_t i = 0; i < n && em + 6 + 66 * (i + 1) <= d.size(); i++)
    v.emplace_back(d.begin() + em + 6 + 66 * i, d.begin() + em + 6 + 66 * (i + 1));
  return v;
}

uint32_t bcd_seconds(const std::vector<uint8_t> &em)
{
  auto b = [&](int i) { return uint32_t(em[i] >> 4) * 10 + (em[i] & 15); };
  return b(11 + 3) * 86400 + b(11 + 4) * 3600 + b(11 + 5) * 60 + b(11 + 6);
}

// The mark editor divides the playlist at the key picture at or before the
// mark: a second mark at that picture's PTS, the clip untouched.
TEST(TsMarkEdit, AMarkInsideAGopDividesThePlaylistAtItsKeyPicture)
{
  std::string img = record_card();
  const std::string mts_md5 = "mtype -i " + img + " ::/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS | md5sum";
  std::string before = isotest::run_out(mts_md5);
  std::string mpl_path = std::string(BDMV) + "PLAYLIST\\00000.MPL";
  std::string mpl0 = pull_file(img, mpl_path);
  auto marks0 = marks_of(mpl0);
  ASSERT_EQ(marks0.size(), 1u);
  auto ext0 = extmarks_of(mpl0);
  ASSERT_EQ(ext0.size(), 1u);
  // A clip file that no playlist names.
  ASSERT_EQ(imgdisk::sh("head -c 6144 /dev/zero > " + mpl0 + ".z && mcopy -i " + img + " " + mpl0 +
                        ".z ::/PRIVATE/AVCHD/BDMV/STREAM/00007.MTS && rm " + mpl0 + ".z"),
            0);
  struct step {
    const char *what;
    uint32_t frame;
    bool with_clip;
    uint32_t clip;
    mw_cmd_t cmd;
    int want;
  };
  const step steps[] = {
      {"an empty edit list", 160, false, 0, MW_EDITOR_DIVIDE, -1},
      {"a clip the playlists do not hold", 160, true, 7, MW_EDITOR_DIVIDE, -1},
      {"a crop, which this editor does not do", 160, true, 0, MW_EDITOR_CROP, 0},
      {"a mark inside the eleventh group", 160, true, 0, MW_EDITOR_DIVIDE, 0},
  };
  for (const step &s : steps) {
    SCOPED_TRACE(s.what);
    int rc = -99;
    aiotest::boot(img, [&] {
      configure();
      rc = divide(s.frame, s.with_clip, mw_impl_ids.editor_ts, s.clip, s.cmd);
    });
    EXPECT_EQ(rc, s.want) << sdsys::last.ring;
    EXPECT_EQ(isotest::run_out(mts_md5), before);
    std::string mpl = pull_file(img, mpl_path);
    auto marks = marks_of(mpl);
    if (s.frame == 160 && s.want == 0 && s.cmd == MW_EDITOR_DIVIDE) {
      // The key picture of the group that holds picture 160 is picture 150.
      std::string mts = pull_file(img, clip_path(0));
      std::string pts = isotest::run_out(
          "ffprobe -v error -select_streams v -show_entries packet=pts,flags -of "
          "csv=p=0 " +
          mts + " | grep K | sed -n 11p | cut -d, -f1");
      ASSERT_EQ(marks.size(), 2u);
      EXPECT_EQ(marks[0], marks0[0]);
      EXPECT_EQ(marks[1].first, 0u);
      EXPECT_NEAR(double(marks[1].second), atof(pts.c_str()), 1.0) << pts;
      // Its extension mark: the maker of the first, no thumbnail, the date
      // five seconds on (picture 150).
      auto ext = extmarks_of(mpl);
      ASSERT_EQ(ext.size(), 2u);
      EXPECT_EQ(ext[0], ext0[0]);
      EXPECT_EQ(std::vector<uint8_t>(ext[1].begin(), ext[1].begin() + 4),
                std::vector<uint8_t>(ext0[0].begin(), ext0[0].begin() + 4));
      EXPECT_EQ(ext[1][8] << 8 | ext[1][9], 0xffff);
      EXPECT_EQ(bcd_seconds(ext[1]) - bcd_seconds(ext0[0]), 5u);
      std::string info = isotest::run_out("mediainfo " + mpl + " 2>&1");
      EXPECT_NE(info.find("Blu-ray"), std::string::npos) << info;
      EXPECT_EQ(info.find("arning"), std::string::npos) << info;
      unlink(mts.c_str());
    } else {
      EXPECT_EQ(marks, marks0);
      EXPECT_EQ(extmarks_of(mpl), ext0);
    }
    std::string out;
    EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
    unlink(mpl.c_str());
  }
  unlink(mpl0.c_str());
  unlink(img.c_str());
}

// The lookup of an editor by a file's name finds the mark editor for AVCHD
// and TS clips (the AVCHD editor answers 1 to the name check); the AVCHD
// editor's removal takes the clip off the card.
TEST(AvchdEditors, TheLookupFindsTheMarkEditorAndARemovalTakesTheClip)
{
  std::string img = record_card();
  struct lookup {
    const char *name;
    const fmt_ops_t *want;
  };
  const lookup cases[] = {{"D:\\A\\00000.MTS", &fmt_tsedit_ops},
                          {"D:\\A\\clip.m2ts", &fmt_tsedit_ops},
                          {"D:\\A\\clip.Ts", &fmt_tsedit_ops},
                          {"D:\\A\\MOV00001.MP4", &fmt_isoedit_ops}};
  std::vector<const fmt_ops_t *> got;
  int check_mts = -9, cap = -9, remove_rc = -99;
  aiotest::boot(img, [&] {
    configure();
    for (const lookup &l : cases) {
      auto n = w(l.name);
      const fmt_ops_t *t = nullptr;
      (void)mw_format_func(MW_FMT_FIND_EDITOR, mw_cmd_arg(n.data()), mw_cmd_arg(&t));
      got.push_back(t);
    }
    auto mts = w("D:\\A\\00000.MTS");
    check_mts = fmt_avchdedit_ops.func(MW_FMT_CHECK_FILE_NAME, uint32_t(mw_cmd_arg(mts.data())));
    cap = fmt_avchdedit_ops.func(MW_FMT_GET_CAPABILITY, 0);
    remove_rc = divide(0, true, -1, 0, MW_EDITOR_DISCARD);
  });
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(got[i], cases[i].want) << cases[i].name;
  EXPECT_EQ(check_mts, 1);
  EXPECT_EQ(cap, 4);
  EXPECT_EQ(remove_rc, 0) << sdsys::last.ring;
  EXPECT_EQ(listing(img, "STREAM"), "");
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

// A recording the power cut off: the AVCHD editor's recovery cuts the clip
// back to its last key picture, ends and pads it, writes its clip
// information from the index the muxer kept, and adds it to the playlist.
TEST(AvchdRecover, ACutOffRecordingEndsOnAKeyPictureAndJoinsThePlaylist)
{
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  int32_t index_id = -1;
  aiotest::boot(img, [&] {
    configure();
    std::string name = create(3u << 16);
    ASSERT_EQ(name, clip_path(0));
    isotest::rec_opts o;
    o.mux = 1;
    o.name = name.c_str();
    o.video = &stream();
    o.audio = &ac3();
    o.budget = 16;
    o.close = false;  // the power goes before the stop
    o.at_end = [](fmt_handle_t *, ctx_format_t &c) { EXPECT_EQ(tsmux_flush(&c), 0); };
    o.tune = [](ctx_format_t &ctx) {
      ctx.no_lead = 0;
      ctx.gop_m = 1;
    };
    isotest::rec_result r = isotest::record(o);
    ASSERT_EQ(r.open_rc, 0);
    const mw_index_ops_t *ops = isotest::storage_setup();
    for (int32_t i = 0; i < 8 && index_id < 0; i++) {
      const mw_index_ops_t *t = nullptr;
      if (mw_index_get_table(i, &t) == 0 && t == ops)
        index_id = i;
    }
  });
  ASSERT_GE(index_id, 0);
  int rc = -99;
  aiotest::boot(img, [&] {
    configure();
    (void)isotest::storage_setup();
    auto p = w(clip_path(0).c_str());
    VXP_movie_recover_t req{};
    req.path = p.data();
    req.index = index_id;
    int32_t inst = mw_impl_ids.edit_fmt[1];
    int done = count(MW_EDITOR_EVT_DONE);
    (void)mw_edit_cmd(MW_EDITOR_RECOVER | MW_EDITOR_WAIT, inst, mw_cmd_arg(&req));
    rc = count(MW_EDITOR_EVT_DONE) > done ? 0 : -1;
  });
  ASSERT_EQ(rc, 0) << sdsys::last.ring;
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(listing(img, "STREAM"), "00000.MTS ");
  EXPECT_EQ(listing(img, "CLIPINF"), "00000.CPI ");
  std::string mts = pull_file(img, clip_path(0));
  std::string cpi = pull_file(img, clip_path(0, "CLIPINF", ".CPI"));
  part_check c = check_part(mts);
  // Whole groups of the source up to the last key picture in the file.
  ASSERT_GE(c.md5.size(), 2 * GOP);
  EXPECT_EQ(c.md5.size() % GOP, 0u);
  EXPECT_EQ(c.md5, slice(0, uint32_t(c.md5.size())));
  EXPECT_EQ(c.errors, "");
  EXPECT_EQ(c.size % 6144, 0u);
  cpi_facts f = read_cpi(cpi);
  EXPECT_EQ(f.packets * 192ull, c.size);
  EXPECT_EQ(f.fine, c.md5.size() / GOP);
  std::string info = isotest::run_out("mediainfo " + cpi + " 2>&1");
  EXPECT_EQ(info.find("arning"), std::string::npos) << info;
  // The playlist names the clip with its length.
  std::string mpl = pull_file(img, std::string(BDMV) + "PLAYLIST\\00000.MPL");
  std::string dur = isotest::run_out("mediainfo --Inform='General;%Duration%' " + mpl);
  EXPECT_NEAR(atof(dur.c_str()) / 1000, c.md5.size() * 1001 / 30000.0, 2 * 1001 / 30000.0)
      << dur << sdsys::last.ring;
  unlink(mpl.c_str());
  unlink(mts.c_str());
  unlink(cpi.c_str());
  unlink(img.c_str());
}

// The thumbnail muxer's registration (MW_PLIST_SET_THUMB): the thumbnail index gets
// the entry and the playlist's last extension mark names it; a playlist
// that does not exist is refused.
TEST(AvchdThumbIndex, ARegisteredThumbnailIsNamedByTheLastExtensionMark)
{
  std::string img = record_card();
  const std::string tid_path = "D:\\PRIVATE\\AVCHD\\AVCHDTN\\THUMB.TID";
  std::string tid0 = isotest::run_out("mtype -i " + img + " ::/PRIVATE/AVCHD/AVCHDTN/THUMB.TID | md5sum");
  int bad_rc = -99, rc = -99;
  aiotest::boot(img, [&] {
    configure();
    auto missing = w((std::string(BDMV) + "PLAYLIST\\00009.MPL").c_str());
    const int32_t bad[5] = {word(missing.data()), 3, 16000, 160, 120};
    bad_rc = mw_plist_cmd(MW_PLIST_SET_THUMB, word(bad), 0);
    uint16_t plist[64] = {};
    ASSERT_EQ(mw_plist_cmd(MW_PLIST_REC_PLIST_PATH, word(plist), 64), 0);
    const int32_t rec[5] = {word(plist), 0, 16000, 160, 120};
    rc = mw_plist_cmd(MW_PLIST_SET_THUMB, word(rec), 0);
  });
  EXPECT_EQ(bad_rc, -1);
  EXPECT_EQ(rc, 0) << sdsys::last.ring;
  std::string mpl = pull_file(img, std::string(BDMV) + "PLAYLIST\\00000.MPL");
  auto ext = extmarks_of(mpl);
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0][8] << 8 | ext[0][9], 0);
  std::string info = isotest::run_out("mediainfo " + mpl + " 2>&1");
  EXPECT_EQ(info.find("arning"), std::string::npos) << info;
  std::string tid = pull_file(img, tid_path);
  std::vector<uint8_t> d = isotest::slurp(tid);
  EXPECT_NE(isotest::run_out("md5sum < " + tid), tid0);
  ASSERT_GE(d.size(), 84u);
  EXPECT_EQ(d[48] << 8 | d[49], 1);  // entries
  const std::vector<uint8_t> entry(d.begin() + 72, d.begin() + 84);
  const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0x3e, 0x80, 0, 160, 0, 120};
  EXPECT_EQ(entry, want);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(mpl.c_str());
  unlink(tid.c_str());
  unlink(img.c_str());
}

}  // namespace
