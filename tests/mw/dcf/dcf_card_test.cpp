// DCF media files on card images made by mkfs.fat: the drive initialisation
// and its events, the names of new recordings and the folders they go to,
// each outcome read back with mtools and checked by fsck.fat.
#include <string.h>

#include "dcf_fixture.h"

namespace {

using namespace dcftest;

// One card to format: the image size and the mkfs.fat options, both handed unchanged to make_card.
// The options also label the failures of that round.
struct card_kind {
  const char *size, *opts;
};
// A FAT16 and a FAT32 card. Their root directories differ on disk (a fixed area against a cluster
// chain), so creating DCIM takes a different path on each.
const card_kind CARDS[] = {{"64M", "-F 16"}, {"1G", "-F 32"}};

TEST(DcfCard, EmptyCardGetsTheFolderAndFiveMovies)
{
  for (const card_kind &k : CARDS) {
    SCOPED_TRACE(k.opts);
    std::string img = sdsys::make_card(k.size, k.opts);
    std::vector<std::string> names;
    std::vector<uint32_t> seen;
    aiotest::boot(img, [&] {
      ASSERT_NO_FATAL_FAILURE(configure());
      // The events are copied before the first recording, so the list checked below holds only
      // what the drive initialisation sent.
      seen = events;
      for (int i = 0; i < 5; i++)
        names.push_back(record(2, "MP4", 1000 + i));
    });
    // Stops the round here if fewer than two events came, as the next two lines index the vector
    // without a check.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], 0x4006000du);
    EXPECT_EQ(seen[1], 0x4006000eu);
    std::vector<std::string> want;
    for (int i = 1; i <= 5; i++)
      want.push_back("D:\\DCIM\\100MEDIA\\VEXI000" + std::to_string(i) + ".MP4");
    EXPECT_EQ(names, want);
    std::set<std::string> files = card_files(img);
    // The whole set is compared, so a stray file or a second folder fails as much as a missing
    // movie does. Folders are listed with a trailing slash.
    EXPECT_EQ(files, (std::set<std::string>{"DCIM/100MEDIA/", "DCIM/100MEDIA/VEXI0001.MP4",
                                            "DCIM/100MEDIA/VEXI0002.MP4", "DCIM/100MEDIA/VEXI0003.MP4",
                                            "DCIM/100MEDIA/VEXI0004.MP4", "DCIM/100MEDIA/VEXI0005.MP4"}));
    fsck_clean(img);
    unlink(img.c_str());
  }
}

}  // namespace

