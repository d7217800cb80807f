// Memory, register, I2C and clock commands: readb/readw/readl and
// writeb/writew/writel on any address, wiic and riic on I2C channel 0, the
// DRAM controller's settings, and the DRAM, image-DSP and core clocks with
// the DRAM delay lines.
#include <stdint.h>

#include "chip/rct.h"
#include "comsvc/idc/idc.h"
#include "comsvc/rct/rct.h"
#include "peripheral/dll.h"
#include "platform/bus/io.h"
#include "shell/vexsh_cmds.h"

namespace {

// DRAM controller registers.
constexpr uint32_t DRAM_CTRL_BASE = 0x60004000u;
// Byte offsets from DRAM_CTRL_BASE, added to it in vexsh_cmd_dramcfg.
constexpr uint32_t DRAM_CFG = 0x00u;
constexpr uint32_t DRAM_TIMING = 0x04u;
constexpr uint32_t DRAM_TIMING2 = 0x08u;
constexpr uint32_t DRAM_MODE = 0x10u;
constexpr uint32_t DRAM_EMR1 = 0x14u;
constexpr uint32_t DRAM_EMR2 = 0x18u;
constexpr uint32_t DRAM_EMR3 = 0x1cu;

// The shell's I2C transfers: channel 0, 8-bit register, 8-bit data.
constexpr int IIC_CHANNEL = 0;
constexpr int IIC_MODE = IDC_TYPE_REG8_8;

// The width is in bytes: 1 and 2 select readb and readw, and any other value reads 32 bits. The
// result is padded to the full width, so a byte of 5 prints as 0x05. A wrong argument count gives
// -1 and an unreadable address -2.
int read_cmd(vexsh_job_t *job, int argc, char **argv, int width)
{
  uint32_t addr;
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s <addr>\n", argv[0]);
    return -1;
  }
  if (str_to_u32(argv[1], &addr) < 0) {
    vexsh_printf(job, "Usage: %s <addr>\n", argv[0]);
    return -2;
  }
  if (width == 1)
    vexsh_printf(job, "0x%.2x\n", unsigned(readb(addr)));
  else if (width == 2)
    vexsh_printf(job, "0x%.4x\n", unsigned(readw(addr)));
  else
    vexsh_printf(job, "0x%.8x\n", unsigned(readl(addr)));
  return 0;
}

// Both numbers are parsed before the bus is touched, so a bad value leaves the address unwritten.
// The result tells the cases apart: -1 for the argument count, -2 for the address, -3 for the
// value.
int write_cmd(vexsh_job_t *job, int argc, char **argv, int width)
{
  uint32_t addr, val;
  if (argc != 3) {
    vexsh_printf(job, "Usage: %s <addr> <val>\n", argv[0]);
    return -1;
  }
  if (str_to_u32(argv[1], &addr) < 0) {
    vexsh_printf(job, "Usage: %s <addr> <val>\n", argv[0]);
    return -2;
  }
  if (str_to_u32(argv[2], &val) < 0) {
    vexsh_printf(job, "Usage: %s <addr> <val>\n", argv[0]);
    return -3;
  }
  // Narrow writes keep the low bits of the value: 0x12345 is written as 0x45 by writeb and as
  // 0x2345 by writew.
  if (width == 1)
    writeb(addr, uint8_t(val));
  else if (width == 2)
    writew(addr, uint16_t(val));
  else
    writel(addr, val);
  return 0;
}

// dramfreq and idspfreq: an optional new frequency for the setter, then the
// clock layer's frequency.
int freq_cmd(vexsh_job_t *job, int argc, char **argv, const char *label, uint32_t (*change)(uint32_t),
             uint32_t (*get)(void))
{
  // The count includes the command name, so 1 only shows the frequency and 2 sets it first.
  if (argc > 2) {
    vexsh_printf(job, "Usage: %s [freq]\n", argv[0]);
    return -1;
  }
  if (argc == 2) {
    uint32_t freq;
    int rc = str_to_u32(argv[1], &freq);
    if (rc < 0) {
      vexsh_printf(job, "Usage: %s [freq]\n", argv[0]);
      return rc;
    }
    (void)change(freq);
  }
  // Read back through get() after any change, so the line shows the frequency the clock layer
  // reports, not the number that was typed.
  vexsh_printf(job, "%s freq: %d\n", label, int(get()));
  return 0;
}

}  // namespace

extern "C" {

// The last argument is the access width in bytes that read_cmd and write_cmd switch on.
int vexsh_cmd_readb(vexsh_job_t *job, int argc, char **argv) { return read_cmd(job, argc, argv, 1); }
int vexsh_cmd_readw(vexsh_job_t *job, int argc, char **argv) { return read_cmd(job, argc, argv, 2); }
int vexsh_cmd_readl(vexsh_job_t *job, int argc, char **argv) { return read_cmd(job, argc, argv, 4); }
int vexsh_cmd_writeb(vexsh_job_t *job, int argc, char **argv) { return write_cmd(job, argc, argv, 1); }
int vexsh_cmd_writew(vexsh_job_t *job, int argc, char **argv) { return write_cmd(job, argc, argv, 2); }
int vexsh_cmd_writel(vexsh_job_t *job, int argc, char **argv) { return write_cmd(job, argc, argv, 4); }

int vexsh_cmd_wiic(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 4)
    return -1;
  uint32_t addr, sub, val;
  if (str_to_u32(argv[1], &addr) < 0 || str_to_u32(argv[2], &sub) < 0 || str_to_u32(argv[3], &val) < 0) {
    vexsh_printf(job, "Usage: %s <addr> <subaddr> <val>\n", argv[0]);
    return -2;
  }
  // The register is 8 bits wide but idc_write takes 16-bit words, so the value is cut to its low
  // byte: 0x1ff is sent as 0xff.
  uint16_t data = uint16_t(val & 0xffu);
  if (idc_write(IIC_CHANNEL, IIC_MODE, uint16_t(addr), uint16_t(sub), &data, 1) != 0) {
    vexsh_printf(job, "idc write failed\n");
    return -3;
  }
  vexsh_printf(job, "idc write ok\n");
  return 0;
}

