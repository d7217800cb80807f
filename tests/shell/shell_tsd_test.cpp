// t sd typed at the console of the booted board: the test mode around the
// card manager's storage task, and the patterns on the card image read by
// Python; the sector counts it must refuse.
#include <gtest/gtest.h>

#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::count_of;
using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

TEST(ShellTsd, TestModeAndTheSectorPatternsOnTheCard)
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
      {st("t sd"),
       {"valid test targets for SD are:\r\n\ttest_mode\r\n\tnormal_mode\r\n\trs\r\n\tws\r\n", "rc=fail\r\n"}},
      {st("t sd rs inc 0 1 sd1"), {"please enable SD test mode before proceeding!\r\nrc=fail\r\n"}},
      {st("t sd test_mode"),
       {"suspended task NAME=stktask_func ID=", "SD diagnostic commands ready to be used!\r\nrc=0\r\n"}},
      {st("t sd test_mode"), {"SD diagnostic commands ready to be used!\r\nrc=0\r\n"}},
      {st("t sd ws inc 100 2 sd1"), {"write to sector 100 with 2 sectors... success\r\nrc=0\r\n"}},
      {st("t sd ws dec 102 1 sd1"), {"success\r\nrc=0\r\n"}},
      {st("t sd rs inc 100 2 sd1"), {"read from sector 100 with 2 sectors ... success\r\nrc=0\r\n"}},
      {st("t sd rs inc 101 2 sd1"), {"sector 1 byte 0 is 0xff but should be 0x0\r\nfailed!\r\nrc=fail\r\n"}},
      {st("t sd rs dump 102 1 sd1"),
       {"\r\n\tsector 102 (0x66)\r\n\t00 01 02", "\r\n 1F0\t0F 0E 0D ", "success\r\n"}},
      // A count whose byte size wraps 32 bits to one sector, one past the
      // card's end, and a count of 0: refused before a buffer is taken.
      {st("t sd rs rand 0 0x800001 sd1"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("t sd ws inc 131071 2 sd1"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("t sd ws inc 0 0 sd1"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("t sd rs inc 0 1 sd9"),
       {"Usage: rs [rand|inc|dec|dump] [sec_num] [sec_cnt] [sd1|sd2|sdio]\r\nrc=fail\r\n"}},
      {st("t sd normal_mode"),
       {"resumed task NAME=stktask_func ID=", "resume normal operations\r\nrc=0\r\n"}},
      {st("t sd rs inc 100 2 sd1"), {"please enable SD test mode before proceeding!\r\n"}},
      {st("t sd dc"), {"Unsupport CHIP_REV\r\r\nrc=fail\r\n"}},
      {"t", {"\tsd\r\n", "\tflash_op\r\n"}},
  };
  std::vector<std::string> said;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        for (const step &s : steps)
          said.push_back(run(s.line));
      },
      false, 120);
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++)
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
  EXPECT_EQ(count_of(said[3], "suspended task"), 0u) << said[3];
  EXPECT_EQ(count_of(said[8], "\tsector "), 1u) << said[8];
  // The bytes on the card: inc over sectors 100-101, dec over sector 102.
  std::string check = tool(
      "python3 -c \"d=open('" + img +
      "','rb').read()[100*512:103*512]\n"
      "ok=all(d[i]==i%256 for i in range(1024)) and all(d[1024+i]==255-i%256 for i in range(512))\n"
      "print(ok)\"");
  EXPECT_EQ(check, "True\n");
  unlink(img.c_str());
}

}  // namespace
