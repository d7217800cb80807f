// The memory, register, I2C, clock, system, task and card manager commands
// typed at the console of the booted board, checked against the device
// models and the kernel behind them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "chip/gpio.h"
#include "fio/nand/nand.h"
#include "sim/models/gpio_model.h"
#include "sim/models/idc_model.h"
#include "tests/shell/shell_board_fixture.h"

namespace {

using shboard::run;
using shboard::wait_text;

// The exit status shows only as a word on its own line. The echoed command holds "echo ok" and
// "echo failed" too, so the expected texts are written as "\r\nok\r\n" and "\r\nfailed\r\n", which
// the echo cannot match.
std::string status(const std::string &line) { return "if " + line + "; then echo ok; else echo failed; fi"; }

// Each line with the texts its output must hold, in the order typed.
struct step {
  std::string line;
  std::vector<std::string> want;
  // Texts that must not appear. The empty default lets a step be written with two members.
  std::vector<std::string> not_want = {};
};

// Compares outputs with steps by index, after the boot has ended. A text may stand anywhere in its
// output, and the order of the texts within one output is not checked.
void check(const std::vector<step> &steps, const std::vector<std::string> &said)
{
  // A failed ASSERT inside the boot's lambda leaves only that lambda, so said can be shorter than
  // steps. Without this stop the loop would index past its end.
  ASSERT_EQ(said.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++) {
    for (const std::string &w : steps[i].want)
      EXPECT_NE(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
    for (const std::string &w : steps[i].not_want)
      EXPECT_EQ(said[i].find(w), std::string::npos) << steps[i].line << ":\n" << said[i];
  }
}

// The config keeps a pointer into img's characters, not a copy, so the caller's string must
// outlive the config and stay unchanged while the board runs. A temporary passed here would leave
// the pointer dangling.
sdcard_config_t card(const std::string &img)
{
  // The empty braces zero the fields that are not set below.
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  return cfg;
}

// The value of the first "0x" number that a command printed (after the
// echo of its line).
uint32_t hex_of(const std::string &out)
{
  // The line break in the pattern skips the echoed command: in "readl 0xc1000000" the number
  // follows a blank, not a line end.
  size_t at = out.find("\r\n0x");
  // Steps over the CR and LF so that the conversion starts at "0x".
  at = at == std::string::npos ? at : at + 2;
  // Output without such a number gives the marker 0xdeadbeef instead of a plausible zero. Base 16
  // accepts the "0x" prefix, and conversion stops at the line end.
  return at == std::string::npos ? 0xdeadbeefu : uint32_t(strtoul(out.c_str() + at, nullptr, 16));
}

// Pads to eight digits, the form in which dramcfg prints its registers: 0x1a becomes 0x0000001a.
std::string hex8(uint32_t v)
{
  char buf[16];
  snprintf(buf, sizeof buf, "0x%.8x", v);
  return buf;
}

// The unpadded form, used for the addresses and values typed as arguments of readl and writel.
std::string hex(uint32_t v)
{
  char buf[16];
  snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// An I2C device with an 8-bit register pointer over 256 registers.
struct regdev {
  // Every value of the 8-bit pointer is a valid index here, so an access cannot leave the array,
  // and stepping past 0xff wraps to register 0.
  uint8_t regs[256] = {};
  uint8_t ptr = 0;
  // Tells the pointer byte of a write transfer from the data bytes after it.
  bool have_ptr = false;
};
int rd_start(void *ctx, int read)
{
  // A write transfer begins with a new pointer byte. A read leaves the pointer where the write
  // before it set it, and that is how a register is chosen for reading.
  if (!read)
    static_cast<regdev *>(ctx)->have_ptr = false;
  return 1;
}
int rd_write(void *ctx, uint8_t b)
{
  auto *d = static_cast<regdev *>(ctx);
  // For "wiic 0x90 0x05 0x5a" the byte 0x05 becomes the pointer, then 0x5a goes into regs[5] and
  // the pointer moves on to 6.
  if (!d->have_ptr) {
    d->ptr = b;
    d->have_ptr = true;
  } else {
    d->regs[d->ptr++] = b;
  }
  return 1;
}
uint8_t rd_read(void *ctx, int)
{
  auto *d = static_cast<regdev *>(ctx);
  // Returns the register at the pointer and advances, so further reads in the same transfer give
  // the registers that follow.
  return d->regs[d->ptr++];
}
const idc_dev_ops_t regdev_ops = {rd_start, rd_write, rd_read, nullptr};

// All commands run in a single boot on one card. Outputs and pin states are collected while the
// board runs, then compared after it has ended together with the files left in the card image.
TEST(ShellSystemCmds, MemoryRegistersI2cAndClocks)
{
  std::string img = shboard::card_with({});
  sdcard_config_t cfg = card(img);
  // Being static, the device keeps its registers if the test is repeated in one process, so the
  // next line resets them.
  static regdev dev;
  dev = regdev{};
  // A value that no command writes. Reading it back as 0x00a5 shows that riic really reaches the
  // device and its chosen register.
  dev.regs[0x10] = 0xa5;
  int pin = -1;  // a line left a plain input by start-up
  uint32_t bit = 0;
  std::string data_reg, dir_reg;

  // The steps build on each other, so order matters. The word 0x12345678 is little-endian: byte 0
  // is 0x78 and the halfword at offset 2 is 0x1234. 70000 is 0x11170, of which writew stores the
  // low 16 bits, giving 0x12341170; writing 9 at offset 3 then changes the top byte. I2C address
  // 0x90 is the device's 7-bit 0x48 shifted left by one. 0xfffffff0 plus 0x11 is one byte more
  // than reaches the end of the 32-bit space. The s.bin saved early is later loaded as a RAM disk.
  std::vector<step> steps = {
      {"writel 0xc1000000 0x12345678", {}},
      {"readl 0xc1000000", {"\r\n0x12345678\r\n"}},
      {"readb 0xc1000000", {"\r\n0x78\r\n"}},
      {"readw 0xc1000002", {"\r\n0x1234\r\n"}},
      {"writew 0xc1000000 70000", {}},
      {"readl 0xc1000000", {"\r\n0x12341170\r\n"}},
      {"writeb 0xc1000003 0x9", {}},
      {"readl 0xc1000000", {"\r\n0x09341170\r\n"}},
      {status("readl 0xC1000000"), {"Usage: readl <addr>\r\n", "\r\nfailed\r\n"}},
      {status("readb"), {"Usage: readb <addr>\r\n", "\r\nfailed\r\n"}},
      {status("writel 0xc1000000 1x"), {"Usage: writel <addr> <val>\r\n", "\r\nfailed\r\n"}},
      {"readl 0x60004000", {}},
      {"dramcfg", {"DRAM_CFG:     0x", "DRAM_TIMING2: 0x", "DRAM_EMR3:    0x"}},
      {status("wiic 0x90 0x05 0x5a"), {"idc write ok\r\n", "\r\nok\r\n"}},
      {"riic 0x90 0x05", {"idc read ok: 0x005a\r\n"}},
      {"riic 0x90 0x10", {"idc read ok: 0x00a5\r\n"}},
      {status("wiic 0x90 0x05"), {"\r\nfailed\r\n"}, {"Usage"}},
      {status("riic 0x90 x"), {"Usage: riic <addr> <subaddr>\r\n", "\r\nfailed\r\n"}},
      {"corefreq", {"core freq: 216000000\r\n"}},
      {"dramfreq", {"dram freq: 216000000\r\n"}},
      {status("idspfreq 100000000"), {"idsp freq: 216000000\r\n", "\r\nok\r\n"}},
      {status("dramfreq 1 2"), {"Usage: dramfreq [freq]\r\n", "\r\nfailed\r\n"}},
      {"dll 0x11 0x22", {}},
      {"dll", {"dll0: 0x00000011\r\n", "dll1: 0x00000022\r\n"}},
      // Memory into files on the card.
      {"writel 0xc1000100 0x64636261", {}},
      {"writel 0xc1000104 0x68676665", {}},
      // a: has no medium on this board.
      {status("savebin s.bin 0xc1000100 l 8"), {"media unavailable!\r\n", "\r\nfailed\r\n"}},
      {"cd d:", {}},
      {status("savebin s.bin 0xc1000100 l 8"), {"\r\nok\r\n"}},
      {status("savebin t.bin 0xc1000100 to 0xc1000104"), {"\r\nok\r\n"}},
      {status("savebin e.bin 0xc1000100 l 0"), {"\r\nok\r\n"}},
      {status("savebin x.bin 0xc1000104 to 0xc1000100"),
       {"savebin: end 0xc1000100 below start 0xc1000104!\r\n", "\r\nfailed\r\n"}},
      {status("savebin x.bin 0xfffffff0 l 0x11"), {"pass the end of memory!\r\n", "\r\nfailed\r\n"}},
      {status("savebin x.bin 0xc1000100 by 8"), {"unknown syntax!\r\n", "\r\nfailed\r\n"}},
      {status("savebin x.bin 0xc1000100 l"),
       {"Usage: savebin [filename] [from] to/l [to/len]\r\n", "\r\nfailed\r\n"}},
      {"nanddb", {" (32, 512)\r\n", " (128, 2048)\r\n"}},
      // The RAM disk, from nothing and from a file.
      {status("ramdisk status"), {"rd_status() failed (-1)\r\n", "\r\nfailed\r\n"}},
      {status("ramdisk setup 3"), {"\r\nok\r\n"}},
      {"ramdisk status",
       {"rdptr:\t0xc", "size:\t\t3 KB\r\n", "bs:\t\t512 Bytes\r\n", "ns:\t\t6 sectors\r\n",
        "nswrite:\t0 times\r\n", "nsread:\t0 times\r\n"}},
      {status("ramdisk setup 1"), {"rd_setup(1) failed (-2)\r\n", "\r\nfailed\r\n"}},
      {status("ramdisk save rd.bin"), {"\r\nok\r\n"}},
      {status("ramdisk destroy"), {"\r\nok\r\n"}},
      {status("ramdisk destroy"), {"rd_destroy() failed (-1)\r\n", "\r\nfailed\r\n"}},
      {status("ramdisk create s.bin"), {"\r\nok\r\n"}},
      {"ramdisk status", {"size:\t\t1 KB\r\n", "ns:\t\t2 sectors\r\n"}},
      {status("ramdisk save rd2.bin"), {"\r\nok\r\n"}},
      {status("ramdisk create none.bin"), {"rd_create_from_file() failed (-1)\r\n", "\r\nfailed\r\n"}},
      {status("ramdisk destroy"), {"\r\nok\r\n"}},
      // 4194304 KB are 4 GB: refused, not wrapped to an empty disk.
      {status("ramdisk setup 4194304"), {"size '4194304' too large!\r\n", "\r\nfailed\r\n"}},
      {status("ramdisk setup 0"), {"rd_setup(0) failed (-1)\r\n", "\r\nfailed\r\n"}},
      {status("ramdisk"),
       {"Usage: ramdisk setup <size in KB>\r\n", "       ramdisk destroy\r\n", "\r\nfailed\r\n"}},
  };
  std::vector<std::string> said;
  std::string in_high, in_low;
  // Filled during the boot, because the pin has to be examined between the register writes, and
  // compared afterwards.
  gpio_model_pin_t as_output{}, restored{};
  sdsys::boot(
      "", &cfg,
      [&] {
        // Nothing is typed before the prompt is up. A failure leaves this lambda only, and check
        // then reports the missing outputs.
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const step &s : steps) {
          said.push_back(run(s.line));
          // The value just read from 0x60004000 becomes an expected text of the next step, so
          // dramcfg must stay directly behind this readl. Only the inner want list grows; the
          // steps vector itself is not reallocated, so the loop's reference stays valid.
          if (s.line == "readl 0x60004000")
            steps[&s - &steps[0] + 1].want.push_back("DRAM_CFG:     " + hex8(hex_of(said.back())));
        }
        // The GPIO bank's registers: an input level read through the data
        // register, then the pin made an output and driven high by writes.
        for (int p = 95; p >= 0 && pin < 0; p--) {
          // The search covers three banks of 32 lines, from 95 down, and stops at the first plain
          // input. Lines with their interrupt enabled are passed over, since changing their level
          // could start a handler.
          gpio_model_pin_t st;
          if (gpio_model_pin_state(p, &st) == 0 && st.mode == GPIO_MODEL_INPUT && !st.irq_enabled)
            pin = p;
        }
        // Stops before a pin of -1 would be turned into a bank number and a shift count.
        ASSERT_GE(pin, 0);
        // Each bank holds 32 lines. Pin 70, for example, would be bit 6 of bank 2, giving the mask
        // 0x40.
        bit = 1u << (pin % 32);
        data_reg = hex(gpio_bank_base(uint32_t(pin) / 32) + GPIO_DATA);
        dir_reg = hex(gpio_bank_base(uint32_t(pin) / 32) + GPIO_DIR);
        // Both levels are driven and read, since a data bit stuck at one value would pass a single
        // reading.
        gpio_model_set_input(pin, 1);
        in_high = run("readl " + data_reg);
        gpio_model_set_input(pin, 0);
        in_low = run("readl " + data_reg);
        // The direction and data words cover the whole bank. They are read first so that the
        // writes below change just this pin's bit and the direction can be put back exactly.
        uint32_t dir = hex_of(run("readl " + dir_reg));
        uint32_t data = hex_of(run("readl " + data_reg));
        // The data bit is set before the direction, so the pin is already high when it begins to
        // drive.
        run("writel " + data_reg + " " + hex(data | bit));
        run("writel " + dir_reg + " " + hex(dir | bit));
        // Must be taken before the next write, which makes the pin an input again.
        gpio_model_pin_state(pin, &as_output);
        run("writel " + dir_reg + " " + hex(dir));
        gpio_model_pin_state(pin, &restored);
      },
      false, 120, [] { ASSERT_EQ(idc_model_add_device(0, 0x48, &regdev_ops, &dev, "regs"), 0); });
  // The device was registered for this boot through the last callback; it is taken out again here.
  idc_model_remove_all();
  check(steps, said);
  // The two words 0x64636261 and 0x68676665 lie in memory low byte first, which spells the eight
  // letters in order.
  EXPECT_EQ(shboard::tool("mtype -i " + img + " ::s.bin"), "abcdefgh");
  // The end address after "to" is not included: 0xc1000100 to 0xc1000104 saves four bytes.
  EXPECT_EQ(shboard::tool("mtype -i " + img + " ::t.bin"), "abcd");
  EXPECT_EQ(shboard::tool("mtype -i " + img + " ::e.bin"), "");
  // A disk set up with 3 KB and never written reads back as 3 * 1024 = 3072 zero bytes.
  EXPECT_EQ(shboard::tool("mtype -i " + img + " ::rd.bin"), std::string(3072, 0));
  // Eight bytes from s.bin make a disk of 1 KB, two sectors; the other 1024 - 8 = 1016 bytes are
  // zeros.
  EXPECT_EQ(shboard::tool("mtype -i " + img + " ::rd2.bin"), "abcdefgh" + std::string(1016, 0));
  // The refused savebin lines name x.bin, and none of them may leave a file behind, not even an
  // empty one.
  EXPECT_EQ(shboard::tool("mdir -b -i " + img + " ::").find("x.bin"), std::string::npos);
  std::string fsck;
  // With -n the image is checked without being changed, and a nonzero exit code means that the
  // file system has errors.
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  for (size_t i = 0; i < steps.size(); i++)
    if (steps[i].line == "nanddb") {
      // A chip's line ends in its bracketed pair, so counting the closing brackets before a line
      // end counts the chips listed.
      size_t lines = 0;
      for (size_t at = said[i].find(")\r\n"); at != std::string::npos; at = said[i].find(")\r\n", at + 1))
        lines++;
      EXPECT_EQ(lines, size_t(NAND_CHIP_COUNT)) << said[i];
    }
  // Looks into the model itself and so does not depend on riic. It also shows that the later wiic
  // without a value changed nothing.
  EXPECT_EQ(dev.regs[0x05], 0x5a);
  EXPECT_NE(hex_of(in_high) & bit, 0u) << in_high;
  EXPECT_EQ(hex_of(in_low) & bit, 0u) << in_low;
  EXPECT_EQ(as_output.mode, GPIO_MODEL_OUTPUT);
  EXPECT_EQ(as_output.level, 1);
  EXPECT_EQ(restored.mode, GPIO_MODEL_INPUT);
  unlink(img.c_str());
}

// One boot covers settings that persist from line to line, so each is set, shown and mostly put
// back in turn. The boot options passed to sdsys::boot are the ones the bp lines query.
TEST(ShellSystemCmds, DateBootOptionsCachesLogsAndKeys)
{
  std::string img = shboard::card_with({});
  sdcard_config_t cfg = card(img);
  // The date shown after the refused lines must still be 12:30:00, which a partly applied setting
  // would break. 2009/02/29 is refused while 2008/02/29 is accepted, as only 2008 is a leap year.
  // The alarm must be set before it is read, and reading it after the clear has to fail.
  std::vector<step> steps = {
      {status("date -s 2010/01/19 12:30:00"), {"\r\nok\r\n"}},
      {"date", {"\r\nTue Jan 19 12:30:00 2010\r\n"}},
      // Refused before the clock is touched: wrong lengths, separators,
      // digits, days of the month and times of day.
      {status("date -s 2010/02/30 12:00:00"),
       {"date: invalid date '2010/02/30 12:00:00'!\r\n", "Usage: date [-s YYYY/MM/DD HH:MM:SS]\r\n",
        "\r\nfailed\r\n"}},
      {status("date -s 2009/02/29 12:00:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2010-01-19 12:30:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2010/1/19 12:30:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2010/01/19 24:00:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2010/01/19 12:60:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2010/13/01 12:00:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2x10/01/19 12:00:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2010/01/19 12:30:00:00"), {"invalid date", "\r\nfailed\r\n"}},
      {status("date -s 2010/01/19"), {"Usage: date [-clr_alarm]\r\n", "\r\nfailed\r\n"}},
      {"date", {"\r\nTue Jan 19 12:30:00 2010\r\n"}},
      {status("date -s 2008/02/29 23:59:59"), {"\r\nok\r\n"}},
      {"date", {"\r\nFri Feb 29 23:59:59 2008\r\n"}},
      {status("date -set_alarm 2008/03/01 06:00:00"), {"\r\nok\r\n"}},
      {"date -get_alarm", {"\r\nSat Mar 01 06:00:00 2008\r\n"}},
      {status("date -clr_alarm"), {"\r\nok\r\n"}},
      {status("date -get_alarm"), {"\r\nfailed\r\n"}},
      {"bp", {"\r\ndemoapp=avchd,dcf mode=image\r\n"}},
      {"bp get_count demoapp", {"\r\n2\r\n"}},
      {"bp get_count none", {"\r\n-1\r\n"}},
      {"bp get_value demoapp 1", {"\r\navchd\r\n"}},
      {"bp exists demoapp dcf", {"\r\nfound\r\n"}},
      {"bp exists demoapp avi", {"\r\ndoes not exist!\r\n"}},
      {"bp exists", {"Usage: bp exists [key] [value]\r\n"}},
      {status("cpu dcache off"), {"\r\nok\r\n"}},
      {"cpu", {"dcache = off\r\n"}},
      {status("cpu DCACHE ON"), {"\r\nok\r\n"}},
      {"cpu", {"dcache = on\r\n"}},
      {status("cpu icache maybe"), {"Usage: cpu [icache|dcache] [on|off]\r\n", "\r\nfailed\r\n"}},
      {"mesg rtos off", {"rtos mesg disabled\r\n"}},
      {"mesg", {"rtos mesg disabled\r\n", "dsp mesg "}},
      {"mesg rtos on", {"rtos mesg enabled\r\n"}},
      {status("mesg rtos maybe"), {"\r\nfailed\r\n"}},
      {"dmesg rtos -1000", {"Initialize SCM"}},
      {status("dmesg rtos 5"), {"usage: dmesg [rtos|dsp|dsp_debug] -[num lines]\r\n", "\r\nfailed\r\n"}},
      {status("dmesg rtos -99999999999"), {"usage: dmesg", "\r\nfailed\r\n"}},
      {status("dmesg dsp -4"), {"\r\nok\r\n"}},
      {status("key rec"), {"\r\nok\r\n"}},
      {status("key"), {"valid command for key are:\r\n\tmenu\r\n\tup\r\n", "\tthu\r\n", "\r\nfailed\r\n"}},
      {status("key bogus"), {"valid command for key are:\r\n", "\r\nfailed\r\n"}},
      {"echo %d%s", {"\r\n%d%s\r\n"}},
      {status("eeprom"), {"EEPROM does not support on this platform!\r\n", "\r\nfailed\r\n"}},
      {status("eval 1+1"), {"not implemented!\r\n", "\r\nfailed\r\n"}},
      {status("ffuc set 3 auto"), {"\r\nok\r\n"}},
      {"ffuc", {"\r\n  3: auto\r\n  4: none\r\n"}, {"  1: ", "  2: "}},  // 1 and 2 are dormant
      {"ffuc get", {": always\r\n"}},
      {status("ffuc set auto"), {"\r\nok\r\n"}},
      {status("ffuc set sometimes"),
       {"Usage: ffuc get\r\n", "where mode is { none, always, auto }", "\r\nfailed\r\n"}},
      {"config", {"CMAKE_BUILD_TYPE=", "FW_SANITIZE="}},
  };
  std::vector<std::string> said;
  sdsys::boot(
      "demoapp=avchd,dcf mode=image", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const step &s : steps)
          said.push_back(run(s.line));
      },
      false, 120);
  // The image can go before the checks, because they use nothing but the collected text.
  unlink(img.c_str());
  check(steps, said);
  // The key list holds the 22 names.
  for (const step &s : steps)
    if (s.line == status("key")) {
      // The address difference gives the step's index, which is also the index of its output.
      std::string out = said[&s - &steps[0]];
      size_t n = 0;
      // Each name stands on its own line behind a tab, so a line end followed by a tab marks one
      // name.
      for (size_t at = out.find("\r\n\t"); at != std::string::npos; at = out.find("\r\n\t", at + 1))
        n++;
      EXPECT_EQ(n, 22u) << out;
    }
}

