// Boot loader shell over the board's chip model: command lookup by prefix,
// setenv and the partition table, bounds of every memory target, the
// key window before the automatic boot.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/bld/bld.h"
#include "boot/bld/diag_nand.h"
#include "boot/boot_fixture.h"
#include "boot/boot_images.h"
#include "boot/fwfmt/part_id.h"
#include "boot/fwfmt/ptb.h"
#include "boot/hal/boot_map.h"
#include "boot/ld/ld.h"
#include "boot/prog/prog.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "chip/ir.h"
#include "sim/models/adc_model.h"
#include "sim/models/ir_model.h"

namespace {

uint8_t *mem(uint32_t addr) { return reinterpret_cast<uint8_t *>(uintptr_t(addr)); }

}  // namespace

class BootShell : public BootFixture {
protected:
  int run(const std::string &line)
  {
    boot_out.clear();
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back(0);
    return bld_run_line(buf.data());
  }
  ptb_t table()
  {
    ptb_t t;
    EXPECT_EQ(ptb_read(&t), 0);
    return t;
  }
  void SetUp() override
  {
    BootFixture::SetUp();
    bld_cmd_link();
  }
};

TEST_F(BootShell, CommandsAreFoundByAnyPrefixThatFitsExactlyOne)
{
  EXPECT_EQ(run("he"), 0);
  EXPECT_NE(boot_out.find("The following commands are supported:\r\nhelp\tbios\tboot\tdiag\t\r\n"),
            std::string::npos)
      << boot_out;
  for (const char *w : {"r", "w", "x2", "e"}) {
    EXPECT_EQ(run(w), -1) << w;
    EXPECT_EQ(boot_out, std::string("'") + w + "' is not a recognized command! Type 'help' for help...\r\n");
  }
  EXPECT_EQ(run("  \t "), 0);
  EXPECT_EQ(boot_out, "");
  // erase and nand_erase never collide: the word is the prefix.
  EXPECT_EQ(run("nand_e"), -1);
  EXPECT_NE(boot_out.find("nand_erase [block] [blocks]!\r\nTotal blocks: 2048\r\n"), std::string::npos);
  EXPECT_EQ(run("era"), -1);
  EXPECT_EQ(boot_out, "partition needs to be specified!\r\n");
  EXPECT_EQ(run("help setenv"), 0);
  EXPECT_EQ(boot_out.rfind("Help for 'setenv':\r\nUsage: setenv [param] [val]\r\nsn - Serial number\r\n", 0),
            0u);
  EXPECT_EQ(run("help nothing"), -1);
}

