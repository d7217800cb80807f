// The text playlists on the whole board: a card with movies made by ffmpeg
// (two of one size, one of another) and a still in the DCF folder, the DCF
// media files in charge of D:, the text playlists registered. The playlist
// files are read back with mtools and checked through iconv by the format
// checker; what the commands answered is compared after the boot.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_plist.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_event.h"
#include "mw/fmt/iso/fmt_iso.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/avchd/avchd_fixture.h"
#include "mw/dcf/dcf_fixture.h"
#include "mw/plist/tplist.h"
#include "mw/plist/tplist_fixture.h"
#include "mw/vxp/vxp.h"

namespace {

using dcftest::narrow;
using dcftest::w;

int32_t word(const void *p) { return int32_t(uintptr_t(p)); }

int cmd(mw_cmd_t c, int32_t a1 = 0, int32_t a2 = 0) { return mw_plist_cmd(c, a1, a2); }

// A command's answer and the path it left in buf (the command runs first).
std::string ans(int rc, const uint16_t *buf) { return std::to_string(rc) + " " + narrow(buf); }

// The bytes of a file on the card, as the firmware reads them.
std::vector<uint8_t> bytes_of(const std::string &path)
{
  auto p = w(path.c_str()), r = w("r");
  std::vector<uint8_t> d(64 * 1024);
  ff_file_t *f = ff_fopen(p.data(), r.data());
  if (f == nullptr)
    return {};
  d.resize(ff_fread(d.data(), 1, uint32_t(d.size()), f));
  (void)ff_fclose(f);
  return d;
}

bool exists(const std::string &path)
{
  ff_stat_t st{};
  return ff_fstat(w(path.c_str()).data(), &st) == 0;
}

const char *const DIR = "D:\\DCIM\\100MEDIA\\";
std::string clip(const char *name) { return std::string(DIR) + name; }

// A mark answer: the rc, the clip path and the mark index.
std::string mark(mw_cmd_t c)
{
  uint16_t buf[260] = {};
  int32_t index = -9;
  const int32_t rec[3] = {word(buf), 260, word(&index)};
  int rc = cmd(c, word(rec));
  return std::to_string(rc) + " " + narrow(buf) + " " + std::to_string(index);
}

int add(const std::string &plist, const std::string &c)
{
  auto p = w(plist.c_str()), f = w(c.c_str());
  const int32_t rec[4] = {word(p.data()), 0, word(f.data()), 0};
  return cmd(MW_PLIST_ADD_FILE, word(rec));
}

int set_mark(const std::string &c, int32_t after, uint32_t time)
{
  auto f = w(c.c_str());
  const uint32_t m[4] = {0, time, 0, 0};
  const int32_t rec[4] = {word(f.data()), after, word(m), 0};
  return cmd(MW_PLIST_SET_EXT_MARK, word(rec));
}

std::string ring_since(size_t at)
{
  std::string r = mwtest::ring();
  return at < r.size() ? r.substr(at) : "";
}

struct fixture {
  std::string img = sdsys::make_card("64M", "-F 32");
  std::string host = imgdisk::tmp_name("media");
  ~fixture()
  {
    (void)imgdisk::sh("rm -rf " + host);
    unlink(img.c_str());
  }