namespace {

// Numbering over prepared cards: where the next movie goes, what the first
// refresh does with the folders it finds.
TEST(DcfCard, NumberingEdgeCases)
{
  // Makes the entries first to last, both included, of 700 bytes each: files("101MEDIA", 7, 7)
  // gives just DCIM/101MEDIA/VEXI0007.MP4.
  auto files = [](const std::string &dir, int first, int last) {
    std::vector<std::pair<std::string, uint32_t>> v;
    char name[32];
    for (int i = first; i <= last; i++) {
      snprintf(name, sizeof name, "/VEXI%04d.MP4", i);
      v.push_back({"DCIM/" + dir + name, 700});
    }
    return v;
  };
  // The first list is taken by value, so the append changes a copy and calls can be nested.
  auto join = [](std::vector<std::pair<std::string, uint32_t>> a,
                 const std::vector<std::pair<std::string, uint32_t>> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The second member lists folders to make without files. Folder 101 holds the numbers 3 and 7,
  // so the expected next name is 0008: numbering goes on from the highest number and leaves the
  // gap 4 to 6 open.
  tree three = {join(join(files("100MEDIA", 1, 2), files("101MEDIA", 3, 3)), files("101MEDIA", 7, 7)),
                {"DCIM/105MEDIA"}};
  // One prepared card with its settings and the expected outcome. A null gone or kept means that
  // nothing is checked for it; a path ending in a slash stands for a folder.
  struct numbering_case {
    const char *what;
    tree t;
    uint32_t options_on, options_off;  // changes of the defaults (0x101b: wrap on)
    // The highest file number in a folder. With 3, the files 1 to 3 in 999MEDIA leave no number
    // there and no higher folder, so only the wrap can still give a name.
    uint16_t max_file_num;
    const char *next;  // "" when no name can be made
    uint32_t state;    // bits 1..2 of the state word after the creation
    const char *gone, *kept;
  } cases[] = {
      {"100 and 101 with files, 105 empty", three, 0, 0, 999, "D:\\DCIM\\101MEDIA\\VEXI0008.MP4", 0,
       "DCIM/105MEDIA/", "DCIM/101MEDIA/VEXI0007.MP4"},
      {"the same, newest folder kept", three, 0x88, 0, 999, "D:\\DCIM\\105MEDIA\\VEXI0001.MP4", 0, nullptr,
       "DCIM/105MEDIA/"},
      {"999 files in 100",
       {files("100MEDIA", 1, 999), {}},
       0,
       0,
       999,
       "D:\\DCIM\\101MEDIA\\VEXI0001.MP4",
       0,
       nullptr,
       "DCIM/100MEDIA/VEXI0999.MP4"},
      {"999 full, no wrap", {files("999MEDIA", 1, 3), {}}, 0, 0x2, 3, "", 0x2, "DCIM/100MEDIA/", nullptr},
      {"999 full, wrap",
       {files("999MEDIA", 1, 3), {}},
       0x2,
       0,
       3,
       "D:\\DCIM\\100MEDIA\\VEXI0001.MP4",
       0,
       nullptr,
       nullptr},
      {"101MEDIA beside 101OTHER",
       {join(files("101OTHER", 50, 50), files("101MEDIA", 4, 4)), {}},
       0,
       0,
       999,
       "D:\\DCIM\\101MEDIA\\VEXI0005.MP4",
       0,
       nullptr,
       "DCIM/101OTHER/VEXI0050.MP4"},
  };
  for (const numbering_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = sdsys::make_card("64M", "-F 16");
    ASSERT_NO_FATAL_FAILURE(put_tree(img, c.t));
    // Starts as a name that no case expects; an empty string would pass for the "no name" outcome
    // if the recording were never reached.
    std::string next = "?";
    uint32_t state = 0;
    int total = -1;
    aiotest::boot(img, [&] {
      settings s = get_settings();
      // Bits are added first and removed last, so options_off wins over options_on. From the
      // default 0x101b, adding 0x88 gives 0x109b and removing 0x2 gives 0x1019.
      s.options = (s.options | c.options_on) & ~c.options_off;
      s.max_file_num = c.max_file_num;
      ASSERT_EQ(put_settings(s), 0);
      ASSERT_NO_FATAL_FAILURE(configure());
      (void)dmf_dcf_ops.func(MW_DMF_GET_STATE, 0);
      next = record(2, "MP4", 900);
      // Read after record(), since the expected bits describe how the creation ended: 0x2 when no
      // name was left, otherwise 0.
      state = uint32_t(dmf_dcf_ops.func(MW_DMF_GET_STATE, 0));
      total = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
      (void)dly_tsk(500);  // the background removals
    });
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(state & 0x6, c.state);
    std::set<std::string> on_card = card_files(img);
    if (c.next[0]) {
      // Skips the three characters "D:\" and turns the backslashes round, so that the firmware's
      // path reads like an entry of the mtools listing.
      std::string rel = std::string(c.next + 3);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      EXPECT_TRUE(on_card.count(rel)) << rel;
      EXPECT_GT(total, 0);
    }
    if (c.gone) {
      EXPECT_FALSE(on_card.count(c.gone)) << c.gone;
    }
    if (c.kept) {
      EXPECT_TRUE(on_card.count(c.kept)) << c.kept;
    }
    fsck_clean(img);
    unlink(img.c_str());
  }
}

// max_file_num 3: the fourth movie opens 101MEDIA.
TEST(DcfCard, AFullFolderOpensTheNextOne)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  std::vector<std::string> names;
  aiotest::boot(img, [&] {
    settings s = get_settings();
    s.max_file_num = 3;
    ASSERT_EQ(put_settings(s), 0);
    ASSERT_NO_FATAL_FAILURE(configure());
    // Three movies fill 100MEDIA; the fourth must go to 101MEDIA and start again at number 1.
    for (int i = 0; i < 4; i++)
      names.push_back(record(2, "MP4", 500));
  });
  EXPECT_EQ(names, (std::vector<std::string>{
                       "D:\\DCIM\\100MEDIA\\VEXI0001.MP4", "D:\\DCIM\\100MEDIA\\VEXI0002.MP4",
                       "D:\\DCIM\\100MEDIA\\VEXI0003.MP4", "D:\\DCIM\\101MEDIA\\VEXI0001.MP4"}));
  // The returned name alone would not prove that the file was written, so the card is looked at
  // too.
  EXPECT_TRUE(card_files(img).count("DCIM/101MEDIA/VEXI0001.MP4"));
  fsck_clean(img);
  unlink(img.c_str());
}

}  // namespace