TEST_F(BootShell, SetenvChangesOneFieldAndRefusesABadValueWithTheTableUnchanged)
{
  ptb_t t;
  memset(&t, 0, sizeof(t));
  ptb_dev_set_default(&t.dev);
  t.dev.pad0[0] = 0xa1, t.dev.pad0[1] = 0xa2, t.dev.pad1[0] = 0xb1, t.dev.pad1[1] = 0xb2;
  ASSERT_EQ(ptb_write(&t), 0);
  ptb_t before = table();
  struct {
    const char *line;
    int rc;
    const char *msg;
  } refused[] = {
      {"setenv lan_ip 10.0.0.300", -2, "IP addr error!\r\n"},
      {"setenv tftpd 10.0.0", -2, "IP addr error!\r\n"},
      {"setenv lan_gw 10.0.0.1.2", -2, "IP addr error!\r\n"},
      {"setenv eth_mac 00:11:22:33:44", -2, "hwaddr error!\r\n"},
      {"setenv pri_addr 0xC0100000", -2, "incorrect value!\r\n"},
      {"setenv nothing 1", -1, "Type 'help setenv' for help\r\n"},
      {"setenv", -1, "Type 'help setenv' for help\r\n"},
  };
  for (auto &c : refused) {
    EXPECT_EQ(run(c.line), c.rc) << c.line;
    EXPECT_EQ(boot_out, c.msg) << c.line;
    ptb_t now = table();
    EXPECT_EQ(memcmp(&now, &before, sizeof(now)), 0) << c.line;
  }
  EXPECT_EQ(run("setenv lan_ip 10.0.0.30"), 0);
  EXPECT_EQ(run("setenv pri_addr 0xc0208001"), 0);
  EXPECT_EQ(run("setenv eth_mac 0:1a:2B:33:44:5"), 0);
  EXPECT_EQ(run("setenv cmdline console=ttyS0   mem=128M"), 0);
  EXPECT_EQ(run("setenv auto_boot 0"), 0);
  ptb_t now = table();
  const uint8_t *raw = reinterpret_cast<const uint8_t *>(&now);
  EXPECT_EQ(memcmp(raw + 0x30a, "\x0a\x00\x00\x1e", 4), 0);
  EXPECT_EQ(memcmp(raw + 0x31b, "\x01\x80\x20\xc0", 4), 0);  // little-endian at an odd offset
  EXPECT_EQ(memcmp(raw + 0x304, "\x00\x1a\x2b\x33\x44\x05", 6), 0);
  EXPECT_STREQ(now.dev.cmdline, "console=ttyS0 mem=128M");
  EXPECT_EQ(now.dev.auto_boot, 0);
  // The reserved bytes of the flash mode's clock offset went through every
  // rewrite.
  EXPECT_EQ(memcmp(raw + 0x302, "\xa1\xa2", 2), 0);
  EXPECT_EQ(memcmp(raw + 0x38a, "\xb1\xb2", 2), 0);
  EXPECT_EQ(run("show netboot"), 0);
  EXPECT_NE(boot_out.find("eth_mac: 00:1a:2b:33:44:05\r\nlan_ip: 10.0.0.30\r\n"), std::string::npos)
      << boot_out;
  EXPECT_NE(boot_out.find("pri_addr: 0xc0208001\r\n"), std::string::npos);
  EXPECT_EQ(run("show ptb"), 0);
  EXPECT_NE(boot_out.find("auto_boot: 0\r\ncmdline: \"console=ttyS0 mem=128M\"\r\n"), std::string::npos);
}

TEST_F(BootShell, MemoryCommandsStayInMemoryAndOffTheLoader)
{
  struct {
    const char *line;
    int rc;
    const char *msg;
  } cases[] = {
      {"w32 0xc0000000 1", -2, "address out of range!\r\n"},  // the running loader
      {"w32 0xc00ffffc 1", -2, "address out of range!\r\n"},
      {"w32 0xc8000000 1", -2, "address out of range!\r\n"},  // past the 128 MB
      {"w8 0xcfffffff 1", -2, "address out of range!\r\n"},
      {"w8 0xc0100000 0x100", -4, "value out of range!\r\n"},
      {"w8 0xC0100000 1", -1, "incorrect address!\r\n"},
      {"w16 zz 1", -1, "invalid address!\r\n"},
      {"r32 0xc8000000", -2, "address out of range!\r\n"},
      {"r32 0x50000000", -2, "address out of range!\r\n"},
      {"r32", -3, "Type 'help r32' for help\r\n"},
      {"exec 0xc0000000", -1, "address out of range!\r\n"},
      {"exec 0xcfff0000", -1, "address out of range!\r\n"},
      {"exec", -1, "address (eg. 0xc0100000) is required\r\n"},
      {"xmdl 0xc0000000", -3, "address out of range!\r\n"},
      {"xmdl 0xc9000000", -3, "address out of range!\r\n"},
      {"xmdl 0xc0100000 run", -2, "3rd argument must be exec...\r\n"},
      {"setmem 32 0xc0000000 - 0xc0000010 : 0", -4, "start address out of range!\r\n"},
      {"setmem 32 0xc7fffff0 - 0xc8000010 : 0", -7, "end address out of range!\r\n"},
      {"setmem 8 0xc0100000 - 0xc0100010 : 0x1ff", -10, "pattern out of range!\r\n"},
      {"setmem 12 0xc0100000 - 0xc0100010 : 0", -2, "2nd argument must be [8|16|32]!\r\n"},
      {"dump 8 0xc0100010 - 0xc0100000", -8, "end address must be larger than start address\r\n"},
      {"dump 8 0xc0100010 + 0xc0100000", -5, "syntax error!\r\n"},
      {"dump 8 0xd0000000", -4, "start address out of range!\r\n"},
  };
  memset(mem(0xc0100000), 0x5a, 32);
  for (auto &c : cases) {
    EXPECT_EQ(run(c.line), c.rc) << c.line;
    EXPECT_EQ(boot_out, c.msg) << c.line;
  }
  EXPECT_EQ(mem(0xc0100000)[0], 0x5a);  // the refused pattern wrote nothing
  EXPECT_EQ(boot_jump.count, 0);
  EXPECT_EQ(run("w32 0xc0100004 0x11223344"), 0);
  EXPECT_EQ(run("r32 0xc0100004"), 0);
  EXPECT_EQ(boot_out, "0xc0100004  :  0x11223344\r\n");
  EXPECT_EQ(run("r8 0xc0100005"), 0);
  EXPECT_EQ(boot_out, "0xc0100005  :  0x33\r\n");
  EXPECT_EQ(run("setmem 16 0xc0100010 - 0xc0100013 : 0xbeef"), 0);
  EXPECT_EQ(run("dump 8 0xc0100000 - 0xc0100013"), 0);
  EXPECT_EQ(boot_out, "0xc0100000 5a 5a 5a 5a 44 33 22 11 5a 5a 5a 5a 5a 5a 5a 5a \r\n"
                      "0xc0100010 ef be ef be \r\n");
  // Reading the loader's own memory is allowed: one item with the start
  // address alone.
  mem(0xc0000000)[0] = 0x7e;
  EXPECT_EQ(run("dump 8 0xc0000000"), 0);
  EXPECT_EQ(boot_out, "0xc0000000 7e \r\n");
}