  void make()
  {
    std::string out;
    auto movie = [&](const char *name, const char *size) {
      ASSERT_EQ(imgdisk::sh(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
                                ":rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -x264-params "
                                "keyint=25:min-keyint=25:scenecut=0:bframes=2:b-pyramid=none:open-gop=1 " +
                                host + "/" + name,
                            &out),
                0)
          << out;
    };
    ASSERT_EQ(imgdisk::sh("mkdir -p " + host), 0);
    movie("VEXI0001.MP4", "1280x720");
    movie("VEXI0002.MP4", "1280x720");
    movie("VEXI0003.MP4", "1920x1080");
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120 -frames:v 1 " + host +
                              "/VEXI0004.JPG",
                          &out),
              0)
        << out;
    // A recording split over two files: its segment 1 beside it.
    ASSERT_EQ(imgdisk::sh("cp " + host + "/VEXI0001.MP4 " + host +
                          "/VEXI0005.MP4 && head -c 3000 /dev/zero > " + host + "/VE010005.MP4"),
              0);
    ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::/DCIM ::/DCIM/100MEDIA && mcopy -i " + img + " " + host +
                              "/* ::/DCIM/100MEDIA/",
                          &out),
              0)
        << out;
  }

  // A play item as the checker prints it: the clip's size, one segment.
  std::string item(const char *name, const char *end)
  {
    struct stat st {};
    (void)stat((host + "/" + name).c_str(), &st);
    return std::string("{\"attr\": 1, \"path\": \"DCIM\\\\100MEDIA\\\\") + name + "\", \"segs\": [[" +
           std::to_string(st.st_size) + ", 0, " + end + "]]}";
  }

  // The playlist file pulled from the card through the checker.
  std::string checked(const std::string &name)
  {
    std::string raw = imgdisk::tmp_name("pls"), out;
    if (imgdisk::sh("mcopy -n -i " + img + " ::/MISC/" + name + " " + raw, &out) != 0)
      return "missing: " + out;
    return tplisttest::check(raw);
  }
};

// D: with the DCF media files of every root and the text playlists.
void configure()
{
  dcftest::configure(3);
  // The movies tell no GOP; a user-data slot of their timing gives it.
  static const iso_udta_rec_t slot{0xffff, 0xffff, 512, 12800, 3, 25, 0, 1};
  ASSERT_EQ(fmt_isodemux_ops.set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, uint32_t(uintptr_t(&slot))), 0);
  auto folder = w("MISC"), name = w("pPist"), ext = w("pls");
  ASSERT_EQ(VXP_plist_init(VXP_PLIST_TEXT, folder.data(), name.data(), ext.data(), 4), 0)
      << (mw_ctx.playlist == &mw_plist_text_ops)
      << mwtest::ring().substr(mwtest::ring().size() > 3000 ? mwtest::ring().size() - 3000 : 0);
}

}  // namespace

