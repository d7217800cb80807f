// nvd and romfs typed at the console of the booted board: store items to
// and from card files, the store's tables and its save-and-load test; the
// resource file system's listing, its copies onto the card and the
// statistics files, checked with mtools and cmp.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/shell/shell_board_fixture.h"
#include "tests/shell/shell_nand_board.h"

namespace {

using shboard::count_of;
using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

// The line with its outcome after it: "rc=0\r\n" or "rc=fail\r\n".
std::string slurp(const std::string &path)
{
  // A file that cannot be opened gives an empty string, not an error, so a copy that was never
  // made shows up in the callers as a mismatch with the expected bytes.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The card's file as mtools copies it out.
std::string card_file(const std::string &img, const std::string &name)
{
  // The file passes through a temporary file on the host. With -o mcopy replaces an existing
  // target without asking, and "::" is the root of the image given with -i. The tests call this
  // only after sdsys::boot has returned.
  std::string local = imgdisk::tmp_name("out");
  tool("mcopy -o -i " + img + " ::" + name + " " + local);
  std::string s = slurp(local);
  unlink(local.c_str());
  return s;
}

// The result keeps a bare pointer to the characters of img, so the string must outlive the config
// and stay unmodified until the last boot that uses it.
sdcard_config_t sdhc(const std::string &img)
{
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  return cfg;
}

// The boot callback collects console output, and the replies are checked once the boot is over. An
// ASSERT inside the callback leaves just the callback, which is why the number of replies is
// compared before they are indexed.
TEST(ShellNvd, MovesItemsBetweenTheStoreAndCardFilesAndShowsTheTables)
{
  std::string data;
  // Since 7 is odd, the bytes run through all 256 values before they repeat: 3, 10, 17 and so on,
  // with i = 36 giving 255 and i = 37 wrapping to 6. Zeros, line ends and high bytes are thus part
  // of the round trip.
  for (int i = 0; i < 3000; i++)
    data.push_back(char(i * 7 + 3));
  std::string img = shboard::card_with({{"p.bin", data}, {"small.bin", "calibration\n"}});
  struct step {
    std::string line;
    std::vector<std::string> want;
  };
  // Order matters: each load follows the save of its item, cd d: makes the bare names after it
  // resolve on the card, and the table is printed once both items are stored. Entries 5 and 9 are
  // checked again by index below, so a step inserted before them shifts those checks.
  std::vector<step> steps = {
      {st("nvd save pref 0 d:\\p.bin"), {"rc=0\r\n"}},
      {st("nvd load pref 0 d:\\q.bin"), {"rc=0\r\n"}},
      {"cd d:", {}},
      {st("nvd save calib 2 small.bin"), {"rc=0\r\n"}},
      {st("nvd load calib 2 back.bin"), {"rc=0\r\n"}},
      {st("nvd save"),
       {"Usage: nvd save [pref|calib] [id] [filename]\r\n       nvd load [pref|calib] [id] [filename]\r\n"
        "       nvd erase [pref|calib|all] [id|all]\r\n       nvd erase_entire [pref|calib|all]\r\n"
        "       nvd sf [pref|calib|all] [size] [objects]\r\n       nvd stat [pref|calib|all]\r\n"
        "       nvd deinit [pref|calib|all]\r\nrc=fail\r\n"}},
      {st("nvd save foo 0 p.bin"),
       {"wrong nvd, it should be pref or calib", "failed (-1) ...\r\nrc=fail\r\n"}},
      {st("nvd save pref 0 none.bin"), {"File is not exist!\r\nfailed (-1) ...\r\nrc=fail\r\n"}},
      {st("nvd erase pref 9"), {"nvd-pref: erase object 9 failed\r\nfailed (-1) ...\r\nrc=fail\r\n"}},
      {st("nvd stat all"),
       {"nvd-pref\r\n----------------------------------\r\nsector number of meta: ",
        "<object ID 0>\r\nobject data size:        3000\r\n", "nvd-calib\r\n",
        "<object ID 2>\r\nobject data size:        12\r\n", "rc=0\r\n"}},
  };
  std::vector<std::string> said;
  std::string sf;
  sdcard_config_t cfg = sdhc(img);
  shboard::factory_nand nand;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        for (const step &s : steps)
          said.push_back(run(s.line));
        // This comes after the table step, so that its own test items cannot change the sizes
        // expected there.
        sf = run(st("nvd sf calib 1000 6"), 60000);
      },
      false, 300, nand.attach());
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++)
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
  // Too few arguments give the usage text and rc=fail, without the "failed (-1)" line that steps 6
  // to 8 expect.
  EXPECT_EQ(said[5].find("failed ("), std::string::npos) << said[5];
  // find gives npos, the largest value, for a missing text. A missing nvd-calib would pass here,
  // but the loop above has already required both names.
  EXPECT_LT(said[9].find("nvd-pref"), said[9].find("nvd-calib")) << said[9];
  EXPECT_EQ(count_of(said[9], "<object ID "), 10u) << said[9];
  // Items 0 to 4 and item 0 again, each saved and loaded back whole.
  for (const char *line : {"nvd-calib:\ttest object 0 success\r\n", "nvd-calib:\ttest object 1 success\r\n",
                           "nvd-calib:\ttest object 4 success\r\n"})
    EXPECT_NE(sf.find(line), std::string::npos) << sf;
  EXPECT_EQ(count_of(sf, "nvd-calib:\ttest object 0 success\r\n"), 2u) << sf;
  EXPECT_EQ(count_of(sf, "test object"), 6u) << sf;
  EXPECT_NE(sf.find("rc=0\r\n"), std::string::npos) << sf;

  EXPECT_EQ(card_file(img, "q.bin"), data);
  EXPECT_EQ(card_file(img, "back.bin"), "calibration\n");
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(img.c_str());
}