// The id of the task with this name in ps output, or -1.
int task_id(const std::string &ps, const std::string &name)
{
  // The name is the last column, so the two blanks before it and the line end after it keep a
  // longer name that merely contains this one from matching.
  size_t at = ps.find("  " + name + "\r\n");
  if (at == std::string::npos)
    return -1;
  // Goes back to the start of the line, where the id stands; atoi skips the blanks that pad it.
  size_t line = ps.rfind("\r\n", at);
  return atoi(ps.c_str() + (line == std::string::npos ? 0 : line + 2));
}

// The state column of a task's line in ps output.
std::string task_state(const std::string &ps, int id)
{
  char head[8];
  // The id is padded to three places as in the ps column, so id 7 is looked up as two blanks and 7
  // at a line start. Id 12 thus does not match the line of 120.
  snprintf(head, sizeof head, "\r\n%3d", id);
  size_t at = ps.find(head);
  if (at == std::string::npos)
    return "";
  // Skips the line end (2) and the ID and PRI columns (3 + 5 = 8), then takes the 10 characters of
  // STAT. The header line " ID  PRI      STAT" has the same widths, so a change of the ps layout
  // must be followed here.
  return ps.substr(at + 2 + 8, 10);
}

// The listed commands run first, then one task is suspended and resumed. After the boot, the saved
// ps tskstk output is parsed line by line to check the figures for each task.
TEST(ShellSystemCmds, TasksMonitorTimingAndPower)
{
  std::string img = shboard::card_with({});
  sdcard_config_t cfg = card(img);
  // The plain ps must stay first, since the flusher task's id is taken from said[0]. A sleep of
  // 4294968 s would be 4294968000 ms, just over the 4294967295 that 32 bits hold, while 4294967 s
  // would still fit. "trap RES" is the one trap here that is expected to return to the shell; its
  // dump is looked for in the ring further down.
  std::vector<step> steps = {
      {"ps",
       {" ID  PRI      STAT ACT WUP SUS  NAME\r\n", "  prfile2\r\n", "  scardmgr_task\r\n",
        "  flusher_task\r\n", "  debou_task\r\n", "  print_daemon_task\r\n", "RUNNING", "  ps\r\n"}},
      {status("nice 10 999"), {"nice: illegal ID!\r\n", "\r\nfailed\r\n"}},
      {status("nice 10"), {"Usage: nice [priority] [tid]\r\n", "\r\nfailed\r\n"}},
      {status("resume 95"), {"resume: does not exist!\r\n", "\r\nfailed\r\n"}},
      {status("suspend x"), {"Usage: suspend [tid]\r\n", "\r\nfailed\r\n"}},
      {status("kill abc"), {"Usage: kill [tid]\r\n", "\r\nfailed\r\n"}, {"illegal use"}},
      {"ps tskstk",
       {" ID  PRI      STAT ACT WUP SUS    STKSIZE  STKUSED    STKPTR    STKADR\r\n"},
       {"unavailable"}},
      {"ps irq", {" IRQ  FLAG  ACTIVE     COUNT\r\n"}},
      {"ps mtx", {" ID   HOLDER  WAITING\r\n", "\r\n  1"}},
      {"ps mpl", {" ID        FREE     LARGEST  WAITING\r\n"}},
      {"ps profile", {"----- Task Statistics -----\r\n", "----- ISR Statistics -----\r\n"}},
      {status("ps bogus"),
       {"Usage: ps [tsk|sem|flg|dtq|mbx|mtx|mpf|mpl|cyc|alm]\r\n",
        "       ps profile_reset - Reset profiler stats\r\n", "\r\nfailed\r\n"}},
      {"time sleep 1", {"\r\nreal       0m 1.0"}},
      {status("time false"), {"\r\nreal       0m 0.", "\r\nuser       0m 0.", "\r\nfailed\r\n"}},
      {status("sleep 4294968"), {"Usage: sleep [sec]\r\n", "\r\nfailed\r\n"}},
      {"sysmon stat",
       {"SYSMON:\r\nenabled: ", "\r\nms: ", "\r\nwdtsets: ", "dogs: #       0      1",
        "active enabled   barks       ms   ticks\r\n"}},
      {status("sysmon"), {"usage: sysmon [enable|disable|stat]\r\n", "\r\nfailed\r\n"}},
      {"yyinfo", {"cmd mallocs:\t", "cmd frees:\t", "pipe mallocs:\t", "file closes:\t"}},
      {"ver", {"         prfile2: ", "            chip: 2.1.0\r\n"}, {": ?\r\n"}},
      {status("reboot"), {"Usage: reboot [yes]\r\n", "\r\nfailed\r\n"}},
      {status("poweroff now"), {"Usage: poweroff [yes]\r\n", "\r\nfailed\r\n"}},
      {"reset", {"\033c"}},
      {status("reset x"), {"usage: reset\r\n", "\r\nfailed\r\n"}},
      {status("trap"), {"Usage: trap [res|pre|dat|und|swi|div0|fdiv0]\r\n", "\r\nfailed\r\n"}},
      {status("trap RES"), {"\r\nok\r\n"}},
      {status("pref x"), {"\r\nok\r\n"}},
  };
  std::vector<std::string> said;
  std::string suspended, resumed, sus_out, rsm_out;
  int flusher = -1;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const step &s : steps)
          said.push_back(run(s.line));
        // A task suspended and resumed by its id from the list.
        flusher = task_id(said[0], "flusher_task");
        // task_id gives -1 for a missing task; stopping here keeps that from being typed as an id.
        ASSERT_GT(flusher, 0);
        sus_out = run("suspend " + std::to_string(flusher));
        // The list has to be taken between the two commands, the only time when the suspended
        // state can be seen.
        suspended = run("ps");
        rsm_out = run("resume " + std::to_string(flusher));
        resumed = run("ps");
      },
      false, 120);
  unlink(img.c_str());
  check(steps, said);
  EXPECT_NE(sus_out.find("suspend: " + std::to_string(flusher) + " suspended\r\n"), std::string::npos)
      << sus_out;
  EXPECT_NE(rsm_out.find("resume: " + std::to_string(flusher) + " resumed\r\n"), std::string::npos)
      << rsm_out;
  // Only the state column is searched, because the heading of the list contains "SUS" as well.
  EXPECT_NE(task_state(suspended, flusher).find("SUS"), std::string::npos) << suspended;
  EXPECT_EQ(task_state(resumed, flusher).find("SUS"), std::string::npos) << resumed;
  // The reset trap returned with success, so its dump is the proof that the handler ran.
  EXPECT_NE(sdsys::last.ring.find("--- ARM RESET EXCEPTION ---"), std::string::npos);
  // Every task's stack: its created size, the bytes its fill pattern lost
  // (some, never more than the stack), and the stack pointer inside it.
  size_t which = 0;
  // Finds the output by its command, so steps can be added before it without changing an index
  // here.
  while (which < steps.size() && steps[which].line != "ps tskstk")
    which++;
  // Guards both a missing step and a boot that ended before reaching it.
  ASSERT_LT(which, said.size());
  const std::string &stacks = said[which];
  int lines = 0, running = 0;
  // Each pass starts at the text behind a line end. The heading and other lines do not parse as
  // all ten fields and are passed over.
  for (size_t at = stacks.find("\r\n"); at != std::string::npos; at = stacks.find("\r\n", at + 2)) {
    int id, pri, act, wup, sus;
    unsigned size, used, sp, addr;
    // The scan takes at most 15 characters, which leaves room for the closing zero.
    char state[16];
    if (sscanf(stacks.c_str() + at + 2, "%d %d %15s %d %d %d %u %u %x %x", &id, &pri, state, &act, &wup, &sus,
               &size, &used, &sp, &addr) != 10)
      continue;
    lines++;
    EXPECT_GT(size, 0u) << stacks;
    // A task created dormant and never started (the decode feed task until
    // a CAVLC movie plays) has no thread yet: no stack to measure.
    if (addr == 0 && std::string(state) == "DORMANT") {
      EXPECT_EQ(used, 0u) << stacks;
      continue;
    }
    EXPECT_GT(used, 0u) << stacks;
    // The limit here, and for the pointer's distance below, is a fixed 1 MB; neither is compared
    // with the printed size.
    EXPECT_LT(used, 1024u * 1024u) << stacks;
    EXPECT_NE(addr, 0u) << stacks;
    // A stack pointer printed as 0 is left out of the range check.
    if (sp != 0) {
      // Tested before the difference, which is unsigned and would wrap to a huge number for a
      // pointer below the stack.
      EXPECT_GE(sp, addr) << stacks;
      EXPECT_LT(sp - addr, 1024u * 1024u) << stacks;
    }
    running += std::string(state) == "RUNNING";
  }
  // Keeps the test from passing with nothing checked, should the format change so that no line
  // parses.
  EXPECT_GE(lines, 10) << stacks;
  // Exactly one task can be running while the list is made.
  EXPECT_EQ(running, 1) << stacks;
}