namespace {

// A card filled by mcopy (objects over several folders with thumbnails,
// reduced copies, segments and names that are no DCF names): the lists the
// refresh builds answer what a walk of the mtools listing computes.
TEST(DcfCard, RefreshOfAFilledCardMatchesTheListing)
{
  std::string img = sdsys::make_card("64M", "-F 16"), out;
  tree t;
  const int folders[] = {100, 101, 103, 110};
  int n = 0;
  for (int d : folders) {
    std::string dir = "DCIM/" + std::to_string(d) + "MEDIA/";
    for (int i = 0; i < 60; i++) {
      // Numbers go up in steps of three, from 4 (n = 1) to 721 (n = 240). The remainder never
      // wraps here, so no two objects on the card share a number.
      int file = ++n * 3 % 9000 + 1;
      char stem[16];
      snprintf(stem, sizeof stem, "%04d", file);
      t.files.push_back({dir + "VEXI" + stem + ".MP4", uint32_t(100 + (n * 37) % 900)});
      if (i % 4 == 0)
        t.files.push_back({dir + "VEXI" + stem + ".THM", 64});
      if (i % 5 == 0)
        t.files.push_back({dir + "VEXI" + stem + "_SMALL.MP4", 50});
      // Segments carry their object's number behind VE01 or VE02 in place of VEXI. They must not
      // raise the object count.
      if (i % 7 == 0) {
        t.files.push_back({dir + "VE01" + stem + ".MP4", 300});
        t.files.push_back({dir + "VE02" + stem + ".MP4", 301});
      }
    }
    // Names that must not count as objects: another type, letters where the digits belong, and the
    // number 0, as DCF numbers start at 1.
    t.files.push_back({dir + "README.TXT", 10});
    t.files.push_back({dir + "VEXIABCD.MP4", 10});
    t.files.push_back({dir + "VEXI0000.MP4", 10});
  }
  // DCF folders run from 100 to 999 and have eight characters, so neither 050MEDIA nor the
  // nine-character 104OTHERS is one.
  t.files.push_back({"DCIM/050MEDIA/VEXI0001.MP4", 10});
  t.files.push_back({"DCIM/104OTHERS/VEXI0001.MP4", 10});
  t.files.push_back({"DCIM/100MEDIA/VE039999.MP4", 99});  // a segment without its object
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  std::string answers = imgdisk::tmp_name("answers");
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    FILE *f = fopen(answers.c_str(), "w");
    ASSERT_NE(f, nullptr);
    int32_t count = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
    // Command arguments are 32-bit words, so this address and those of the name buffers go through
    // only where pointers fit in 32 bits.
    uint64_t size = 0;
    fprintf(f, "count %d\n", int(count));
    if (cmd(MW_DMF_GET_TOTAL_FSIZE, {2, int32_t(uintptr_t(&size))}) == 0)
      fprintf(f, "size %llu\n", static_cast<unsigned long long>(size));
    uint16_t name[128] = {};
    if (cmd(MW_DMF_GET_LAST_FILE, {2, int32_t(uintptr_t(name)), 128}) >= 0)
      fprintf(f, "last %s\n", narrow(name).c_str());
    // Asked after the last file because it overwrites the same buffer: the forward walk below must
    // start from the first name.
    if (cmd(MW_DMF_GET_FIRST_FILE, {2, int32_t(uintptr_t(name)), 128}) >= 0)
      fprintf(f, "first %s\n", narrow(name).c_str());
    // The walk normally ends at the break, when no next file is left. The bound stops a list that
    // runs in a circle, and its two spare rounds let a list longer than the count show up in the
    // answers.
    for (int i = 0; i < count + 2; i++) {
      std::string cur = narrow(name);
      // The position is asked before the next-file command replaces the name in the buffer.
      int pos = cmd(MW_DMF_GET_FILE_POS, {2, int32_t(uintptr_t(name))});
      fprintf(f, "pos %s %d\n", cur.c_str(), pos);
      if (cmd(MW_DMF_GET_NEXT_FILE, {2, int32_t(uintptr_t(name)), 128}) < 0)
        break;
      fprintf(f, "next %s\n", narrow(name).c_str());
    }
    (void)cmd(MW_DMF_GET_LAST_FILE, {2, int32_t(uintptr_t(name)), 128});
    // Walks back from the last file, fetched again just above; with 240 objects a correct list
    // gives 239 "prev" lines.
    for (int i = 0; i < count + 2; i++) {
      if (cmd(MW_DMF_GET_PREV_FILE, {2, int32_t(uintptr_t(name)), 128}) < 0)
        break;
      fprintf(f, "prev %s\n", narrow(name).c_str());
    }
    // Closing writes out the buffered answers, which the script reads next.
    fclose(f);
  });
  int rc = imgdisk::sh(
      std::string("python3 ") + TEST_SOURCE_DIR + "/tests/mw/dcf/dcf_walk.py " + img + " " + answers, &out);
  EXPECT_EQ(rc, 0) << out;
  // 4 folders of 60 objects. This catches the case where the listing and the firmware agree on too
  // few files.
  EXPECT_NE(out.find("240 objects"), std::string::npos) << out;
  fsck_clean(img);
  unlink(answers.c_str());
  unlink(img.c_str());
}

}  // namespace

