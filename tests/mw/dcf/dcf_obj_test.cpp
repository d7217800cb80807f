// DCF object operations on a card and the internal drive: deleting objects
// and segment tails, a protected object, merging, copying and moving to A:,
// read-only on every file, deleting all files in the background; the media
// read back with mdir and mattrib, both volumes checked by fsck.fat.
#include "dcf_fixture.h"
#include "system/nand_drive_fixture.h"

namespace {

using namespace dcftest;

std::string d_path(const std::string &name) { return "D:\\DCIM\\100MEDIA\\" + name; }

// The command takes its paths as 32-bit integers holding pointers. wa and wb live until cmd
// returns, and an empty second path is passed as 0, not as a pointer to an empty string.
int32_t on(uint32_t c, const std::string &a, const std::string &b = "")
{
  auto wa = w(a.c_str()), wb = w(b.c_str());
  return cmd(c, {2, int32_t(uintptr_t(wa.data())), b.empty() ? 0 : int32_t(uintptr_t(wb.data()))});
}

TEST(DcfObject, DeleteMergeCopyMoveAndProtect)
{
  std::string img = sdsys::make_card("64M", "-F 16"), out;
  tree t;
  // Each number serves one operation: 0001 loses its segment tail, 0002 is deleted, 0004 is merged
  // into 0008, 0006 is copied and 0007 moved. 0003 and 0009 are the protected ones, and 0005
  // shares its number with a JPG.
  for (const char *f : {"VEXI0001.MP4", "VE010001.MP4", "VE020001.MP4", "VE030001.MP4", "VEXI0002.MP4",
                        "VEXI0003.MP4", "VEXI0004.MP4", "VE010004.MP4", "VEXI0005.MP4", "VEXI0006.MP4",
                        "VEXI0007.MP4", "VEXI0008.MP4", "VEXI0009.MP4"})
    t.files.push_back({std::string("DCIM/100MEDIA/") + f, 1000});
  for (const char *f : {"VEXI0001.THM", "VEXI0002.THM", "VEXI0009.THM", "VEXI0005.JPG", "VEXI0001_SMALL.MP4"})
    t.files.push_back({std::string("DCIM/100MEDIA/") + f, 200});
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  // Only the movies are marked, from outside and before the boot, so a read-only VEXI0009.THM at
  // the end can only come from the code under test.
  for (const char *f : {"VEXI0003.MP4", "VEXI0009.MP4"})
    ASSERT_EQ(imgdisk::sh("mattrib -i " + img + " +r ::/DCIM/100MEDIA/" + f, &out), 0) << out;
  nandsys::nand_image nand;
  ASSERT_NE(nand.open(), nullptr);
  struct result {
    int tail, plain, locked, beside_jpg, merge, copy, move, total;
  } r{};
  std::string a_img;
  aiotest::boot(
      img,
      [&] {
        // The copy and the move write to A:, so its volume must be there before the operations
        // start.
        ASSERT_TRUE(nandsys::wait_a(0, SCARDMGR_EV_INSERT));
        ASSERT_NO_FATAL_FAILURE(configure());
        // Deleting a segment takes the later ones with it: 02 and 03 go, while the main file and
        // 01 stay.
        r.tail = on(MW_DMF_DEL_FILE, d_path("VE020001.MP4"));
        r.plain = on(MW_DMF_DEL_FILE, d_path("VEXI0002.MP4"));
        r.locked = on(MW_DMF_DEL_FILE, d_path("VEXI0003.MP4"));
        r.beside_jpg = on(MW_DMF_DEL_FILE, d_path("VEXI0005.MP4"));
        // The second movie is appended to the first: the two files of 0004 end up as segments 01
        // and 02 of 0008.
        r.merge = on(MW_DMF_MERGE_FILE, d_path("VEXI0008.MP4"), d_path("VEXI0004.MP4"));
        r.copy = on(MW_DMF_COPY_FILE, d_path("VEXI0006.MP4"), "A:\\DCIM\\100MEDIA\\VEXI0006.MP4");
        r.move = on(MW_DMF_MOV_FILE, d_path("VEXI0007.MP4"), "A:\\DCIM\\100MEDIA\\VEXI0007.MP4");
        (void)dly_tsk(3000);  // the asynchronous operations
        // Counted only after the wait, since the deletes and moves may still be running when their
        // commands return.
        r.total = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
        // A: is dumped while the system still runs; the card's image is read after the boot has
        // ended.
        a_img = nandsys::dump_volume();
      },
      600, [&] { nand_ctrl_model_set_chip(nand.chip); });
  // Detaches the chip model before nand, which owns the chip, goes out of scope.
  nand_ctrl_model_set_chip(nullptr);
  EXPECT_EQ(r.tail, 0);
  EXPECT_EQ(r.plain, 0);
  EXPECT_EQ(r.locked, -1);
  EXPECT_EQ(r.beside_jpg, 0);
  EXPECT_EQ(r.merge, 0);
  EXPECT_EQ(r.copy, 0);
  EXPECT_EQ(r.move, 0);
  // Each movie counts once; segments, THM and _SMALL files add nothing, nor does the JPG left from
  // 0005.
  EXPECT_EQ(r.total, 5) << "0001, 0003, 0006, 0008 and 0009 stay listed";
  EXPECT_NE(sdsys::last.ring.find("is locked"), std::string::npos);
  std::set<std::string> want;
  // The empty name yields the entry of the folder itself, which card_files lists too.
  for (const char *f : {"", "VEXI0001.MP4", "VE010001.MP4", "VEXI0001.THM", "VEXI0001_SMALL.MP4",
                        "VEXI0003.MP4", "VEXI0005.JPG", "VEXI0006.MP4", "VEXI0008.MP4", "VE010008.MP4",
                        "VE020008.MP4", "VEXI0009.MP4", "VEXI0009.THM"})
    want.insert(std::string("DCIM/100MEDIA/") + f);
  // The whole set is compared, so a file left behind fails the test just as a missing one does.
  EXPECT_EQ(card_files(img), want);
  ASSERT_EQ(imgdisk::sh("mattrib -/ -i " + img + " ::/DCIM/100MEDIA", &out), 0);
  EXPECT_TRUE(has_attr(out, "DCIM/100MEDIA/VEXI0009.THM", 'R'))
      << "the companion of a read-only movie is read-only too: " << out;
  fsck_clean(img);
  ASSERT_FALSE(a_img.empty());
  EXPECT_EQ(card_files(a_img), (std::set<std::string>{"DCIM/100MEDIA/", "DCIM/100MEDIA/VEXI0006.MP4",
                                                      "DCIM/100MEDIA/VEXI0007.MP4"}));
  fsck_clean(a_img);
  unlink(a_img.c_str());
  unlink(img.c_str());
}

// Read-only on every file of the root, then deleting all files in the
// background: protected files stay, the others go.
TEST(DcfObject, AllFilesReadOnlyAndDeleteAll)
{
  std::string img = sdsys::make_card("64M", "-F 16"), out;
  tree t = {{{"DCIM/100MEDIA/VEXI0001.MP4", 900},
             {"DCIM/100MEDIA/VEXI0001.THM", 90},
             {"DCIM/101MEDIA/VEXI0002.MP4", 900},
             {"DCIM/101MEDIA/README.TXT", 9}},
            {}};
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  // An ASSERT inside a boot lambda leaves only that lambda. None of these starting values is an
  // expected result, so a step that never ran still fails below.
  int all_ro = -1, all_rw = -1, protect = -1, del = -1, left = -1;
  std::string ro_out;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    all_ro = cmd(MW_DMF_SET_ALL_FILE_MODE, {2, 1});
    int32_t any = 0;
    // any is used only if the command succeeded, so a failure cannot pass for an unprotected root.
    protect = cmd(MW_DMF_GET_TOTAL_FMODE, {2, int32_t(uintptr_t(&any))}) == 0 ? any : -1;
  });
  // The attributes must be read between the two boots, because the second one makes the files
  // writable again.
  ASSERT_EQ(imgdisk::sh("mattrib -/ -i " + img + " ::/DCIM", &ro_out), 0);
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    all_rw = cmd(MW_DMF_SET_ALL_FILE_MODE, {2, 0});
    auto path = w("D:\\DCIM\\100MEDIA\\VEXI0001.MP4");
    // The protection is set through the file system and not by a DCF command. The root is then set
    // again and waited for, so that the delete starts on a finished scan.
    ASSERT_EQ(ff_set_file_mode(path.data(), 0x01), 0);
    ASSERT_EQ(mw_dmf_set_root(DMF_ID_DCF, DRIVE_D), 0);
    ASSERT_TRUE(wait_done(2));
    // A result of 0 does not mean the files are gone; the count is taken after the wait.
    del = cmd(MW_DMF_DEL_ALL_FILES, {2, 0, 0});
    (void)dly_tsk(3000);
    left = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
  });
  EXPECT_EQ(all_ro, 0);
  EXPECT_EQ(protect, 1);
  EXPECT_TRUE(has_attr(ro_out, "DCIM/100MEDIA/VEXI0001.THM", 'R')) << ro_out;
  EXPECT_TRUE(has_attr(ro_out, "DCIM/101MEDIA/VEXI0002.MP4", 'R')) << ro_out;
  EXPECT_FALSE(has_attr(ro_out, "DCIM/101MEDIA/README.TXT", 'R')) << "no DCF name: " << ro_out;
  EXPECT_EQ(all_rw, 0);
  EXPECT_EQ(del, 0);
  EXPECT_EQ(left, 1);
  std::set<std::string> f = card_files(img);
  EXPECT_TRUE(f.count("DCIM/100MEDIA/VEXI0001.MP4"));
  EXPECT_FALSE(f.count("DCIM/101MEDIA/VEXI0002.MP4"));
  fsck_clean(img);
  unlink(img.c_str());
}

}  // namespace