TEST_F(BootShell, AKeyInTheWindowStopsTheAutomaticBoot)
{
  auto pri = boot_image(boot_pattern(5000, 3), BOOT_PRI_ADDR);
  ASSERT_EQ(program_image(FLPART_PRI, pri.data(), 5000), 0);
  boot_in.push_back('\r');
  EXPECT_EQ(bld_start(), 0);
  EXPECT_EQ(boot_jump.count, 0);
  EXPECT_NE(boot_out.find("core freq: "), std::string::npos);
  // Without a key the loader boots pri with the table's command line.
  boot_in.clear();
  boot_in.push_back('x');  // any other key is ignored
  EXPECT_EQ(bld_start(), 0);
  EXPECT_EQ(boot_jump.count, 1);
  EXPECT_EQ(boot_jump.entry, BOOT_PRI_ADDR);
  EXPECT_STREQ(reinterpret_cast<const char *>(mem(BOOT_ATAG_ADDR + 11 * 4)), "mmc8=disable");
}

TEST_F(BootShell, AMissingParameterBlockIsSanitizedAtStartUp)
{
  ptb_t t;
  memset(&t, 0, sizeof(t));
  t.dev.pad0[0] = 0x42;                                           // kept through the default block
  ASSERT_EQ(nand_ptb_write(reinterpret_cast<uint8_t *>(&t)), 0);  // raw: no repair
  boot_in.push_back('\n');
  EXPECT_EQ(bld_start(), 0);
  EXPECT_NE(boot_out.find("sanitized ptb.dev\r\n"), std::string::npos);
  ptb_t now = table();
  EXPECT_TRUE(ptb_dev_valid(&now.dev));
  EXPECT_EQ(now.dev.auto_boot, 1);
  EXPECT_EQ(now.dev.pad0[0], 0x42);
}

TEST_F(BootShell, TheMemoryDiagnosticPassesAndLeavesMemoryAsItWas)
{
  auto img = boot_pattern(100000, 12);
  memcpy(mem(BOOT_PRI_ADDR), img.data(), img.size());
  EXPECT_EQ(run("diag mem"), 0);
  EXPECT_EQ(boot_out.rfind("running memory test ...\r\nregion 0xc0000000 - 0xc00fffff skipped\r\n"
                           "testing 0xc0100000 - 0xc01fffff ... done\r\n",
                           0),
            0u);
  EXPECT_NE(boot_out.find("testing 0xc7f00000 - 0xc7ffffff ... done\r\n"), std::string::npos);
  EXPECT_EQ(boot_out.find("failure"), std::string::npos);
  EXPECT_EQ(memcmp(mem(BOOT_PRI_ADDR), img.data(), img.size()), 0);
  EXPECT_EQ(run("diag nor verify"), 0);
  EXPECT_EQ(boot_out, "NOR disabled!\r\n");
  EXPECT_EQ(run("diag what"), -1);
  EXPECT_EQ(boot_out, "unrecognized diag command!\r\n");
}

