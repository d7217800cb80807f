// The file and drive commands typed at the console of the booted board,
// checked against mtools and fsck.fat on the card image afterwards.
#include <gtest/gtest.h>

#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::tool;
using shboard::wait_text;

std::string bytes(size_t n, uint32_t seed)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

std::string card_file(const std::string &img, const std::string &name)
{
  return tool("mtype -i " + img + " ::" + name);
}

sdcard_config_t card(const std::string &img)
{
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  return cfg;
}

TEST(ShellFileCmds, ListCopyChangeAndRemoveOnTheCard)
{
  // 300 KB: more than two of cp's 128 KB blocks.
  std::string data = bytes(300000, 7);
  std::string img = shboard::card_with({{"a.txt", "alpha\n"}, {"b.txt", "beta\n"}, {"data.bin", data}});
  tool("mmd -i " + img + " ::DCIM ::DCIM/TEST ::PICS");

  std::vector<std::pair<std::string, std::string>> out;
  sdcard_config_t cfg = card(img);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const char *line : {
                 "cd d:",
                 "ls",
                 "cd DCIM",
                 "cd TEST",
                 "cd ..",
                 "cd ..",
                 "cd ..",
                 "cat *.txt",
                 "cp data.bin copy.bin",
                 "cp *.txt PICS\\x",
                 "cp b.txt DCIM\\TEST\\one.txt",
                 "cp a.txt .",
                 "if cp none.bin x; then echo ok; else echo failed; fi",
                 "if cp a.txt q:\\x; then echo ok; else echo failed; fi",
                 "cp a.txt",
                 "chmod +r -a a.txt",
                 "if chmod +x a.txt; then echo ok; else echo failed; fi",
                 "ls -R",
                 "ls PICS\\*.txt",
                 "ls DCIM\\TEST\\*.jpg",
                 "drives",
                 "ioerr d",
                 "format",
             })
          out.emplace_back(line, run(line));
        // A path that would not fit the 256-byte cwd is refused whole.
        out.emplace_back("deletedir", run("deletedir DCIM"));
        out.emplace_back("deletedir none", run("deletedir NONE"));
      },
      false, 120);
  auto said = [&](const std::string &line) {
    for (auto &o : out)
      if (o.first == line)
        return o.second;
    ADD_FAILURE() << "not run: " << line;
    return std::string();
  };
  auto has = [&](const std::string &line, const std::string &text) {
    EXPECT_NE(said(line).find(text), std::string::npos) << line << ":\n" << said(line);
  };
  auto lacks = [&](const std::string &line, const std::string &text) {
    EXPECT_EQ(said(line).find(text), std::string::npos) << line << ":\n" << said(line);
  };
  // ls: attributes, date, size and name; a directory in brackets.
  has("ls", "       300000 data.bin\r\n");
  has("ls", "f-a-- ");
  has("ls", "d---- ");
  has("ls", "           0 [DCIM]\r\n");
  // cd walks down and back up; ".." at the root stays there.
  has("cd DCIM", "d:\\DCIM\\> ");
  has("cd TEST", "d:\\DCIM\\TEST\\> ");
  has("cd ..", "d:\\DCIM\\> ");
  has("cat *.txt", "alpha\r\nbeta\r\n");
  has("cp data.bin copy.bin", "");
  // Failures are reported and fail the command.
  has("if cp none.bin x; then echo ok; else echo failed; fi", "cp: none.bin not found!");
  has("if cp none.bin x; then echo ok; else echo failed; fi", "\r\nfailed\r\n");
  has("if cp a.txt q:\\x; then echo ok; else echo failed; fi", "cp: 'q:\\x' ");
  has("if cp a.txt q:\\x; then echo ok; else echo failed; fi", "\r\nfailed\r\n");
  has("cp a.txt", "Usage: cp [from] [to]");
  has("if chmod +x a.txt; then echo ok; else echo failed; fi",
      "Usage1: chmod [+-R|+-A|+-S|+-H] [file]\r\nUsage2: chmod -d [+-R|+-A|+-S|+-H] [dir] [file]\r\n");
  has("if chmod +x a.txt; then echo ok; else echo failed; fi", "\r\nfailed\r\n");
  // ls -R: every directory under its own heading, depth first.
  std::string tree = said("ls -R");
  size_t top = tree.find("\r\nd:\\:\r\n"), dcim = tree.find("\r\nd:\\DCIM:\r\n"),
         test = tree.find("\r\nd:\\DCIM\\TEST:\r\n"), pics = tree.find("\r\nd:\\PICS:\r\n");
  EXPECT_NE(top, std::string::npos) << tree;
  EXPECT_NE(pics, std::string::npos) << tree;
  EXPECT_LT(top, dcim) << tree;
  EXPECT_LT(dcim, test) << tree;
  EXPECT_LT(test, pics) << tree;
  EXPECT_NE(tree.find("fr--- "), std::string::npos) << tree;  // a.txt after chmod
  has("ls PICS\\*.txt", " a.txt\r\n");
  has("ls PICS\\*.txt", " b.txt\r\n");
  // A pattern that matches nothing lists nothing.
  lacks("ls DCIM\\TEST\\*.jpg", "f-");
  lacks("ls DCIM\\TEST\\*.jpg", "[");
  has("drives", "drives present in system\r\n");
  has("drives", "drive 'D' - ");
  has("ioerr d", "time\terror code\tmessage\r\n" + std::string(46, '=') + "\r\n");
  has("format", "usage: format [drive] [param]\r\n\t[param]: FAT12|");

  // The card as mtools and fsck.fat see it.
  EXPECT_EQ(card_file(img, "copy.bin"), data);
  EXPECT_EQ(card_file(img, "PICS/a.txt"), "alpha\n");
  EXPECT_EQ(card_file(img, "PICS/b.txt"), "beta\n");
  EXPECT_EQ(card_file(img, "a.txt"), "alpha\n");  // copied onto itself: kept
  std::string attrs = tool("mattrib -i " + img + " ::a.txt");
  EXPECT_EQ(attrs.find('A'), std::string::npos) << attrs;
  EXPECT_NE(attrs.find('R'), std::string::npos) << attrs;
  std::string gone;
  EXPECT_NE(imgdisk::sh("mdir -b -i " + img + " ::DCIM", &gone), 0) << gone;
  has("deletedir none", "deletedir: 'NONE' ");
  // fsck.fat -n finds nothing to mend, the free count included: the tree
  // removal writes the FSInfo sector with the clusters it gave back.
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  EXPECT_NE(fsck.find("7 files"), std::string::npos) << fsck;
  EXPECT_EQ(fsck.find("Free cluster summary"), std::string::npos) << fsck;
  unlink(img.c_str());
}

