// Copying and moving scenes from the card's AVCHD tree to the internal
// drive's (A:, the NAND drive formatted at first boot): the scenes join A:'s
// playlist under their new clip numbers with their marks, the clip files
// follow byte for byte, a move takes the scene out of the card's playlist
// and files; refusals change nothing. The tools read both trees afterwards:
// mediainfo parses the index, movie objects, playlists and clip
// informations without warnings and gives the playlists' durations, ffmpeg
// decodes the copied clips without a message, libbluray's bd_info and
// bd_list_titles find A:'s title and resolve its playlist to both clips,
// fsck.fat finds both volumes clean. Merges within the card's playlist: with the default settings
// copies of both scenes, one scene under new clip numbers with copied clip
// files; without flag 0x100 the second scene follows the first in place.
#include <gtest/gtest.h>

#include <string.h>

#include "avchd_fixture.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "system/nand_drive_fixture.h"

namespace {

using namespace avchdtest;

constexpr uint32_t FRAMES = 150;

// One recording into the named clip, added to the card's real playlist as
// a scene of its own with an entry mark: its IN and OUT time (45 kHz).
std::pair<uint32_t, uint32_t> record_scene(const std::string &name)
{
  static isotest::video_es v = isotest::make_video("720x480", 180000, 6006, FRAMES, 15,
                                                   "-preset ultrafast -b:v 1000k");
  static isotest::audio_es a = tstest::ac3_track(FRAMES * 1001 / 30000.0 + 0.5);
  auto t = record_m2ts(name, v, a, [](ctx_format_t &ctx) { ctx.no_lead = 0; });
  EXPECT_EQ(add_recorded(name, clip_format(480), t.first, t.second, 1, 1), 0);
  return t;
}

std::string tree_of(const std::string &img, const char *dir, const char *name)
{
  std::string out, host = imgdisk::tmp_name(name);
  EXPECT_EQ(imgdisk::sh("rm -rf " + host + " && mkdir -p " + host + " && mcopy -s -n -i " + img + " " + dir +
                            " " + host + "/",
                        &out),
            0)
      << out;
  return host;
}

std::string sh_out(const std::string &cmd)
{
  std::string out;
  (void)imgdisk::sh(cmd, &out);
  return out;
}

double duration_s(const std::string &mpl)
{
  return atof(sh_out("mediainfo --Inform='General;%Duration%' " + mpl).c_str()) / 1000;
}

// The playlists of a root as the table holds them: per playlist its
// number, then each item's clip number (c: a continuation), then its marks'
// play item indexes.
std::string table_of(const avchd_root_t *r)
{
  std::string s;
  for (uint32_t i = 0; i < r->count; i++) {
    const avchd_plist_t &p = r->pl[i];
    s += (i ? " | " : "") + std::to_string(p.number) + ":";
    for (uint32_t k = 0; k < p.f.pitem_count; k++)
      s += " " + std::to_string(p.f.pitem[k].clip) + (p.f.pitem[k].cc == 6 ? "c" : "");
    s += " marks";
    for (uint32_t m = 0; m < p.f.mark_count; m++)
      s += " " + std::to_string(p.f.mark[m].pitem);
  }
  return s;
}

const char *const A_BDMV = "A:\\AVCHD\\BDMV\\";

std::string a_path(const char *folder, uint32_t n, const char *ext)
{
  char b[96];
  snprintf(b, sizeof b, "%s%s\\%05u%s", A_BDMV, folder, n, ext);
  return b;
}

TEST(AvchdCopy, ScenesCopyAndMoveToTheInternalDrive)
{
  std::string img = sdsys::make_card("256M", "-F 32"), out;
  std::pair<uint32_t, uint32_t> t0, t1;
  aiotest::boot(img, [&] {
    configure();
    ASSERT_EQ(create(3u << 16), clip_path(0));
    t0 = record_scene(clip_path(0));
    ASSERT_EQ(create(3u << 16), clip_path(1));
    t1 = record_scene(clip_path(1));
  });
  ASSERT_FALSE(::testing::Test::HasFailure()) << sdsys::last.ring;
  // The card's clips as recorded, to compare the copies with.
  std::string before = tree_of(img, "::/PRIVATE/AVCHD", "avchd_before");

  nandsys::nand_image nand;
  ASSERT_NE(nand.open(), nullptr);
  steps seen;
  std::string a_img, d_table, a_table, a_reread;
  aiotest::boot(
      img,
      [&] {
        ASSERT_TRUE(nandsys::wait_a(0, SCARDMGR_EV_INSERT));
        configure();
        avchd_root_t *d = avchd_active_root(), *a = avchd_root_of_drive(0);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(a, nullptr);
        auto src0 = w(clip_path(0).c_str()), src1 = w(clip_path(1).c_str());
        auto dst0 = w(a_path("STREAM", 0, ".MTS").c_str()), dst1 = w(a_path("STREAM", 1, ".MTS").c_str());
        auto d_mpl = w((std::string(BDMV) + "PLAYLIST\\00000.MPL").c_str());
        auto a_mpl = w(a_path("PLAYLIST", 0, ".MPL").c_str());
        auto copy = [&](const std::vector<uint16_t> &s, const std::vector<uint16_t> &t) {
          return std::to_string(VXP_dmf_copy_file(2, word(s.data()), word(t.data())));
        };
        auto move = [&](const std::vector<uint16_t> &s, const std::vector<uint16_t> &t) {
          return std::to_string(VXP_dmf_mov_file(2, word(s.data()), word(t.data())));
        };
        const std::string d_start = table_of(d);
        seen.add("card table", d_start, "0: 0 1 marks 0 1");
        // Refusals, each leaving both tables as they were.
        seen.add("no copy paths", copy(src0, dst0), "-1");
        ASSERT_EQ(avchd_set_copy_paths(d_mpl.data(), a_mpl.data(), 0), 0);
        seen.add("A: not read yet", copy(src0, dst0), "-1");
        ASSERT_EQ(dmf_avchd_ops.func(MW_DMF_REFRESH, word(w("A:\\").data())), 0);
        ASSERT_EQ(avchd_set_copy_paths(d_mpl.data(), d_mpl.data(), 0), 0);
        seen.add("into the card's own playlist", copy(src0, w(clip_path(5).c_str())), "-1");
        ASSERT_EQ(avchd_set_copy_paths(d_mpl.data(), a_mpl.data(), 0), 0);
        seen.add("a clip not in the playlist", copy(w(clip_path(7).c_str()), dst0), "-1");
        d->db.ext.app[AVCHD_APP_FLAGS] |= AVCHD_APP_PROTECT;
        seen.add("move from a protected card", move(src1, dst1), "-1");
        d->db.ext.app[AVCHD_APP_FLAGS] &= uint8_t(~AVCHD_APP_PROTECT);
        seen.add("tables after the refusals", table_of(d) + " / " + table_of(a), d_start + " / ");
        seen.add("no playlist file on A:", std::to_string(exists(a_path("PLAYLIST", 0, ".MPL"))), "0");

        int done = count(MW_EVENT_ASYNC_DONE);
        seen.add("copy of scene 0", copy(src0, dst0), "0");
        ASSERT_TRUE(sdsys::wait_until([&] { return count(MW_EVENT_ASYNC_DONE) >= done + 2; }, 20000));
        seen.add("a taken clip number", copy(src1, dst0), "-1");
        seen.add("A: after the refusal", table_of(a), "0: 0 marks 0");
        seen.add("move of scene 1", move(src1, dst1), "0");
        ASSERT_TRUE(sdsys::wait_until([&] { return count(MW_EVENT_ASYNC_DONE) >= done + 4; }, 20000));
        d_table = table_of(d);
        a_table = table_of(a);
        // A: read afresh from its files.
        ASSERT_EQ(dmf_avchd_ops.func(MW_DMF_REFRESH, word(w("A:\\").data())), 0);
        a_reread = table_of(a);
        a_img = nandsys::dump_volume();
      },
      600, [&] { nand_ctrl_model_set_chip(nand.chip); });
  nand_ctrl_model_set_chip(nullptr);
  seen.check();
  EXPECT_EQ(d_table, "0: 0 marks 0");
  EXPECT_EQ(a_table, "0: 0 1 marks 0 1");
  EXPECT_EQ(a_reread, a_table);
  EXPECT_NE(sdsys::last.ring.find("wrong file index , copy failed !!!"), std::string::npos);
  EXPECT_NE(sdsys::last.ring.find("can't copy in two real plists in the same root"), std::string::npos);
  EXPECT_NE(sdsys::last.ring.find("The plist is protected"), std::string::npos);
  ASSERT_FALSE(a_img.empty());
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(imgdisk::fsck(a_img, &out), 0) << out;

  std::string a_tree = tree_of(a_img, "::/AVCHD", "avchd_a"),
              d_tree = tree_of(img, "::/PRIVATE/AVCHD", "avchd_d");
  // The clip files byte for byte; the moved ones are gone from the card.
  for (const char *f : {"STREAM/00000.MTS", "CLIPINF/00000.CPI", "STREAM/00001.MTS", "CLIPINF/00001.CPI"})
    EXPECT_EQ(imgdisk::sh("cmp " + before + "/AVCHD/BDMV/" + f + " " + a_tree + "/AVCHD/BDMV/" + f, &out), 0)
        << f << ": " << out;
  EXPECT_EQ(sh_out("cd " + d_tree + "/AVCHD/BDMV && ls STREAM CLIPINF PLAYLIST"),
            "CLIPINF:\n00000.CPI\n\nPLAYLIST:\n00000.MPL\n\nSTREAM:\n00000.MTS\n");
  for (const char *f : {"STREAM/00000.MTS", "STREAM/00001.MTS"}) {
    std::string mts = a_tree + "/AVCHD/BDMV/" + f;
    EXPECT_EQ(sh_out("ffmpeg -v error -i " + mts + " -f null - 2>&1"), "") << f;
    // Its streams, listed once under the program and once alone.
    EXPECT_EQ(
        sh_out("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + mts + " | grep . | sort -u"),
        "ac3\nh264\n")
        << f;
  }
  for (const std::string &t : {a_tree, d_tree})
    for (const char *f : {"INDEX.BDM", "MOVIEOBJ.BDM", "PLAYLIST/00000.MPL", "CLIPINF/00000.CPI"}) {
      std::string info = sh_out("mediainfo " + t + "/AVCHD/BDMV/" + f + " 2>&1");
      EXPECT_NE(info.find("Blu-ray"), std::string::npos) << f << ": " << info;
      EXPECT_EQ(info.find("arning"), std::string::npos) << f << ": " << info;
    }
  // libbluray finds A:'s one title with first playback and top menu, and
  // resolves its playlist to both clips with their two marks as chapters.
  std::string bd = sh_out("bd_info " + a_tree + "/AVCHD 2>&1");
  for (const char *line :
       {"HDMV titles         : 1", "First Play supported: yes", "Top menu supported  : yes"})
    EXPECT_NE(bd.find(line), std::string::npos) << line << "\n" << bd;
  std::string titles = sh_out("bd_list_titles " + a_tree + "/AVCHD 2>&1");
  EXPECT_NE(
      titles.find(
          "index:   1 duration: 00:00:10 chapters:   2 angles:  1 clips:   2 (playlist: 00000.mpls) V:1 A:1"),
      std::string::npos)
      << titles;
  const double frame = 1001.0 / 30000;
  EXPECT_NEAR(duration_s(a_tree + "/AVCHD/BDMV/PLAYLIST/00000.MPL"),
              (t0.second - t0.first + t1.second - t1.first) / 45000.0, 2 * frame);
  EXPECT_NEAR(duration_s(d_tree + "/AVCHD/BDMV/PLAYLIST/00000.MPL"), (t0.second - t0.first) / 45000.0, frame);
  if (!::testing::Test::HasFailure()) {
    (void)imgdisk::sh("rm -rf " + before + " " + a_tree + " " + d_tree, &out);
    unlink(a_img.c_str());
    unlink(img.c_str());
  }
}

// Merges in the card's playlist of three scenes: copies appended (the
// default settings), then a merge in place; each table read back from the
// written playlist file after a rescan.
TEST(AvchdCopy, MergesAppendCopiesOrJoinScenesInPlace)
{
  std::string img = sdsys::make_card("256M", "-F 32"), out;
  std::pair<uint32_t, uint32_t> t[3];
  aiotest::boot(img, [&] {
    configure();
    for (uint32_t n = 0; n < 3; n++) {
      ASSERT_EQ(create(3u << 16), clip_path(n));
      t[n] = record_scene(clip_path(n));
    }
  });
  ASSERT_FALSE(::testing::Test::HasFailure()) << sdsys::last.ring;
  steps seen;
  std::string copies, in_place, times;
  aiotest::boot(img, [&] {
    configure();
    avchd_root_t *d = avchd_active_root();
    ASSERT_NE(d, nullptr);
    auto mpl = w((std::string(BDMV) + "PLAYLIST\\00000.MPL").c_str());
    ASSERT_EQ(avchd_set_copy_paths(mpl.data(), mpl.data(), 0), 0);
    auto merge = [&](uint32_t a, uint32_t b) {
      return std::to_string(
          avchd_merge_plists(w(clip_path(a).c_str()).data(), w(clip_path(b).c_str()).data()));
    };
    auto reread = [&] {
      std::string t = table_of(d);
      EXPECT_EQ(dmf_avchd_ops.func(MW_DMF_REFRESH, word(w("D:\\").data())), 0);
      return t + " / " + table_of(d);
    };
    seen.add("scenes", table_of(d), "0: 0 1 2 marks 0 1 2");
    seen.add("a scene with itself", merge(1, 1), "-1");
    seen.add("a clip not in the playlist", merge(1, 9), "-1");
    int done = count(MW_EVENT_ASYNC_DONE);
    seen.add("copies of scenes 0 and 2", merge(0, 2), "0");
    ASSERT_TRUE(sdsys::wait_until([&] { return count(MW_EVENT_ASYNC_DONE) >= done + 4; }, 20000));
    copies = reread();
    seen.add("a continuation is no scene", merge(4, 1), "-1");
    avchd_config_t c{};
    ASSERT_EQ(dmf_avchd_ops.func(MW_DMF_GET_CONFIG, word(&c)), 0);
    c.flags &= ~AVCHD_F_MERGE_COPIES;
    ASSERT_EQ(dmf_avchd_ops.func(MW_DMF_SET_CONFIG, word(&c)), 0);
    seen.add("scene 0 behind scene 1, in place", merge(1, 0), "0");
    in_place = reread();
    // The IN and OUT times (90 kHz) of the file's first two items.
    static uint8_t file[AVCHD_MPLS_FILE_MAX];
    int32_t len = avchdu_read_whole(mpl.data(), file, sizeof file);
    for (uint32_t k = 0; k < 2; k++) {
      avchd_pitem_body_t b{};
      ASSERT_EQ(avchd_mpls_read_pitem(&d->pl[0].f, k, file, uint32_t(len), &b), 0);
      times += std::to_string(b.in_90k) + "-" + std::to_string(b.out_90k) + " ";
    }
  });
  // Scene 0's item runs on behind scene 1's OUT time.
  const uint64_t out1 = 2ull * t[1].second;
  EXPECT_EQ(times, std::to_string(2ull * t[1].first) + "-" + std::to_string(out1) + " " +
                       std::to_string(2ull * t[0].first + out1) + "-" +
                       std::to_string(2ull * t[0].second + out1) + " ");
  seen.check();
  EXPECT_EQ(copies, "0: 0 1 2 3 4c marks 0 1 2 3 / 0: 0 1 2 3 4c marks 0 1 2 3");
  EXPECT_EQ(in_place, "0: 1 0c 2 3 4c marks 0 2 3 / 0: 1 0c 2 3 4c marks 0 2 3");
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  std::string tree = tree_of(img, "::/PRIVATE/AVCHD", "avchd_merge");
  const std::string bdmv = tree + "/AVCHD/BDMV/";
  // The copies' clip files are their sources' bytes.
  for (const char *pair : {"00000 00003", "00002 00004"}) {
    std::string a(pair, 5), b(pair + 6, 5);
    for (const char *kind : {"STREAM/%s.MTS", "CLIPINF/%s.CPI"}) {
      char fa[64], fb[64];
      snprintf(fa, sizeof fa, kind, a.c_str());
      snprintf(fb, sizeof fb, kind, b.c_str());
      EXPECT_EQ(imgdisk::sh("cmp " + bdmv + fa + " " + bdmv + fb, &out), 0) << fa << " " << fb << ": " << out;
    }
  }
  for (const char *f : {"INDEX.BDM", "MOVIEOBJ.BDM", "PLAYLIST/00000.MPL"}) {
    std::string info = sh_out("mediainfo " + bdmv + f + " 2>&1");
    EXPECT_NE(info.find("Blu-ray"), std::string::npos) << f << ": " << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << f << ": " << info;
  }
  if (!::testing::Test::HasFailure()) {
    (void)imgdisk::sh("rm -rf " + tree, &out);
    unlink(img.c_str());
  }
}

}  // namespace