// The GPIO walk: every line of banks 0 and 1 driven low alone, in the four
// sweeps' order, two timer ticks apart; afterwards each register holds
// what it held before.
TEST_F(BootShell, TheGpioWalkDrivesEachLineLowAloneAndRestoresTheBanks)
{
  const uint32_t banks[2] = {0x70009000u, 0x7000a000u}, regs[5] = {0x00, 0x04, 0x18, 0x28, 0x2c};
  for (int b = 0; b < 2; b++)
    for (int r = 0; r < 5; r++)
      writel(banks[b] + regs[r], 0x1234500u + uint32_t(b * 16 + r));
  bus_log_clear();
  uint64_t t0 = boot_host_time_us();
  EXPECT_EQ(run("diag gpio"), 0);
  EXPECT_EQ(boot_out, "running gpio diagnostics ... done!\r\n");
  EXPECT_GE(boot_host_time_us() - t0, 128u * 100000);  // at least one full tick a step
  std::vector<uint32_t> walk;                          // the bank's data writes with one bit low
  for (size_t i = 0; i < bus_log_count(); i++) {
    bus_write_t w;
    ASSERT_EQ(bus_log_get(i, &w), 0);
    if ((w.addr == banks[0] || w.addr == banks[1]) && __builtin_popcount(~w.value) == 1)
      walk.push_back((w.addr == banks[1] ? 32 : 0) + uint32_t(__builtin_ctz(~w.value)));
  }
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < 32; i++)
    want.push_back(i);
  for (uint32_t i = 0; i < 32; i++)
    want.push_back(32 + i);
  for (uint32_t i = 0; i < 32; i++)
    want.push_back(63 - i);
  for (uint32_t i = 0; i < 32; i++)
    want.push_back(31 - i);
  EXPECT_EQ(walk, want);
  for (int b = 0; b < 2; b++)
    for (int r = 0; r < 5; r++)
      EXPECT_EQ(readl(banks[b] + regs[r]), 0x1234500u + uint32_t(b * 16 + r)) << b << " " << regs[r];
}

TEST_F(BootShell, NandVerifyMasksAFailingBlockAndReclaimBringsAFalselyMarkedOneBack)
{
  // Eight blocks at the end of the storage area, through the handler.
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 2041), 0);
  nand_chip_fail_program(chip, 2043 * 32 + 5, 1);
  ASSERT_EQ(nand_mark_bad_block(2045), 0);  // late: tested like a good one
  boot_out.clear();
  EXPECT_EQ(diag_nand_verify(2040, 8, 1), 2);
  EXPECT_NE(boot_out.find("initial bad block. <block 2041>"), std::string::npos) << boot_out;
  EXPECT_NE(boot_out.find("\r\nnand_prog_block failed\r\n\r\nfailed at block 2043\r\n"), std::string::npos);
  EXPECT_NE(boot_out.find("\r\ntotal bad blocks: 2\r\n\r\ndone!\r\n"), std::string::npos);
  EXPECT_EQ(nand_is_bad_block(2043), NAND_BB_INITIAL);  // masked in every page
  EXPECT_EQ(nand_is_bad_block(2045), NAND_BB_GOOD);
  // The fault was passing: reclaim of the initial kind retests 2043 and
  // 2041 and finds both good.
  nand_chip_clear_faults(chip);
  boot_out.clear();
  EXPECT_EQ(diag_nand_rclm(1), 0);
  EXPECT_NE(boot_out.find("block 2041 is a good block\r\n"), std::string::npos) << boot_out;
  EXPECT_NE(boot_out.find("block 2043 is a good block\r\n"), std::string::npos);
  EXPECT_EQ(nand_is_bad_block(2043), NAND_BB_GOOD);
  EXPECT_EQ(run("diag nand rclm other"), 0);
  EXPECT_EQ(boot_out, "\r\n Start to reclaim bad blocks...\r\ndone!\r\n");
}

