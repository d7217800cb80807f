// nftl typed at the console of the booted board on the factory NAND: the
// patterns through the translation layer, the page reads below it, the
// sector counts it must refuse and the throughput log on the card.
#include <gtest/gtest.h>

#include "fio/ff/ff.h"
#include "tests/shell/shell_board_fixture.h"
#include "tests/shell/shell_nand_board.h"

namespace {

using shboard::count_of;
using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

TEST(ShellNftl, PatternsPagesRefusalsAndTheThroughputLog)
{
  std::string img = shboard::card_with({});
  struct step {
    std::string line;
    std::vector<std::string> want;
  };
  std::vector<step> steps = {
      {st("nftl"),
       {"valid test targets for flash are:\r\n\trs\r\n\tws\r\n\tverify\r\n\tpr\r\n\tpw\r\n\terase\r\n",
        "rc=fail\r\n"}},
      {st("nftl foo"), {"valid test targets for flash are:\r\n", "rc=fail\r\n"}},
      {st("nftl ws inc 8000 4 stg"), {"write sector 8000 with 4 sectors... \r\nsuccess\r\nrc=0\r\n"}},
      {st("nftl rs inc 8000 4 stg"), {"read sector 8000 with 4 sectors... \r\nsuccess\r\nrc=0\r\n"}},
      {st("nftl rs dec 8000 4 stg"), {"sector 0 byte 0 is 0x0 but should be 0xff\r\nfailed!\r\nrc=fail\r\n"}},
      {st("nftl rs dump 8001 1 stg"),
       {"==================\r\n 0  1  2  3", "\r\n==================\r\nsuccess\r\n"}},
      {st("nftl rs rand 0 0 stg"), {"invalid argument!\r\nrc=fail\r\n"}},
      // A count whose byte size wraps 32 bits to one sector, and one past
      // the partition: refused before a buffer is taken.
      {st("nftl rs rand 0 0x800001 stg"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("nftl ws inc 0 0x7fffffff stg"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("nftl rs inc 0 4"),
       {"Usage: rs [rand|inc|dec|dump] [sector] [sectors] [prf|cal|raw|stg|stg2]\r\nrc=fail\r\n"}},
      {st("nftl pr stg s dump 0 0 1"),
       {"read block 0 page 0 with 1 pages... \r\n==================\r\n", "success\r\n"}},
      {st("nftl pr stg m rand 0 0 0"), {"invalid argument!\r\nrc=fail\r\n"}},
      {st("nftl thruput 100 4 stg"), {"Usage: thruput [bs] [areas] [prf|cal|raw|stg|stg2]\r\nrc=fail\r\n"}},
      {st("nftl thruput 65536 0 stg"), {"Usage: thruput [bs] [areas]", "rc=fail\r\n"}},
      {st("nftl thruput 65536 4 stg"), {"area 3 start from ", "read time throughput : ", "rc=0\r\n"}},
  };
  std::vector<std::string> said;
  std::string verify;
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  shboard::factory_nand nand;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        // The start-up formats the factory flash's A: drive (stg): the
        // patterns go behind its file system's tables once it is done.
        ASSERT_TRUE(sdsys::wait_until(
            [] {
              ff_devinf_t dev{};
              return ff_getdev('a', &dev) == 0;
            },
            20000));
        for (const step &s : steps)
          said.push_back(run(s.line, 120000));
        verify = run(st("nftl verify zero 8100 32 stg"), 60000);
      },
      false, 600, nand.attach());
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++)
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
  // One spare area of 16 bytes dumps as one line.
  EXPECT_EQ(count_of(said[10], "\r\nff ff ff ff ff ff ff ff"), 1u) << said[10];
  EXPECT_EQ(count_of(said[14], "area size: "), 1u) << said[14];
  EXPECT_EQ(count_of(said[14], "write time elapsed : "), 4u) << said[14];
  // 32 dots, a progress mark after the 16th and the 32nd sector.
  EXPECT_EQ(count_of(verify, "."), 32u + 3u) << verify;  // three in "... " of the heading
  EXPECT_NE(verify.find(" 15/32 (46%)\t\t\r"), std::string::npos) << verify;
  EXPECT_NE(verify.find(" 31/32 (96%)\t\t\r"), std::string::npos) << verify;
  EXPECT_NE(verify.find("success\r\nrc=0\r\n"), std::string::npos) << verify;
  // The log: one line an area, its start, read and write rates.
  std::string log = tool("mtype -i " + img + " ::nftl_log.csv");
  EXPECT_EQ(count_of(log, "\n"), 4u) << log;
  EXPECT_EQ(log.substr(0, 2), "0,") << log;
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(img.c_str());
}

}  // namespace

