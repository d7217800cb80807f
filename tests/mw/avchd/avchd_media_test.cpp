// The AVCHD media files and playlists on the board: numbering of new
// recordings and its refusals, the browsing commands over scenes, deleting
// scenes with their files, emptying the database, and the user playlists
// that the index lists.
#include <gtest/gtest.h>

#include <string.h>

#include "avchd_fixture.h"
#include "support/board_services.h"
#include "mw/dmf/avchd/avchd_util.h"

namespace {

using namespace avchdtest;

// The index as the card holds it.
avchd_db_t card_index;
int read_card_index()
{
  memset(&card_index, 0, sizeof card_index);
  return avchd_read_index(&card_index, w("D:\\PRIVATE\\").data());
}

// The settings commands reach the AVCHD implementation's entry only (the
// manager sends them to the DCF one).
int settings(mw_cmd_t cmd, avchd_config_t *c) { return dmf_avchd_ops.func(cmd, word(c)); }

TEST(AvchdMedia, NewRecordingsAreNumberedIntoPlaylistsAndRefusedAtTheLimits)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  steps seen;
  int scan_start = -1, scan_done = -1, mismatch = -1, full = -1;
  uint16_t mobjs = 0, titles = 0, first_play = 0, top_menu = 0, listed = 0, listed_cls = 0;
  aiotest::boot(img, [&] {
    configure();
    scan_start = count(MW_EVENT_SCAN_START);
    scan_done = count(MW_EVENT_SCAN_DONE);
    ctx_format_t f = clip_format();
    seen.add("first recording", create(6u << 16), clip_path(0));
    avchd_root_t *r = avchd_active_root();
    ASSERT_NE(r, nullptr);
    mobjs = r->db.mobj_count;
    titles = r->db.title_count;
    first_play = r->db.first_play;
    top_menu = r->db.top_menu;
    listed = r->db.ext.titles.count;
    listed_cls = listed ? r->db.ext.titles.e[0].cls : 0;
    seen.add("added", std::to_string(add_recorded(clip_path(0), f, 0, 450450)), "0");
    seen.add("same format, same playlist", create(6u << 16), clip_path(1));
    seen.add("added", std::to_string(add_recorded(clip_path(1), f, 0, 450450)), "0");
    // Another format starts playlist 1 with the next clip number.
    seen.add("another format", create(5u << 16), clip_path(2));
    seen.add("its playlist", std::to_string(r->count) + " " + std::to_string(r->pl[1].number), "2 1");
    seen.add("one more title", std::to_string(r->db.title_count), "2");
    // A format word past the defined ones is refused.
    seen.add("undefined format", create(0xffff0000u), "-");
    seen.add("undefined format's answer", std::to_string(avchd_add_clip(0xffff0000u)), "-1");
    // Playlists 2 and 3 fill the root; a fifth is refused.
    seen.add("third playlist", create(3u << 16), clip_path(2));
    seen.add("fourth playlist", create(1u << 16), clip_path(2));
    seen.add("fifth playlist", create(2u << 16), "-");
    full = count(MW_EVENT_PLIST_FULL);
    // Without the flag, a mismatch is refused (the settings rescan the
    // root: only playlist 0 has a file).
    avchd_config_t c{};
    ASSERT_EQ(settings(MW_DMF_GET_CONFIG, &c), 0);
    c.flags &= ~AVCHD_F_NEW_PLIST_ON_MISMATCH;
    ASSERT_EQ(settings(MW_DMF_SET_CONFIG, &c), 0);
    seen.add("rescanned", std::to_string(r->count) + " " + std::to_string(r->clips), "1 2");
    seen.add("mismatch without the flag", create(5u << 16), "-");
    mismatch = count(MW_EVENT_PLIST_MISMATCH);
    seen.add("matching format", create(6u << 16), clip_path(2));
    // Settings past what a root holds are refused and change nothing.
    avchd_config_t big = c, now{};
    big.plists_per_root = 10;
    seen.add("ten playlists per root", std::to_string(settings(MW_DMF_SET_CONFIG, &big)), "-1");
    (void)settings(MW_DMF_GET_CONFIG, &now);
    seen.add("settings kept", std::to_string(now.plists_per_root), "4");
  });
  seen.check();
  EXPECT_EQ(scan_start, 1);
  EXPECT_EQ(scan_done, 1);
  EXPECT_EQ(full, 1);
  EXPECT_EQ(mismatch, 1);
  // Playlist 0: first playback jump, play object, top menu jump; title 0.
  EXPECT_EQ(mobjs, 3);
  EXPECT_EQ(titles, 1);
  EXPECT_EQ(first_play, 0);
  EXPECT_EQ(top_menu, 2);
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(listed_cls, 1);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

size_t count_text(const std::string &s, const char *text)
{
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1))
    n++;
  return n;
}