TEST_F(BootShell, ThePartitionCrcCheckRunsOnceWithoutACountAndSeesAFlippedBit)
{
  auto pri = boot_image(boot_pattern(40000, 13), BOOT_PRI_ADDR);
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 34), 0);  // the image spans it
  ASSERT_EQ(program_image(FLPART_PRI, pri.data(), 40000), 0);
  EXPECT_EQ(run("diag nand part pri"), 0);
  EXPECT_NE(boot_out.find("\r\nTotal:\t1\r\npri\tSuccess: 1\tFailed: 0\r\ndone\r\n"), std::string::npos)
      << boot_out;
  EXPECT_EQ(run("diag nand part all 0"), 0);
  EXPECT_NE(boot_out.find("\r\nTotal:\t0\r\npri\tSuccess: 0\tFailed: 0\r\ndone\r\n"), std::string::npos)
      << boot_out;
  ASSERT_EQ(boot_flip_programmed_bit(chip, 35 * 32 + 1, 7, 0), 0);
  EXPECT_EQ(diag_nand_part("pri", 3), -1);
  EXPECT_NE(boot_out.find("pri\tSuccess: 0\tFailed: 3\r\n"), std::string::npos) << boot_out;
}

// The erase, read and program tests over a few blocks at the end of the
// storage area: an initial bad block is only reported by erase, a late one
// is erased (its mark goes), failures name their block and mark nothing; a
// waiting key ends a test before its first block and stays unread.
TEST_F(BootShell, NandEraseReadAndProgramTestsReportFailuresAndMarkNothing)
{
  ASSERT_EQ(nand_chip_mark_factory_bad(chip, 2041), 0);
  ASSERT_EQ(nand_mark_bad_block(2045), 0);
  nand_chip_fail_erase(chip, 2043, 1);
  boot_out.clear();
  EXPECT_EQ(diag_nand_erase(2040, 8), 0);
  EXPECT_EQ(boot_out.rfind("running nand stress test ...\r\npress any key to terminate!\r\n.", 0), 0u)
      << boot_out;
  EXPECT_NE(boot_out.find("initial bad block. <block 2041>"), std::string::npos) << boot_out;
  EXPECT_NE(boot_out.find(".\r\nfailed at block 2043\r\n"), std::string::npos) << boot_out;
  EXPECT_EQ(nand_is_bad_block(2043), NAND_BB_GOOD);
  EXPECT_EQ(nand_is_bad_block(2045), NAND_BB_GOOD);
  nand_chip_clear_faults(chip);

  nand_chip_fail_program(chip, 2042 * 32 + 3, 1);
  boot_out.clear();
  EXPECT_EQ(diag_nand_prog(2040, 3), 0);
  EXPECT_NE(boot_out.find("\r\nstart to program blocks\r\n"), std::string::npos);
  EXPECT_NE(boot_out.find("..\r\nfailed at block 2042\r\n\r\ndone!\r\n"), std::string::npos) << boot_out;
  std::vector<uint8_t> blk(block_bytes());
  ASSERT_EQ(nand_read_block(2040, block_bytes(), blk.data(), 1), 0);
  for (uint32_t i = 0; i < block_bytes(); i++)
    ASSERT_EQ(blk[i], uint8_t(i)) << i;
  EXPECT_EQ(nand_is_bad_block(2042), NAND_BB_GOOD);

  boot_host_cfg()->fail_read_page = 2040 * 32 + 7;
  boot_out.clear();
  EXPECT_EQ(diag_nand_read(2039, 3), 0);
  EXPECT_NE(boot_out.find("..\r\nfailed at block 2040\r\n.\r\ndone!\r\n"), std::string::npos) << boot_out;
  boot_host_cfg()->fail_read_page = 0xffffffffu;

  // "erase END" over S .. END-1 through the shell; words it does not know.
  uint32_t s = 0;
  for (int i = 0; i < 9; i++)
    s += nand_info.part[i].blocks;
  EXPECT_EQ(run("diag nand erase " + std::to_string(s + 2)), 0);
  EXPECT_EQ(boot_out, "running nand stress test ...\r\npress any key to terminate!\r\n..\r\ndone!\r\n");
  EXPECT_EQ(run("diag nand read extra"), 0);
  EXPECT_EQ(boot_out, "");
  EXPECT_EQ(run("diag nand what"), 0);
  EXPECT_NE(boot_out.find("diag"), std::string::npos);
  boot_in.push_back('q');
  EXPECT_EQ(run("diag nand erase"), 0);
  EXPECT_EQ(boot_out, "running nand stress test ...\r\npress any key to terminate!\r\n\r\ndone!\r\n");
  EXPECT_EQ(con_getc_nowait(), 'q');  // left for the shell
}