// Create, add a still and two movies, refuse a movie of another size, set
// and refuse marks, step through the marks, move and remove clips, reopen:
// the file passes the checker after each change and holds what was done.
TEST(TextPlaylist, ClipsAndMarksRewriteTheFileWhole)
{
  fixture fx;
  ASSERT_NO_FATAL_FAILURE(fx.make());
  avchdtest::steps s;
  std::string pls = "D:\\MISC\\pPist0001.pls";
  aiotest::boot(fx.img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    s.add("refresh without the folder", std::to_string(cmd(MW_PLIST_REFRESH)), "0");
    s.add("count", std::to_string(cmd(MW_PLIST_COUNT)), "0");
    uint16_t buf[260] = {};
    s.add("create", std::to_string(cmd(MW_PLIST_CREATE, word(buf))), "0");
    s.add("its path", narrow(buf), pls);
    s.add("open", std::to_string(cmd(MW_PLIST_OPEN, word(buf))), "0");
    s.add("no mark yet", mark(MW_PLIST_GET_FIRST_MARK), "-1  -9");
    // A still first: a section without marks, no mark counted.
    s.add("add the still", std::to_string(add(pls, clip("VEXI0004.JPG"))), "0");
    s.add("marks after the still", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "0");
    s.add("add movie 1", std::to_string(add(pls, clip("VEXI0001.MP4"))), "0");
    s.add("add movie 2", std::to_string(add(pls, clip("VEXI0002.MP4"))), "0");
    auto before = bytes_of(pls);
    size_t at = mwtest::ring().size();
    s.add("a movie of another size", std::to_string(add(pls, clip("VEXI0003.MP4"))), "-1");
    s.add("file unchanged", std::to_string(bytes_of(pls) == before), "1");
    s.add("refusal printed",
          std::to_string(ring_since(at).find("does not fit the playlist (2)") != std::string::npos), "1");
    s.add("a missing clip", std::to_string(add(pls, clip("VEXI0009.MP4"))), "-1");
    s.add("another playlist", std::to_string(add("D:\\MISC\\pPist0002.pls", clip("VEXI0002.MP4"))), "-1");
    s.add("marks", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "2");
    // Marks of movie 1 (global 0) and movie 2 (global 1).
    s.add("mark after movie 1's start", std::to_string(set_mark(clip("VEXI0001.MP4"), 0, 3000)), "0");
    at = mwtest::ring().size();
    before = bytes_of(pls);
    s.add("the same time again", std::to_string(set_mark(clip("VEXI0001.MP4"), 0, 3000)), "-1");
    s.add("exists printed",
          std::to_string(ring_since(at).find("tplist_set_mark: MARK-IN Time already exist...(3000)") !=
                         std::string::npos),
          "1");
    s.add("a time after the next mark", std::to_string(set_mark(clip("VEXI0001.MP4"), 0, 4000)), "-1");
    s.add("mark index of another clip", std::to_string(set_mark(clip("VEXI0002.MP4"), 0, 100)), "-1");
    s.add("a clip not in the playlist", std::to_string(set_mark(clip("VEXI0003.MP4"), 0, 100)), "-1");
    s.add("refusals leave the file", std::to_string(bytes_of(pls) == before), "1");
    s.add("mark between", std::to_string(set_mark(clip("VEXI0001.MP4"), 0, 1500)), "0");
    s.add("marks now", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "4");
    s.add("first mark", mark(MW_PLIST_GET_FIRST_MARK), "0 " + clip("VEXI0001.MP4") + " 0");
    s.add("next", mark(MW_PLIST_GET_NEXT_MARK), "0 " + clip("VEXI0001.MP4") + " 1");
    s.add("next", mark(MW_PLIST_GET_NEXT_MARK), "0 " + clip("VEXI0001.MP4") + " 2");
    s.add("next: movie 2", mark(MW_PLIST_GET_NEXT_MARK), "0 " + clip("VEXI0002.MP4") + " 3");
    s.add("next after the last: the first", mark(MW_PLIST_GET_NEXT_MARK), "0 " + clip("VEXI0001.MP4") + " 0");
    s.add("previous before the first: the last", mark(MW_PLIST_GET_PREV_MARK),
          "0 " + clip("VEXI0002.MP4") + " 3");
    s.add("set current 1", std::to_string(cmd(MW_PLIST_SET_CUR_MARK, 1)), "0");
    s.add("current", mark(MW_PLIST_GET_CUR_MARK), "0 " + clip("VEXI0001.MP4") + " 1");
    s.add("set current beyond", std::to_string(cmd(MW_PLIST_SET_CUR_MARK, 4)), "-1");
    s.add("last", mark(MW_PLIST_GET_LAST_MARK), "0 " + clip("VEXI0002.MP4") + " 3");
    auto lower = w("d:\\dcim\\100media\\vexi0004.jpg"), m2 = w(clip("VEXI0002.MP4").c_str());
    s.add("first clip in any case", std::to_string(cmd(MW_PLIST_IS_FIRST, word(lower.data()))), "1");
    s.add("last clip", std::to_string(cmd(MW_PLIST_IS_LAST, word(m2.data()))), "1");
    s.add("not the first", std::to_string(cmd(MW_PLIST_IS_FIRST, word(m2.data()))), "0");
    // The offset of a time in a movie: its first segment's start plus the offset.
    uint32_t t = 0;
    const int32_t vr[5] = {word(m2.data()), 777, 0, word(&t), 0};
    int vrc = cmd(MW_PLIST_TIME_IN_CHAIN, word(vr));
    s.add("time of an offset", std::to_string(vrc) + " " + std::to_string(t), "0 777");
    const int32_t vs[5] = {word(lower.data()), 0, 0, word(&t), 0};
    s.add("a still has no time", std::to_string(cmd(MW_PLIST_TIME_IN_CHAIN, word(vs))), "-1");
  });
  s.check();
  std::string got = fx.checked("PPIST0001.PLS");
  EXPECT_EQ(
      got.substr(0, got.find("\"title\"")),
      "{\"mark_total\": 4, \"marks\": [[], [[0, 0, 0], [0, 1500, 0], [0, 3000, 0]], [[0, 0, 0]]], \"pi\": [" +
          fx.item("VEXI0004.JPG", "0") + ", " + fx.item("VEXI0001.MP4", "4294967295") + ", " +
          fx.item("VEXI0002.MP4", "4294967295") + "], ");
  // The title is the creation date.
  const std::string head = "\"title\": \"#";
  size_t at = got.find(head);
  ASSERT_NE(at, std::string::npos) << got;
  std::string date = got.substr(at + head.size());
  ASSERT_GE(date.size(), 12u) << got;
  for (size_t i = 0; i < 10; i++)
    EXPECT_TRUE(i == 4 || i == 7 ? date[i] == '-' : date[i] >= '0' && date[i] <= '9') << got;
  EXPECT_EQ(date.substr(10, 2), "\"}") << got;
}

