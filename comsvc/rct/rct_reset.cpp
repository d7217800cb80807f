// RCT resets, power control, USB PHY clock, chip identity and boot mode.
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "comsvc/rct/rct_state.h"
#include "platform/bus/io.h"

namespace {

constexpr uint32_t kResetPulseLoops = 65535;
constexpr uint32_t kUsbPhyLoops = 65536;
constexpr uint32_t kAuxResetReg = 0x6000b054u;
constexpr uint32_t kAuxResetBit = 0x80u;

// The write sets the whole register, so units not in bits are driven to 0. The second delay holds
// the caller back for the same time after release.
void fio_reset_pulse(uint32_t bits)
{
  writel(rct_reg(RCT_FIO_RESET), bits);
  rct_delay_loop(0, kResetPulseLoops);
  writel(rct_reg(RCT_FIO_RESET), 0);
  rct_delay_loop(0, kResetPulseLoops);
}

}  // namespace

void rct_power_off(void) { setbitsl(rct_reg(RCT_POWER_CTRL), RCT_POWER_OFF); }

void rct_soft_reset(void)
{
  // Writing 0 first gives a 0 to 1 change even when the register already holds 1.
  writel(rct_reg(RCT_SOFT_RESET), 0);
  writel(rct_reg(RCT_SOFT_RESET), 1);
}

void rct_reset_fio(void) { fio_reset_pulse(0xf); }
void rct_reset_fio_unit1(void) { fio_reset_pulse(1); }
void rct_reset_fio_unit2(void) { fio_reset_pulse(2); }
void rct_reset_fio_unit4(void) { fio_reset_pulse(4); }

void rct_pulse_aux_reset(void)
{
  writel(kAuxResetReg, readl(kAuxResetReg) | kAuxResetBit);
  rct_delay_loop(0, kResetPulseLoops);
  writel(kAuxResetReg, readl(kAuxResetReg) & ~kAuxResetBit);
  rct_delay_loop(0, kResetPulseLoops);
}

void rct_usb_phy_setup(void)
{
  setbitsl(rct_reg(RCT_USB_PHY_PREP), 1u);
  uint32_t core = get_core_freq();
  uint32_t hi = 0x10, lo = 0x12;  // 216 MHz core
  if (core == 162000000u) {
    hi = 0x01;
    lo = 0x1b;
  } else if (core != 216000000u) {
    // Another frequency is only reported: the 216 MHz values are still written.
    printk("need external clock for usb phy");
  }
  // Clears bits 20:16 and 7:0 and keeps the rest. At 162 MHz, 0x0001001b goes into the cleared
  // fields.
  uint32_t v = readl(rct_reg(RCT_USB_PHY_CLK)) & ~(0x001f0000u | 0x000000ffu);
  writel(rct_reg(RCT_USB_PHY_CLK), v | hi << 16 | lo);
}

void rct_usb_phy_on(void)
{
  rct_usb_phy_setup();
  setbitsl(rct_reg(RCT_POWER_CTRL), RCT_POWER_USB_PHY);
  rct_delay_loop(0, kUsbPhyLoops);
}

// Sets the power bit alone, without the clock set-up and delay of rct_usb_phy_on.
void rct_usb_phy_clk_on(void) { setbitsl(rct_reg(RCT_POWER_CTRL), RCT_POWER_USB_PHY); }
void rct_usb_phy_off(void) { clrbitsl(rct_reg(RCT_POWER_CTRL), RCT_POWER_USB_PHY); }
void rct_clear_power_ctrl(void) { writel(rct_reg(RCT_POWER_CTRL), 0); }

void get_chip_version(uint32_t *family, uint32_t *revision, uint32_t *sub)
{
  if (family != nullptr)
    *family = 2;
  if (revision != nullptr)
    *revision = 1;
  if (sub != nullptr)
    *sub = 0;
}

uint32_t rct_get_boot_from(void)
{
  uint32_t v = readl(rct_reg(RCT_BOOT_MODE));
  uint32_t r = 0;
  bool b10 = (v & RCT_BOOT_BIT10) != 0;
  bool b11 = (v & RCT_BOOT_BIT11) != 0;
  // Bit 11 alone gives RCT_BOOT_MEDIA4 and bit 0 is ignored. With bits 10 and 11 both set, the
  // medium chosen by bit 0 is added to RCT_BOOT_MEDIA4; with bit 11 clear, bit 0 decides, whatever
  // bit 10 holds.
  if (b10 || !b11)
    r |= (v & RCT_BOOT_BIT0) ? RCT_BOOT_MEDIA2 : RCT_BOOT_NAND;
  if (b11)
    r += RCT_BOOT_MEDIA4;
  if (v & RCT_BOOT_BIT8)
    r += RCT_BOOT_BIT8_FLAG;
  return r;
}

uint32_t rct_get_bootmode_bit15(void) { return (readl(rct_reg(RCT_BOOT_MODE)) & RCT_BOOT_BIT15) ? 1 : 0; }
