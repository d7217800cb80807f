// t sd typed at the console of the booted board: the test mode around the
// card manager's storage task, and the patterns on the card image read by
// Python; the sector counts it must refuse.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::count_of;
using shboard::run;
using shboard::st;
using shboard::tool;
using shboard::wait_text;

// The commands are typed in one boot and their outputs kept in order, then judged after the boot
// call has returned. Order matters: the writes to sectors 100 to 102 need test mode, the reads
// need those writes, and the last sector read must come after normal_mode to show that the refusal
// is back.
TEST(ShellTsd, TestModeAndTheSectorPatternsOnTheCard)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  // Each text in want is searched for on its own in the whole output of its line, so neither the
  // order of the texts nor what stands between them is checked.
  struct step {
    std::string line;
    std::vector<std::string> want;
  };
  // Later checks use positions 3 and 8, so a step inserted before them shifts those numbers.
  // Reading 101 and 102 as inc passes sector 101 but fails on 102, which holds dec: its byte 0 is
  // 0xff, reported as sector 1 of the request. In the refused counts, 0x800001 * 512 is
  // 0x100000200, which leaves 0x200 in 32 bits, and a 64M card has sectors 0 to 131071, so two
  // sectors from 131071 run one over.
  std::vector<step> steps = {
      {st("t sd"),
       {"valid test targets for SD are:\r\n\ttest_mode\r\n\tnormal_mode\r\n\tclkon\r\n\tclkoff\r\n\trs\r\n\tws\r\n"
        "\tbasic\r\n\tvdata\r\n\tdsr\r\n\tparse\r\n\ttimeout\r\n\tchk_fmt\r\n\tdc\r\n",
        "rc=fail\r\n"}},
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
        // A failed ASSERT here leaves only the lambda, not the test. The size check after the boot
        // then stops the test before it indexes outputs that were not collected.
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
  // The wanted text of the second test_mode would also match an output that suspends the task
  // again. Counting zero shows that repeating the command leaves the suspended task as it is.
  EXPECT_EQ(count_of(said[3], "suspended task"), 0u) << said[3];
  // One sector was asked for, so one sector heading is allowed; the search above would accept
  // further ones.
  EXPECT_EQ(count_of(said[8], "\tsector "), 1u) << said[8];
  // The bytes on the card: inc over sectors 100-101, dec over sector 102.
  std::string check = tool(
      "python3 -c \"d=open('" + img +
      "','rb').read()[100*512:103*512]\n"
      "ok=all(d[i]==i%256 for i in range(1024)) and all(d[1024+i]==255-i%256 for i in range(512))\n"
      "print(ok)\"");
  // Since 512 is a multiple of 256, the inc pattern starts again at 0 in each sector, and i%256
  // holds straight across sectors 100 and 101. In the dec sector byte 0 is 255 and byte 0x1f0 is
  // 0x0f, which is the row the dump step looks for.
  EXPECT_EQ(check, "True\n");
  unlink(img.c_str());
}

// A card with a partition table made by sfdisk and a volume made by
// mkfs.fat in it.
std::string partitioned_card(const std::string &fat, const std::string &type)
{
  std::string img = imgdisk::tmp_name("card.img");
  // The rm comes first because truncate would keep the bytes of an old image of the same size.
  // 128M is 262144 sectors, of which 253952 follow the partition's start at 8192; mkfs.fat takes
  // its size in 1024-byte blocks, hence the division to 126976. The start, -h and --offset must
  // stay equal, or the boot sector would lie elsewhere than the partition table says or give
  // another hidden sector count.
  tool("rm -f " + img + " && truncate -s 128M " + img + " && echo 'start=8192, type=" + type +
       "' | sfdisk -q " + img + " && mkfs.fat -F " + fat + " -h 8192 --offset 8192 " + img + " " +
       std::to_string((128 * 2048 - 8192) / 2) + " > /dev/null");
  return img;
}

// The number after a label in a text (decimal, or hexadecimal after "0x"), or -1.
long long value_after(const std::string &text, const std::string &label)
{
  size_t at = text.find(label);
  // strtoll skips leading blanks, so padding between label and number does no harm. Base 0 picks
  // the base from the prefix, which also means that a leading 0 without x would be read as octal.
  // The first match of the label counts.
  return at == std::string::npos ? -1 : strtoll(text.c_str() + at + label.size(), nullptr, 0);
}

// Writes v low byte first, as FAT stores its fields: 8193 is 0x2001 and becomes 01 20. Mode r+b
// changes the two bytes in place, where w would empty the image, and fclose flushes them so that
// the next reader of the file sees them.
void poke16(const std::string &img, long long offset, uint16_t v)
{
  FILE *f = fopen(img.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, long(offset), SEEK_SET);
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  fwrite(b, 1, 2, f);
  fclose(f);
}

