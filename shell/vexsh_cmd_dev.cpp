// Device bring-up commands: test (SPI, I2C and ADC access), vin (the video
// input's registers and frame rates) and usbclass (the USB device in
// another class).
#include <stdint.h>
#include <string.h>

#include "chip/rct.h"
#include "chip/vin.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/spi/spi.h"
#include "mw/mw_usb.h"
#include "peripheral/adc.h"
#include "platform/bus/io.h"
#include "shell/vexsh_cmds.h"
#include "usb/udc.h"
#include "usb/usb_class.h"

namespace {

// Three commands pick a handler by comparing their first argument with known names, and those
// handlers reach the hardware directly or through its drivers. The test handlers get the argument
// list unchanged and find their own name at index 1, while the vin handlers get it moved by one
// and find it at index 0. The vin handlers only read registers and interrupt counts, but the test
// writes and the class change alter the state of the device. Bad arguments give a usage or error
// text and -1.
constexpr int IDC_CHANNEL = 0;
constexpr int SPI_BUS = 0, SPI_CS = 0, SPI_MODE = 3, SPI_FRAME_16 = 15, SPI_HZ = 1000000;
// The 9710 device of "test dump": its address on the bus and its registers.
constexpr uint16_t DEV9710_ADDR = 0x60;
constexpr uint16_t DEV9710_REGS = 0x10;
constexpr INTNO VOUT_IRQ = 1, VIN_IRQ = 2;

// ---- test -----------------------------------------------------------------------------------
// "idc2w" and "idc2r" transfer with an 8-bit register number, "idc4w" and
// "idc4r" with a 16-bit one (the transfer types 2 and 4).
int idc_type(const char *name) { return name[3] == '4' ? IDC_TYPE_REG16_8 : IDC_TYPE_REG8_8; }

// Serves both directions: a write needs one more argument, the data. For "test idc2w 0x60 1 5"
// argc is 5 and the name is argv[1]; the matching read has 4. The ranges are checked before the
// values are narrowed to 16 bits for the driver.
int test_idc(vexsh_job_t *job, int argc, char **argv, bool write)
{
  const char *name = argv[1];
  const char *form = write ? "<addr subaddr data>" : "<addr subaddr>";
  if (argc != (write ? 5 : 4)) {
    vexsh_printf(job, "%s %s: prama num error!\n", name, form);
    return -1;
  }
  uint32_t addr, sub, data = 0;
  if (str_to_u32(argv[2], &addr) < 0 || addr > 0xff) {
    vexsh_printf(job, "%s %s: addr invalid!\n", name, form);
    return -1;
  }
  if (str_to_u32(argv[3], &sub) < 0 || sub > 0xffff) {
    vexsh_printf(job, "%s %s: subaddr invalid!\n", name, form);
    return -1;
  }
  if (write && (str_to_u32(argv[4], &data) < 0 || data > 0xff)) {
    vexsh_printf(job, "%s %s: data invalid!\n", name, form);
    return -1;
  }
  // The transfer works on 16-bit units, so the byte is widened here; the read path uses the same
  // variable as its destination.
  uint16_t w = uint16_t(data);
  if (write) {
    if (idc_write(IDC_CHANNEL, idc_type(name), uint16_t(addr), uint16_t(sub), &w, 1) != 0)
      return -1;
    vexsh_printf(job, "%s addr:0x%x,subaddr:0x%x = data:0x%x\n", name, unsigned(addr), unsigned(sub),
                 unsigned(data));
    return 0;
  }
  // Bit 0 of an I2C address byte selects reading, so the address is given in its 8-bit form: 0x60
  // goes out as 0x61. The write above passes the address as typed.
  if (idc_read(IDC_CHANNEL, idc_type(name), uint16_t(addr | 1u), uint16_t(sub), &w, 1) != 0)
    return -1;
  vexsh_printf(job, "%s addr:0x%x,subaddr:0x%x, data:0x%x\n", name, unsigned(addr), unsigned(sub),
               unsigned(w));
  return 0;
}

int test_dump(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 3 || strcmp(argv[2], "9710")) {
    vexsh_printf(job, "dump <9710>: prama error!\n");
    return -1;
  }
  vexsh_printf(job, "dump 9710 register setting!\n");
  vexsh_printf(job, "addr[0x] :  data[0x]\n");
  // Reads registers 0 to 15 one at a time. The first failed read ends the dump, and the lines
  // already printed stay.
  for (uint16_t r = 0; r < DEV9710_REGS; r++) {
    uint16_t v = 0;
    if (idc_read(IDC_CHANNEL, IDC_TYPE_REG8_8, DEV9710_ADDR | 1u, r, &v, 1) != 0) {
      vexsh_printf(job, "dump <9710>: device error!\n");
      return -1;
    }
    vexsh_printf(job, "0x%x,:0x%x\n", unsigned(r), unsigned(v));
  }
  return 0;
}