// The number after a label in a command's output, or -1.
long long number_after(const std::string &out, const std::string &label)
{
  // Uses the first place where the label occurs. atoll skips blanks or a tab before the digits,
  // and the -1 for a missing label fails the callers' lower bounds.
  size_t at = out.find(label);
  return at == std::string::npos ? -1 : atoll(out.c_str() + at + label.size());
}

// The commands run first with the card in place; then the card is pulled and put back through the
// monitor while the shell keeps running, and the card manager's answers are followed.
TEST(ShellSystemCmds, CardManagerFollowsTheSlot)
{
  std::string img = shboard::card_with({{"a.txt", std::string(5000, 'a')}});
  sdcard_config_t cfg = card(img);
  // Statistics are enabled before the cat, so that its reads are counted by the time iostat prints
  // them. fast_ecn and the plain vol stand together, with no write between them, because their
  // free counts are compared later. The total of 131072 sectors of 512 bytes is a 64 MB card.
  // After the unmount, vol has to fail until the volume is mounted again.
  std::vector<step> steps = {
      {"cardmgr d info",
       {"slot 'd' info\r\n", "present:\tyes\r\n", "type:\t\tSDHC memory\r\n", "sector size:\t512\r\n",
        "total sectors:\t131072\r\n", "write-protect:\tno\r\n", "format:\t\tFAT32", "speed:\t\t"}},
      {status("cardmgr d insert"), {"card already present!\r\n", "\r\nok\r\n"}},
      {status("cardmgr dd info"),
       {"Usage: cardmgr [drive] op\r\n", "\tvalid ops:\r\n", "\tdebou\r\n", "\r\nfailed\r\n"}},
      {status("cardmgr d"), {"Usage: cardmgr [drive] op\r\n", "\r\nfailed\r\n"}},
      {status("cardmgr d bogus"), {"Usage: cardmgr [drive] op\r\n", "\r\nfailed\r\n"}},
      {"cardmgr d debou thresh 200", {"set debou threshold to 200 ms\r\n"}},
      {status("cardmgr d debou"),
       {"Usage: cardmgr op\r\n", "\tejalm [ms] - set debou eject alarm\r\n", "\r\nfailed\r\n"}},
      {"cardmgr d get_susp_act", {}},
      {"cardmgr d iostat_enable", {"IO statistics enabled\r\n"}},
      {"cd d:", {}},
      {"cat a.txt", {"aaaa"}},
      {"cardmgr d iostat 4",
       {"Read diagram:\r\n-----------------------------------\r\n", "[--    1 secs] ", "Write diagram:\r\n",
        "IO statistics:\r\n", "read time elapsed: ", "Read throughput: "},
       {"[--   16 secs] "}},
      {status("cardmgr d iostat 17"), {"Usage: cardmgr [drive] op\r\n", "\r\nfailed\r\n"}},
      {"cardmgr d fast_ecn", {"\r\nTakes ", " ms to get free space!\r\n", "empty clusters: "}},
      {"vol d", {"empty clusters: "}},
      // 8388608 pages are 4 GB of buffer: refused, not wrapped to nothing.
      {status("cardmgr d fast_ecn 8388608"), {"page count '8388608' too large!", "\r\nfailed\r\n"}},
      {"cardmgr d fsi_status", {"fsi cache status: "}},
      {status("cardmgr d udf"), {"Unsupported!\r\n", "\r\nok\r\n"}},
      {status("cardmgr d switch sd2"), {"failed!\r\n", "\r\nfailed\r\n"}},
      {status("cardmgr q info"), {"cannot get status!\r\n", "\r\nfailed\r\n"}},
      {status("cardmgr d umount"), {"\r\nok\r\n"}},
      {status("vol d"), {"drive d volume is not ready!\r\n", "\r\nfailed\r\n"}},
      {status("cardmgr d mount"), {"\r\nok\r\n"}},
      {status("cardmgr d remount"), {"\r\nok\r\n"}},
      {status("vol d"), {"\r\nok\r\n"}},
  };
  std::vector<std::string> said;
  std::string removed, no_card, back;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const step &s : steps)
          said.push_back(run(s.line));
        // Out through the board monitor: the card manager shows the slot empty.
        ASSERT_EQ(monitor_command("sd remove", nullptr, nullptr), 0);
        // The change is not seen at once, so info is typed again until it shows. Each try
        // overwrites the string, and after a timeout the last output remains for the checks below
        // to report.
        sdsys::wait_until(
            [&] {
              removed = run("cardmgr d info");
              return removed.find("present:\tno") != std::string::npos;
            },
            10000);
        // Typed only after the slot is seen empty; earlier the sync could still find the card.
        no_card = run(status("cardmgr d sync"));
        // And in again.
        ASSERT_EQ(monitor_command(("sd insert " + img).c_str(), nullptr, nullptr), 0);
        sdsys::wait_until(
            [&] {
              back = run("cardmgr d info");
              return back.find("present:\tyes") != std::string::npos;
            },
            10000);
      },
      false, 120);
  check(steps, said);
  EXPECT_NE(removed.find("slot 'd' info\r\npresent:\tno\r\n"), std::string::npos) << removed;
  // For an empty slot the listing must end without any card details.
  EXPECT_EQ(removed.find("type:"), std::string::npos) << removed;
  EXPECT_NE(no_card.find("no card in slot!\r\n"), std::string::npos) << no_card;
  EXPECT_NE(no_card.find("\r\nfailed\r\n"), std::string::npos) << no_card;
  EXPECT_NE(back.find("present:\tyes\r\n"), std::string::npos) << back;
  // The fast count agrees with the file system's own.
  long long fast = -1, vol = -1;
  for (size_t i = 0; i < steps.size(); i++) {
    if (steps[i].line == "cardmgr d fast_ecn")
      fast = number_after(said[i], "empty clusters: ");
    if (steps[i].line == "vol d")
      vol = number_after(said[i], "empty clusters: ");
    if (steps[i].line == "cardmgr d iostat 4") {
      // The cat alone reads the 5000 bytes of a.txt; other reads counted with it may raise the
      // number, so this is a lower bound.
      EXPECT_GE(number_after(said[i], "bytes read: "), 5000) << said[i];
    }
  }
  // Needed beside the comparison: if both labels were missing, -1 would equal -1.
  EXPECT_GT(fast, 0);
  EXPECT_EQ(fast, vol);
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(img.c_str());
}