// parse's fields equal what sfdisk and mtools read; chk_fmt finds a boot
// sector equal to itself and names the fields changed behind it.
TEST(ShellTsd, ParseAndFormatCheckReadWhatTheToolsRead)
{
  for (const char *fat : {"32", "16"}) {
    SCOPED_TRACE(fat);
    bool fat32 = fat[0] == '3';
    std::string img = partitioned_card(fat, fat32 ? "b" : "6");
    // minfo finds the volume at byte 4194304, that is 8192 * 512. It runs before the boot and the
    // pokes, so info keeps describing the unchanged boot sector and can serve as the reference to
    // the end.
    std::string info = tool("minfo -i " + img + "@@" + std::to_string(8192 * 512) + " ::");
    sdcard_config_t cfg{};
    cfg.kind = SDCARD_SDHC;
    cfg.image = img.c_str();
    std::vector<std::string> said;
    long long bs = 8192LL * 512;
    sdsys::boot(
        "", &cfg,
        [&] {
          ASSERT_TRUE(wait_text("a:\\> "));
          ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
          // The position of a command is its index in said. The first vexa (5) comes before any
          // sdhc and must be refused, sdhc (6) takes the reference sector, a second sdhc (7) is
          // turned away, vexa (8) compares, and sdhc (9) takes a new reference for the comparison
          // after the pokes.
          for (const char *line :
               {"t sd parse mbr sd1", "t sd parse bs sd1", "t sd parse fs sd1", "t sd parse mbr sd7",
                "t sd parse bs", "t sd chk_fmt vexa sd1", "t sd chk_fmt sdhc sd1", "t sd chk_fmt sdhc sd1",
                "t sd chk_fmt vexa sd1", "t sd chk_fmt sdhc sd1"})
            said.push_back(run(st(line)));
          // The reserved sectors and the hidden sectors' low half change
          // behind the firmware's back.
          poke16(img, bs + 0x0e, uint16_t(value_after(info, "reserved (boot) sectors: ") + 2));
          // Both pokes must fall between the last sdhc and the next vexa; made earlier, they would
          // be in the reference too and no difference would show. The hidden sector count is 32
          // bits wide, but 8192 fits the low half, so writing 16 bits is enough to make it 8193.
          poke16(img, bs + 0x1c, 8193);
          said.push_back(run(st("t sd chk_fmt vexa sd1")));
        },
        false, 120);
    ASSERT_EQ(said.size(), 11u);
    const std::string &mbr = said[0], &boot = said[1], &fsinfo = said[2];
    EXPECT_EQ(value_after(mbr, "Fat type:\t"), fat32 ? 0xb : 0x6) << mbr;
    EXPECT_EQ(value_after(mbr, "Strat Lba :\t"), 8192) << mbr;
    // 128 * 2048 is the card's 262144 sectors; less the 8192 before the partition that gives
    // 253952, since sfdisk was given no size and fills the rest.
    EXPECT_EQ(value_after(mbr, "Total Sectors:\t"), 128 * 2048 - 8192) << mbr;
    EXPECT_NE(mbr.find("\r\nSuccess!\r\nrc=0"), std::string::npos) << mbr;
    EXPECT_NE(boot.find("read BS from sector 8192... \r\n"), std::string::npos) << boot;
    EXPECT_NE(boot.find("Create SYS ID:\t\tmkfs.fat\r\n"), std::string::npos) << boot;
    EXPECT_EQ(value_after(boot, "Sector Size:\t\t"), 512) << boot;
    EXPECT_EQ(value_after(boot, "Sector Per Cluster:\t"), value_after(info, "cluster size: "))
        << boot << info;
    EXPECT_EQ(value_after(boot, "Reserved Sec:\t\t"), value_after(info, "reserved (boot) sectors: ")) << boot;
    EXPECT_EQ(value_after(boot, "Numbers of FATS:\t"), value_after(info, "fats: ")) << boot;
    EXPECT_EQ(value_after(boot, "Numbers of Root DIR:\t"),
              value_after(info, "max available root directory slots: "));
    // The newline in front ties the label to the start of a line, so the same words further along
    // a line of minfo's output are not taken.
    EXPECT_EQ(value_after(boot, "Numbers of Side:\t"), value_after(info, "\nsectors per track: ")) << boot;
    EXPECT_EQ(value_after(boot, "Numbers of Hidden Sec:\t"), value_after(info, "hidden sectors: ")) << boot;
    // On FAT32 this 16-bit field is 0 and the real length stands in the 32-bit field checked
    // below.
    EXPECT_EQ(value_after(boot, "Sectors Per FAT:\t"), value_after(info, "sectors per fat: ")) << boot;
    // The type is an eight-character field padded with spaces, so the three trailing blanks belong
    // to the expected text.
    std::string fs_type = fat32 ? "FAT32   " : "FAT16   ";
    EXPECT_NE(boot.find("File System type:\t" + fs_type + "\r\n"), std::string::npos) << boot;
    if (fat32) {
      EXPECT_EQ(value_after(boot, "Total Sectors:\t\t"), value_after(info, "big size: ")) << boot;
      EXPECT_EQ(value_after(boot, "Sector Per FAT32:\t"), value_after(info, "Big fatlen=")) << boot;
      EXPECT_EQ(value_after(boot, "Root Cluster:\t\t"), value_after(info, "rootCluster=")) << boot;
      EXPECT_EQ(value_after(boot, "FS Info:\t\t"), value_after(info, "infoSector location=")) << boot;
      EXPECT_EQ(value_after(boot, "Backup Boot Sector:\t"), value_after(info, "backup boot sector=")) << boot;
      // The FS info sector is counted from the start of the volume: location 1 in a partition at
      // 8192 is sector 8193 of the card.
      EXPECT_NE(fsinfo.find("Get FS info from sector 8193\r\n"), std::string::npos) << fsinfo;
      EXPECT_NE(fsinfo.find("Lead Signaure:\t\t52 52 61 41\r\nStructure Signaure:\t72 72 41 61\r\n"),
                std::string::npos)
          << fsinfo;
      EXPECT_EQ(value_after(fsinfo, "Next Cluster Count:\t"), value_after(info, "free clusters=")) << fsinfo;
    } else {
      EXPECT_EQ(value_after(boot, "Extended BootSignature:\t"), value_after(info, "dos4=")) << boot;
      EXPECT_NE(fsinfo.find("No FS Info\r\n"), std::string::npos) << fsinfo;
    }
    EXPECT_NE(said[3].find("Usage: parse [mbr|bs|fs] [sd1|sd2|sdio]\r\nrc=fail"), std::string::npos)
        << said[3];
    EXPECT_NE(said[4].find("Usage: parse [mbr|bs|fs] [sd1|sd2|sdio]\r\nrc=fail"), std::string::npos)
        << said[4];
    EXPECT_NE(said[5].find("please do step 1 first\r\n\r\nUsage: chk_fmt [sdhc|vexa]"), std::string::npos)
        << said[5];
    EXPECT_NE(said[6].find("read BS from sector 8192... \r\n\r\nrc=0"), std::string::npos) << said[6];
    EXPECT_NE(said[7].find("step 1 has already done!\r\n"), std::string::npos) << said[7];
    // The same boot sector: every field compared is "ok".
    size_t fields = fat32 ? 12 : 8;
    EXPECT_EQ(count_of(said[8], "\tok\r\n"), fields) << said[8];
    EXPECT_EQ(count_of(said[8], "should be"), 0u) << said[8];
    // Step 1 again after a full compare; then two fields differ.
    EXPECT_NE(said[9].find("read BS from sector 8192"), std::string::npos) << said[9];
    const std::string &cmp = said[10];
    // The two poked fields lose their "ok", leaving 10 on FAT32 and 6 on FAT16, so no other field
    // may differ.
    EXPECT_EQ(count_of(cmp, "\tok\r\n"), fields - 2) << cmp;
    long long rsv = value_after(info, "reserved (boot) sectors: ");
    // The card's present value is printed first and the reference second: with 32 reserved sectors
    // the line reads 34, should be 32.
    EXPECT_NE(cmp.find("Reserved Sec:\t\t" + std::to_string(rsv + 2) + "\tshould be " + std::to_string(rsv)),
              std::string::npos)
        << cmp;
    EXPECT_NE(cmp.find("Numbers of Hidden Sec:\t8193\tshould be 8192\r\n"), std::string::npos) << cmp;
    unlink(img.c_str());
  }
}