int vexsh_cmd_riic(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 3) {
    vexsh_printf(job, "Usage: %s <addr> <subaddr>\n", argv[0]);
    return -1;
  }
  uint32_t addr, sub;
  if (str_to_u32(argv[1], &addr) < 0 || str_to_u32(argv[2], &sub) < 0) {
    vexsh_printf(job, "Usage: %s <addr> <subaddr>\n", argv[0]);
    return -2;
  }
  uint16_t data = 0;
  // Bit 0 of an I2C address byte is the read flag. Setting it here lets the same address serve
  // both commands: 0xa0, as given to wiic, becomes 0xa1 for the read.
  if (idc_read(IIC_CHANNEL, IIC_MODE, uint16_t(addr | 1u), uint16_t(sub), &data, 1) != 0) {
    vexsh_printf(job, "idc read failed\n");
    return -3;
  }
  // The data word has 16 bits, hence four digits: a value of 0x5a prints as 0x005a.
  vexsh_printf(job, "idc read ok: 0x%.4x\n", unsigned(data));
  return 0;
}

int vexsh_cmd_dramcfg(vexsh_job_t *job, int, char **)
{
  // Each row pairs a register's offset with its own format string, which must take exactly one
  // 32-bit hex value. A row added here is printed without a change to the loop.
  static constexpr struct {
    const char *fmt;
    uint32_t off;
  } regs[] = {
      {"DRAM_CFG:     0x%.8x\n", DRAM_CFG},     {"DRAM_TIMING:  0x%.8x\n", DRAM_TIMING},
      {"DRAM_TIMING2: 0x%.8x\n", DRAM_TIMING2}, {"DRAM_MODE:    0x%.8x\n", DRAM_MODE},
      {"DRAM_EMR1:    0x%.8x\n", DRAM_EMR1},    {"DRAM_EMR2:    0x%.8x\n", DRAM_EMR2},
      {"DRAM_EMR3:    0x%.8x\n", DRAM_EMR3},
  };
  // For the last row this reads 0x60004000 + 0x1c = 0x6000401c.
  for (const auto &r : regs)
    vexsh_printf(job, r.fmt, unsigned(readl(DRAM_CTRL_BASE + r.off)));
  return 0;
}

int vexsh_cmd_dramfreq(vexsh_job_t *job, int argc, char **argv)
{
  // Setter and getter must belong to the same clock, since freq_cmd prints what the getter returns
  // under this label.
  return freq_cmd(job, argc, argv, "dram", rct_change_dram_freq, get_dram_freq);
}

int vexsh_cmd_idspfreq(vexsh_job_t *job, int argc, char **argv)
{
  return freq_cmd(job, argc, argv, "idsp", rct_change_idsp_freq, get_idsp_freq);
}

// Does not go through freq_cmd because the setter's answer matters here: non-zero becomes 0 and
// zero becomes -2. The frequency is printed only when no argument is given.
int vexsh_cmd_corefreq(vexsh_job_t *job, int argc, char **argv)
{
  if (argc > 2) {
    vexsh_printf(job, "Usage: %s [freq]!\n", argv[0]);
    return -1;
  }
  if (argc == 1) {
    vexsh_printf(job, "core freq: %d\n", int(get_core_freq()));
    return 0;
  }
  uint32_t freq;
  if (str_to_u32(argv[1], &freq) < 0) {
    vexsh_printf(job, "Usage: %s [freq]!\n", argv[0]);
    return -1;
  }
  // The clock layer prints why a frequency cannot be reached and keeps the
  // clock as it was; the script sees the failure.
  return rct_change_core_freq(freq) ? 0 : -2;
}

int vexsh_cmd_dll(vexsh_job_t *job, int argc, char **argv)
{
  // Without arguments the command only reads the two registers and leaves the delay lines as they
  // are.
  if (argc == 1) {
    vexsh_printf(job, "dll0: 0x%.8x\n", unsigned(readl(RCT_BASE + RCT_DLL0)));
    vexsh_printf(job, "dll1: 0x%.8x\n", unsigned(readl(RCT_BASE + RCT_DLL1)));
    return 0;
  }
  uint32_t d0, d1;
  // The count is tested first, so argv[1] and argv[2] are parsed only when both exist. A single
  // value is refused with the usage line, as the two words are set together.
  if (argc != 3 || str_to_u32(argv[1], &d0) < 0 || str_to_u32(argv[2], &d1) < 0) {
    vexsh_printf(job, "Usage: %s [dll0] [dll1]\n", argv[0]);
    return -1;
  }
  // The two other DLL words keep their values.
  return rct_set_dll(d0, d1, readl(RCT_BASE + RCT_DLL2), readl(RCT_BASE + RCT_DLL3));
}

}  // extern "C"
