// The AVCHD database tree of a fresh card on the whole board: the folders
// and files made below D:\PRIVATE\, byte for byte those of a writer built
// from the files' layout tables, read by mediainfo; opened again, every file
// is the same but the index's date; writes that cannot happen keep the old
// files, and a refused file is not overwritten.
#include <gtest/gtest.h>

#include <string>

#include "fio/ff/ff.h"
#include "mw/aio/aio_fixture.h"
#include "mw/dmf/avchd/avchd_db.h"
#include "mw/dmf/avchd/avchd_mpls.h"

namespace {

using aiotest::w;

const uint8_t MAKER[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 0};
avchd_db_t db;
avchd_mpls_t pl;

int open_root() { return avchd_db_open(&db, w("D:\\PRIVATE\\").data(), 0x1122, 0, MAKER, 8, 0); }

std::string read_file(const std::string &path)
{
  auto p = w(path.c_str()), m = w("r");
  ff_file_t *f = ff_fopen(p.data(), m.data());
  if (f == nullptr)
    return "-";
  std::string s;
  char buf[512];
  uint32_t n;
  while ((n = ff_fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  (void)ff_fclose(f);
  return s;
}

const char *const INDEX = "D:\\PRIVATE\\AVCHD\\BDMV\\INDEX.BDM",
                  *const MOBJ = "D:\\PRIVATE\\AVCHD\\BDMV\\MOVIEOBJ.BDM",
                  *const TID = "D:\\PRIVATE\\AVCHD\\AVCHDTN\\THUMB.TID";

// The index record's date in a one-entry INDEX.BDM.
size_t date_at(const std::string &index)
{
  auto u = reinterpret_cast<const uint8_t *>(index.data());
  return (size_t(u[12]) << 24 | size_t(u[13]) << 16 | size_t(u[14]) << 8 | u[15]) + 24 + 40 + 4 + 41;
}

std::string no_date(std::string index)
{
  if (index.size() > 16 && date_at(index) + 7 <= index.size())
    index.replace(date_at(index), 7, 7, '\0');
  return index;
}

std::string hex(const std::string &s)
{
  std::string h;
  char b[3];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h;
}

TEST(AvchdTree, FreshCardMatchesTheGoldenTreeAndRewritesKeepItsBytes)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  int first = -9, second = -9;
  std::string index1, index2, mobj1, mobj2, tid1, tid2;
  struct step {
    const char *what;
    int rc, want;
  };
  std::vector<step> steps;
  std::string index_kept, mobj_kept, tid_kept, index_bad;
  aiotest::boot(img, [&] {
    first = open_root();
    index1 = read_file(INDEX);
    mobj1 = read_file(MOBJ);
    tid1 = read_file(TID);
    second = open_root();
    index2 = read_file(INDEX);
    mobj2 = read_file(MOBJ);
    tid2 = read_file(TID);

    // A folder where the work file "tmp" goes: no write can happen, the
    // old files stay.
    auto bdmv_tmp = w("D:\\PRIVATE\\AVCHD\\BDMV\\tmp"), tn_tmp = w("D:\\PRIVATE\\AVCHD\\AVCHDTN\\tmp");
    ASSERT_EQ(ff_mkdir(bdmv_tmp.data()), 0);
    ASSERT_EQ(ff_mkdir(tn_tmp.data()), 0);
    (void)avchd_db_add_mobj(&db, 0);
    db.first_play = 0;
    db.thumb_count = 1;
    steps.push_back({"INDEX.BDM without a work file", avchd_write_index(&db, w("D:\\PRIVATE\\").data()), -1});
    steps.push_back(
        {"MOVIEOBJ.BDM without a work file", avchd_write_mobj(&db, w("D:\\PRIVATE\\").data()), -1});
    steps.push_back(
        {"THUMB.TID without a work file", avchd_write_thumb_index(&db, w("D:\\PRIVATE\\").data()), -1});
    index_kept = read_file(INDEX);
    mobj_kept = read_file(MOBJ);
    tid_kept = read_file(TID);
    ASSERT_EQ(ff_rmdir(bdmv_tmp.data()), 0);
    ASSERT_EQ(ff_rmdir(tn_tmp.data()), 0);

    // A read-only old file cannot be replaced: the work file goes, the old
    // file stays.
    auto idx = w(INDEX);
    ASSERT_EQ(ff_set_file_mode(idx.data(), 0x01), 0);
    steps.push_back({"over a read-only INDEX.BDM", avchd_write_index(&db, w("D:\\PRIVATE\\").data()), -1});
    steps.push_back({"work file removed", read_file("D:\\PRIVATE\\AVCHD\\BDMV\\tmp") == "-" ? 0 : 1, 0});
    ASSERT_EQ(ff_set_file_mode(idx.data(), 0x00), 0);

    // An index of another version is refused and left as it is.
    std::string bad = index2;
    bad[5] = '2';
    {
      auto m = w("w");
      ff_file_t *f = ff_fopen(idx.data(), m.data());
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(ff_fwrite(bad.data(), 1, uint32_t(bad.size()), f), bad.size());
      ASSERT_EQ(ff_fclose(f), 0);
    }
    steps.push_back({"open over a refused index", open_root(), -1});
    index_bad = read_file(INDEX) == bad ? "kept" : "changed";
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  for (const step &s : steps)
    EXPECT_EQ(s.rc, s.want) << s.what;
  EXPECT_EQ(index_kept, index2);
  EXPECT_EQ(mobj_kept, mobj2);
  EXPECT_EQ(tid_kept, tid2);
  EXPECT_EQ(index_bad, "kept");
  EXPECT_EQ(no_date(index2), no_date(index1));
  EXPECT_EQ(mobj2, mobj1);
  EXPECT_EQ(tid2, tid1);

  // The files of the first open against the golden writer's, and the
  // card's tree of folders and files against the golden tree.
  ASSERT_GT(index1.size(), 16u);
  std::string golden = imgdisk::tmp_name("golden_tree"), out;
  ASSERT_EQ(imgdisk::sh("python3 " TEST_SOURCE_DIR "/tests/mw/avchd/bdmv_golden.py " + golden + " " +
                            hex(index1.substr(date_at(index1), 7)),
                        &out),
            0)
      << out;
  auto host = [&](const char *name) {
    auto v = fattest::slurp(golden + "/" + name);
    return std::string(v.begin(), v.end());
  };
  EXPECT_EQ(hex(index1), hex(host("AVCHD/BDMV/INDEX.BDM")));
  EXPECT_EQ(hex(mobj1), hex(host("AVCHD/BDMV/MOVIEOBJ.BDM")));
  EXPECT_EQ(hex(tid1), hex(host("AVCHD/AVCHDTN/THUMB.TID")));
  std::string card_list, golden_list;
  (void)imgdisk::sh("mdir -/ -b -i " + img + " ::/PRIVATE | sed -e 's|^::/PRIVATE/||' -e 's|/$||' | sort",
                    &card_list);
  (void)imgdisk::sh("cd " + golden + " && find AVCHD | sort", &golden_list);
  EXPECT_EQ(card_list, golden_list);
  for (const char *f : {"AVCHD/BDMV/INDEX.BDM", "AVCHD/BDMV/MOVIEOBJ.BDM"}) {
    std::string info;
    EXPECT_EQ(imgdisk::sh("mediainfo " + golden + "/" + f + " 2>/dev/null | grep '^Format  '", &info), 0)
        << f;
    EXPECT_NE(info.find("Blu-ray"), std::string::npos) << f << ": " << info;
  }
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

// A playlist file on the card: written new in place, rewritten through
// its "tmp" unchanged but the date, and kept when the rewrite cannot happen.
TEST(AvchdTree, PlaylistRewrittenUnchangedButItsDateAndKeptOnAFailedWrite)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  const char *const MPL = "D:\\PRIVATE\\AVCHD\\BDMV\\PLAYLIST\\00000.MPL";
  std::string first, second, kept;
  int rc_new = -9, rc_read = -9, rc_again = -9, rc_blocked = -9;
  aiotest::boot(img, [&] {
    ASSERT_EQ(open_root(), 0);
    static avchd_pitem_body_t item{};
    item.cc = 1;
    item.out_90k = 900000;
    item.count[AVCHD_ST_VIDEO] = 1;
    item.s[AVCHD_ST_VIDEO][0] = {1, 0, 0x1011, 0x1b, 4, 4, 0};
    memset(&pl, 0, sizeof pl);
    pl.pitem_count = 1;
    pl.pitem[0].body = &item;
    pl.has_ext = 1;
    pl.ext.maker_id = 0x1122;
    auto path = w(MPL);
    rc_new = avchd_mpls_write(&pl, path.data());
    first = read_file(MPL);
    memset(&pl, 0, sizeof pl);
    rc_read = avchd_mpls_read(&pl, path.data());
    (void)dly_tsk(1100);  // another second for the date
    rc_again = avchd_mpls_write(&pl, path.data());
    second = read_file(MPL);
    auto tmp = w("D:\\PRIVATE\\AVCHD\\BDMV\\PLAYLIST\\00000.MPLtmp");
    ASSERT_EQ(ff_mkdir(tmp.data()), 0);
    rc_blocked = avchd_mpls_write(&pl, path.data());
    kept = read_file(MPL);
  });
  EXPECT_EQ(rc_new, 0);
  EXPECT_EQ(rc_read, 0);
  EXPECT_EQ(rc_again, 0);
  EXPECT_EQ(rc_blocked, -1);
  ASSERT_GT(first.size(), 100u);
  EXPECT_EQ(kept, second);
  // The information section's date (offset 15 of the section behind the
  // 40-byte PLEX head) is all that differs.
  auto u = reinterpret_cast<const uint8_t *>(first.data());
  size_t ex = size_t(u[16]) << 24 | size_t(u[17]) << 16 | size_t(u[18]) << 8 | u[19];
  size_t date = ex + 24 + 40 + 15;
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); i++)
    if (first[i] != second[i]) {
      EXPECT_TRUE(i >= date && i < date + 7) << "byte " << i << " differs";
    }
  EXPECT_EQ(imgdisk::fsck(img), 0);
  unlink(img.c_str());
}

}  // namespace
