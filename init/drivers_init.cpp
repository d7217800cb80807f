// The drivers' start-up list and the clock controller's start-up values.
#include "comsvc/gpio/gpio.h"
#include "comsvc/idc/idc.h"
#include "comsvc/irq/irq.h"
#include "comsvc/pwm/pwm.h"
#include "comsvc/spi/spi.h"
#include "comsvc/uart/uart.h"
#include "fio/fwprog/fwprog.h"
#include "init/startup.h"
#include "peripheral/drv_init.h"
#include "peripheral/gyro.h"
#include "peripheral/rtc.h"
#include "platform/bus/io.h"
#include "platform/fat/pf.h"
#include "chip/rct.h"

namespace {

constexpr uint32_t CHIP_OPTION = 0x60008400u;  // bits 31 and 30: video PLL dividers fitted
constexpr uint32_t CHIP_OPTION_ACK = 0x60008800u;
constexpr uint32_t CHIP_OPTION_BITS = 0xc0000000u;

void rct_write(uint32_t off, uint32_t v) { writel(RCT_BASE + off, v); }

// Keeps the upper 16 bits, sets the divider in the lower 16 bits to 1.
void rct_divider_one(uint32_t off) { rct_write(off, (readl(RCT_BASE + off) & 0xffff0000u) | 0x1u); }

// Stamps of new and written directory entries: the calendar clock in the FAT
// packed forms. A clock that cannot be read, or a year FAT cannot hold,
// gives the library's own 2010-01-01 00:00:00.
void fat_time_now(uint16_t *date, uint16_t *time)
{
  rtc_time_t t{};
  if (__rtc_get_time(&t) != 0 || t.year < 1980 || t.year > 2107) {
    *date = uint16_t((2010 - 1980) << 9 | 1 << 5 | 1);
    *time = 0;
    return;
  }
  *date = uint16_t((t.year - 1980) << 9 | (t.month + 1) << 5 | t.day);
  *time = uint16_t(t.hour << 11 | t.min << 5 | t.sec / 2);
}

}  // namespace

void drivers_clock_init(void)
{
  rct_write(0x104, 0x00068300);
  rct_write(0x120, 0x00068300);
  rct_write(0x134, 0x00068300);
  rct_write(0x12c, 0x00069300);
  rct_write(0x100, 0x3f710000);
  rct_write(0x11c, 0x3f710000);
  rct_write(0x130, 0x3f770000);
  rct_write(0x124, 0x3f770000);

  if (readl(CHIP_OPTION) & CHIP_OPTION_BITS) {
    rct_write(0x1c, 0x00010002);
    rct_write(0x1c, 0x00010004);
    rct_write(0x14, 0x0a130104);
    (void)dly_tsk(1);
    rct_write(0x14, 0x0a130105);
    (void)dly_tsk(1);
    rct_write(0xa0, 0x00010002);
    rct_write(0xa0, 0x00010001);
    (void)readl(CHIP_OPTION_ACK);
  }

  rct_write(0x4c, 0x00010003);
  rct_write(0x4c, 0x00010002);
  rct_write(0x30, 0x00010003);
  rct_write(0x30, 0x00010002);
  rct_write(0x24, 0x0b031100);
  (void)dly_tsk(1);
  rct_write(0x24, 0x0b031101);
  (void)dly_tsk(1);
  rct_divider_one(0x0c);
  rct_divider_one(0x1cc);
  rct_write(0x1c8, 0);
}

void board_early_init(void) { writel(RCT_BASE + RCT_AUDIO_CLK_DIV, 0x00010006); }

void drivers_init(void)
{
  drivers_clock_init();
  irq_table_init();
  (void)peri_task_init();
  (void)dma_init();
  (void)vout_hw_init();
  gpio_init();
  uart_init();
  (void)idc_init();
  (void)pgen_init();
  (void)spi_init();
  (void)adc_init();
  gyro_probe();
  (void)ir_init();
  pwm_init();
  rtc_drv_set_ptb_io(fwprog_get_ptb, [](void *block) { return fwprog_set_ptb(static_cast<ptb_t *>(block)); });
  (void)rtc_init();
  pfl_set_time_fn(fat_time_now);
  (void)vdec_board_init();
  (void)vout_init();
  (void)lcd_board_init();
  (void)tve_board_init();
  (void)hdmi_board_init();
  (void)vout_dev3_board_init();
  (void)dev_list_init();
  (void)drvtest_register_cmds();
}
