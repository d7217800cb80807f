// The shell on the console of the booted board, typed at through UART 0.
#include <gtest/gtest.h>

#include "base/byteorder.h"
#include "shell/util/crc32.h"
#include "shell/util/fw_morph.h"
#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::console;
using shboard::run;
using shboard::st;
using shboard::type;
using shboard::wait_text;

TEST(ShellBoard, SessionEditsRunsAndInterrupts)
{
  std::string img = shboard::card_with({});
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::string help, cd, edit, redir, pipe, branch, loop, words, recall, bg, done;
  bool prompt = false, ctrl_c = false;
  uint64_t ctrl_c_ms = 0;
  sdsys::boot(
      "", &cfg,
      [&] {
        prompt = wait_text("a:\\> ");
        help = run("help");
        cd = run("cd d:\\");
        edit = run("ab\e[DX");
        redir = run("echo a > f; cat f");
        pipe = run("cat f | cat");
        branch = run("if false; then echo a; else echo b; fi");
        loop = run("while false; do echo never; done; until true; do echo never; done; echo end");
        words = run("echo $x 'a b|c' ab'cd' '' iffy");
        bg = run("sleep 1 &");
        (void)dly_tsk(1500);
        done = run("kill 999");
        size_t from = console().size();
        type("\e[A\r");
        wait_text(":\\> ", from + 1);
        recall = console().substr(from);
        from = console().size();
        type("sleep 10\r");
        (void)dly_tsk(500);
        uint64_t t0 = sdsys::now_ms();
        type("\x03");
        ctrl_c = wait_text(":\\> ", from + 8, 3000);
        ctrl_c_ms = sdsys::now_ms() - t0;
      },
      false, 120);
  unlink(img.c_str());
  std::string all = console();
  ASSERT_TRUE(prompt) << all;
  EXPECT_NE(all.find("*                           vexsh ;)                            *\r\n"),
            std::string::npos);
  EXPECT_NE(all.find("type 'help' for help"), std::string::npos);
  // help: the table in its order, four to a line.
  EXPECT_NE(help.find("supported built-in commands:\r\n\tbp\t\tcardmgr\t\tcat\t\tcd\t\r\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("\tnftl\t\tromfs\t\r\n"), std::string::npos) << help;
  EXPECT_NE(cd.find("d:\\> "), std::string::npos) << cd;
  // a, b, Left, X: X goes in before b.
  EXPECT_NE(edit.find("-vexsh: aXb: command not found!"), std::string::npos) << edit;
  EXPECT_NE(redir.find("\r\na\r\n"), std::string::npos) << redir;
  EXPECT_NE(pipe.find("\r\na\r\n"), std::string::npos) << pipe;
  EXPECT_NE(branch.find("\r\nb\r\n"), std::string::npos) << branch;
  EXPECT_EQ(branch.find("\r\na\r\n"), std::string::npos) << branch;
  EXPECT_EQ(loop.find("never\r\n"), std::string::npos) << loop;
  EXPECT_NE(loop.find("\r\nend\r\n"), std::string::npos) << loop;
  // No expansion: $x reaches the command as typed; quotes group and go.
  EXPECT_NE(words.find("\r\n$x a b|c ab cd  iffy\r\n"), std::string::npos) << words;
  // A background command gives the prompt back at once and is reported
  // done at a later prompt.
  EXPECT_EQ(bg.find("Done"), std::string::npos) << bg;
  EXPECT_NE(done.find("kill: illegal ID!\r\n"), std::string::npos) << done;
  EXPECT_NE(done.find("[1] Done\tsleep 1\r\n"), std::string::npos) << done;
  // Up recalls the line before and runs it again.
  EXPECT_EQ(recall.find("kill 999"), 0u) << recall;
  EXPECT_NE(recall.find("kill: illegal ID!"), std::string::npos) << recall;
  EXPECT_TRUE(ctrl_c) << all;
  EXPECT_LT(ctrl_c_ms, 1000u);
}

}  // namespace

namespace {

std::string bytes(size_t n, uint32_t seed)
{
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    s[i] = char(seed >> 16);
  }
  return s;
}

// A partition header (CRC-32, version, date, length, load address, flag,
// magic, zero fill) in front of the image.
std::string with_header(const std::string &image, uint32_t crc)
{
  std::string h(256, 0);
  uint32_t fields[7] = {crc, 1, 0x7e00101, uint32_t(image.size()), 0xc4000000u, 0, 0xa324eb90u};
  for (int i = 0; i < 7; i++)
    put_le32(reinterpret_cast<uint8_t *>(&h[size_t(4 * i)]), fields[i]);
  return h + image;
}

std::string tool(const std::string &cmd)
{
  std::string out;
  EXPECT_EQ(imgdisk::sh(cmd, &out), 0) << cmd << out;
  return out;
}

TEST(ShellBoard, ScriptsChecksumsAndImagesFromTheCard)
{
  std::string big;
  for (int i = 0; i < 2000; i++)
    big += "echo " + std::to_string(i) + "\n";
  std::string data = bytes(70000, 5), image = bytes(5000, 9);
  uint32_t good_crc = crc32_calc(image.data(), uint32_t(image.size()));
  std::string img = shboard::card_with({
      {"autoexec.ash", "echo from-card > d:\\out.txt\nif true; then echo ran >> d:\\out.txt; fi\n"},
      {"big.ash", big},
      {"data.bin", data},
      {"empty.bin", ""},
      {"nohdr.bin", bytes(100, 3)},
      {"badcrc.bin", with_header(image, good_crc ^ 1)},
      {"good.bin", with_header(image, good_crc)},
  });
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::string refused, alive, md5, md5_empty;
  int32_t file_crc = 0;
  int morph[5] = {};
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        run("cd d:\\");
        refused = run("big.ash");
        alive = run("echo alive");
        md5 = run("md5 data.bin");
        run("cat data.bin > copy.bin; cat data.bin | cat | cat >> piped.bin");
        md5_empty = run("md5 empty.bin");
        ff_set_code_mode(FF_CODE_8BIT);
        ff_file_t *f = ff_fopen("d:\\data.bin", "r");
        file_crc = crc32_file(f, 1000, 60000);
        (void)ff_fclose(f);
        morph[0] = fw_morph("d:\\missing.bin", 0xc4000000u);
        morph[1] = fw_morph("d:\\nohdr.bin", 0xc4000000u);
        morph[2] = fw_morph("d:\\badcrc.bin", 0xc4000000u);
        morph[3] = fw_morph("d:\\good.bin", 0xc0200000u);  // inside the running image
        morph[4] = fw_morph("d:\\good.bin", 0xc4000000u);
      },
      false, 120);
  const std::string &ring = sdsys::last.ring;
  // The card's start-up script ran before the session, in d:\.
  EXPECT_NE(ring.find("execute script: d:\\autoexec.ash ..."), std::string::npos) << ring;
  EXPECT_EQ(tool("mtype -i " + img + " ::out.txt"), "from-card\nran\n");
  // 2000 commands are refused with a message; the shell goes on.
  EXPECT_NE(refused.find("big.ash: line "), std::string::npos) << refused;
  EXPECT_NE(refused.find("script too large"), std::string::npos) << refused;
  EXPECT_NE(refused.find("-vexsh: big.ash: command not found!"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("\r\n0\r\n"), std::string::npos) << refused;
  EXPECT_NE(alive.find("\r\nalive\r\n"), std::string::npos) << alive;
  // md5 agrees with md5sum on the files read back from the card image.
  std::string local = imgdisk::tmp_name("data.bin");
  tool("mcopy -o -i " + img + " ::data.bin " + local);
  std::string sum = tool("md5sum " + local).substr(0, 32);
  EXPECT_NE(md5.find(sum + "\tdata.bin\r\n"), std::string::npos) << md5 << sum;
  // Binary data through a file and through pipes arrives whole.
  for (const char *copy : {"copy.bin", "piped.bin"}) {
    tool("mcopy -o -i " + img + " ::" + copy + " " + local);
    EXPECT_EQ(tool("md5sum " + local).substr(0, 32), sum) << copy;
  }
  tool("mcopy -o -i " + img + " ::data.bin " + local);
  EXPECT_NE(md5_empty.find("d41d8cd98f00b204e9800998ecf8427e\tempty.bin\r\n"), std::string::npos)
      << md5_empty;
  // crc32_file agrees with the CRC-32 in gzip's trailer of the same range.
  std::string gz = tool("tail -c +1001 " + local +
                        " | head -c 60000 | gzip -c | tail -c 8 | od -An -tx4 -N4");
  EXPECT_EQ(uint32_t(file_crc), uint32_t(std::stoul(gz, nullptr, 16)));
  unlink(local.c_str());
  // Only a checked image at a free address gets as far as the start.
  for (int m : morph)
    EXPECT_EQ(m, -1);
  EXPECT_NE(ring.find("morph failed: unable to fstat 'd:\\missing.bin'!"), std::string::npos);
  EXPECT_NE(ring.find("'d:\\nohdr.bin' is not a valid image (no image header)"), std::string::npos);
  EXPECT_NE(ring.find("'d:\\badcrc.bin' is not a valid image (CRC mismatch)"), std::string::npos);
  EXPECT_NE(ring.find("(load address overlaps the running image)"), std::string::npos);
  EXPECT_NE(ring.find("Morphing..."), std::string::npos);
  EXPECT_NE(ring.find("this board cannot start another image"), std::string::npos) << ring;
  unlink(img.c_str());
}

