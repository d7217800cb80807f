// DCF behaviours where the first design went wrong: the overwrite numbering
// and protected or foreign files, empty files of recordings in progress, the
// date-sort switch on a missing cache medium and on a small board, and a
// drive initialisation that arrives while a refresh runs.
#include "dcf_fixture.h"

namespace {

using namespace dcftest;

std::vector<std::pair<std::string, uint32_t>> movies(const std::string &dir, int first, int last,
                                                     uint32_t size)
{
  std::vector<std::pair<std::string, uint32_t>> v;
  char name[32];
  for (int i = first; i <= last; i++) {
    snprintf(name, sizeof name, "/VEXI%04d.MP4", i);
    v.push_back({"DCIM/" + dir + name, size});
  }
  return v;
}

// Overwrite numbering wraps to the folder's first numbers: a read-only
// movie and a still of the same number stay, the next number is taken.
TEST(DcfFault, OverwriteKeepsProtectedAndForeignFiles)
{
  std::string img = sdsys::make_card("64M", "-F 16"), out;
  tree t = {{{"DCIM/100MEDIA/VEXI0001.MP4", 800},
             {"DCIM/100MEDIA/VEXI0002.JPG", 800},
             {"DCIM/100MEDIA/VEXI0003.MP4", 800}},
            {}};
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  ASSERT_EQ(imgdisk::sh("mattrib -i " + img + " +r ::/DCIM/100MEDIA/VEXI0001.MP4", &out), 0) << out;
  std::string next;
  aiotest::boot(img, [&] {
    settings s = get_settings();
    s.num_mode = 3;
    s.max_file_num = 3;
    ASSERT_EQ(put_settings(s), 0);
    ASSERT_NO_FATAL_FAILURE(configure());
    next = record(2, "MP4", 1234);
  });
  EXPECT_EQ(next, "D:\\DCIM\\100MEDIA\\VEXI0003.MP4");
  std::set<std::string> f = card_files(img);
  EXPECT_TRUE(f.count("DCIM/100MEDIA/VEXI0001.MP4"));
  EXPECT_TRUE(f.count("DCIM/100MEDIA/VEXI0002.JPG"));
  ASSERT_EQ(imgdisk::sh("mattrib -i " + img + " ::/DCIM/100MEDIA/VEXI0001.MP4", &out), 0);
  EXPECT_NE(out.find("R"), std::string::npos) << out;
  ASSERT_EQ(imgdisk::sh("mdir -i " + img + " ::/DCIM/100MEDIA/VEXI0003.MP4", &out), 0);
  EXPECT_NE(out.find("1234"), std::string::npos) << "the new recording in its place: " << out;
  fsck_clean(img);
  unlink(img.c_str());
}

// An empty file that a recording just created survives a rescan of its
// folder; an empty file nobody writes is removed.
TEST(DcfFault, ARescanKeepsTheRecordingJustCreated)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  ASSERT_NO_FATAL_FAILURE(put_tree(img, {movies("100MEDIA", 1, 2, 600), {}}));
  std::string name;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    uint16_t out[128] = {};
    auto ext = w("MP4");
    ASSERT_EQ(dmf_create_file(2, int32_t(uintptr_t(ext.data())), out, 128, 0), 0);
    name = narrow(out);
    ASSERT_NO_FATAL_FAILURE(write_file(name, 0));
    ASSERT_NO_FATAL_FAILURE(write_file("D:\\DCIM\\100MEDIA\\VEXI0009.MP4", 0));
    ASSERT_EQ(mw_dmf_set_root(DMF_ID_DCF, DRIVE_D), 0);
    ASSERT_TRUE(wait_done(2));
  });
  EXPECT_EQ(name, "D:\\DCIM\\100MEDIA\\VEXI0003.MP4");
  std::set<std::string> f = card_files(img);
  EXPECT_TRUE(f.count("DCIM/100MEDIA/VEXI0003.MP4"));
  EXPECT_FALSE(f.count("DCIM/100MEDIA/VEXI0009.MP4"));
  fsck_clean(img);
  unlink(img.c_str());
}

// Date sort needs 128 MB and a writable cache medium; a switch that cannot
// set the cache up says so and leaves date sort off.
TEST(DcfFault, DateSortOnlyWhenItCanBeSetUp)
{
  std::string img = sdsys::make_card("64M", "-F 16"), out;
  struct {
    uint32_t dram;
    int32_t letter;
    int rc;
    bool on;
  } cases[] = {{64u << 20, 'D', -1, false}, {128u << 20, 'C', -1, false}, {128u << 20, 'D', 0, true}};
  std::vector<int> rcs;
  std::vector<bool> on;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    for (auto &c : cases) {
      dcf_set_dram_size(c.dram);
      int32_t rec[2] = {1, c.letter};
      rcs.push_back(dmf_dcf_ops.func(MW_DMF_SET_DATE_SORT_MODE, int32_t(uintptr_t(rec))));
      on.push_back((get_settings().options & 0x800) != 0);
    }
    dcf_set_dram_size(128u << 20);
  });
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(i);
    ASSERT_LT(i, rcs.size());
    EXPECT_EQ(rcs[i], cases[i].rc);
    EXPECT_EQ(on[i], cases[i].on);
  }
  EXPECT_NE(sdsys::last.ring.find("Date Sorting only apply to 1GB Platform"), std::string::npos);
  (void)imgdisk::sh("mattrib -/ -i " + img + " ::/MISC", &out);
  EXPECT_NE(out.find("H      ::/MISC/D"), std::string::npos) << "the cache folder is hidden: " << out;
  fsck_clean(img);
  unlink(img.c_str());
}

// A second drive initialisation during the background refresh stops it and
// starts over: two start events, one end event, every file listed once.
TEST(DcfFault, ASecondInitialisationRestartsTheRefresh)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t;
  for (int d = 100; d < 106; d++) {
    auto m = movies(std::to_string(d) + "MEDIA", (d - 100) * 60 + 1, (d - 100) * 60 + 60, 512);
    t.files.insert(t.files.end(), m.begin(), m.end());
  }
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  int starts = 0, ends = 0, total = 0;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    events.clear();
    // Above the refresh task, so that the second call comes while the
    // first refresh is still to run.
    ASSERT_EQ(chg_pri(TSK_SELF, 60), E_OK);
    ASSERT_EQ(mw_dmf_set_root(DMF_ID_DCF, DRIVE_D), 0);
    ASSERT_EQ(mw_dmf_set_root(DMF_ID_DCF, DRIVE_D), 0);
    ASSERT_EQ(chg_pri(TSK_SELF, sdsys::PROBE_RUN_PRI), E_OK);
    ASSERT_TRUE(wait_done(1));
    (void)dly_tsk(3000);
    starts = count(0x4006000du);
    ends = count(0x4006000eu);
    total = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
  });
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(total, 360);
  unlink(img.c_str());
}

}  // namespace
