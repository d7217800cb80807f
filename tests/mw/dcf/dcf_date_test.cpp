// The date-sort cache of a card, kept on the internal drive A:: the date
// files the refresh builds (copied out of the A: volume with mcopy and read
// by a Python struct reader), the 12-byte insert, a build with more pairs of
// one date than one cluster holds, and the removal of a recording whose file
// carries another date than the clock gave its name; the calls by year,
// month and day, counts and positions over all dates.
#include "dcf_fixture.h"
#include "peripheral/rtc.h"
#include "system/nand_drive_fixture.h"

namespace {

using namespace dcftest;

TEST(DcfDate, TheCacheFilesHoldEachDatesIndexesInOrder)
{
  std::string img = sdsys::make_card("64M", "-F 16"), out;
  tree t;
  auto add = [&](const std::string &path, const char *date) {
    t.files.push_back({path, 700});
    t.dates.push_back({path, date});
  };
  add("DCIM/100MEDIA/VEXI0009.MP4", "2010-05-25 10:00");
  add("DCIM/100MEDIA/VEXI0001.MP4", "2010-05-25 11:00");
  add("DCIM/100MEDIA/VEXI0003.MP4", "2011-01-02 09:00");
  add("DCIM/101MEDIA/VEXI0004.MP4", "2011-01-02 09:30");
  add("DCIM/101MEDIA/VEXI0002.MP4", "2011-01-02 08:00");
  char name[64];
  for (int i = 600; i >= 1; i--) {  // more than the 512 indexes of a 2 KB cluster
    snprintf(name, sizeof name, "DCIM/102MEDIA/VEXI%04d.MP4", i);
    add(name, "2012-03-04 12:00");
  }
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  nandsys::nand_image nand;
  ASSERT_NE(nand.open(), nullptr);
  std::string a_img;
  uint32_t cluster = 0;
  int on = -1, insert1 = -1, insert2 = -1, del = -1, dump = -1, by_date = -1, by_date_a = 0;
  int32_t today = 0;
  std::string kept, moved;
  aiotest::boot(
      img,
      [&] {
        ASSERT_TRUE(nandsys::wait_a(0, SCARDMGR_EV_INSERT));
        rtc_time_t set{};
        set.year = 2026, set.month = 5, set.day = 10, set.hour = 12;
        ASSERT_EQ(rtc_set_time(&set), 0);
        ASSERT_NO_FATAL_FAILURE(configure());
        int32_t rec[2] = {1, 'A'};
        on = dmf_dcf_ops.func(MW_DMF_SET_DATE_SORT_MODE, int32_t(uintptr_t(rec)));
        ff_devinf_t dev{};
        if (ff_getdev('A', &dev) == 0)
          cluster = dev.bps * dev.spc;
        dcf_drive_t *d = dcf_active_drive();
        ASSERT_NE(d, nullptr);
        insert1 = insert_sorted_date_seg(d, dcfu_make_index(100, 5), 15545);
        insert2 = insert_sorted_date_seg(d, dcfu_make_index(100, 5), 15545);
        (void)set_date_seg(d, 15545);
        dump = dump_date_seg(d);
        rtc_time_t now{};
        ASSERT_EQ(__rtc_get_time(&now), 0);
        today = dcf_date_code(now.year, now.month + 1, now.day);
        kept = record(2, "MP4", 900);
        // The second recording's file is written after the clock moved on by a
        // day: its name went under today, its file carries the FAT library's date.
        uint16_t n2[128] = {};
        auto ext = w("MP4");
        ASSERT_EQ(dmf_create_file(2, int32_t(uintptr_t(ext.data())), n2, 128, 0), 0);
        moved = narrow(n2);
        rtc_time_t later = now;
        later.day = now.day < 28 ? now.day + 1 : 1;
        (void)rtc_set_time(&later);
        ASSERT_NO_FATAL_FAILURE(write_file(moved, 800));
        (void)dmf_add_obj(2, int32_t(uintptr_t(n2)));
        del = cmd(MW_DMF_DEL_FILE, {2, int32_t(uintptr_t(n2))});
        // Every file of 2011-1-2 goes in the background; a drive other than
        // the active one is refused.
        auto drive_d = w("D:\\"), drive_a = w("A:\\");
        by_date = cmd(MW_DMF_DS_DEL_DIR, {int32_t(uintptr_t(drive_d.data())), 2011, 1, 2});
        by_date_a = cmd(MW_DMF_DS_DEL_DIR, {int32_t(uintptr_t(drive_a.data())), 2011, 1, 2});
        (void)dly_tsk(1500);
        a_img = nandsys::dump_volume();
      },
      600, [&] { nand_ctrl_model_set_chip(nand.chip); });
  nand_ctrl_model_set_chip(nullptr);
  ASSERT_FALSE(a_img.empty());
  EXPECT_LT(cluster / 4, 600u) << "the 600 files of 2012-3-4 need more than one buffer";
  EXPECT_EQ(on, 0);
  EXPECT_EQ(insert1, 0);
  EXPECT_EQ(insert2, 0);
  EXPECT_EQ(del, 0);
  EXPECT_EQ(dump, 0);
  EXPECT_EQ(by_date, 0);
  EXPECT_EQ(by_date_a, -1);
  std::set<std::string> files = card_files(img);
  for (const char *f :
       {"DCIM/100MEDIA/VEXI0003.MP4", "DCIM/101MEDIA/VEXI0004.MP4", "DCIM/101MEDIA/VEXI0002.MP4"})
    EXPECT_FALSE(files.count(f)) << f << " of 2011-1-2";
  EXPECT_TRUE(files.count("DCIM/100MEDIA/VEXI0001.MP4"));
  const std::string &ring = sdsys::last.ring;
  size_t at = ring.find("Date: 2010-5-25");
  ASSERT_NE(at, std::string::npos) << "the dump names each date";
  size_t next_date = ring.find("Date: ", at + 1), pos = at;
  for (int32_t index : {0x40c80001, 0x40c80005, 0x40c80009}) {
    pos = ring.find("\t" + std::to_string(index) + "\r", pos);
    EXPECT_LT(pos, next_date) << "the date's indexes follow it in order: " << index;
  }
  EXPECT_NE(ring.find("<==== the last file " + std::to_string(0x40c80009)), std::string::npos);
  EXPECT_NE(ring.find("<==== the first file " + std::to_string(0x40c80001) + " @[0]->0"), std::string::npos)
      << "the dump ends at the date's first file";
  EXPECT_EQ(kept, "D:\\DCIM\\102MEDIA\\VEXI0601.MP4");
  EXPECT_EQ(moved, "D:\\DCIM\\102MEDIA\\VEXI0602.MP4");
  EXPECT_FALSE(card_files(img).count("DCIM/102MEDIA/VEXI0602.MP4"));
  std::string host = imgdisk::tmp_name("dbx");
  ASSERT_EQ(imgdisk::sh("rm -rf " + host + " && mkdir -p " + host + " && mcopy -s -i " + a_img +
                            " ::/MISC/D/* " + host,
                        &out),
            0)
      << out;
  // 15545 (2010-5-25) also holds the inserted 100/5; today holds the first
  // recording alone (the second left it); 2010-1-1, the FAT library's date of
  // the recordings' files, has no date file until the next refresh.
  std::string args = " 15545=3 " + std::to_string(today) + "=1 15393=0";
  ASSERT_EQ(imgdisk::sh(std::string("python3 ") + TEST_SOURCE_DIR + "/tests/mw/dcf/dcf_dates.py " + img +
                            " " + host + args,
                        &out),
            0)
      << out;
  EXPECT_NE(out.find("3 date files"), std::string::npos) << "2011-1-2 went: " << out;
  ASSERT_EQ(imgdisk::sh("od -An -tx4 -v " + host + "/15545.DBX", &out), 0);
  EXPECT_EQ(out, " 40c80001 40c80005 40c80009\n") << "the 12-byte insert";
  (void)imgdisk::sh("mattrib -/ -i " + a_img + " ::/MISC", &out);
  EXPECT_TRUE(has_attr(out, "MISC/D", 'H')) << out;
  (void)imgdisk::sh("rm -rf " + host);
  fsck_clean(img);
  fsck_clean(a_img);
  unlink(a_img.c_str());
  unlink(img.c_str());
}

// The date calls that take or give year, month and day, the counts and
// positions over all dates, and the appends that build a date file: on an
// empty card with date sort on, three indexes filed under two dates (the
// later date first), one appended to a date outside the table.
TEST(DcfDate, DatesByDayCountsAndPositionsOverAllDates)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  nandsys::nand_image nand;
  ASSERT_NE(nand.open(), nullptr);
  const int32_t i1 = dcfu_make_index(100, 1), i2 = dcfu_make_index(100, 2), i3 = dcfu_make_index(101, 3);
  const int32_t may25 = dcf_date_code(2010, 5, 25), jan2 = dcf_date_code(2011, 1, 2);
  const int32_t mar4 = dcf_date_code(2012, 3, 4);
  struct ymd {
    int n = -9, y = 0, m = 0, d = 0;
    bool operator==(const ymd &o) const { return n == o.n && y == o.y && m == o.m && d == o.d; }
  };
  std::vector<ymd> steps;
  std::vector<int> got;
  size_t cannot = 0;
  aiotest::boot(
      img,
      [&] {
        ASSERT_TRUE(nandsys::wait_a(0, SCARDMGR_EV_INSERT));
        ASSERT_NO_FATAL_FAILURE(configure());
        int32_t rec[2] = {1, 'A'};
        ASSERT_EQ(dmf_dcf_ops.func(MW_DMF_SET_DATE_SORT_MODE, int32_t(uintptr_t(rec))), 0);
        dcf_drive_t *d = dcf_active_drive();
        ASSERT_NE(d, nullptr);
        got.push_back(add_date_seg(d, i1, jan2));
        got.push_back(add_date_seg(d, i2, may25));
        got.push_back(add_date_seg(d, i3, may25));
        got.push_back(get_date_seg_count(d));             // 2
        got.push_back(find_date_seg_ymd(d, 2011, 1, 2));  // 1
        got.push_back(find_date_seg_ymd(d, 2011, 1, 3));  // -1
        auto step = [&](int (*f)(dcf_drive_t *, int *, int *, int *)) {
          ymd r;
          r.n = f(d, &r.y, &r.m, &r.d);
          steps.push_back(r);
        };
        step(get_first_date_seg_ymd);
        step(get_next_date_seg_ymd);
        step(get_next_date_seg_ymd);  // past the last: -1, the current date stays
        step(get_curr_date_seg_ymd);
        step(get_prev_date_seg_ymd);
        step(get_last_date_seg_ymd);
        got.push_back(get_date_seg_file_count(d, may25));  // 2
        size_t from = printk_ctrl.in_off;
        got.push_back(get_date_seg_file_count(d, mar4));  // -1
        cannot =
            std::string(printk_ctrl.ring + from, printk_ctrl.in_off - from).find("Cannot access the file");
        // The first and last file over all dates, with the current date and
        // position left where they were (the second file of 2010-5-25).
        got.push_back(set_date_seg_ymd(d, 2010, 5, 25));  // 2
        got.push_back(get_next_file_in_seg(d) == i3 ? 1 : 0);
        d->seg_pos = 4;
        got.push_back(is_first_file_date_seg(d, i2));  // 1
        got.push_back(is_first_file_date_seg(d, i3));  // 0
        got.push_back(is_last_file_date_seg(d, i1));   // 1
        got.push_back(is_last_file_date_seg(d, i3));   // 0
        got.push_back(get_file_pos_all_date_seg(d));   // 1
        got.push_back(set_date_seg(d, jan2));          // 1
        got.push_back(get_file_pos_all_date_seg(d));   // 2: after both files of 2010-5-25
        // A date file appended outside the table: its count, the table as it was.
        got.push_back(append_date_seg_file(d, mar4, i1));
        got.push_back(get_date_seg_file_count(d, mar4));  // 1
        got.push_back(get_date_seg_count(d));             // 2
      },
      600, [&] { nand_ctrl_model_set_chip(nand.chip); });
  nand_ctrl_model_set_chip(nullptr);
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 2, 1, -1, 2, -1, 2, 1, 1, 0, 1, 0, 1, 1, 2, 0, 1, 2}));
  const std::vector<ymd> want = {{2, 2010, 5, 25}, {1, 2011, 1, 2},  {-1, 0, 0, 0},
                                 {1, 2011, 1, 2},  {2, 2010, 5, 25}, {1, 2011, 1, 2}};
  ASSERT_EQ(steps.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_TRUE(steps[i] == want[i]) << i << ": " << steps[i].n << " " << steps[i].y << "-" << steps[i].m
                                     << "-" << steps[i].d;
  EXPECT_NE(cannot, std::string::npos);
  fsck_clean(img);
  unlink(img.c_str());
}

}  // namespace