// A stuck DRAM bit: the memory test passes the regions before it and stops
// at the region that holds it, with that region's start.
TEST_F(BootShell, TheMemoryDiagnosticStopsAtTheRegionOfAStuckBit)
{
  ASSERT_EQ(boot_host_dram_stuck(0xc0345678, 3, 1), 0);
  EXPECT_EQ(run("diag mem"), 0);
  boot_host_dram_clear();
  EXPECT_NE(boot_out.find("testing 0xc0200000 - 0xc02fffff ... done\r\n"
                          "testing 0xc0300000 - 0xc03fffff ... \r\nmemory failure at 0xc0300000!\r\n"),
            std::string::npos)
      << boot_out;
  EXPECT_EQ(boot_out.find("0xc0400000"), std::string::npos);
}

// The IR test prints the receiver's samples as each one's length passes
// on the virtual clock, breaks the line after the ninth value and then every
// eighth, and ends on a key (after the sample it waits for); the receiver is
// off afterwards.
TEST_F(BootShell, TheIrTestPrintsTheReceiversSamplesUntilAKey)
{
  uint16_t samples[30];
  uint64_t first20_ns = 0;
  for (int i = 0; i < 30; i++) {
    samples[i] = uint16_t(100 + i);
    if (i < 20)
      first20_ns += samples[i] * uint64_t(IR_SAMPLE_NS);
  }
  ASSERT_EQ(ir_model_send(samples, 30), 0);
  static const size_t HEAD = std::string("running IR diagnostics...\r\npress any key to quit!\r\n").size();
  boot_host_cfg()->in = []() -> int {
    return boot_out.size() > HEAD && std::count(boot_out.begin() + long(HEAD), boot_out.end(), ' ') >= 20
               ? 'q'
               : -1;
  };
  uint64_t t0 = boot_host_time_us();
  EXPECT_EQ(run("diag ir"), 0);
  EXPECT_EQ(boot_out, "running IR diagnostics...\r\npress any key to quit!\r\n"
                      "100 101 102 103 104 105 106 107 108 \r\n109 110 111 112 113 114 115 116 \r\n"
                      "117 118 119 \r\ndone!\r\n");
  EXPECT_GE(boot_host_time_us() - t0, first20_ns / 1000);
  EXPECT_EQ(readl(IR_BASE + IR_CTRL) & IR_CTRL_ON, 0u);
  EXPECT_EQ(con_getc_nowait(), 'q');
}

// The ADC test converts every three ticks and prints a line only when a
// channel changed; a key ends it with the converter off.
TEST_F(BootShell, TheAdcTestPrintsTheChannelsWhenTheyChange)
{
  for (int c = 0; c < 4; c++)
    adc_model_set_input(c, uint32_t(100 * c + 7));
  uint32_t before = adc_model_conversions();
  boot_host_cfg()->in = []() -> int {
    static int stage;
    if (boot_out.find("[7] [107] [207] [307]          \r") != std::string::npos && stage == 0) {
      stage = 1;
      adc_model_set_input(2, 1000);
    }
    return boot_out.find("[1000]") != std::string::npos ? 'q' : -1;
  };
  uint64_t t0 = boot_host_time_us();
  EXPECT_EQ(run("diag adc"), 0);
  EXPECT_EQ(boot_out,
            "running ADC diagnostics...\r\npress any key to quit!\r\n[7] [107] [207] [307]          \r"
            "[7] [107] [1000] [307]          \r\r\ndone!\r\n");
  uint32_t n = adc_model_conversions() - before;
  EXPECT_GE(n, 2u);
  EXPECT_GE(boot_host_time_us() - t0, uint64_t(n) * 300000 - 100000);
  EXPECT_EQ(adc_model_power(), 0u);
}