// Moves and removals keep each clip's marks with it; a clip whose file is
// gone leaves the playlist at the next open; the title moves the areas;
// numbering, deletion and stepping through the list of playlists.
TEST(TextPlaylist, MovesRemovalsCleanUpAndTheListOfPlaylists)
{
  fixture fx;
  ASSERT_NO_FATAL_FAILURE(fx.make());
  avchdtest::steps s;
  std::string pls = "D:\\MISC\\pPist0001.pls";
  int full_events = -1;
  aiotest::boot(fx.img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    uint16_t buf[260] = {};
    ASSERT_EQ(cmd(MW_PLIST_REFRESH), 0);
    ASSERT_EQ(cmd(MW_PLIST_CREATE, word(buf)), 0);
    ASSERT_EQ(cmd(MW_PLIST_OPEN, word(buf)), 0);
    ASSERT_EQ(add(pls, clip("VEXI0004.JPG")), 0);
    ASSERT_EQ(add(pls, clip("VEXI0001.MP4")), 0);
    ASSERT_EQ(add(pls, clip("VEXI0002.MP4")), 0);
    auto before = bytes_of(pls);
    size_t at = mwtest::ring().size();
    s.add("the first clip up", std::to_string(cmd(MW_PLIST_MOVE_UP, 0, 0)), "-1");
    s.add("printed", std::to_string(ring_since(at).find("reach the 1st element") != std::string::npos), "1");
    s.add("the last clip down", std::to_string(cmd(MW_PLIST_MOVE_DOWN, 0, 2)), "-1");
    const int32_t beyond[3] = {0, 1, 3};
    s.add("a target beyond", std::to_string(cmd(MW_PLIST_MOVE_TO, word(beyond))), "-1");
    s.add("file unchanged", std::to_string(bytes_of(pls) == before), "1");
    const int32_t to_front[3] = {0, 2, 0};
    s.add("movie 2 to the front", std::to_string(cmd(MW_PLIST_MOVE_TO, word(to_front))), "0");
    s.add("its mark is the first", mark(MW_PLIST_GET_FIRST_MARK), "0 " + clip("VEXI0002.MP4") + " 0");
    s.add("movie 2 down one", std::to_string(cmd(MW_PLIST_MOVE_DOWN, 0, 0)), "0");
    s.add("first clip now",
          std::to_string(cmd(MW_PLIST_IS_FIRST, word(w(clip("VEXI0004.JPG").c_str()).data()))), "1");
    s.add("last clip now",
          std::to_string(cmd(MW_PLIST_IS_LAST, word(w(clip("VEXI0001.MP4").c_str()).data()))), "1");
    // Marks: movie 2's start is 0, movie 1's start 1; one more in movie 1.
    s.add("a mark in movie 1", std::to_string(set_mark(clip("VEXI0001.MP4"), 1, 2000)), "0");
    s.add("marks", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "3");
    s.add("movie 2 up again", std::to_string(cmd(MW_PLIST_MOVE_UP, 0, 1)), "0");
    s.add("the list's order", mark(MW_PLIST_GET_LAST_MARK), "0 " + clip("VEXI0001.MP4") + " 2");
    auto p1 = w(pls.c_str());
    // Movie 2's only mark: the clip goes with it.
    s.add("remove movie 2's mark", std::to_string(cmd(MW_PLIST_DEL_MARK, word(p1.data()), 0)), "0");
    s.add("two clips left",
          std::to_string(cmd(MW_PLIST_IS_FIRST, word(w(clip("VEXI0004.JPG").c_str()).data()))), "1");
    s.add("marks then", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "2");
    s.add("remove beyond", std::to_string(cmd(MW_PLIST_DEL_MARK, word(p1.data()), 2)), "-1");
    s.add("remove movie 1's second", std::to_string(cmd(MW_PLIST_DEL_MARK, word(p1.data()), 1)), "0");
    s.add("current mark after it", mark(MW_PLIST_GET_CUR_MARK), "0 " + clip("VEXI0001.MP4") + " 0");
    // A 25-character title keeps its first 20; the areas move behind it.
    auto title = w("A title of 25 characters!");
    s.add("set the title", std::to_string(cmd(MW_PLIST_SET_TITLE, word(p1.data()), word(title.data()))), "0");
    uint16_t got[64] = {};
    const int32_t tr[2] = {word(p1.data()), word(got)};
    s.add("get the title", ans(cmd(MW_PLIST_GET_TITLE, word(tr)), got), "0 A title of 25 charac");
    s.add("marks after the title", mark(MW_PLIST_GET_FIRST_MARK), "0 " + clip("VEXI0001.MP4") + " 0");
    // Movie 1 removed behind the playlist's back: the next open drops it.
    (void)cmd(MW_PLIST_CLOSE);
    ASSERT_EQ(ff_remove(w(clip("VEXI0001.MP4").c_str()).data()), 0);
    s.add("reopen", std::to_string(cmd(MW_PLIST_OPEN, word(p1.data()))), "0");
    s.add("the still alone",
          std::to_string(cmd(MW_PLIST_IS_LAST, word(w(clip("VEXI0004.JPG").c_str()).data()))), "1");
    s.add("no mark left", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "0");
    s.add("no work file", std::to_string(exists(pls + "_PI")), "0");
    (void)cmd(MW_PLIST_CLOSE);
    // The list: copies as 0998 and an empty 0500 that a refresh skips.
    ASSERT_EQ(ff_copy(p1.data(), w("D:\\MISC\\pPist0998.pls").data()), 0);
    dcftest::write_file("D:\\MISC\\pPist0500.pls", 0);
    s.add("refresh: the largest current", std::to_string(cmd(MW_PLIST_REFRESH)), "1");
    s.add("count", std::to_string(cmd(MW_PLIST_COUNT)), "2");
    s.add("create after 998", ans(cmd(MW_PLIST_CREATE, word(buf)), buf), "0 D:\\MISC\\pPist0999.pls");
    dcftest::events.clear();
    s.add("create after 999", std::to_string(cmd(MW_PLIST_CREATE, word(buf))), "-1");
    full_events = dcftest::count(MW_EVENT_PLIST_FULL);
    s.add("next after the last", ans(cmd(MW_PLIST_GET_NEXT, word(buf)), buf), "0 D:\\MISC\\pPist0001.pls");
    s.add("previous before the first", ans(cmd(MW_PLIST_GET_PREV, word(buf)), buf),
          "0 D:\\MISC\\pPist0999.pls");
    auto p999 = w("D:\\MISC\\pPist0999.pls");
    s.add("delete the current last", std::to_string(cmd(MW_PLIST_DELETE, word(p999.data()))), "0");
    s.add("the previous is current", ans(cmd(MW_PLIST_GET_CUR, word(buf)), buf), "0 D:\\MISC\\pPist0998.pls");
    s.add("delete an earlier one", std::to_string(cmd(MW_PLIST_DELETE, word(p1.data()))), "0");
    s.add("the same is current", ans(cmd(MW_PLIST_GET_CUR, word(buf)), buf), "0 D:\\MISC\\pPist0998.pls");
    s.add("one left", std::to_string(cmd(MW_PLIST_COUNT)), "1");
  });
  s.check();
  EXPECT_EQ(full_events, 1);
  std::string got = fx.checked("PPIST0998.PLS");
  EXPECT_EQ(got.substr(0, got.find("\"title\"")),
            "{\"mark_total\": 0, \"marks\": [[]], \"pi\": [" + fx.item("VEXI0004.JPG", "0") + "], ");
  EXPECT_EQ(got.substr(got.find("\"title\"")), "\"title\": \"#A title of 25 charac\"}\n");
  dcftest::fsck_clean(fx.img);
}

