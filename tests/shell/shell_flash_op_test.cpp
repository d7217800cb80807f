// t flash_op typed at the console of the booted board, on the last blocks
// of the board's NAND model: patterns through the pages and sectors,
// injected program failures and uncorrectable reads, bad-block marking,
// listing and reclaiming.
#include <gtest/gtest.h>

#include "sim/board/monitor.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "tests/shell/shell_board_fixture.h"
#include "tests/shell/shell_nand_board.h"

namespace {

using shboard::run;
using shboard::st;
using shboard::wait_text;

// The line with its outcome after it: "rc=0\r\n" or "rc=fail\r\n".
constexpr uint32_t PAGES = 32;

// The action lambda types the commands while the board runs and only stores the replies; most
// checks come after boot returns. The steps share one NAND state, so their order matters: block
// 1022 is erased, then written, then read back, and the blocks marked by mbb are listed and
// reclaimed later.
TEST(ShellFlashOp, PatternsFaultsAndBadBlocksOnTheNandModel)
{
  // One typed line and the fragments its reply must contain. A fragment may sit anywhere in the
  // reply, so prompts and echoed text do not disturb the match.
  struct step {
    std::string line;
    std::vector<std::string> want;
  };
  // Pages 0 and 1 of block 1022 hold inc, whose byte 0 is 0x00, so reading page 0 as dec, which
  // expects 0xff there, must fail. Reading the same page as rand is expected to succeed. Sector
  // ranges must end inside the block of 32: 30 + 2 = 32 is taken, 31 + 2 = 33 is an invalid
  // argument, and so is a count of 0. Sector 5 lies outside the two pages written before, so it
  // can take the zero pattern without another erase.
  std::vector<step> steps = {
      {st("t flash_op"),
       {"valid test targets for flash are:\r\n\trs\r\n\tws\r\n\trp\r\n\tbr\r\n\twp\r\n\tcb\r\n\terase\r\n\tmbb\r\n"
        "\tsbb\r\n\trbb\r\n\tdestroy\r\n\tthruput\r\nrc=fail\r\n"}},
      {st("t flash_op foo"), {"valid test targets for flash are:\r\n", "rc=fail\r\n"}},
      {"t flash_op erase 1022 1", {"erase block 1022 success\r\n"}},
      {st("t flash_op wp me inc 1022 0 2"),
       {"write block 1022 page 0 with 2 pages... \r\nsuccess\r\nrc=0\r\n"}},
      {st("t flash_op rp me inc 1022 0 2"),
       {"read block 1022 page 0 with 2 pages... \r\nsuccess\r\nrc=0\r\n"}},
      {st("t flash_op rp me dec 1022 0 1"),
       {"page 0 byte 0 is 0x0 but should be 0xff\r\nfailed!\r\nrc=fail\r\n"}},
      {st("t flash_op rp me rand 1022 0 1"), {"success\r\nrc=0\r\n"}},
      {st("t flash_op rs me inc 1022 30 2"), {"read block 1022 sector 30 with 2 sectors... \r\n", "rc="}},
      {st("t flash_op rs me inc 1022 31 2"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("t flash_op rp me inc 1022 0 0"), {"invalid argument!\r\nrc=fail\r\n"}},
      {"t flash_op rp s dump 1022 0 1", {"==================\r\nff ff ff", "\r\n==================\r\n"}},
      {st("t flash_op ws me zero 1022 5 1"), {"success\r\nrc=0\r\n"}},
      {st("t flash_op rs me dec 1022 5 1"),
       {"sector 0 byte 0 is 0x0 but should be 0xff\r\nfailed!\r\nrc=fail\r\n"}},
      {st("t flash_op mbb 1020 1 init"), {"Mark block 1020 to bad.\r\nsuccess\r\nrc=0\r\n"}},
      {st("t flash_op mbb 1021 1"), {"Mark block 1021 to bad.\r\nsuccess\r\nrc=0\r\n"}},
      {st("t flash_op mbb 1019 1 0xff"), {"mark error!\r\nrc=fail\r\n"}},
  };
  std::vector<std::string> said;
  std::string wp_fail, sbb, uncorrectable, rbb, sbb_after;
  shboard::factory_nand nand;
  sdsys::boot(
      "", nullptr,
      [&] {
        // An ASSERT inside the lambda returns from the lambda alone. The test body carries on
        // after boot, so the checks there must cope with replies that were never collected.
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const step &s : steps)
          said.push_back(run(s.line));
        nand_chip_t *chip = nand_ctrl_model_chip();
        ASSERT_NE(chip, nullptr);
        // A program the chip fails: the command says so and the block is
        // marked bad.
        run("t flash_op erase 1023 1");
        // The fault is set on page 1023 * 32 = 32736, the first page of block 1023, which is the
        // page the wp command programs next.
        nand_chip_fail_program(chip, 1023 * PAGES, 1);
        wp_fail = run(st("t flash_op wp me inc 1023 0 1"));
        sbb = run("t flash_op sbb");
        // Two flipped bits in one 512-byte page are beyond the ECC.
        ASSERT_EQ(nand_chip_flip_bit(chip, 1022 * PAGES + 1, 3, 0), 0);
        // Both flips hit page 1022 * 32 + 1 = 32705, at byte 3 bit 0 and byte 200 bit 5. That is
        // page 1 of the block, written by the earlier wp of two pages.
        ASSERT_EQ(nand_chip_flip_bit(chip, 1022 * PAGES + 1, 200, 5), 0);
        // Read as rand, which succeeded on a page holding inc, so a failure here comes from the
        // read itself and not from a pattern mismatch.
        uncorrectable = run(st("t flash_op rp me rand 1022 1 1"));
        // Must run between the two sbb listings: the first has to show the marked blocks, the
        // second what is left after reclaiming.
        rbb = run("t flash_op rbb all");
        sbb_after = run("t flash_op sbb");
      },
      false, 300, nand.attach());
  // Stops the test before said[i] is indexed below, in case the action ended early and left fewer
  // replies than steps.
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++)
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];

  EXPECT_NE(wp_fail.find("write error!\r\nrc=fail\r\n"), std::string::npos) << wp_fail;
  // The reply to the preceding erase of block 1023 is deliberately not part of wp_fail, since it
  // would bring its own "success" into this check.
  EXPECT_EQ(wp_fail.find("success"), std::string::npos) << wp_fail;
  EXPECT_NE(sbb.find("----- Initial bad blocks -----"), std::string::npos) << sbb;
  EXPECT_NE(sbb.find("\r\n----- Late developed bad blocks -----"), std::string::npos) << sbb;
  // The typed line "t flash_op sbb" has no digits, so its echo cannot satisfy these block number
  // checks.
  EXPECT_NE(sbb.find("1020"), std::string::npos) << sbb;
  EXPECT_NE(sbb.find("1021"), std::string::npos) << sbb;
  EXPECT_NE(sbb.find("1023"), std::string::npos) << sbb;
  EXPECT_NE(sbb.find("Total bad blocks: "), std::string::npos) << sbb;
  // "read error!" is the wording for a failed read; a pattern mismatch prints "failed!" instead,
  // as the steps above show.
  EXPECT_NE(uncorrectable.find("read error!\r\nrc=fail\r\n"), std::string::npos) << uncorrectable;
  // Marked-only blocks come back; the one whose programs fail stays bad.
  EXPECT_NE(rbb.find("block 1020 is a good block\r\n"), std::string::npos) << rbb;
  EXPECT_NE(rbb.find("block 1021 is a good block\r\n"), std::string::npos) << rbb;
  EXPECT_NE(rbb.find("block 1023 is a bad block\r\n"), std::string::npos) << rbb;
  EXPECT_EQ(sbb_after.find("1020"), std::string::npos) << sbb_after;
  EXPECT_EQ(sbb_after.find("1021"), std::string::npos) << sbb_after;
  EXPECT_NE(sbb_after.find("1023"), std::string::npos) << sbb_after;
}