// The playlist manager before and after the AVCHD playlists register: set
// and get refuse silently, the rest with the message; a second
// registration and the codes the AVCHD playlists do not answer are refused.
TEST(AvchdPlaylists, TheManagerRefusesWithoutAnImplementationAndKeepsTheFirst)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  steps seen;
  auto num = [](int v) { return std::to_string(v); };
  size_t before_set = 0, after_set = 0, after_count = 0;
  aiotest::boot(img, [&] {
    ASSERT_EQ(mw_ctx.playlist, nullptr);
    before_set = count_text(boardsvc::ring_text(), "No Playlist was registered.");
    seen.add("set", num(mw_plist_cmd(MW_PLIST_SET, 0, 0)), "-1");
    seen.add("get", num(mw_plist_cmd(MW_PLIST_GET, 0, 0)), "-1");
    after_set = count_text(boardsvc::ring_text(), "No Playlist was registered.");
    seen.add("count", num(mw_plist_cmd(MW_PLIST_COUNT, 0, 0)), "-1");
    after_count = count_text(boardsvc::ring_text(), "No Playlist was registered.");
    seen.add("register", num(mw_plist_register(&mw_plist_avchd_ops)), "0");
    seen.add("again", num(mw_plist_register(&mw_plist_avchd_ops)), "-1");
    seen.add("enable", num(mw_plist_cmd(MW_PLIST_ENABLE, 0, 0)), "0");
    for (mw_cmd_t c : {MW_PLIST_CMD32, MW_PLIST_GET_CONFIG, mw_cmd_t(0xbd000006u), mw_cmd_t(0xbd00003cu)})
      seen.add("a code it does not answer", num(mw_plist_cmd(c, 0, 0)), "-1");
  });
  seen.check();
  EXPECT_EQ(after_set, before_set);
  EXPECT_EQ(after_count, before_set + 1);
  unlink(img.c_str());
}

TEST(AvchdMedia, CreationChecksTheCompanionSuffix)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  struct row {
    const char *suffix;
    int want;
  };
  const row rows[] = {{"small", 0}, {"smal", -1}, {"sm-ll", -1}, {"small2", 0}, {"", -1}};
  std::vector<int> got;
  std::string companion;
  aiotest::boot(img, [&] {
    for (const row &rw : rows) {
      auto s = w(rw.suffix);
      avchd_settings_t set = SETTINGS;
      set.suffix = s.data();
      dmf_instance_t req = {'E', 0, 2, DMF_ID_AVCHD, uint32_t(uintptr_t(&set))};
      // The creation itself, past the instance table's bookkeeping.
      got.push_back(dmf_avchd_ops.create(&req) < 0 ? -1 : 0);
    }
    // A six-character suffix names companions by its first five.
    uint16_t buf[64];
    avchd_root_t *r = avchd_root_of_drive('E' - 'A');
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(avchd_make_path(r, AVCHD_PT_COMPANION, 5, buf, 64), 0);
    companion = narrow(buf);
  });
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(got[i], rows[i].want) << rows[i].suffix;
  EXPECT_EQ(companion, "E:\\PRIVATE\\AVCHD\\BDMV\\STREAM\\00005_small");
  unlink(img.c_str());
}