// The commands that drive the host and the card: the clock divider in the
// controller's register, identification with a status loop, the verify
// loop's bytes on the card image, the driver stage register and time-outs.
TEST(ShellTsd, ClockIdentificationVerifyLoopAndTimeouts)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  // Each row holds two commands, so row r, counted from 0, gives said[2r] and said[2r + 1]. The
  // first clkon comes before test_mode to be refused, and each readw directly follows the clock
  // command whose effect on the register it shows.
  std::vector<std::string> lines = {
      "t sd clkon 400 sd1",       "t sd test_mode",
      "t sd clkon 400 sd1",       "readw 0x6000202c",
      "t sd clkon 1000000 sdio",  "t sd clkoff sd1",
      "readw 0x6000202c",         "t sd clkon 400 sd9",
      "t sd basic 25000 250 sd1", "t sd dsr sd1 0x404 1",
      "t sd vdata 25000 2 sd1",   "t sd dsr sd1",
      "t sd timeout show sd1",    "t sd timeout 1500 init sd1",
      "t sd timeout 5 boot sd1",  "t sd timeout sd1",
      "t sd timeout show sd7",    "t sd normal_mode",
  };
  std::vector<std::string> said;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        ASSERT_TRUE(sdsys::wait_event(0, SCARDMGR_EV_INSERT));
        // readw is a shell command of its own and is sent as it stands; the others pass through st
        // first.
        for (const std::string &l : lines)
          said.push_back(run(l.rfind("readw", 0) == 0 ? l : st(l)));
      },
      false, 120);
  ASSERT_EQ(said.size(), lines.size());
  EXPECT_NE(said[0].find("please enable SD test mode before proceeding!\r\nrc=fail"), std::string::npos)
      << said[0];
  // The divider doubles from 1 until base / (2 N) is at most 400 kHz.
  long long base = value_after(said[4], "SD/MMC actual clk  = ");
  // The request of 1000000 kHz made in said[4] yields the base clock for the sum below. The bound
  // also rejects the -1 of a missing label.
  ASSERT_GT(base, 400000) << said[4];
  EXPECT_NE(said[4].find("SD/MMC desired clk = 1000000000\r\n"), std::string::npos) << said[4];
  // With a base of 50 MHz, N = 32 gives 781250 Hz, still too fast, and N = 64 gives 390625 Hz,
  // where the loop stops. N is never doubled beyond 0x80.
  long long n = 1;
  while (base / (2 * n) > 400000 && n < 0x80)
    n *= 2;
  EXPECT_NE(said[2].find("SD/MMC desired clk = 400000\r\nSD/MMC actual clk  = " +
                         std::to_string(base / (2 * n)) + "\r\nrc=0"),
            std::string::npos)
      << said[2];
  long long reg = value_after(said[3], "\r\n");
  // The shift keeps all the bits from 8 up, so the divider must be right and nothing may be set
  // above it.
  EXPECT_EQ(reg >> 8, n) << said[3];
  EXPECT_EQ(reg & 0x7, 0x7) << said[3];  // internal clock on and stable, card clock on
  EXPECT_NE(said[5].find("SDCLK turned off!\r\nrc=0"), std::string::npos) << said[5];
  // Bits 0 and 2, the internal clock and the card clock, must be clear; the stable bit is left out
  // of the mask.
  EXPECT_EQ(value_after(said[6], "\r\n") & 0x5, 0) << said[6];
  EXPECT_NE(said[7].find("Usage: clkon [KHz] [sd1|sd2]\r\nrc=fail"), std::string::npos) << said[7];
  // 250 status commands: a dot for the 1st, 101st and 201st.
  EXPECT_NE(said[8].find("...\r\r\ndone!\r\nrc=0"), std::string::npos) << said[8];
  EXPECT_NE(said[10].find("Writing 256 block(s) of data to card\r\nCard content *WILL* be destroyed!\r\n"),
            std::string::npos)
      << said[10];
  EXPECT_NE(said[10].find("..done!\r\nrc=0"), std::string::npos) << said[10];
  EXPECT_EQ(said[10].find("verify failed"), std::string::npos) << said[10];
  // Giving values to dsr is refused for this card, while the later call with the card alone,
  // said[11], prints the usage and then DSR1.
  EXPECT_NE(said[9].find("csd is not implemented in sd card\r\nrc=fail"), std::string::npos) << said[9];
  EXPECT_NE(said[11].find("Usage: dsr [sd1|sd2] [dsr1] [dsr2]\r\nDSR1 "), std::string::npos) << said[11];
  EXPECT_NE(said[12].find("\r\nSDMMC [0] init timeout = "), std::string::npos) << said[12];
  EXPECT_NE(said[13].find("SDMMC [0] init timeout = 1500 ms\r\n"), std::string::npos) << said[13];
  EXPECT_NE(said[14].find("Usage: timeout [show] [sd1|sd2|sdio]\r\n"), std::string::npos) << said[14];
  EXPECT_NE(said[14].find("rc=fail"), std::string::npos) << said[14];
  EXPECT_NE(said[15].find("rc=fail"), std::string::npos) << said[15];
  EXPECT_NE(said[16].find("rc=fail"), std::string::npos) << said[16];
  // The verify loop left i modulo 256 in sectors 0-255.
  std::string check = tool("python3 -c \"d=open('" + img +
                           "','rb').read()[:131072]\nprint(all(d[i]==i%256 for i in range(131072)))\"");
  // 131072 bytes are the 256 blocks of 512 that vdata announced.
  EXPECT_EQ(check, "True\n");
  unlink(img.c_str());
}

}  // namespace