namespace {

// A free-form root without a folder level (implementation 2, no folder
// digits): its files lie in the root path; the per-folder count of folder 0
// has its own slot.
TEST(DcfCard, ARootWithoutFolders)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t = {{{"VIDEO/MOV_0001.MP4", 500}, {"VIDEO/MOV_0002.MP4", 600}, {"VIDEO/NOTES.TXT", 5}}, {}};
  // put_tree copies DCIM only: this tree goes by hand.
  std::string host = imgdisk::tmp_name("video"), out;
  ASSERT_EQ(imgdisk::sh("mkdir -p " + host + "/VIDEO"), 0);
  for (auto &f : t.files)
    ASSERT_EQ(imgdisk::sh("head -c " + std::to_string(f.second) + " /dev/zero > " + host + "/" + f.first), 0);
  ASSERT_EQ(imgdisk::sh("mcopy -s -i " + img + " " + host + "/VIDEO ::/", &out), 0) << out;
  (void)imgdisk::sh("rm -rf " + host);
  // The descriptor passes these strings as bare addresses, so they are static and outlive the call
  // that hands them over.
  static const uint16_t ROOT[] = {'V', 'I', 'D', 'E', 'O', 0}, PFX[] = {'M', 'O', 'V', '_', 0};
  static const uint32_t desc[6] = {uint32_t(uintptr_t(ROOT)), 0, uint32_t(uintptr_t(PFX)), 0, 0, 4};
  int total = -1, count_after = -1, del = -1;
  std::string first, second, made;
  aiotest::boot(img, [&] {
    // This root is set up without configure(). The callback is in place before mw_dmf_set_root
    // starts the work, so that no event is missed, and the queries wait for wait_done().
    events.clear();
    (void)mw_set_event_cb(on_event);
    int32_t card = 3;
    ASSERT_EQ(mw_sys_cmd_set_active_slot(&card), 0);
    ASSERT_EQ(VXP_config_dmf(DMF_ID_DCF2, 2, uint32_t(uintptr_t(desc))), 0);
    ASSERT_EQ(mw_dmf_set_root(DMF_ID_DCF, DRIVE_D), 0);
    ASSERT_TRUE(wait_done());
    total = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
    uint16_t name[128] = {};
    if (cmd(MW_DMF_GET_FIRST_FILE, {2, int32_t(uintptr_t(name)), 128}) >= 0)
      first = narrow(name);
    // The buffer is both input and output: it still holds the first name, from which the next one
    // is found.
    if (cmd(MW_DMF_GET_NEXT_FILE, {2, int32_t(uintptr_t(name)), 128}) >= 0)
      second = narrow(name);
    made = record(2, "MP4", 700);
    auto one = w("D:\\VIDEO\\MOV_0001.MP4");
    // Deleted after the recording, so the new movie was numbered with 1 and 2 both present and
    // became 3.
    del = cmd(MW_DMF_DEL_FILE, {2, int32_t(uintptr_t(one.data()))});
    (void)dly_tsk(500);
    count_after = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
  });
  EXPECT_EQ(total, 2);
  EXPECT_EQ(first, "D:\\VIDEO\\MOV_0001.MP4");
  EXPECT_EQ(second, "D:\\VIDEO\\MOV_0002.MP4");
  EXPECT_EQ(made, "D:\\VIDEO\\MOV_0003.MP4");
  EXPECT_EQ(del, 0);
  // Two files, one recorded, one deleted: 2 + 1 - 1.
  EXPECT_EQ(count_after, 2);
  std::set<std::string> f = card_files(img, "::/VIDEO");
  // NOTES.TXT is never counted as a movie, and it must also survive the refresh and the deletion.
  EXPECT_EQ(f, (std::set<std::string>{"VIDEO/MOV_0002.MP4", "VIDEO/MOV_0003.MP4", "VIDEO/NOTES.TXT"}));
  fsck_clean(img);
  unlink(img.c_str());
}

}  // namespace