// Three scenes on the card: clips 0-2 (one recording split over three
// clips), clip 3 alone, and the browsing, deleting and emptying of them.
TEST(AvchdMedia, ScenesAreBrowsedAndDeletedWithTheirFilesAndTheIndexFollows)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  steps seen;
  auto add = [&](const char *what, std::string got, std::string want) {
    seen.add(what, std::move(got), std::move(want));
  };
  auto str = [](const answer &a) { return std::to_string(a.rc) + " " + a.path; };
  auto num = [](int v) { return std::to_string(v); };
  bool protected_kept = false, scene_gone = false, rest_kept = false, all_gone = false, emptied = false;
  aiotest::boot(img, [&] {
    configure();
    ctx_format_t f = clip_format();
    const int cc[] = {1, 6, 6, 1};
    for (uint32_t i = 0; i < 4; i++) {
      ASSERT_EQ(create(6u << 16 | (cc[i] == 6 ? 1u : 0u)), clip_path(i));
      write_file(clip_path(i), 1000);
      write_file(clip_path(i, "CLIPINF", ".CPI"), 100);
      ASSERT_EQ(add_recorded(clip_path(i), f, 0, 90090, cc[i]), 0);
    }
    add("clips", num(mw_dmf_cmd(MW_DMF_GET_TOTAL_FILES, DMF_ID_AVCHD, 2)), "4");
    add("scenes", num(mw_dmf_cmd(MW_DMF_GET_TOTAL_FILES, DMF_ID_AVCHD, 0)), "2");
    auto p0 = w(clip_path(0).c_str()), p2 = w(clip_path(2).c_str()), p3 = w(clip_path(3).c_str());
    auto p9 = w(clip_path(9).c_str());
    add("segments of the scene", num(dmf_get_segment_num(2, word(p0.data()))), "3");
    add("segments of a continuation", num(dmf_get_segment_num(2, word(p2.data()))), "1");
    uint16_t seg[64] = {};
    int rc = dmf_get_split_file(2, word(p0.data()), seg, 64, 1);
    add("segment 1", num(rc) + " " + narrow(seg), "0 " + clip_path(1));
    add("segment 3", num(dmf_get_split_file(2, word(p0.data()), seg, 64, 3)), "-1");
    rc = dmf_get_split_file(2, word(p9.data()), seg, 64, 0);
    add("segment 0 of a clip not held", num(rc) + " " + narrow(seg), "0 " + clip_path(9));
    add("first", str(browse(MW_DMF_GET_FIRST_FILE)), "0 " + clip_path(0));
    add("last scene head", str(browse(MW_DMF_GET_LAST_FILE, 0)), "0 " + clip_path(3));
    add("next wraps", str(browse(MW_DMF_GET_NEXT_FILE, 0)), "0 " + clip_path(0));
    add("next of all", str(browse(MW_DMF_GET_NEXT_FILE, 2)), "0 " + clip_path(1));
    add("current scene head", str(browse(MW_DMF_GET_CUR_FILE)), "0 " + clip_path(0));
    add("previous wraps", str(browse(MW_DMF_GET_PREV_FILE, 0)), "0 " + clip_path(3));
    add("is last", num(mw_dmf_cmd(MW_DMF_IS_LAST_FILE, DMF_ID_AVCHD, word(p3.data()))), "0");
    add("is first", num(mw_dmf_cmd(MW_DMF_IS_FIRST_FILE, DMF_ID_AVCHD, word(p3.data()))), "-1");

    // The leftover of an interrupted recording: an empty clip and its
    // temporary index go; beside a clip with data the index stays.
    static const uint16_t MTS[] = {'M', 'T', 'S', 0};
    uint16_t tmp_name[64] = {};
    add("no temporary index", num(dmf_check_tmp_file(2, 0, tmp_name) != 0), "1");
    write_file(clip_path(7, "STREAM", ".indx"), 10);
    write_file(clip_path(7), 0);
    add("empty clip with its index", num(dmf_check_tmp_file(2, word(MTS), tmp_name)), "-1");
    add("both gone", num(exists(clip_path(7)) || exists(clip_path(7, "STREAM", ".indx"))), "0");
    write_file(clip_path(8, "STREAM", ".indx"), 10);
    write_file(clip_path(8), 100);
    add("clip with data", num(dmf_check_tmp_file(2, word(MTS), tmp_name)), "0");
    add("both kept", num(exists(clip_path(8)) && exists(clip_path(8, "STREAM", ".indx"))), "1");
    ASSERT_EQ(ff_remove(w(clip_path(8, "STREAM", ".indx").c_str()).data()), 0);
    ASSERT_EQ(ff_remove(w(clip_path(8).c_str()).data()), 0);

    // A protected database keeps every clip.
    avchd_root_t *r = avchd_active_root();
    r->db.ext.app[AVCHD_APP_FLAGS] |= AVCHD_APP_PROTECT;
    add("delete while protected", num(VXP_dmf_del_file(2, word(p0.data()))), "-1");
    add("delete all while protected", num(VXP_dmf_del_all_files(2, 0, 0)), "-1");
    protected_kept = r->clips == 4 && exists(clip_path(0));
    r->db.ext.app[AVCHD_APP_FLAGS] &= uint8_t(~AVCHD_APP_PROTECT);

    // The scene of clips 0-2 goes with its six files.
    int done = count(MW_EVENT_ASYNC_DONE);
    add("delete the scene", num(VXP_dmf_del_file(2, word(p0.data()))), "0");
    ASSERT_TRUE(sdsys::wait_until([&] { return count(MW_EVENT_ASYNC_DONE) >= done + 6; }, 20000));
    scene_gone = !exists(clip_path(0)) && !exists(clip_path(1)) && !exists(clip_path(2)) &&
                 !exists(clip_path(2, "CLIPINF", ".CPI"));
    rest_kept = exists(clip_path(3)) && exists(clip_path(0, "PLAYLIST", ".MPL"));
    add("clips left", num(r->clips), "1");
    add("first is the remaining scene", str(browse(MW_DMF_GET_FIRST_FILE)), "0 " + clip_path(3));

    // The only scene left: the playlist goes, from the index too.
    done = count(MW_EVENT_ASYNC_DONE);
    add("delete the last scene", num(VXP_dmf_del_file(2, word(p3.data()))), "0");
    ASSERT_TRUE(sdsys::wait_until([&] { return count(MW_EVENT_ASYNC_DONE) >= done + 2; }, 20000));
    all_gone = !exists(clip_path(3)) && !exists(clip_path(0, "PLAYLIST", ".MPL"));
    add("index read", num(read_card_index()), "0");
    add("index after the last scene",
        num(card_index.ext.titles.count) + " " + num(card_index.first_play) + " " + num(card_index.top_menu) +
            " " + num(card_index.title_count),
        "0 65535 65535 0");
    add("no file left", str(browse(MW_DMF_GET_FIRST_FILE)), "-1 ");

    // Emptying the database: the files go and the index names nothing,
    // though it had just been written with its playlist.
    ASSERT_EQ(create(6u << 16), clip_path(0));
    write_file(clip_path(0), 1000);
    ASSERT_EQ(add_recorded(clip_path(0), f, 0, 90090), 0);
    ASSERT_EQ(read_card_index(), 0);
    add("listed before emptying", num(card_index.ext.titles.count), "1");
    add("empty the database", num(dmf_del_all_object(2, 0)), "0");
    emptied = !exists(clip_path(0)) && !exists(clip_path(0, "PLAYLIST", ".MPL"));
    add("index read", num(read_card_index()), "0");
    add("index after emptying",
        num(card_index.ext.titles.count) + " " + num(card_index.first_play) + " " +
            num(card_index.mobj_count),
        "0 65535 0");
  });
  seen.check();
  EXPECT_TRUE(protected_kept);
  EXPECT_TRUE(scene_gone);
  EXPECT_TRUE(rest_kept);
  EXPECT_TRUE(all_gone);
  EXPECT_TRUE(emptied);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

