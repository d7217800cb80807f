// The print order on the whole board: pictures of the DCF still root on D:,
// marked through the DPOF commands, MISC\AUTPRINT.MRK read back with mtools
// and checked by a parser of the DPOF grammar, loaded and written again.
#include <gtest/gtest.h>

#include <string>

#include "fio/ff/ff.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dpof.h"
#include "mw/dcf/dcf_fixture.h"
#include "mw/dmf/dpof/dpof.h"

namespace {

using namespace dcftest;

constexpr mw_cmd_t ENABLE = MW_DPOF_ENABLE, DISABLE = MW_DPOF_DISABLE, QTY = MW_DPOF_QUANTITY,
                   TOTAL = MW_DPOF_TOTAL, CLEAR = MW_DPOF_CLEAR;

// The start of the order files in these tests; once the jobs are cleared, the file is this text
// and nothing more.
const char *const HEADER = "[HDR]\r\nGEN REV=01.10\r\nGEN CRT=\"Vexarinth\" -01.10\r\n\r\n";

// The file the writer's steps give for STD 0001 x2, IDX 0002, IDX 0003 (one
// group with the quantity of the first), STD 0004 x10.
const std::string GOLDEN = std::string(HEADER) +
                           "[JOB]\r\nPRT PID=001\r\nPRT TYP=STD\r\nPRT QTY=002\r\nIMG FMT=EXIF2 -J\r\n"
                           "<IMG SRC = \"../DCIM/100MEDIA/VEXI0001.JPG\">\r\n\r\n"
                           "[JOB]\r\nPRT PID=002\r\nPRT TYP=IDX\r\nPRT QTY=001\r\nIMG FMT=EXIF2 -J\r\n"
                           "IMG SRC = \"../DCIM/100MEDIA/VEXI0002.JPG\"\r\n"
                           "IMG SRC = \"../DCIM/100MEDIA/VEXI0003.JPG\"\r\n"
                           "\r\n"
                           "[JOB]\r\nPRT PID=003\r\nPRT TYP=STD\r\nPRT QTY=010\r\nIMG FMT=EXIF2 -J\r\n"
                           "<IMG SRC = \"../DCIM/100MEDIA/VEXI0004.JPG\">\r\n\r\n";

// The full path of picture n on D:, with four digits: 7 gives VEXI0007.JPG. card_with_pictures()
// cuts the name out by position, so the folder part must keep its length.
std::string pic(int n)
{
  char s[40];
  snprintf(s, sizeof s, "D:\\DCIM\\100MEDIA\\VEXI%04d.JPG", n);
  return s;
}

// Pointers travel in a 32-bit command argument, so this works only where addresses fit in 32 bits;
// the upper half of a wider one would be lost.
int32_t word(const void *p) { return int32_t(uintptr_t(p)); }

int enable(uint32_t on)
{
  static uint32_t rec[3];
  rec[0] = on;
  return mw_dpof_cmd(ENABLE, word(rec), 0);
}

// Marks picture n: type 0 gives a STD job, 1 an IDX job. Passing write as 0 suits many marks in a
// row, where the file is wanted only after the last.
int mark(int n, uint32_t qty, uint32_t type, uint32_t write = 1)
{
  static mw_async_rec_t rec;
  // The record is static and used again by the next call, so it is cleared first; otherwise the
  // tail of a longer path could stay behind the new one.
  rec = {};
  auto p = w(pic(n).c_str());
  memcpy(rec.path, p.data(), p.size() * 2);
  rec.a = qty;
  rec.b = type;
  rec.c = write;
  return mw_dpof_set_job(&rec);
}

// The temporary string lives until the end of the full expression, so its pointer is valid during
// the call but not after it; the same holds in qty().
int unmark(int n, int32_t write = 1) { return mw_dpof_remove_job(w(pic(n).c_str()).data(), write); }
int qty(int n) { return mw_dpof_cmd(QTY, word(w(pic(n).c_str()).data()), 0); }
int load() { return mw_dpof_load(DRIVE_D); }

const char *const MRK = "D:\\MISC\\AUTPRINT.MRK";

// The file through the file API; "-" when it does not exist.
std::string read_file(const char *path)
{
  auto p = w(path), m = w("r");
  ff_file_t *f = ff_fopen(p.data(), m.data());
  if (f == nullptr)
    return "-";
  std::string s;
  char buf[512];
  uint32_t n;
  // With an element size of 1 the result counts bytes, so a short last piece is added at its true
  // length; 0 ends the loop.
  while ((n = ff_fread(buf, 1, sizeof buf, f)) > 0)
    s.append(buf, n);
  (void)ff_fclose(f);
  return s;
}

void write_file(const char *path, const std::string &text)
{
  auto p = w(path), m = w("w");
  ff_file_t *f = ff_fopen(p.data(), m.data());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ff_fwrite(text.data(), 1, uint32_t(text.size()), f), text.size());
  ASSERT_EQ(ff_fclose(f), 0);
}

