// The ATAG walk: which lists give a command line, and that a malformed list
// never makes the walk loop or read outside DRAM.
#include <gtest/gtest.h>

#include <string>

#include "init/atag_writer.h"
#include "comsvc/bootopt/boot_opts.h"
#include "sim/board/handover.h"
#include "platform/bus/dram.h"

namespace {

constexpr uint32_t LIST = 0xc0010000u;

class AtagTest : public ::testing::Test {
protected:
  void SetUp() override { memset(reinterpret_cast<void *>(uintptr_t(LIST)), 0xa5, 0x1000); }
  std::string parse(uint32_t at = LIST)
  {
    boot_atag_parse_at(at);
    return boot_cmdline_get();
  }
};

TEST_F(AtagTest, CommandLineOfWellFormedLists)
{
  atag_writer(LIST).core().mem().cmdline("audio=disable iav=disable").none();
  EXPECT_EQ(parse(), "audio=disable iav=disable");

  // Every skipped tag is stepped over by its size.
  atag_writer w(LIST);
  w.core();
  for (uint32_t code : {ATAG_MEM, ATAG_VIDEOTEXT, ATAG_RAMDISK, ATAG_INITRD, ATAG_SERIAL, ATAG_REVISION,
                        ATAG_VIDEOLFB, ATAG_INITRD2, ATAG_ACORN, ATAG_MEMCLK})
    w.tag(3, code, {0xffffffffu});
  w.cmdline("mw=disable").none();
  EXPECT_EQ(parse(), "mw=disable");

  // A CORE tag of the short form (header only).
  atag_writer(LIST).tag(2, ATAG_CORE).cmdline("x").none();
  EXPECT_EQ(parse(), "x");

  // The longest line the copy holds: 1023 characters.
  std::string longest(1023, 'a');
  atag_writer(LIST).core().cmdline(longest).none();
  EXPECT_EQ(parse(), longest);

  // An empty CMDLINE (size 3).
  atag_writer(LIST).core().cmdline("").none();
  EXPECT_EQ(parse(), "");
}

TEST_F(AtagTest, ListsThatLeaveTheCommandLineEmpty)
{
  struct bad {
    const char *what;
    void (*build)(atag_writer &);
  };
  const bad cases[] = {
      {"first tag not CORE", [](atag_writer &w) { w.mem().cmdline("a=b").none(); }},
      {"NONE before CMDLINE", [](atag_writer &w) { w.core().none().cmdline("a=b"); }},
      {"unknown tag code", [](atag_writer &w) { w.core().tag(3, 0x12345678u, {0}).cmdline("a=b"); }},
      {"1024 characters", [](atag_writer &w) { w.core().cmdline(std::string(1024, 'a')).none(); }},
      {"tab byte", [](atag_writer &w) { w.core().cmdline("audio=disable\tui").none(); }},
      {"byte above 0x7e", [](atag_writer &w) { w.core().cmdline("a=\x7f").none(); }},
      {"CORE of size 0", [](atag_writer &w) { w.tag(0, ATAG_CORE).cmdline("a=b"); }},
      {"skipped tag of size 0", [](atag_writer &w) { w.core().tag(0, ATAG_MEM).cmdline("a=b"); }},
      {"skipped tag of size 1", [](atag_writer &w) { w.core().tag(1, ATAG_MEM).cmdline("a=b"); }},
      {"CMDLINE of size 0", [](atag_writer &w) { w.core().cmdline_sized("a=b", 0); }},
      {"CMDLINE of size 2", [](atag_writer &w) { w.core().cmdline_sized("a=b", 2); }},
      {"CMDLINE size beyond DRAM", [](atag_writer &w) { w.core().cmdline_sized("a=b", 0xfffffff0u); }},
  };
  for (const bad &c : cases) {
    SetUp();
    atag_writer w(LIST);
    c.build(w);
    EXPECT_EQ(parse(), "") << c.what;
  }
}

TEST_F(AtagTest, MisplacedListsAreIgnored)
{
  atag_writer(LIST).core().cmdline("a=b").none();
  EXPECT_EQ(parse(LIST), "a=b");
  EXPECT_EQ(parse(0), "");
  EXPECT_EQ(parse(0xbffffff8u), "");  // below DRAM
  EXPECT_EQ(parse(0xc8000000u), "");  // at DRAM's end
  EXPECT_EQ(parse(0xfffffffcu), "");
  EXPECT_EQ(parse(LIST + 2), "");  // not word-aligned
}

TEST_F(AtagTest, WalkStopsAtTheEndOfDram)
{
  // The last tag header that fits in DRAM, and a size that steps past the end.
  const uint32_t last = DRAM_END - 8;
  atag_writer(last).tag(2, ATAG_CORE);
  EXPECT_EQ(parse(last), "");

  // A skipped tag whose size takes the walk beyond the end of DRAM (and,
  // in 32 bits, around to the list's own start).
  atag_writer(LIST).core().tag(0x40000000u, ATAG_MEM).cmdline("a=b").none();
  EXPECT_EQ(parse(), "");

  // A CMDLINE whose text would cross the end of DRAM.
  const uint32_t near_end = DRAM_END - 16;
  atag_writer w(near_end - 20);
  w.core().word(12 + 3).word(ATAG_CMDLINE);
  memset(reinterpret_cast<void *>(uintptr_t(near_end + 8)), 'a', 8);
  EXPECT_EQ(parse(near_end - 20), "");
}

TEST_F(AtagTest, ParseReadsTheHandOverAddress)
{
  board_handover("iav=disable");
  boot_handover_set(BOARD_MACHINE_TYPE, board_handover_words[BOARD_HANDOVER_ATAGS]);
  boot_atag_parse();
  EXPECT_STREQ(boot_cmdline_get(), "iav=disable");
  board_handover("");
  boot_handover_set(BOARD_MACHINE_TYPE, board_handover_words[BOARD_HANDOVER_ATAGS]);
  boot_atag_parse();
  EXPECT_STREQ(boot_cmdline_get(), "");
}

}  // namespace
