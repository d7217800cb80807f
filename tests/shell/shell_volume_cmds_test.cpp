// The commands that change files, directories and volumes, typed at the
// console of the booted board and checked with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::tool;
using shboard::wait_text;

// Wraps a command so that its exit status shows up as text. status("rmdir OLD") types "if rmdir
// OLD; then echo ok; else echo failed; fi", and the tests then look for "\r\nok\r\n" or
// "\r\nfailed\r\n". The line breaks on both sides make that a line of its own, so the words inside
// the typed command do not match.
std::string status(const std::string &line) { return "if " + line + "; then echo ok; else echo failed; fi"; }

// Prepares the card with mtools, types the steps at the console in one boot and checks the
// collected output afterwards. It then compares the card with what the steps should have left, so
// a change to one step can also change the checks at the end.
TEST(ShellVolumeCmds, ChangeFilesDirectoriesAndTheLabelOnTheCard)
{
  std::string img = shboard::card_with(
      {{"a.txt", "alpha\n"}, {"b.tmp", "bee\n"}, {"c.tmp", "sea\n"}, {"keep.txt", "kept\n"}});
  // OLD gets a file and EMPTY stays empty, so that rmdir has one directory to refuse and one to
  // remove.
  tool("mmd -i " + img + " ::OLD ::EMPTY");
  tool("echo x | mcopy -i " + img + " - ::OLD/x.txt");

  // Each line with the texts its output must hold, in the order typed.
  struct step {
    std::string line;
    // Every text in want must occur somewhere in the step's output and none in not_want may. Their
    // order is not checked.
    std::vector<std::string> want;
    std::vector<std::string> not_want = {};
  };
  // The steps build on each other. "mv *.tmp NEW" takes both .tmp files out of the root, which is
  // why the later "rm *.tmp" finds nothing. OLD cannot be removed until cleandir has deleted its
  // x.txt, and c.tmp comes back from NEW as back.txt.
  std::vector<step> steps = {
      {"cd d:", {}},
      {"pwd", {"\r\nd:\\\r\n"}},
      {status("mkdir NEW"), {"\r\nok\r\n"}},
      {status("mkdir NEW"), {"mkdir: 'NEW': cannot create directory!\r\n", "\r\nfailed\r\n"}},
      {"mkdir", {"Usage: mkdir [dir]\r\n"}},
      {status("touch keep.txt"), {"\r\nok\r\n"}},
      {status("touch new.txt"), {"\r\nok\r\n"}},
      {status("mv a.txt renamed.txt"), {"\r\nok\r\n"}},
      {status("mv *.tmp NEW"), {"\r\nok\r\n"}},
      // A directory with its trailing backslash lists its contents.
      {"ls NEW\\", {" b.tmp\r\n", " c.tmp\r\n"}, {"[NEW]"}},
      {"ls -R NEW\\", {"\r\nNEW:\r\n", " b.tmp\r\n"}, {"[NEW]"}},
      {status("mv keep.txt a:\\keep.txt"),
       {"mv: cannot move across drives (use cp and rm)!\r\n", "\r\nfailed\r\n"}},
      {status("mv none.bin x"), {"mv: none.bin not found!\r\n", "\r\nfailed\r\n"}},
      {"mv a.txt", {"Usage: mv [from] [to]\r\n"}},
      {status("rm *.tmp"), {"rm: *.tmp not found!\r\n", "\r\nfailed\r\n"}},
      {status("rm NEW\\b.tmp"), {"\r\nok\r\n"}},
      {status("rmdir EMPTY"), {"\r\nok\r\n"}},
      {status("rmdir OLD"), {"rmdir: 'OLD' ", "\r\nfailed\r\n"}},
      {status("cleandir OLD *.txt"), {"\r\nok\r\n"}},
      {status("rmdir OLD"), {"\r\nok\r\n"}},
      {"cleandir OLD", {"Usage: cleandir [path] [pattern]\r\n"}},
      {"cd NEW", {"d:\\NEW\\> "}},
      {"pwd", {"\r\nd:\\NEW\\\r\n"}},
      {status("mv c.tmp ..\\back.txt"), {"\r\nok\r\n"}},
      {"cd ..", {}},
      {"vol d", {"bytes per sector: 512\r\n", "sectors per cluster: ", "free space: "}},
      {status("vol d CAMCARD"), {"volume on d drive changed\r\n", "\r\nok\r\n"}},
      {"vol d", {"volume: CAMCARD\r\n"}},
      {status("vol q"), {"drive q volume is not ready!\r\n", "\r\nfailed\r\n"}},
      {"vol", {"Usage: vol [drive] [name]\r\n"}},
      {"morph x.bin 100", {"Usage: morph [file] [address]\r\n"}},
      {"volcfg get d", {"FAT cache size : ", "data cache size : "}},
      {status("volcfg set d -fat 16 -data 8"),
       {"set FAT cache size\r\n", "set data cache size\r\n", "\r\nok\r\n"}},
      {"volcfg get d", {"FAT cache size : 16\r\n", "data cache size : 8\r\n"}},
      {status("volcfg set d -fat 0"), {"set volume configuration failed!\r\n", "\r\nfailed\r\n"}},
      {status("volcfg get q"), {"get volume configuration failed!\r\n", "\r\nfailed\r\n"}},
      {status("volcfg set d -cache 3"), {"Usage: volcfg set [drive] -fat value \r\n", "\r\nfailed\r\n"}},
  };
  // One output per step, at the same index as in steps.
  std::vector<std::string> said;
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  sdsys::boot(
      "", &cfg,
      [&] {
        // A failed ASSERT here leaves the lambda and not the test. said then stays empty, and the
        // size check behind the boot ends the test before said is indexed.
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const step &s : steps)
          said.push_back(run(s.line));
      },
      false, 120);
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++) {
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
    for (const std::string &w : steps[i].not_want)
      EXPECT_EQ(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
  }
  // The card's sizes in KB from its clusters (512-byte clusters on this
  // card: a whole-KB cluster size would give 0).
  auto number = [](const std::string &out, const std::string &label) {
    // atoll skips blanks before the number and stops behind its digits. A missing label gives -1,
    // which cannot be taken for a real size or count.
    size_t at = out.find(label);
    return at == std::string::npos ? -1LL : atoll(out.c_str() + at + label.size());
  };
  for (size_t i = 0; i < steps.size(); i++) {
    // Two steps are exactly "vol d", one before and one after the label is set. The sums must hold
    // for both.
    if (steps[i].line != "vol d")
      continue;
    long long clusters = number(said[i], "total clusters: "), spc = number(said[i], "sectors per cluster: ");
    long long empty = number(said[i], "empty clusters: ");
    EXPECT_GT(clusters, 0) << said[i];
    // Multiplies before it divides, because a cluster can be smaller than 1 KB. With one sector
    // per cluster, 130000 clusters give 130000 * 512 / 1024 = 65000 KB, while 512 / 1024 taken
    // first would be 0.
    EXPECT_EQ(number(said[i], "total space: "), clusters * spc * 512 / 1024) << said[i];
    EXPECT_EQ(number(said[i], "free space: "), empty * spc * 512 / 1024) << said[i];
    EXPECT_EQ(number(said[i], "used space: "), (clusters - empty) * spc * 512 / 1024) << said[i];
    EXPECT_GT(number(said[i], "total space: "), 60000) << said[i];
  }

  // The card as mtools and fsck.fat see it.
  std::string root = tool("mdir -b -i " + img + " ::");
  for (const char *name : {"renamed.txt", "keep.txt", "new.txt", "back.txt", "NEW"})
    EXPECT_NE(root.find(name), std::string::npos) << name << "\n" << root;
  for (const char *name : {"a.txt", "b.tmp", "c.tmp", "OLD", "EMPTY"})
    EXPECT_EQ(root.find(std::string("::/") + name + "\n"), std::string::npos) << name << "\n" << root;
  // NEW is empty again: b.tmp was deleted there and c.tmp moved out.
  EXPECT_EQ(tool("mdir -b -i " + img + " ::NEW"), "");
  EXPECT_EQ(tool("mtype -i " + img + " ::renamed.txt"), "alpha\n");
  EXPECT_EQ(tool("mtype -i " + img + " ::keep.txt"), "kept\n");  // touch keeps the contents
  EXPECT_EQ(tool("mtype -i " + img + " ::new.txt"), "");
  // The contents of c.tmp after two moves, into NEW and back to the root under a new name.
  EXPECT_EQ(tool("mtype -i " + img + " ::back.txt"), "sea\n");
  EXPECT_NE(tool("mlabel -s -i " + img + " ::").find("CAMCARD"), std::string::npos);
  // fsck.fat -n finds nothing to mend, the free count included: rmdir and
  // cleandir write the FSInfo sector with the clusters they gave back.
  std::string fsck;
  // With -n fsck.fat changes nothing on the image, so its exit status tells how the firmware left
  // the card.
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  EXPECT_NE(fsck.find("6 files"), std::string::npos) << fsck;
  EXPECT_EQ(fsck.find("Free cluster summary"), std::string::npos) << fsck;
  unlink(img.c_str());
}

}  // namespace