int test_spiw(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t data;
  if (argc != 3 || str_to_u32(argv[2], &data) < 0) {
    vexsh_printf(job, "spiw <addr|data>: not implemented!\n");
    return -1;
  }
  // The bus is set up anew for each write, so the command does not depend on what was configured
  // before it.
  if (spi_config(SPI_BUS, SPI_CS, SPI_MODE, SPI_FRAME_16, SPI_HZ) != 0)
    return -1;
  uint16_t frame = uint16_t(data);
  if (spi_write(SPI_BUS, SPI_CS, &frame, 1) != 0)
    return -1;
  vexsh_printf(job, "spiw 0x%x\n", unsigned(data));
  return 0;
}

// ---- vin ------------------------------------------------------------------------------------
uint32_t vin_reg(uint32_t off) { return readl(VIN_BASE + off); }

// Prints rows of an address and up to four words. The second limit in the inner loop cuts the last
// row short: an end of 0x48 would leave two words in the row at 0x40.
void vin_dump(vexsh_job_t *job)
{
  for (uint32_t off = 0; off < VIN_REG_END; off += 16) {
    vexsh_printf(job, "%.8x: ", unsigned(VIN_BASE + off));
    for (uint32_t i = 0; i < 16 && off + i < VIN_REG_END; i += 4)
      vexsh_printf(job, "%.8x ", unsigned(vin_reg(off + i)));
    vexsh_printf(job, "\n");
  }
}

