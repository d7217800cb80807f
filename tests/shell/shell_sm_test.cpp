// sm typed at the console of the booted board, with the card laid out as
// the sector medium: the table, the patterns on the card image, the sector
// counts it must refuse, and an erase that reports a failing chunk.
#include <gtest/gtest.h>

#include "fio/scardmgr/smedia.h"
#include "fio/slot/slot.h"
#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::count_of;
using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

// The line with its outcome after it: "rc=0\r\n" or "rc=fail\r\n".
// Bytes [first, first + n) of the image as Python reads them, in hex.
std::string image_hex(const std::string &img, uint64_t first, uint32_t n)
{
  return tool("python3 -c \"f=open('" + img + "','rb'); f.seek(" + std::to_string(first) +
              "); print(f.read(" + std::to_string(n) + ").hex())\"");
}

std::string hex_of(const std::vector<uint8_t> &v)
{
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s + "\n";
}

TEST(ShellSm, ShowsReadsWritesAndErasesThePartitionsOfTheSectorMedium)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  struct step {
    std::string line;
    std::vector<std::string> want;
  };
  std::vector<step> steps = {
      {st("sm"), {"valid command for sm are:\r\n\tstatus\r\n\trs\r\n\tws\r\n\terase\r\nrc=fail\r\n"}},
      {st("sm foo"), {"valid command for sm are:\r\n", "rc=fail\r\n"}},
      {"sm status raw", {"--- SM raw partition ---\r\nssec:\t\t27652\r\nnsec:\t\t8240\r\n"}},
      {"sm ws inc 0 2 raw", {"write sector 0 with 2 sectors... \r\nsuccess\r\n"}},
      {"sm rs inc 0 2 raw", {"read sector 0 with 2 sectors... \r\nsuccess\r\n"}},
      {st("sm rs dec 0 2 raw"), {"sector 0 byte 0 is 0x0 but should be 0xff\r\nfailed!\r\nrc=fail\r\n"}},
      {"sm ws zero 0 2 raw", {"success\r\n"}},
      {"sm rs inc 0 2 raw", {"sector 0 byte 1 is 0x0 but should be 0x1\r\nfailed!\r\n"}},
      {st("sm rs dump 0 0 raw"), {"invalid argument!\r\nrc=fail\r\n"}},
      // A count whose byte size wraps 32 bits to one sector, and counts that
      // pass the partition: refused before any buffer is taken.
      {st("sm rs rand 0 0x800001 raw"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("sm ws inc 8239 2 raw"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("sm ws inc 8238 2 raw"), {"success\r\nrc=0\r\n"}},
      {"sm ws dec 0 1 raw", {"success\r\n"}},
      {"sm rs dump 1 1 raw",
       {"\r\n\tsector 1 (0x1)\r\n\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \r\n\t---",
        "\r\n   0\t00 00 00 ", "\r\n 1F0\t00 "}},
      {st("sm erase"), {"Usage: erase [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal]\r\nrc=fail\r\n"}},
      {st("sm erase foo"),
       {"Usage: erase [bst|ptb|bld|pba|pri|bak|rmd|rom|dsp|raw|stg|prf|cal|all]\r\nrc=fail\r\n"}},
  };
  std::vector<std::string> said;
  std::string status_all, erase_bad, erase_all;
  sm_entry_t raw{};
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_EQ(sm_dev_init(SCARDMGR_SLOT_SD), 0);
        raw = *sm_get_part(9);
        for (const step &s : steps)
          said.push_back(run(s.line));
        status_all = run("sm status all");
        // The first chunk of raw cannot be written: the erase says so,
        // although the chunks after it succeed.
        ASSERT_EQ(sdcard_fail_sector(sdcard_in_slot(0), raw.start, 1, SDCARD_FAULT_CRC, 1000), 0);
        erase_bad = run(st("sm erase raw"));
        sdcard_clear_faults(sdcard_in_slot(0));
        erase_all = run(st("sm erase all"), 120000);
      },
      false, 600);
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++)
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
  // One sector of dump: its header once and 32 lines of 16 bytes.
  EXPECT_EQ(count_of(said[13], "\tsector "), 1u) << said[13];
  EXPECT_EQ(count_of(said[13], "\t00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \r\n"), 32u) << said[13];

  EXPECT_EQ(count_of(status_all, "partition ---"), 14u) << status_all;
  EXPECT_NE(
      status_all.find(
          "--- SM cal partition ---\r\nssec:\t\t130560\r\nnsec:\t\t512\r\n\r\n--- SM stg2 partition ---"),
      std::string::npos)
      << status_all;
  EXPECT_NE(status_all.find("---- SM SD devie ----\r\ntotoal_sectors:\t131072\r\n"), std::string::npos)
      << status_all;
  EXPECT_NE(erase_bad.find("erase partition failed\r\nrc=fail\r\n"), std::string::npos) << erase_bad;
  EXPECT_NE(erase_all.find("rc=0\r\n"), std::string::npos) << erase_all;
  EXPECT_EQ(raw.start, 27652u);
  // The whole card is zero after erase all, the master boot record included.
  std::string out;
  EXPECT_EQ(imgdisk::sh("cmp -n 67108864 " + img + " /dev/zero", &out), 0) << out;
  unlink(img.c_str());
}

// The patterns land on the card where the partition lies.
TEST(ShellSm, WritesThePatternsIntoThePartitionsSectorsOnTheCard)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  sm_entry_t raw{};
  std::string inc, dec;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_EQ(sm_dev_init(SCARDMGR_SLOT_SD), 0);
        raw = *sm_get_part(9);
        inc = run("sm ws inc 3 2 raw");
        dec = run("sm ws dec 5 1 raw");
      },
      false, 120);
  EXPECT_NE(inc.find("success"), std::string::npos) << inc;
  EXPECT_NE(dec.find("success"), std::string::npos) << dec;
  std::vector<uint8_t> want(3 * 512);
  for (size_t i = 0; i < 1024; i++)
    want[i] = uint8_t(i);
  for (size_t i = 0; i < 512; i++)
    want[1024 + i] = uint8_t(255 - i % 256);
  EXPECT_EQ(image_hex(img, uint64_t(raw.start + 3) * 512, 3 * 512), hex_of(want));
  unlink(img.c_str());
}

}  // namespace