// A split recording keeps one segment entry per file, the later ones
// {size, S(i), S(i) - 1}; once a segment file is gone the next open drops
// the clip.
TEST(TextPlaylist, ASplitRecordingListsItsSegmentsAndLeavesWithOne)
{
  fixture fx;
  ASSERT_NO_FATAL_FAILURE(fx.make());
  avchdtest::steps s;
  std::string pls = "D:\\MISC\\pPist0001.pls", split;
  aiotest::boot(fx.img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    uint16_t buf[260] = {};
    ASSERT_EQ(cmd(MW_PLIST_REFRESH), 0);
    ASSERT_EQ(cmd(MW_PLIST_CREATE, word(buf)), 0);
    ASSERT_EQ(cmd(MW_PLIST_OPEN, word(buf)), 0);
    s.add("segments", std::to_string(dmf_get_segment_num(2, word(w(clip("VEXI0005.MP4").c_str()).data()))),
          "2");
    s.add("add the split recording", std::to_string(add(pls, clip("VEXI0005.MP4"))), "0");
    s.add("a mark in it", std::to_string(set_mark(clip("VEXI0005.MP4"), 0, 9000)), "0");
    s.add("the mark's clip", mark(MW_PLIST_GET_LAST_MARK), "0 " + clip("VEXI0005.MP4") + " 1");
    (void)cmd(MW_PLIST_CLOSE);
    split = fx.checked("PPIST0001.PLS");
    ASSERT_EQ(ff_remove(w(clip("VE010005.MP4").c_str()).data()), 0);
    auto p1 = w(pls.c_str());
    s.add("reopen", std::to_string(cmd(MW_PLIST_OPEN, word(p1.data()))), "0");
    s.add("no clip left",
          std::to_string(cmd(MW_PLIST_IS_FIRST, word(w(clip("VEXI0005.MP4").c_str()).data()))), "0");
    s.add("no mark left", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "0");
    s.add("no work file", std::to_string(exists(pls + "_PI")), "0");
  });
  s.check();
  struct stat st {};
  ASSERT_EQ(stat((fx.host + "/VEXI0005.MP4").c_str(), &st), 0);
  EXPECT_EQ(split.substr(0, split.find("\"title\"")),
            "{\"mark_total\": 2, \"marks\": [[[0, 0, 0], [0, 9000, 0]]], \"pi\": [{\"attr\": 1, \"path\": "
            "\"DCIM\\\\100MEDIA\\\\VEXI0005.MP4\", \"segs\": [[" +
                std::to_string(st.st_size) + ", 0, 4294967295], [3000, 4294967295, 4294967294]]}], ");
  dcftest::fsck_clean(fx.img);
}