namespace {

// The leftover index file of an interrupted recording: one without its
// movie goes, an unfinished (empty) movie goes with it, and a movie with
// bytes is the answer.
TEST(DcfObject, LeftoverIndexFiles)
{
  // gone lists the files that must have vanished afterwards; tmp and ref are the two paths the
  // command should return, empty when rc is -1.
  struct leftover_case {
    const char *what;
    tree t;
    int rc;
    const char *tmp, *ref;
    std::vector<std::string> gone;
  } cases[] = {
      {"no movie",
       {{{"DCIM/100MEDIA/VEXI0007.IDX", 64}, {"DCIM/100MEDIA/VEXI0007.IFO", 64}}, {}},
       -1,
       "",
       "",
       {"DCIM/100MEDIA/VEXI0007.IDX"}},
      {"a movie with bytes",
       {{{"DCIM/100MEDIA/VEXI0007.IDX", 64},
         {"DCIM/100MEDIA/VEXI0007.IFO", 64},
         {"DCIM/100MEDIA/VEXI0007.MP4", 900}},
        {}},
       0,
       "D:\\DCIM\\100MEDIA\\VEXI0007.IDX",
       "D:\\DCIM\\100MEDIA\\VEXI0007.MP4",
       {}},
      {"an unfinished movie",
       {{{"DCIM/100MEDIA/VEXI0001.MP4", 900},
         {"DCIM/101MEDIA/VEXI0008.IDX", 64},
         {"DCIM/101MEDIA/VEXI0008.MP4", 0}},
        {}},
       -1,
       "",
       "",
       {"DCIM/101MEDIA/VEXI0008.IDX", "DCIM/101MEDIA/VEXI0008.MP4"}},
  };
  for (const leftover_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string img = sdsys::make_card("64M", "-F 16");
    ASSERT_NO_FATAL_FAILURE(put_tree(img, c.t));
    // rc starts at 99 because -1 is an expected result here, and a command that never ran must not
    // look like one.
    int rc = 99, name_rc = -1;
    std::string tmp, ref, idx_name;
    aiotest::boot(img, [&] {
      ASSERT_NO_FATAL_FAILURE(configure());
      // r goes in with a path on D: and on success comes back as the movie's path. After a failure
      // its content is not looked at, while t must be empty.
      uint16_t t[128] = {}, r[128] = {'D', ':', '\\', 'X', '.', 'M', 'P', '4', 0}, n[128] = {};
      rc = cmd(MW_DMF_CHECK_TMP_FILE, {int32_t(uintptr_t(t)), 0, int32_t(uintptr_t(r))});
      tmp = narrow(t);
      ref = rc == 0 ? narrow(r) : "";
      auto movie = w("D:\\DCIM\\100MEDIA\\VEXI0003.MP4");
      // The index name is the movie's path with the extension IDX. No case puts VEXI0003 on the
      // card, so the movie need not exist.
      name_rc = cmd(MW_DMF_GET_TMP_FILE, {int32_t(uintptr_t(n)), 128, int32_t(uintptr_t(movie.data()))});
      idx_name = narrow(n);
      (void)dly_tsk(1000);
    });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(tmp, c.tmp);
    EXPECT_EQ(ref, c.ref);
    EXPECT_EQ(name_rc, 0);
    EXPECT_EQ(idx_name, "D:\\DCIM\\100MEDIA\\VEXI0003.IDX");
    std::set<std::string> f = card_files(img);
    for (const std::string &g : c.gone)
      EXPECT_FALSE(f.count(g)) << g;
    if (c.rc == 0) {
      std::string rel = c.tmp + 3;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      EXPECT_TRUE(f.count(rel)) << "the answer's index file stays: " << rel;
    }
    fsck_clean(img);
    unlink(img.c_str());
  }
}

}  // namespace