// Filled by collect, which ignores its context argument, and therefore shared between tests. A
// test that uses it clears it before booting, so earlier replies do not count.
std::vector<std::string> replies;
void collect(void *, const char *line) { replies.push_back(line); }

// Runs a monitor command and lets its action happen on the board.
void monitor(const std::string &line)
{
  // Zero means only that the command was accepted. A malformed one can return 0 as well and report
  // its error through collect, so the replies have to be checked too.
  EXPECT_EQ(monitor_command(line.c_str(), collect, nullptr), 0) << line;
  (void)dly_tsk(20);
}

// The board monitor's storage controls reach the models the commands
// above test: bad blocks, failing programs, uncorrectable reads, the
// card's write protect switch.
TEST(ShellFlashOp, TheMonitorsStorageFaultsShowInTheCommands)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  // The config keeps a pointer into img, so img must stay alive and unchanged until boot returns.
  cfg.image = img.c_str();
  replies.clear();
  std::string sbb, wp, rp, wp_card, listed;
  // wp_status starts at a value the final check rejects, so an action that ends before reading the
  // switch is noticed.
  int refused = 0, wp_status = -1;
  shboard::factory_nand nand;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        monitor("nand bad 1000");
        monitor("nand fault program 1001");
        // Page 1002 * 32 + 3 = 32067, the page that "rp me rand 1002 3 1" reads below and the
        // number the fault listing prints.
        monitor("nand fault read " + std::to_string(1002 * PAGES + 3) + " uncorrectable");
        monitor("nand faults");
        // Called directly, not through monitor(), to keep the return value of a command that lacks
        // its arguments.
        refused = monitor_command("nand fault read", collect, nullptr);
        // Listed before the failing write, when block 1000 is the only one this test has made bad.
        // The listing taken after the write must show 1001 as well, under the late developed
        // heading.
        sbb = run("t flash_op sbb");
        run("t flash_op erase 1001 1");
        wp = run(st("t flash_op wp me inc 1001 0 1"));
        rp = run(st("t flash_op rp me rand 1002 3 1"));
        listed = run("t flash_op sbb");
        monitor("sd wp on");
        wp_status = sdcard_write_protected(sdcard_in_slot(0));
        monitor("sd speed 1500");
      },
      false, 120, nand.attach());
  // Joined with line ends so that one search can cover consecutive replies, as the three-line
  // fault listing needs.
  std::string all;
  for (const std::string &r : replies)
    all += r + "\n";
  EXPECT_NE(all.find("nand: block 1000 is bad\n"), std::string::npos) << all;
  EXPECT_NE(all.find("nand: bad block 1000\nnand: program block 1001\nnand: read page 32067 uncorrectable\n"),
            std::string::npos)
      << all;
  EXPECT_EQ(refused, 0);  // parsed on the board: the reply names the forms
  EXPECT_NE(all.find("error: nand bad BLOCK | "), std::string::npos) << all;
  EXPECT_NE(all.find("sd: write protect on\n"), std::string::npos) << all;
  EXPECT_NE(all.find("sd: 1500 KB/s\n"), std::string::npos) << all;
  EXPECT_NE(sbb.find("----- Initial bad blocks -----\r\r\n1000"), std::string::npos) << sbb;
  EXPECT_NE(wp.find("write error!\r\nrc=fail\r\n"), std::string::npos) << wp;
  EXPECT_NE(rp.find("read error!\r\nrc=fail\r\n"), std::string::npos) << rp;
  EXPECT_NE(listed.find("----- Late developed bad blocks -----\r\r\n1001"), std::string::npos) << listed;
  EXPECT_EQ(wp_status, 1);
  unlink(img.c_str());
}