// On a full card a change cannot be written: the work file goes, the
// playlist stays as it was and open; with room again the change is made.
TEST(TextPlaylist, AFullCardLeavesThePlaylistAsItWas)
{
  fixture fx;
  ASSERT_NO_FATAL_FAILURE(fx.make());
  avchdtest::steps s;
  std::string pls = "D:\\MISC\\pPist0001.pls";
  aiotest::boot(fx.img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    uint16_t buf[260] = {};
    ASSERT_EQ(cmd(MW_PLIST_REFRESH), 0);
    ASSERT_EQ(cmd(MW_PLIST_CREATE, word(buf)), 0);
    ASSERT_EQ(cmd(MW_PLIST_OPEN, word(buf)), 0);
    ASSERT_EQ(add(pls, clip("VEXI0001.MP4")), 0);
    auto before = bytes_of(pls);
    ASSERT_NO_FATAL_FAILURE(aiotest::fill_card_leaving(0));
    // The last clusters too, until a write comes back short.
    ff_file_t *rest = ff_fopen(w("D:\\FILL2.BIN").data(), w("w").data());
    ASSERT_NE(rest, nullptr);
    static uint8_t zero[512];
    while (ff_fwrite(zero, 1, sizeof zero, rest) == sizeof zero) {
    }
    ASSERT_EQ(ff_fclose(rest), 0);
    // The smaller rewrite first: a failed one gives back the clusters it took.
    s.add("a mark on a full card", std::to_string(set_mark(clip("VEXI0001.MP4"), 0, 900)), "-1");
    s.add("add on a full card", std::to_string(add(pls, clip("VEXI0002.MP4"))), "-1");
    s.add("the playlist as it was", std::to_string(bytes_of(pls) == before), "1");
    s.add("no work file", std::to_string(exists(pls + "_") || exists(pls + "_sm")), "0");
    s.add("still open", mark(MW_PLIST_GET_FIRST_MARK), "0 " + clip("VEXI0001.MP4") + " 0");
    ASSERT_EQ(ff_remove(w("D:\\FILL.BIN").data()), 0);
    ASSERT_EQ(ff_remove(w("D:\\FILL2.BIN").data()), 0);
    s.add("add with room", std::to_string(add(pls, clip("VEXI0002.MP4"))), "0");
    s.add("marks", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "2");
  });
  s.check();
  std::string got = fx.checked("PPIST0001.PLS");
  EXPECT_EQ(got.substr(0, got.find("\"title\"")),
            "{\"mark_total\": 2, \"marks\": [[[0, 0, 0]], [[0, 0, 0]]], \"pi\": [" +
                fx.item("VEXI0001.MP4", "4294967295") + ", " + fx.item("VEXI0002.MP4", "4294967295") + "], ");
  dcftest::fsck_clean(fx.img);
}

