// The shell on the console of the booted board, typed at through UART 0.
#include <gtest/gtest.h>

#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::console;
using shboard::run;
using shboard::type;
using shboard::wait_text;

TEST(ShellBoard, SessionEditsRunsAndInterrupts)
{
  std::string img = shboard::card_with({});
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::string help, cd, edit, redir, pipe, branch, loop, words, recall;
  bool prompt = false, ctrl_c = false;
  uint64_t ctrl_c_ms = 0;
  sdsys::boot("", &cfg, [&] {
    prompt = wait_text("a:\\> ");
    help = run("help");
    cd = run("cd d:\\");
    edit = run("ab\e[DX");
    redir = run("echo a > f; cat f");
    pipe = run("cat f | cat");
    branch = run("if false; then echo a; else echo b; fi");
    loop = run("while false; do echo never; done; until true; do echo never; done; echo end");
    words = run("echo $x 'a b|c' ab'cd' '' iffy");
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
  }, false, 120);
  unlink(img.c_str());
  std::string all = console();
  ASSERT_TRUE(prompt) << all;
  EXPECT_NE(all.find("*                           vexsh ;)                            *\r\n"),
            std::string::npos);
  EXPECT_NE(all.find("type 'help' for help"), std::string::npos);
  // help: the table in its order, four to a line.
  EXPECT_NE(help.find("supported built-in commands:\r\n\tbp\t\tcardmgr\t\tcat\t\tcd\t\r\n"),
            std::string::npos) << help;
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
  // Up recalls the line before and runs it again.
  EXPECT_NE(recall.find("$x a b|c ab cd  iffy\r\n"), std::string::npos) << recall;
  EXPECT_TRUE(ctrl_c) << all;
  EXPECT_LT(ctrl_c_ms, 1000u);
}

}  // namespace