namespace {

// A merge whose segments would pass 99 is refused before any file moves.
TEST(DcfObject, AMergePastSegment99IsRefused)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t;
  char name[64];
  t.files.push_back({"DCIM/100MEDIA/VEXI0001.MP4", 300});
  // Segments 01 to 97 are taken, and the other movie has three files, which would become 98, 99
  // and 100. Only the last one passes the limit of two digits.
  for (int s = 1; s <= 97; s++) {
    snprintf(name, sizeof name, "DCIM/100MEDIA/VE%02d0001.MP4", s);
    t.files.push_back({name, 300});
  }
  for (const char *f : {"VEXI0002.MP4", "VE010002.MP4", "VE020002.MP4"})
    t.files.push_back({std::string("DCIM/100MEDIA/") + f, 400});
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  std::set<std::string> before = card_files(img);
  // Starts at 0, so a merge that was never tried fails the check for -1.
  int rc = 0;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    rc = on(MW_DMF_MERGE_FILE, d_path("VEXI0001.MP4"), d_path("VEXI0002.MP4"));
  });
  EXPECT_EQ(rc, -1);
  // Two of the three files would still have fitted, so an unchanged listing shows that the total
  // is checked before the first rename.
  EXPECT_EQ(card_files(img), before) << "no file renamed";
  fsck_clean(img);
  unlink(img.c_str());
}

}  // namespace