// User playlists: created into the index, so that a refresh finds them;
// a real playlist's path is not one of them; a scene copied in is written;
// a clip whose sound the play item cannot state is refused.
TEST(AvchdPlaylists, UserPlaylistsLiveInTheIndexAndLeaveRealOnesAlone)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  steps seen;
  auto add = [&](const char *what, std::string got, std::string want) {
    seen.add(what, std::move(got), std::move(want));
  };
  auto num = [](int v) { return std::to_string(v); };
  aiotest::boot(img, [&] {
    configure();
    ctx_format_t f = clip_format();
    ASSERT_EQ(create(6u << 16), clip_path(0));
    write_file(clip_path(0), 1000);
    ASSERT_EQ(add_recorded(clip_path(0), f, 0, 90090, 1, 1), 0);
    ctx_format_t odd = clip_format(1080, 44100);
    add("44.1 kHz sound", num(add_recorded(clip_path(0), odd, 0, 90090)), "-1");
    odd = clip_format();
    odd.audio_type = 0x60;  // IMA-ADPCM: no transport-stream sound
    add("ADPCM sound", num(add_recorded(clip_path(0), odd, 0, 90090)), "-1");

    uint16_t path[64] = {};
    add("create", num(mw_plist_cmd(MW_PLIST_CREATE, word(path), 0)), "1");
    add("its path", narrow(path), clip_path(1, "PLAYLIST", ".MPL"));
    add("refresh", num(mw_plist_cmd(MW_PLIST_REFRESH, 0, 0)), "0");
    add("listed after the refresh", num(mw_plist_cmd(MW_PLIST_COUNT, 0, 0)), "1");
    ASSERT_EQ(read_card_index(), 0);
    add("in the card's index", num(card_index.ext.titles.count) + " " + num(card_index.ext.titles.e[1].cls),
        "2 2");

    // The real playlist is no user playlist: refused, its number kept.
    auto real = w(clip_path(0, "PLAYLIST", ".MPL").c_str());
    add("delete a real playlist", num(mw_plist_cmd(MW_PLIST_DELETE, word(real.data()), 0)), "-1");
    uint16_t second[64] = {};
    add("next create", num(mw_plist_cmd(MW_PLIST_CREATE, word(second), 0)), "2");

    // The recording's scene copied into the first user playlist.
    add("open", num(mw_plist_cmd(MW_PLIST_OPEN, word(path), 0)), "0");
    auto clip = w(clip_path(0).c_str());
    const int32_t rec[4] = {word(real.data()), 0, word(clip.data()), 0};
    add("add the scene", num(mw_plist_cmd(MW_PLIST_ADD_FILE, word(rec), 0)), "0");
    add("marks", num(mw_plist_cmd(MW_PLIST_MARK_COUNT, 0, 0)), "1");
    // A mark set on the clip goes into the working copy, not into the
    // recordings' playlist; the close writes it.
    static uint8_t real_before[AVCHD_MPLS_FILE_MAX];
    int32_t real_len = avchdu_read_whole(real.data(), real_before, sizeof real_before);
    ASSERT_GT(real_len, 0);
    plist_mark_rec_t mk{};
    mk.time = 45046;  // even: the file keeps 45 kHz
    const int32_t set[4] = {word(clip.data()), 0, word(&mk), 0};
    add("set a mark", num(mw_plist_cmd(MW_PLIST_SET_EXT_MARK, word(set), 0)), "0");
    add("marks of the working copy", num(mw_plist_cmd(MW_PLIST_MARK_COUNT, 0, 0)), "2");
    mk.time = 200000;
    add("a mark past the clip's OUT", num(mw_plist_cmd(MW_PLIST_SET_EXT_MARK, word(set), 0)), "-1");
    static uint8_t real_after[AVCHD_MPLS_FILE_MAX];
    add("the recordings' playlist unchanged",
        num(avchdu_read_whole(real.data(), real_after, sizeof real_after) == real_len &&
            memcmp(real_before, real_after, size_t(real_len)) == 0),
        "1");
    add("write", num(mw_plist_cmd(MW_PLIST_CLOSE, word(path), 0)), "0");
    static avchd_mpls_t back;
    add("read back", num(avchd_mpls_read(&back, path)), "0");
    add("its play item", num(back.pitem_count) + " " + num(int(back.pitem[0].clip)), "1 0");
    std::string times;
    {
      static uint8_t ub[AVCHD_MPLS_FILE_MAX];
      int32_t ul = avchdu_read_whole(path, ub, sizeof ub);
      for (uint32_t m = 0; ul > 0 && m < back.mark_count; m++) {
        avchd_mark_body_t b{};
        times += avchd_mpls_read_mark(&back, m, ub, uint32_t(ul), &b) == 0 ? num(int(b.time_90k)) + " "
                                                                           : "? ";
      }
    }
    add("its marks", times, "0 45046 ");
    add("is first", num(mw_plist_cmd(MW_PLIST_IS_FIRST, word(clip.data()), 0)), "0");

    // Deleting a user playlist takes it out of the index.
    add("delete", num(mw_plist_cmd(MW_PLIST_DELETE, word(second), 0)), "0");
    add("count", num(mw_plist_cmd(MW_PLIST_COUNT, 0, 0)), "1");
    ASSERT_EQ(read_card_index(), 0);
    add("index after the delete", num(card_index.ext.titles.count), "2");
    add("refresh", num(mw_plist_cmd(MW_PLIST_REFRESH, 0, 0)), "0");
    int rc = mw_plist_cmd(MW_PLIST_GET_FIRST, word(second), 0);
    add("first", num(rc) + " " + narrow(second), "0 " + clip_path(1, "PLAYLIST", ".MPL"));

    // Trimming the recorded clip: new IN and OUT time in its real playlist,
    // its mark at the new IN time; a clip not held is refused.
    auto p9 = w(clip_path(9).c_str());
    add("trim", num(dmf_modify_file(2, word(clip.data()), 9010, 45046)), "0");
    add("trim a clip not held", num(dmf_modify_file(2, word(p9.data()), 9010, 45046)), "-1");
    static uint8_t bytes[AVCHD_MPLS_FILE_MAX];
    int32_t len = avchdu_read_whole(real.data(), bytes, sizeof bytes);
    ASSERT_GT(len, 0);
    ASSERT_EQ(avchd_mpls_parse(&back, bytes, uint32_t(len)), 0);
    avchd_pitem_body_t item{};
    avchd_mark_body_t mark{};
    ASSERT_EQ(avchd_mpls_read_pitem(&back, 0, bytes, uint32_t(len), &item), 0);
    ASSERT_EQ(back.mark_count, 1);
    ASSERT_EQ(avchd_mpls_read_mark(&back, 0, bytes, uint32_t(len), &mark), 0);
    add("trimmed times", num(int(item.in_90k)) + " " + num(int(item.out_90k)) + " " + num(int(mark.time_90k)),
        "9010 45046 9010");

    // The working playlist's marks and first clip; a playlist naming no
    // existing clip is removed, the other one stays.
    uint16_t buf[64] = {};
    int32_t index = -1;
    const int32_t mrec[3] = {word(buf), 64, word(&index)};
    rc = mw_plist_cmd(MW_PLIST_GET_LAST_MARK, word(mrec), 0);
    add("last mark", num(rc) + " " + num(index) + " " + narrow(buf), "0 1 " + clip_path(0));
    rc = mw_plist_cmd(MW_PLIST_GET_NEXT_MARK, word(mrec), 0);
    add("next mark wraps", num(rc) + " " + num(index), "0 0");
    add("set a mark past the count", num(mw_plist_cmd(MW_PLIST_SET_CUR_MARK, 2, 0)), "-1");
    const int32_t frec[3] = {word(path), word(buf), 64};
    rc = mw_plist_cmd(MW_PLIST_FIRST_CLIP, word(frec), 0);
    add("first existing clip", num(rc) + " " + narrow(buf), "0 " + clip_path(0));
    // A seamless chain of three clips copied in: an offset from the head's
    // IN time lands in the clip that holds it.
    for (uint32_t i = 1; i <= 3; i++) {
      ASSERT_EQ(create(6u << 16 | (i > 1 ? 1u : 0u)), clip_path(i));
      write_file(clip_path(i), 1000);
      ASSERT_EQ(add_recorded(clip_path(i), f, 90090 * (i - 1) / 2, 90090 * i / 2, i > 1 ? 6 : 1), 0);
    }
    ASSERT_EQ(mw_plist_cmd(MW_PLIST_OPEN, word(path), 0), 0);
    auto head = w(clip_path(1).c_str());
    const int32_t rec2[4] = {word(real.data()), 0, word(head.data()), 0};
    add("add the chain", num(mw_plist_cmd(MW_PLIST_ADD_FILE, word(rec2), 0)), "0");
    add("write", num(mw_plist_cmd(MW_PLIST_CLOSE, word(path), 0)), "0");
    struct chain_case {
      int32_t offset;
      int rc;
      const char *result;
      uint32_t clip;
    };
    const chain_case chain[] = {
        {45000, 0, "45000", 1}, {200000, 0, "200000", 3}, {90090, 0, "90090", 2}, {300000, -1, "-", 1}};
    for (const chain_case &c : chain) {
      uint16_t clip_buf[64] = {};
      mw_wcscpy(clip_buf, head.data());
      uint32_t at = 0;
      const int32_t trec[5] = {word(clip_buf), c.offset, 0, word(&at), 64};
      rc = mw_plist_cmd(MW_PLIST_TIME_IN_CHAIN, word(trec), 0);
      seen.add("time in the chain", num(rc) + " " + (rc == 0 ? num(int(at)) : "-") + " " + narrow(clip_buf),
               num(c.rc) + " " + c.result + " " + clip_path(c.clip));
    }

    uint16_t third[64] = {};
    add("create another", num(mw_plist_cmd(MW_PLIST_CREATE, word(third), 0)), "2");
    add("remove the empty ones", num(mw_plist_cmd(MW_PLIST_REMOVE_EMPTY, 0, 0)), "0");
    add("left", num(mw_plist_cmd(MW_PLIST_COUNT, 0, 0)), "1");
    rc = mw_plist_cmd(MW_PLIST_GET_CUR, word(buf), 0);
    add("the one left", num(rc) + " " + narrow(buf), "0 " + clip_path(1, "PLAYLIST", ".MPL"));
  });
  seen.check();
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

}  // namespace