std::string card_with_pictures(int n)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t;
  // 17 is the length of D:\DCIM\100MEDIA\, so pic(1) leaves VEXI0001.JPG, which goes behind the
  // same folder written with forward slashes.
  for (int i = 1; i <= n; i++)
    t.files.push_back({"DCIM/100MEDIA/" + pic(i).substr(17), 600});
  put_tree(img, t);
  return img;
}

// The parser's verdict on the card's file: its JSON, or "" when it refused.
std::string check(const std::string &img)
{
  std::string host = imgdisk::tmp_name("AUTPRINT.MRK"), err = imgdisk::tmp_name("dpof_check.err"), out;
  EXPECT_EQ(imgdisk::sh("mcopy -n -i " + img + " ::/MISC/AUTPRINT.MRK " + host, &out), 0) << out;
  // Standard error goes to its own file, so out holds just the JSON that the test compares
  // exactly; the error text is read back for the failure message.
  int st = imgdisk::sh("(python3 " TEST_SOURCE_DIR "/tests/mw/dpof/dpof_check.py " + host + " 2>" + err + ")",
                       &out);
  std::string why;
  (void)imgdisk::sh("cat " + err, &why);
  EXPECT_EQ(st, 0) << why;
  return st == 0 ? out : "";
}

TEST(DpofBoard, FourJobsGiveTheGoldenFileWhichLoadsBackToTheSameBytes)
{
  std::string img = card_with_pictures(5);
  std::string written, reloaded;
  // None of the expected results is -9, so a step that never ran because an ASSERT left the lambda
  // early fails the checks below.
  int total_before = 0, total_after = 0, rc_load = -9, q3 = -9, q5 = -9;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure(0));
    ASSERT_EQ(enable(1), 0);
    // The card has no MISC folder: the writer makes it.
    ASSERT_EQ(mark(1, 2, 0), 0);
    ASSERT_EQ(mark(2, 1, 1), 0);
    // Picture 3 follows picture 2 with the same IDX type and is written into its group, under
    // quantity 1. Its own 3 stays in the list in memory until the load.
    ASSERT_EQ(mark(3, 3, 1), 0);
    ASSERT_EQ(mark(4, 10, 0), 0);
    written = read_file(MRK);
    // Before the load each picture counts with its own quantity: 2 + 1 + 3 + 10 = 16. After it
    // picture 3 has the 1 that the file gives its group: 2 + 1 + 1 + 10 = 14.
    total_before = mw_dpof_cmd(TOTAL, 0, 0);
    rc_load = load();
    reloaded = read_file(MRK);
    total_after = mw_dpof_cmd(TOTAL, 0, 0);
    q3 = qty(3);
    q5 = qty(5);
  });
  EXPECT_EQ(written, GOLDEN);
  EXPECT_EQ(rc_load, 0);
  EXPECT_EQ(reloaded, GOLDEN);
  EXPECT_EQ(total_before, 16);
  EXPECT_EQ(total_after, 14) << "the second index picture takes its group's quantity";
  EXPECT_EQ(q3, 1);
  EXPECT_EQ(q5, 0);
  // Read from the image after the run, without the board's file API, so bytes that never reached
  // the card would show here.
  EXPECT_EQ(aiotest::mtype(img, "MISC/AUTPRINT.MRK"), std::vector<uint8_t>(GOLDEN.begin(), GOLDEN.end()));
  EXPECT_EQ(check(img),
            "{\"creator\": \"Vexarinth\", \"jobs\": ["
            "{\"fmt\": \"EXIF2 -J\", \"pid\": 1, \"qty\": 2, \"src\": [\"../DCIM/100MEDIA/VEXI0001.JPG\"], "
            "\"typ\": \"STD\"}, "
            "{\"fmt\": \"EXIF2 -J\", \"pid\": 2, \"qty\": 1, \"src\": [\"../DCIM/100MEDIA/VEXI0002.JPG\", "
            "\"../DCIM/100MEDIA/VEXI0003.JPG\"], \"typ\": \"IDX\"}, "
            "{\"fmt\": \"EXIF2 -J\", \"pid\": 3, \"qty\": 10, \"src\": [\"../DCIM/100MEDIA/VEXI0004.JPG\"], "
            "\"typ\": \"STD\"}], \"rev\": \"01.10\"}\n");
  fsck_clean(img);
  unlink(img.c_str());
}