// The board's ROMFS holds romfs/ and the GUI resource files the build
// writes: name and path of each, by name.
std::vector<std::pair<std::string, std::string>> packed_files()
{
  std::vector<std::pair<std::string, std::string>> files;
  // A directory that cannot be opened adds nothing to the list; the caller's minimum of two files
  // catches an empty result.
  for (const char *dir : {TEST_SOURCE_DIR "/romfs", TEST_BINARY_DIR "/resource"}) {
    DIR *d = opendir(dir);
    if (!d)
      continue;
    for (dirent *e; (e = readdir(d));)
      if (e->d_name[0] != '.')
        files.push_back({e->d_name, std::string(dir) + "/" + e->d_name});
    closedir(d);
  }
  // readdir promises no order. Sorting by name makes the caller's first and second file the same
  // on every host.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ShellRomfs, ListsThePackedFilesCopiesThemAndCountsOnTheCard)
{
  std::vector<std::pair<std::string, std::string>> files = packed_files();
  ASSERT_GE(files.size(), 2u);
  const std::string first = files[0].first, second = files[1].first;
  std::string img = shboard::card_with({});
  std::string ls, inodes, save, save_pos, save_end, save_all, usage, vf, stats_once;
  sdcard_config_t cfg = sdhc(img);
  shboard::factory_nand nand;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        ls = run("romfs ls");
        inodes = run("romfs inodes");
        save = run(st("romfs save d " + first));
        save_all = run(st("romfs save d all"), 120000);
        // This must follow "save d all": it replaces the full copy of the second file with one
        // that starts at byte 100, and the next command, whose position is expected to be refused,
        // must leave that copy as it is.
        save_pos = run(st("romfs save D " + second + " 100"));
        save_end = run(st("romfs save d " + second + " 100000000"));
        usage = run(st("romfs foo"));
        run("romfs log_init d");
        // Repeated on purpose: the log is expected to hold a total of 1, so a second call within
        // one boot must not count again.
        run("romfs log_init d");
        vf = run(st("romfs log_vf d " + first + " " + first));
      },
      false, 300, nand.attach());

  // One line a packed file with its size, then the count.
  for (const auto &[f, path] : files) {
    // The line break before the name keeps a file from matching the tail of a longer name, as
    // b.txt would in ab.txt.
    std::string line = "\r\n" + f + "\t" + std::to_string(slurp(path).size()) + "\r\n";
    EXPECT_NE(ls.find(line), std::string::npos) << f << "\n" << ls;
  }
  EXPECT_NE(ls.find("file count\t" + std::to_string(files.size()) + "\r\n"), std::string::npos) << ls;
  EXPECT_NE(inodes.find("\r\n/\r\n    "), std::string::npos) << inodes;
  EXPECT_NE(inodes.find("\r\n    " + first + "\r\n"), std::string::npos) << inodes;
  EXPECT_NE(save.find("rc=0\r\n"), std::string::npos) << save;
  EXPECT_NE(save_pos.find("rc=0\r\n"), std::string::npos) << save_pos;
  EXPECT_NE(save_end.find("rc=fail\r\n"), std::string::npos) << save_end;
  EXPECT_NE(usage.find("Usage: ls - list ROMFS files\r\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("rc=fail\r\n"), std::string::npos) << usage;
  EXPECT_NE(vf.find("rc=0\r\n"), std::string::npos) << vf;
  EXPECT_NE(save_all.find("rc=0\r\n"), std::string::npos) << save_all;

  // The copies equal their sources (the second one without its first 100
  // bytes); the statistics files count one start and one match.
  EXPECT_EQ(card_file(img, "romfs/" + first), slurp(files[0].second));
  for (const auto &[f, path] : files) {
    if (f != second) {
      EXPECT_EQ(card_file(img, "romfs/" + f), slurp(path)) << f;
    }
  }
  // substr throws if the source is shorter than 100 bytes, so the second file by name has to be at
  // least that long.
  EXPECT_EQ(card_file(img, "romfs/" + second), slurp(files[1].second).substr(100));
  EXPECT_EQ(card_file(img, "romfs/log_init.txt"), "total_count=1\n\rsuccess_count=1\n\rfail_count=0\n\r");
  EXPECT_EQ(card_file(img, "romfs/log_vf.txt"), "total_count=1\n\rsuccess_count=1\n\rfail_count=0\n\r");

  // A second run reads the counts back before it adds to them.
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        // The card image is the one the first boot wrote, so log_vf.txt already holds one success.
        run("romfs log_vf d " + first + " " + first);
        run("romfs log_vf d " + first + " " + second);
      },
      false, 120, nand.attach());
  // From 1 total and 1 success, the equal pair gives 2 and 2, and the pair of different files adds
  // the third total and the only failure.
  EXPECT_EQ(card_file(img, "romfs/log_vf.txt"), "total_count=3\n\rsuccess_count=2\n\rfail_count=1\n\r");
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(img.c_str());
}

}  // namespace