// Encrypts and decrypts through the shell, tries the refusals, then encrypts once more with a
// typed key. The resulting files are compared with openssl's output outside the board.
TEST(ShellSystemCmds, DescryptAgreesWithOpensslAndRefusesBadKeys)
{
  // Two pieces of 64 KB and a last block that needs padding.
  std::string plain(70003, 0);
  // The i >> 8 term shifts the pattern from one 256-byte stretch to the next: byte 0 is 0 and byte
  // 256 is 1. Without it the data would repeat, and pieces written in the wrong order could go
  // unnoticed.
  for (size_t i = 0; i < plain.size(); i++)
    plain[i] = char(i * 7 + (i >> 8));
  std::string img = shboard::card_with({{"plain.bin", plain}});
  sdcard_config_t cfg = card(img);
  // Each byte has an odd number of set bits, as DES key parity asks. The refused variant ends in
  // f0 instead of f1, which has four set bits instead of five.
  const std::string key = "133457799BBCDFF1";
  // enc.bin must be made before it is decrypted. The key is given once in capitals and once in
  // small letters, and both forms must work. The key of repeated 01 bytes has correct parity, so
  // it gets as far as the weak key check.
  std::vector<step> steps = {
      {"cd d:", {}},
      {status("descrypt enc -key " + key + " plain.bin enc.bin"), {"\r\nok\r\n"}},
      {status("descrypt decrypt -key 133457799bbcdff1 enc.bin dec.bin"), {"\r\nok\r\n"}},
      {status("descrypt enc -key 133457799bbcdff0 plain.bin x.bin"),
       {"key parity error!\r\n", "\r\nfailed\r\n"}},
      {status("descrypt enc -key 0101010101010101 plain.bin x.bin"),
       {"illegal weak key!\r\n", "\r\nfailed\r\n"}},
      {status("descrypt enc -key 133457799bbcdffG plain.bin x.bin"),
       {"invalid key ('g')!\r\n", "\r\nfailed\r\n"}},
      {status("descrypt enc -key 1334 plain.bin x.bin"), {"key size error!\r\n", "\r\nfailed\r\n"}},
      {status("descrypt enc -kee " + key + " plain.bin x.bin"),
       {"Usage: descrypt [enc|dec] -key [key] [infile] [outfile]\r\n",
        "       descrypt [enc|dec] -key [key] [mem] [len]\r\n", "\r\nfailed\r\n"}},
      {status("descrypt xor -key " + key + " plain.bin x.bin"), {"Usage: descrypt", "\r\nfailed\r\n"}},
      {status("descrypt enc -key " + key + " 0x100 0x200"),
       {"memory-only mode not yet supported!\r\n", "\r\nfailed\r\n"}},
      {status("descrypt enc -key " + key + " none.bin x.bin"),
       {"fstat 'none.bin' error!\r\n", "\r\nfailed\r\n"}},
  };
  std::vector<std::string> said;
  std::string prompted;
  sdsys::boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_text("a:\\> "));
        for (const step &s : steps)
          said.push_back(run(s.line));
        // The key typed at the console is echoed as stars.
        size_t from = shboard::console().size();
        // Typed without run, because the command stops to ask for the key before the shell prompt
        // returns.
        shboard::type("descrypt enc plain.bin enc2.bin\r");
        ASSERT_TRUE(wait_text("enter key: ", from));
        shboard::type(key + "\r");
        // The search starts 40 characters on, past the 31 characters of the typed command, and
        // accepts the prompt of any drive.
        ASSERT_TRUE(wait_text(":\\> ", from + 40));
        prompted = shboard::console().substr(from);
      },
      false, 120);
  check(steps, said);
  // Sixteen stars, one for each hex digit of the key.
  EXPECT_NE(prompted.find("enter key: ****************"), std::string::npos) << prompted;
  // Only the text since the last command is searched; the earlier lines carry the key as an
  // argument and do echo it.
  EXPECT_EQ(prompted.find(key), std::string::npos) << prompted;

  // What openssl makes of the blank-padded file with the same key.
  std::string padded = plain + std::string(8 - plain.size() % 8, ' ');
  std::string local = imgdisk::tmp_name("padded");
  FILE *fp = fopen(local.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(padded.data(), 1, padded.size(), fp);
  fclose(fp);
  // 70003 leaves 3 when divided by 8, so five blanks fill the last block and make 70008 bytes.
  // -nopad keeps openssl from adding a further block of its own. Single DES sits in the legacy
  // provider, and naming that one means the default has to be named too.
  std::string want = shboard::tool("openssl enc -des-ecb -K " + key +
                                   " -nopad -provider legacy -provider default -in " + local);
  unlink(local.c_str());
  // Catches an openssl run that failed or gave partial output before it is used as the reference.
  ASSERT_EQ(want.size(), padded.size());
  std::string enc = shboard::tool("mtype -i " + img + " ::enc.bin");
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 70008 bytes of binary
  // data.
  EXPECT_TRUE(enc == want) << enc.size();
  EXPECT_TRUE(shboard::tool("mtype -i " + img + " ::enc2.bin") == want);
  // Decryption does not remove the padding, so the result is the padded text and not the original.
  EXPECT_TRUE(shboard::tool("mtype -i " + img + " ::dec.bin") == padded);
  std::string fsck;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &fsck), 0) << fsck;
  unlink(img.c_str());
}