namespace {

// Dividing a scene of three clips at its middle clip, after the cut's
// second part was appended as the last clip: the head keeps two clips, the
// second part follows them with its mark and takes the scene's third clip,
// which keeps its IN and OUT times (times of its own clip).
TEST(AvchdMedia, DividingASceneMovesTheSecondPartBehindTheDividedClip)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  steps seen;
  auto num = [](int v) { return std::to_string(v); };
  aiotest::boot(img, [&] {
    configure();
    ctx_format_t f = clip_format();
    // Clips 0-2: one scene, 1 s each; clip 3: the cut's second part of clip 1.
    const int cc[] = {1, 6, 6, 1};
    const uint32_t in[] = {0, 45045, 90090, 67567}, out[] = {45045, 90090, 135135, 80000};
    for (uint32_t i = 0; i < 4; i++) {
      ASSERT_EQ(create(6u << 16 | (cc[i] == 6 ? 1u : 0u)), clip_path(i));
      write_file(clip_path(i), 1000);
      ASSERT_EQ(add_recorded(clip_path(i), f, in[i], out[i], cc[i], cc[i] == 1), 0);
    }
    auto p1 = w(clip_path(1).c_str());
    seen.add("divide", num(dmf_divide_file(2, word(p1.data()), 0)), "0");
    auto p0 = w(clip_path(0).c_str()), p3 = w(clip_path(3).c_str());
    seen.add("head's scene", num(dmf_get_segment_num(2, word(p0.data()))), "2");
    seen.add("second part's scene", num(dmf_get_segment_num(2, word(p3.data()))), "2");
    static uint8_t bytes[AVCHD_MPLS_FILE_MAX];
    static avchd_mpls_t back;
    auto mpl = w(clip_path(0, "PLAYLIST", ".MPL").c_str());
    int32_t len = avchdu_read_whole(mpl.data(), bytes, sizeof bytes);
    ASSERT_GT(len, 0);
    ASSERT_EQ(avchd_mpls_parse(&back, bytes, uint32_t(len)), 0);
    std::string order;
    for (uint32_t i = 0; i < back.pitem_count; i++)
      order += num(int(back.pitem[i].clip)) + "/" + num(back.pitem[i].cc) + " ";
    seen.add("items in the file", order, "0/1 1/6 3/1 2/6 ");
    std::string marks;
    for (uint32_t i = 0; i < back.mark_count; i++)
      marks += num(back.mark[i].pitem) + " ";
    seen.add("marks' items", marks, "0 2 ");
    avchd_pitem_body_t third{};
    ASSERT_EQ(avchd_mpls_read_pitem(&back, 3, bytes, uint32_t(len), &third), 0);
    seen.add("third clip's times", num(int(third.in_90k)) + " " + num(int(third.out_90k)), "180180 270270");
  });
  seen.check();
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

// Trimming a clip gives its play item the new IN and OUT times and its
// mark the IN time; the other scene keeps its times; refusals answer -1
// and leave the playlist file as it was. mediainfo reads the playlist's
// duration from the file.
TEST(AvchdMedia, TrimmingAClipRetimesItsItemAndMark)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  steps seen;
  auto num = [](long long v) { return std::to_string(v); };
  std::vector<uint8_t> before, after_refusals;
  aiotest::boot(img, [&] {
    configure();
    ctx_format_t f = clip_format();
    for (uint32_t i = 0; i < 2; i++) {
      ASSERT_EQ(create(6u << 16), clip_path(i));
      write_file(clip_path(i), 1000);
      ASSERT_EQ(add_recorded(clip_path(i), f, 0, 90090, 1, 1), 0);
    }
    auto mpl = w(clip_path(0, "PLAYLIST", ".MPL").c_str());
    static uint8_t bytes[AVCHD_MPLS_FILE_MAX];
    auto file = [&] {
      int32_t len = avchdu_read_whole(mpl.data(), bytes, sizeof bytes);
      return std::vector<uint8_t>(bytes, bytes + (len > 0 ? len : 0));
    };
    before = file();
    auto p1 = w(clip_path(1).c_str()), missing = w(clip_path(7).c_str());
    seen.add("OUT before IN", num(dmf_modify_file(2, word(p1.data()), 90000, 45000)), "-1");
    seen.add("a clip no playlist holds", num(dmf_modify_file(2, word(missing.data()), 0, 45000)), "-1");
    after_refusals = file();
    // 90 kHz ticks: IN 0.5 s, OUT 1.5 s of the clip's clock.
    seen.add("trim clip 1", num(dmf_modify_file(2, word(p1.data()), 45000, 135000)), "0");
    std::vector<uint8_t> now = file();
    static avchd_mpls_t back;
    ASSERT_EQ(avchd_mpls_parse(&back, now.data(), uint32_t(now.size())), 0);
    avchd_pitem_body_t b0{}, b1{};
    ASSERT_EQ(avchd_mpls_read_pitem(&back, 0, now.data(), uint32_t(now.size()), &b0), 0);
    ASSERT_EQ(avchd_mpls_read_pitem(&back, 1, now.data(), uint32_t(now.size()), &b1), 0);
    seen.add("clip 0 kept", num(b0.in_90k) + " " + num(b0.out_90k), "0 180180");
    seen.add("clip 1 trimmed", num(b1.in_90k) + " " + num(b1.out_90k), "45000 135000");
    std::string marks;
    for (uint32_t m = 0; m < back.mark_count; m++) {
      avchd_mark_body_t mb{};
      ASSERT_EQ(avchd_mpls_read_mark(&back, m, now.data(), uint32_t(now.size()), &mb), 0);
      marks += num(back.mark[m].pitem) + ":" + num(mb.time_90k) + " ";
    }
    seen.add("marks", marks, "0:0 1:45000 ");
  });
  seen.check();
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after_refusals, before);
  std::string host = imgdisk::tmp_name("00000.MPL"), out;
  ASSERT_EQ(imgdisk::sh("mcopy -n -i " + img + " ::/PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL " + host, &out), 0)
      << out;
  // 2.002 s of clip 0 (90090 ticks of 45 kHz) and 1 s of clip 1.
  (void)imgdisk::sh("mediainfo --Inform='General;%Duration%' " + host, &out);
  EXPECT_NEAR(atof(out.c_str()), 3002.0, 1.0) << out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

}  // namespace