TEST(DpofBoard, OffStatesRepeatsBlocksTheOtherFormAndFailedWrites)
{
  std::string img = card_with_pictures(66);
  struct step {
    std::string what;
    int rc, want;
  };
  // Results are gathered during the run and compared after it, so one wrong value does not hide
  // the next. The steps build on each other's state, so their order matters.
  std::vector<step> steps;
  std::string same_twice, cleared, sixty_five, sixty_four, foreign, after_absent = "?";
  int total_foreign = -9, total_absent = -9, total_off = -9;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure(0));
    steps.push_back({"a second registration", mw_dpof_register_ops(&dpof_ops), -1});
    // An order never switched on gives -1 here; after the switch-off later in this test the same
    // load gives 0.
    steps.push_back({"load before the order was ever switched on", load(), -1});
    steps.push_back({"mark while off does nothing", mark(1, 1, 0), 0});
    steps.push_back({"quantity while off", qty(1), 0});
    steps.push_back({"file after the mark while off", read_file(MRK) == "-" ? 0 : 1, 0});
    steps.push_back({"switch on", enable(1), 0});
    steps.push_back({"mark a picture that does not exist", mark(99, 1, 0), -1});

    // The same picture twice: one job, the new quantity, the first type.
    (void)mark(1, 3, 0);
    steps.push_back({"second mark of picture 1", mark(1, 5, 1), 0});
    same_twice = read_file(MRK);
    steps.push_back({"clear", mw_dpof_cmd(CLEAR, 0, 0), 0});
    cleared = read_file(MRK);

    // 65 jobs: the last starts a second block, its removal releases it,
    // and a new job takes a block again.
    for (int i = 1; i <= 65; i++)
      (void)mark(i, 1, 0, i == 65);
    // Only the mark of picture 65 asks for a write, so the 64 jobs before it must come from the
    // list in memory.
    sixty_five = read_file(MRK);
    steps.push_back({"remove the 65th", unmark(65), 0});
    sixty_four = read_file(MRK);
    steps.push_back({"the 66th after it", mark(66, 2, 0), 0});
    steps.push_back({"its quantity", qty(66), 2});
    steps.push_back({"remove a job of the first block", unmark(1), 0});
    // 65 marks of one copy, less pictures 65 and 1, plus two copies of picture 66: 65 - 1 - 1 + 2
    // = 65.
    steps.push_back({"total", mw_dpof_cmd(TOTAL, 0, 0), 65});

    // A file in the other form: blanks around "=", brackets on every source.
    write_file(MRK, std::string(HEADER) +
                        "[JOB]\r\nPRT PID = 001\r\nPRT TYP = IDX\r\nPRT QTY = 005\r\nIMG FMT = EXIF2 -J\r\n"
                        "<IMG SRC = \"../DCIM/100MEDIA/VEXI0002.JPG\">\r\n\r\n"
                        "[JOB]\r\nPRT PID = 002\r\nPRT TYP = STD\r\nPRT QTY = 012\r\n"
                        "<IMG SRC = \"../DCIM/100MEDIA/VEXI0003.JPG\">\r\n");
    steps.push_back({"load of the other form", load(), 0});
    // The load has written the file again in the writer's form: the blanks around "=" go, the
    // index source loses its brackets and the second job gains an IMG FMT line.
    foreign = read_file(MRK);
    total_foreign = mw_dpof_cmd(TOTAL, 0, 0);

    // Switched off, a load leaves the list alone.
    (void)mw_dpof_cmd(DISABLE, 0, 0);
    steps.push_back({"load while off", load(), 0});
    (void)enable(1);
    // Still 5 + 12 = 17: neither switching off, nor the load, nor switching on again touches the
    // list.
    total_off = mw_dpof_cmd(TOTAL, 0, 0);

    // A drive without the file: the list empties, nothing is written.
    auto mrk = w(MRK);
    ASSERT_EQ(ff_remove(mrk.data()), 0);
    steps.push_back({"load without a file", load(), 0});
    total_absent = mw_dpof_cmd(TOTAL, 0, 0);
    after_absent = read_file(MRK);

    // Writes that cannot happen are failures: a read-only file, then a
    // file named MISC where the folder should be.
    (void)mark(2, 1, 0);
    ASSERT_EQ(ff_set_file_mode(mrk.data(), 0x01), 0);
    steps.push_back({"mark over a read-only file", mark(3, 1, 0), -1});
    // The read-only mark must go before the file can be removed, and the file before its folder,
    // since a folder has to be empty for that.
    ASSERT_EQ(ff_set_file_mode(mrk.data(), 0x00), 0);
    ASSERT_EQ(ff_remove(mrk.data()), 0);
    auto misc = w("D:\\MISC");
    ASSERT_EQ(ff_rmdir(misc.data()), 0);
    write_file("D:\\MISC", "not a folder");
    steps.push_back({"mark with a file named MISC", mark(4, 1, 0), -1});
  });
  for (const step &s : steps)
    EXPECT_EQ(s.rc, s.want) << s.what;
  EXPECT_EQ(same_twice, std::string(HEADER) +
                            "[JOB]\r\nPRT PID=001\r\nPRT TYP=STD\r\nPRT QTY=005\r\nIMG FMT=EXIF2 -J\r\n"
                            "<IMG SRC = \"../DCIM/100MEDIA/VEXI0001.JPG\">\r\n\r\n");
  EXPECT_EQ(cleared, HEADER);
  EXPECT_NE(sixty_five.find("PRT PID=065\r\n"), std::string::npos);
  EXPECT_NE(sixty_five.find("VEXI0065.JPG"), std::string::npos);
  EXPECT_NE(sixty_four.find("PRT PID=064\r\n"), std::string::npos);
  EXPECT_EQ(sixty_four.find("PRT PID=065\r\n"), std::string::npos);
  EXPECT_EQ(sixty_four.find("VEXI0065.JPG"), std::string::npos);
  EXPECT_EQ(foreign, std::string(HEADER) +
                         "[JOB]\r\nPRT PID=001\r\nPRT TYP=IDX\r\nPRT QTY=005\r\nIMG FMT=EXIF2 -J\r\n"
                         "IMG SRC = \"../DCIM/100MEDIA/VEXI0002.JPG\"\r\n\r\n"
                         "[JOB]\r\nPRT PID=002\r\nPRT TYP=STD\r\nPRT QTY=012\r\nIMG FMT=EXIF2 -J\r\n"
                         "<IMG SRC = \"../DCIM/100MEDIA/VEXI0003.JPG\">\r\n\r\n");
  EXPECT_EQ(total_foreign, 17);
  EXPECT_EQ(total_off, 17);
  EXPECT_EQ(total_absent, 0);
  EXPECT_EQ(after_absent, "-");
  fsck_clean(img);
  unlink(img.c_str());
}

}  // namespace