// Decodes the registers from single reads: each word is fetched once and its fields are taken from
// that copy, so they belong together. Different words may still come from different moments while
// the input is running.
void vin_parse(vexsh_job_t *job)
{
  uint32_t c = vin_reg(0);
  vexsh_printf(job, "S_Control:\t\t0x%x\n", unsigned(c));
  vexsh_printf(job, "vs_pol:\t\t\t%s\n", (c & VIN_CTRL_VS_POL) ? "falling edge" : "rising edge");
  vexsh_printf(job, "hs_pol:\t\t\t%s\n", (c & VIN_CTRL_HS_POL) ? "falling edge" : "rising edge");
  vexsh_printf(job, "daata edge:\t\t%s\n", (c & VIN_CTRL_DATA_EDGE) ? "falling edge" : "rising edge");
  vexsh_printf(job, "emb_sync:\t\t\t%s\n", (c & VIN_CTRL_EMB_SYNC) ? "CCIR656" : "601");
  vexsh_printf(job, "sync_dir:\t\t\t%s\n", (c & VIN_CTRL_SYNC_MASTER) ? "master" : "slave");
  vexsh_printf(job, "win_en :\t\t%d\n", (c & VIN_CTRL_WIN_EN) ? 1 : 0);
  vexsh_printf(job, "field0_pol :\t\t%d\n", (c & VIN_CTRL_FIELD0_POL) ? 1 : 0);
  vexsh_printf(job, "alt_field_mode :\t\t%d\n", (c & VIN_CTRL_ALT_FIELD) ? 1 : 0);
  vexsh_printf(job, "vin_reset_on_interrupt_en:\t\t%d\n", (c & VIN_CTRL_PULSE) ? 1 : 0);
  vexsh_printf(job, "yuv_mode :\t\t0x%x\n", unsigned((c >> VIN_CTRL_YUV_SHIFT) & VIN_CTRL_YUV_MASK));
  vexsh_printf(job, "input_select :\t\t0x%x\n", unsigned((c >> VIN_CTRL_INPUT_SHIFT) & VIN_CTRL_INPUT_MASK));
  // vin_reg adds the base itself, so the base has to come off this full address; the registers
  // read further down are already given as offsets.
  uint32_t s = vin_reg(VIN_STATUS - VIN_BASE);
  uint32_t state = (s >> VIN_STATUS_STATE_SHIFT) & VIN_STATUS_STATE_MASK;
  // Only reset and idle are told apart; every other value of the field is shown as run.
  if (state == VIN_STATE_RESET)
    vexsh_printf(job, "state :\t\t\treset\n");
  else if (state == VIN_STATE_IDLE)
    vexsh_printf(job, "state:\t\t\tidle\n");
  else
    vexsh_printf(job, "state:\t\t\trun\n");
  vexsh_printf(job, "S_Status:\t\t0x%x\n", unsigned(s));
  vexsh_printf(job, (s & VIN_STATUS_VSYNC) ? "vsync: vsync detected\n" : "vsync: no vsync\n");
  // The window words as their setters pack them.
  uint32_t w0c = vin_reg(VIN_REG_0C), w10 = vin_reg(VIN_REG_10), w14 = vin_reg(VIN_REG_14);
  uint32_t cs = vin_reg(VIN_CAP_START), ce = vin_reg(VIN_CAP_END);
  // Some halves hold the size less one and some the size itself. With w0c = 0x02d001df the width
  // prints as 720 and the height as 479 + 1 = 480; both halves of w14 get the 1 added.
  vexsh_printf(job, "S_Hwidth:\t\t%d\n", int(w0c >> 16));
  vexsh_printf(job, "S_Vwidth:\t\t%d\n", int((w0c & 0xffff) + 1));
  vexsh_printf(job, "S_Hoffset_bot:\t\t%d\n", int(w10 & 0xffff));
  vexsh_printf(job, "S_Hoffset_top:\t\t%d\n", int(w10 >> 16));
  vexsh_printf(job, "S_H:\t\t%d\n", int((w14 >> 16) + 1));
  vexsh_printf(job, "S_V:\t\t%d\n", int((w14 & 0xffff) + 1));
  vexsh_printf(job, "S_Hcap_start:\t\t%d\n", int((cs >> 16) & VIN_CAP_X_MASK));
  vexsh_printf(job, "S_Vcap_start:\t\t%d\n", int(cs & VIN_CAP_Y_MASK));
  vexsh_printf(job, "S_Hcap_end:\t\t%d\n", int((ce >> 16) & VIN_CAP_X_MASK));
  vexsh_printf(job, "S_Vcap_end:\t\t%d\n", int(ce & VIN_CAP_Y_MASK));
}

int vin_info(vexsh_job_t *job, int argc, char **argv)
{
  if (argc == 2 && !strcmp(argv[1], "dump")) {
    vin_dump(job);
    return 0;
  }
  if (argc == 2 && !strcmp(argv[1], "parse")) {
    vin_parse(job);
    return 0;
  }
  vexsh_printf(job, "Usage: %s [dump|parse]\n", argv[0]);
  return -1;
}

// Gives 0 unless exactly one entry comes back, so a line without information shows a rate of 0
// instead of an error.
uint32_t irq_count(INTNO line)
{
  irq_info_t info{};
  return irq_get_info(&info, 1, int(line), 1) == 1 ? info.count_lo : 0;
}

int vin_irq(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t secs = 0;
  // Zero is refused because the rates are divided by secs. The upper limit keeps the delay at 3600
  // * 1000 = 3600000 ms, well inside 32 bits.
  if (argc != 2 || str_to_u32(argv[1], &secs) < 0 || secs == 0 || secs > 3600) {
    vexsh_printf(job, "Usage: %s [time_sec]\n", argv[0]);
    return -1;
  }
  uint32_t vin0, vout0, vin1, vout1;
  {
    // Both counts are read under one lock so that they belong to the same moment. The block ends
    // before the delay, because the task must not sleep while it holds the lock.
    cpu_lock_guard lock;
    vin0 = irq_count(VIN_IRQ);
    vout0 = irq_count(VOUT_IRQ);
  }
  (void)dly_tsk(RELTIM(secs * 1000));
  {
    cpu_lock_guard lock;
    vin1 = irq_count(VIN_IRQ);
    vout1 = irq_count(VOUT_IRQ);
  }
  // The unsigned difference stays right when the counter wraps once: from 0xfffffff0 to 0x10 it is
  // 32, which over 2 seconds prints 16.000. Each interrupt counts as one frame.
  vexsh_printf(job, "Vin frame rate:\t\t%.3f\n", double(vin1 - vin0) / secs);
  vexsh_printf(job, "Vout frame rate:\t%.3f\n", double(vout1 - vout0) / secs);
  return 0;
}