// The playlist-level answers: copy (a new number, the same bytes, the
// current playlist kept), the first clip of a file, attributes and dates,
// the configuration, and the removal of playlists whose clips are gone.
TEST(TextPlaylist, CopyAttributesAndRemovingEmptyPlaylists)
{
  fixture fx;
  ASSERT_NO_FATAL_FAILURE(fx.make());
  avchdtest::steps s;
  std::string p1 = "D:\\MISC\\pPist0001.pls", p2 = "D:\\MISC\\pPist0002.pls", p3 = "D:\\MISC\\pPist0003.pls";
  aiotest::boot(fx.img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    uint16_t buf[260] = {};
    ASSERT_EQ(cmd(MW_PLIST_REFRESH), 0);
    ASSERT_EQ(cmd(MW_PLIST_CREATE, word(buf)), 0);
    ASSERT_EQ(cmd(MW_PLIST_OPEN, word(buf)), 0);
    ASSERT_EQ(add(p1, clip("VEXI0004.JPG")), 0);
    (void)cmd(MW_PLIST_CLOSE);
    ASSERT_EQ(cmd(MW_PLIST_CREATE, word(buf)), 0);
    ASSERT_EQ(cmd(MW_PLIST_OPEN, word(buf)), 0);
    ASSERT_EQ(add(p2, clip("VEXI0001.MP4")), 0);
    (void)cmd(MW_PLIST_CLOSE);
    auto w1 = w(p1.c_str()), w2 = w(p2.c_str()), w3 = w(p3.c_str());
    uint16_t copy[260] = {};
    s.add("copy", ans(cmd(MW_PLIST_COPY, word(w1.data()), word(copy)), copy), "0 " + p3);
    s.add("the same bytes", std::to_string(bytes_of(p3) == bytes_of(p1)), "1");
    s.add("current kept", ans(cmd(MW_PLIST_GET_CUR, word(buf)), buf), "0 " + p2);
    s.add("count", std::to_string(cmd(MW_PLIST_COUNT)), "3");
    s.add("position", std::to_string(cmd(MW_PLIST_GET_POS, word(w3.data()))), "2");
    uint16_t first[260] = {};
    const int32_t fr[2] = {word(w2.data()), word(first)};
    s.add("first clip of a file", ans(cmd(MW_PLIST_FIRST_CLIP, word(fr)), first),
          "0 " + clip("VEXI0001.MP4"));
    int32_t ro = -1;
    int rc = cmd(MW_PLIST_GET_READ_ONLY, word(w1.data()), word(&ro));
    s.add("writable", std::to_string(rc) + " " + std::to_string(ro), "0 0");
    s.add("set read-only", std::to_string(cmd(MW_PLIST_SET_READ_ONLY, word(w1.data()), 1)), "0");
    (void)cmd(MW_PLIST_GET_READ_ONLY, word(w1.data()), word(&ro));
    s.add("read-only", std::to_string(ro), "1");
    s.add("writable again", std::to_string(cmd(MW_PLIST_SET_READ_ONLY, word(w1.data()), 0)), "0");
    int32_t date[6] = {};
    s.add("date", std::to_string(cmd(MW_PLIST_GET_DATE, word(w1.data()), word(date))), "0");
    s.add("a date", std::to_string(date[0] >= 1980 && date[1] >= 1 && date[1] <= 12 && date[2] >= 1), "1");
    uint16_t folder[40] = {}, prefix[12] = {}, ext[8] = {};
    int32_t digits = 0;
    const int32_t cr[4] = {word(folder), word(prefix), word(ext), word(&digits)};
    rc = cmd(MW_PLIST_GET_CONFIG, word(cr));
    s.add("configuration",
          std::to_string(rc) + " " + narrow(folder) + " " + narrow(prefix) + " " + narrow(ext) + " " +
              std::to_string(digits),
          "0 MISC pPist pls 4");
    const mw_plist_config_t bad = {nullptr, prefix, ext, 4};
    s.add("a configuration without folder", std::to_string(cmd(MW_PLIST_CONFIG, word(&bad))), "-1");
    // Deleting the open playlist closes it, though another one is current.
    uint16_t p4[260] = {};
    ASSERT_EQ(cmd(MW_PLIST_COPY, word(w2.data()), word(p4)), 0);
    ASSERT_EQ(cmd(MW_PLIST_OPEN, word(p4)), 0);
    s.add("open copy's marks", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "1");
    ASSERT_EQ(cmd(MW_PLIST_GET_NEXT, word(buf)), 0);
    s.add("delete the open one", std::to_string(cmd(MW_PLIST_DELETE, word(p4))), "0");
    s.add("nothing open", std::to_string(cmd(MW_PLIST_MARK_COUNT)), "-1");
    // The still gone: playlists 1 and 3 hold nothing that exists.
    ASSERT_EQ(ff_remove(w(clip("VEXI0004.JPG").c_str()).data()), 0);
    s.add("remove empty", std::to_string(cmd(MW_PLIST_REMOVE_EMPTY)), "0");
    s.add("one left", std::to_string(cmd(MW_PLIST_COUNT)), "1");
    s.add("it is 2", ans(cmd(MW_PLIST_GET_FIRST, word(buf)), buf), "0 " + p2);
    s.add("files gone", std::to_string(exists(p1)) + std::to_string(exists(p3)) + std::to_string(exists(p2)),
          "001");
  });
  s.check();
  dcftest::fsck_clean(fx.img);
}