TEST(ShellSystemCmds, TrapReachesTheExceptionHandlers)
{
  // Each fault ends the boot in its handler's dump and the halt; the host
  // reports every bad access as a data abort.
  const struct {
    // The word typed after trap, and the heading its dump must show.
    const char *word, *title;
  } cases[] = {
      {"dat", "--- ARM ABORT EXCEPTION ---"},
      {"PRE", "--- ARM ABORT EXCEPTION ---"},
      {"und", "--- ARM UNDEFINED INSTRUCTION EXCEPTION ---"},
      {"swi", "--- ARM SWI EXCEPTION ---"},
      {"div0", "--- DIV0 Trapped! ---"},
      {"fdiv0", "--- FP DIV0 Trapped! ---"},
  };
  // Every fault halts the system, so each case needs a boot of its own.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    // Stays false if the halt comes during the delay below; it turns true only when the fault
    // failed to stop the board.
    bool returned = false;
    const sdsys::result &r = sdsys::boot(
        "", nullptr,
        [&] {
          ASSERT_TRUE(wait_text("a:\\> "));
          // Typed without run, since no prompt comes back after the halt.
          shboard::type(std::string("trap ") + c.word + "\r");
          (void)dly_tsk(2000);
          returned = true;
        },
        false, 30);
    // The code tells a kernel halt from any other end of the boot, such as the time limit.
    EXPECT_EQ(r.code, KERNEL_HALT_CODE);
    EXPECT_FALSE(returned);
    std::string out = shboard::console();
    EXPECT_NE(out.find(c.title), std::string::npos) << out;
    EXPECT_NE(out.find("Oops: CPU Exception!"), std::string::npos) << out;
  }
}

}  // namespace