// The sensor interface's status word: its mode in bits 0-1.
int vin_rct(vexsh_job_t *job, int argc, char **argv)
{
  bool dump = argc == 2 && !strcmp(argv[1], "dump");
  if (!dump && !(argc == 2 && !strcmp(argv[1], "parse"))) {
    vexsh_printf(job, "Usage: %s [dump|parse]\n", argv[0]);
    return -1;
  }
  uint32_t st = readl(RCT_BASE + RCT_SENSOR_IF_STATUS);
  vexsh_printf(job, "LVDS_LVCMOS and LVDS_ASYNC Status: ");
  if (dump) {
    vexsh_printf(job, "0x%.8x\n", unsigned(st));
    return 0;
  }
  // One name for each value of the two mode bits, 2 and 3 sharing theirs; the mask keeps the index
  // inside the table.
  static const char *const modes[] = {"LVCMOS mode", "LVDS mode", "SLVS mode", "SLVS mode"};
  vexsh_printf(job, "%s\n", modes[st & RCT_SENSOR_IF_MODE_MASK]);
  return 0;
}

}  // namespace

extern "C" {

int vexsh_cmd_test(vexsh_job_t *job, int argc, char **argv)
{
  const char *sub = argc >= 2 ? argv[1] : "";
  if (!strcmp(sub, "spiw"))
    return test_spiw(job, argc, argv);
  if (!strcmp(sub, "idc2w") || !strcmp(sub, "idc4w"))
    return test_idc(job, argc, argv, true);
  if (!strcmp(sub, "idc2r") || !strcmp(sub, "idc4r"))
    return test_idc(job, argc, argv, false);
  if (!strcmp(sub, "dump"))
    return test_dump(job, argc, argv);
  if (!strcmp(sub, "adc")) {
    uint32_t v[4];
    adc_read_all(v);
    // Goes out through the system's print and not to the job, unlike the other results of this
    // command.
    printk("%d-%d-%d-%d", int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    return 0;
  }
  vexsh_printf(job, "not implemented!\n");
  return -1;
}

int vexsh_cmd_vin(vexsh_job_t *job, int argc, char **argv)
{
  // A new subcommand needs only an entry here, as both the search and the list of valid names walk
  // this table. For "vin irq 10" the handler sees argc 2 with "10" as argv[1].
  static const struct {
    const char *name;
    int (*fn)(vexsh_job_t *, int, char **);
  } subs[] = {{"info", vin_info}, {"irq", vin_irq}, {"rct", vin_rct}};
  if (argc >= 2)
    for (const auto &s : subs)
      if (!strcmp(argv[1], s.name))
        return s.fn(job, argc - 1, argv + 1);
  vexsh_printf(job, "valid command for vin are:\n");
  for (const auto &s : subs)
    vexsh_printf(job, "\t%s\n", s.name);
  return -1;
}

int vexsh_cmd_usbclass(vexsh_job_t *job, int argc, char **argv)
{
  // Started through the middleware, which remembers the class, so that the
  // next usbclass releases it first.
  static const struct {
    const char *name;
    int (*start)(void);
  } classes[] = {{"bsc", mw_usb_start_class3}, {"msc", mw_usb_start_msc_class}};
  if (argc == 2)
    for (const auto &c : classes) {
      if (strcmp(argv[1], c.name))
        continue;
      // The old class is released before the new one starts. The result of the release is ignored,
      // so a failure there does not keep the new class from being tried.
      udc_reset_phy();
      (void)mw_usb_release_class();
      if (c.start() == 0) {
        vexsh_printf(job, "usb init %s successfully\n", c.name);
        return 0;
      }
      // The previous class has been released by now and is not started again.
      vexsh_printf(job, "usb init %s failed!\n", c.name);
      return -1;
    }
  vexsh_printf(job, "Usage: %s [bsc|msc]\n", argv[0]);
  vexsh_printf(job, "bsc - bitstream class.\n");
  vexsh_printf(job, "msc - mass storage class.\n");
  return -1;
}

}  // extern "C"