namespace {

// The number after text in s, or -1.
long number_after(const std::string &s, const std::string &text)
{
  size_t at = s.find(text);
  return at == std::string::npos ? -1 : strtol(s.c_str() + at + text.size(), nullptr, 10);
}

// The maintenance sub-commands on the started stg partition: its layout,
// the mapping of a written block both ways, a block marked bad losing its
// mapping, the bad-block and health reports.
TEST(ShellNftl, LayoutMappingAndBadBlocksOfAStartedPartition)
{
  std::string status, raw_status, init, dump_first, l2p, l2p_full, p2l, mark, l2p_after, bbm, health, uupba;
  std::string list;
  shboard::factory_nand nand;
  sdsys::boot(
      "", nullptr,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_until(
            [] {
              ff_devinf_t dev{};
              return ff_getdev('a', &dev) == 0;
            },
            20000));
        list = run("nftl");
        status = run("nftl status stg");
        raw_status = run("nftl status raw");
        init = run(st("nftl init all 0"));
        dump_first = run("nftl health all dump b");
        run("nftl ws inc 8000 1 stg");  // logical block 250 of 32-sector blocks
        l2p = run(st("nftl l2p stg 250"));
        l2p_full = run(st("nftl l2p stg 250 3 0"));
        long phys = number_after(l2p, "\r\nblock: ");
        p2l = run(st("nftl p2l stg " + std::to_string(phys)));
        mark = run(st("nftl mark_bb stg " + std::to_string(phys) + " " + std::to_string(phys)));
        l2p_after = run(st("nftl l2p stg 250"));
        bbm = run("nftl bbm stg");
        health = run("nftl health stg check b");
        uupba = run(st("nftl uupba stg"));
      },
      false, 300, nand.attach());
  EXPECT_NE(
      list.find(
          "\tthruput\r\n\tinit\r\n\tdeinit\r\n\tstatus\r\n\trclm_bb\r\n\thealth\r\n\tbbm\r\n\tl2p\r\n\tp2l\r\n"
          "\tulba\r\n\tuupba\r\n\tmark_bb\r\n"),
      std::string::npos)
      << list;
  EXPECT_NE(status.find("-------------------------------------\r\nname: \t\t\tnftl_stg\r\n"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("total_size: \t\t"), std::string::npos) << status;
  EXPECT_NE(raw_status.find("name: \t\t\tnftl_raw\r\nnot initialized\r\n"), std::string::npos) << raw_status;
  EXPECT_NE(init.find("nftl_stg: already initialized\r\n"), std::string::npos) << init;
  EXPECT_EQ(dump_first.substr(dump_first.find('\n') + 1), "No reports!\r\na:\\> ");
  EXPECT_NE(l2p.find("physical address for block 250:\r\nblock: "), std::string::npos) << l2p;
  long phys = number_after(l2p, "\r\nblock: ");
  ASSERT_GE(phys, 0) << l2p;
  EXPECT_NE(l2p_full.find("page: 3\r\nabsolute page: " + std::to_string(phys * 32 + 3) +
                          "\r\nsector: 0\r\nabsolute sector: " + std::to_string(phys * 32 + 3) + "\r\n"),
            std::string::npos)
      << l2p_full;
  EXPECT_NE(p2l.find("logical address for block " + std::to_string(phys) + "\r\nblock: 250\r\n"),
            std::string::npos)
      << p2l;
  EXPECT_NE(mark.find("mark bad block " + std::to_string(phys) +
                      " success\r\nalready bad block: " + std::to_string(phys) + "\r\nrc=0\r\n"),
            std::string::npos)
      << mark;
  EXPECT_NE(l2p_after.find("no physical address\r\nrc=0\r\n"), std::string::npos) << l2p_after;
  EXPECT_NE(bbm.find("\t" + std::to_string(phys)), std::string::npos) << bbm;
  EXPECT_NE(bbm.find("minimun spare blocks are "), std::string::npos) << bbm;
  EXPECT_NE(health.find("abnormal sectors: "), std::string::npos) << health;
  EXPECT_NE(uupba.find(std::to_string(phys) + "*"), std::string::npos) << uupba;
}

}  // namespace