TEST(ShellFileCmds, CopyOntoAFullCardFailsAndAFailedFormatKeepsTheCard)
{
  // A FAT16 card of 16 MB with a file of 9 MB: a second copy does not fit.
  std::string big = bytes(9 << 20, 3);
  std::string img = sdsys::make_card("16M", "-F 16");
  std::string local = imgdisk::tmp_name("big.bin");
  FILE *fp = fopen(local.c_str(), "wb");
  ASSERT_TRUE(fp);
  fwrite(big.data(), 1, big.size(), fp);
  fclose(fp);
  tool("mcopy -i " + img + " " + local + " ::big.bin");
  unlink(local.c_str());
  std::string full, formatted;
  sdcard_config_t cfg = card(img);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        run("cd d:\\");
        full = run("if cp big.bin big2.bin; then echo ok; else echo failed; fi", 60000);
      },
      false, 240);
  EXPECT_NE(full.find("cp: I/O error\r\n"), std::string::npos) << full;
  EXPECT_NE(full.find("\r\nfailed\r\n"), std::string::npos) << full;
  tool("fsck.fat -n " + img);
  EXPECT_EQ(card_file(img, "big.bin"), big);
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        run("cd d:\\");
        formatted = run("format d FAT32", 60000);
      },
      false, 240);
  // A 16 MB card has too few clusters for FAT32: the refusal is reported and
  // the card is left as it was.
  EXPECT_NE(formatted.find("format: "), std::string::npos) << formatted;
  EXPECT_EQ(formatted.find("format successful!"), std::string::npos) << formatted;
  tool("fsck.fat -n " + img);
  EXPECT_EQ(card_file(img, "big.bin"), big);
  unlink(img.c_str());
}

}  // namespace