// What a new user trips over: a script whose last line has no newline, a
// name longer than a word holds, a line longer than the editor holds.
TEST(ShellBoard, LastLinesLongNamesAndLongLines)
{
  std::string prefix(60, 'v');
  std::string img = shboard::card_with({
      {"nonl.ash", "echo one\necho two"},
      {prefix, "must stay\n"},
      // "d:\" and the name's first 60 characters would name the other file.
      {"longrm.ash", "rm d:\\" + prefix + std::string(237, 'w') + "\n"},
  });
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::string script, removal, overlong;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        run("cd d:\\");
        script = run("nonl.ash");
        removal = run("longrm.ash");
        // An overlong line is refused whole at its Enter; the line typed
        // after it runs.
        size_t from = shboard::console().size();
        shboard::type(std::string(300, 'q') + "\recho after-long\r");
        ASSERT_TRUE(wait_text("\r\nafter-long\r\n", from));
        overlong = shboard::console().substr(from);
      },
      false, 120);
  EXPECT_NE(script.find("\r\none\r\ntwo\r\n"), std::string::npos) << script;
  EXPECT_EQ(script.find("syntax error"), std::string::npos) << script;
  EXPECT_NE(removal.find("word too long (300 characters, at most 63)"), std::string::npos) << removal;
  EXPECT_EQ(tool("mtype -i " + img + " ::" + prefix), "must stay\n");
  EXPECT_NE(overlong.find("line too long (at most 253 characters)!\r\n"), std::string::npos) << overlong;
  EXPECT_EQ(overlong.find("command not found"), std::string::npos) << overlong;
  unlink(img.c_str());
}