// "t flash": the eleven sub-tests pass on blocks 1022 and 1023 of the model
// (the ECC sub-test gets its uncorrectable read from the controller's ECC);
// blocks that fail to program or to erase fail the sub-tests that need them.
TEST(ShellFlash, TheSelfTestPassesAndFailingBlocksFailTheirSubTests)
{
  // Log names, to which the checks append " successful" or " fail"; the spelling and spacing must
  // match the log exactly.
  static const char *const RESULTS[] = {"nand_main_only_test",
                                        "nand_main_ecc_test1 page by page access",
                                        "nand_main_ecc_test2 continuous access",
                                        "nand_spare_test",
                                        "nand_continuous_spare_test",
                                        "nand_ecc_test",
                                        "nand_write_pages_in_block_test",
                                        "nand_copyback_test",
                                        "nand_4bank_test",
                                        "nand_auto_read_status_test",
                                        "nand_erase_test_blocks"};
  std::string img = sdsys::make_card("64M", "-F 16");
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  replies.clear();
  std::string usage, unsupported, clean, faulty;
  shboard::factory_nand nand;
  const sdsys::result &r = sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        usage = run(st("t flash"));
        unsupported = run(st("t flash 2"));
        // The run without faults comes first. If it does not pass, the lambda returns before any
        // fault is set, and the missing second start line then stops the test.
        ASSERT_NE(run(st("t flash 0"), 120000).find("rc=0"), std::string::npos);
        monitor("nand fault erase 1023");
        monitor("nand fault program 1022");
        (void)run(st("t flash 0"), 120000);
      },
      false, 300, nand.attach());
  // The two runs in the console log.
  size_t first = r.ring.find("nand_lowlevel_test start");
  // The search resumes one past the first hit. Without the npos test, npos + 1 would wrap to 0 and
  // search from the beginning again.
  size_t second = first == std::string::npos ? first : r.ring.find("nand_lowlevel_test start", first + 1);
  // Needed before the split: substr throws when its start is npos.
  ASSERT_NE(second, std::string::npos) << r.ring;
  clean = r.ring.substr(first, second - first);
  // Everything from the second start line on belongs to the run with faults; its rc is not
  // checked, only these log lines.
  faulty = r.ring.substr(second);
  EXPECT_NE(usage.find("Usage: flash [intlve]\r\n\twhere intlve is number of banks to interleave\r\nrc=fail"),
            std::string::npos)
      << usage;
  EXPECT_NE(unsupported.find("Unsupported\r\nrc=fail"), std::string::npos) << unsupported;
  EXPECT_NE(clean.find("nand_lowlevel_test start"), std::string::npos) << clean;
  for (const char *name : RESULTS) {
    EXPECT_NE(clean.find(std::string(name) + " successful"), std::string::npos) << name << "\n" << clean;
    EXPECT_EQ(clean.find(std::string(name) + " fail"), std::string::npos) << name << "\n" << clean;
  }
  EXPECT_EQ(clean.find("bad block"), std::string::npos) << clean;
  // With 1022 failing its programs and 1023 its erases.
  for (const char *name : {"nand_spare_test", "nand_ecc_test", "nand_write_pages_in_block_test",
                           "nand_copyback_test", "nand_auto_read_status_test", "nand_erase_test_blocks"})
    EXPECT_NE(faulty.find(std::string(name) + " fail"), std::string::npos) << name << "\n" << faulty;
  EXPECT_NE(faulty.find("bad block 1022"), std::string::npos) << faulty;
  EXPECT_NE(faulty.find("block 1023 erase fail"), std::string::npos) << faulty;
  unlink(img.c_str());
}

}  // namespace