// dsputil: capture files' statistics, image versions, the log hook once.
TEST(ShellBoard, DspUtilityReadsCapturesAndImages)
{
  std::string capture;
  for (uint32_t seq = 5; seq < 15; seq++) {
    std::string rec(32, 0);
    put_le32(reinterpret_cast<uint8_t *>(&rec[0]), seq);
    capture += rec;
  }
  std::string image(64, 0);
  put_le32(reinterpret_cast<uint8_t *>(&image[32]), 0x00030002u);
  put_le32(reinterpret_cast<uint8_t *>(&image[36]), (2025u << 16) | (12u << 8) | 19u);
  std::string img = shboard::card_with({{"cap.bin", capture}, {"code.bin", image}});
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::vector<std::string> lines = {
      "cd d:\\",
      "dsputil stat cap.bin",
      "dsputil ver code.bin",
      st("dsputil openlog log.bin"),
      st("dsputil openlog log2.bin"),
      st("dsputil closelog"),
      st("dsputil display cap.bin 2 4 code.bin code.bin"),
      st("dsputil set_debug encoder verbose"),
      st("dsputil set_debug encoder loud"),
      st("dsputil"),
  };
  std::vector<std::string> said;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const std::string &l : lines)
          said.push_back(run(l));
      },
      false, 120);
  ASSERT_EQ(said.size(), lines.size());
  EXPECT_NE(
      said[1].find("Total sequence number: 10\r\nFirst sequence number: 5\r\nLast sequence number : 14\r\n"),
      std::string::npos)
      << said[1];
  EXPECT_NE(said[2].find("version:3.2\r\r\ndate   :2025/12/19\r\r\n"), std::string::npos) << said[2];
  EXPECT_NE(said[3].find("rc=0"), std::string::npos) << said[3];
  EXPECT_NE(said[4].find("rc=fail"), std::string::npos) << said[4];
  EXPECT_NE(said[5].find("rc=0"), std::string::npos) << said[5];
  EXPECT_NE(said[6].find("The start sequence is less then the first sequence in file!"), std::string::npos)
      << said[6];
  EXPECT_NE(said[7].find("rc=fail"), std::string::npos) << said[7];
  EXPECT_NE(said[8].find("Usage: set_debug <module> <debug level>"), std::string::npos) << said[8];
  EXPECT_NE(said[9].find("valid commands are:\r\n\topenlog\r\n"), std::string::npos) << said[9];
  EXPECT_NE(said[9].find("rc=fail"), std::string::npos) << said[9];
  // The log file was made and closed.
  tool("mdir -i " + img + " ::log.bin");
  unlink(img.c_str());
}

}  // namespace
