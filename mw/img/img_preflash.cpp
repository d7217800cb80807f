// The preflash measurement, one step per DSP code interrupt on the
// "Digital Zoom" task while the image mode is preflash: the trigger line
// made safe, the flash fired once (through the trigger, or at the core
// clocks of 135 and 162 MHz on the flash output line with interrupts
// locked), the luma before and with the flash read from the statistics,
// and the AE tiles of the flash frame kept for the still's flash exposure.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/img/aaa_still.h"
#include "mw/img/img_snapshot.h"
#include "mw/img/img_still.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t TILE_BYTES = 12, TILE_LUMA = 4;
constexpr uint32_t PULSE_LOOP = 100;  // busy-loop iterations per unit of the pulse length
constexpr int32_t PLATFORM_303 = 0x303;
constexpr uint32_t WAIT_60HZ_MS = 30, WAIT_50HZ_MS = 35, WAIT_MS = 29, SETTLE_MS = 5;
constexpr int FLASH_PIN = 9, FLASH_PIN_ALT = 10;  // the flash output line

uint8_t stat[IMG_AAA_STAT_SIZE];
uint8_t tiles[IMG_PREFLASH_TILES * TILE_BYTES];

bool pulse_clock()
{
  uint32_t hz = get_core_freq();
  return hz == 135000000u || hz == 162000000u;
}

uint32_t read_luma()
{
  if (img_get_aaa_stat_buffer(stat) != 0)
    return 0;
  return img_stat_mean_luma(stat);
}

}  // namespace

extern "C" {

uint32_t img_stat_mean_luma(const uint8_t *s)
{
  uint32_t sum = 0;
  for (uint32_t i = 0; i < IMG_PREFLASH_TILES; i++)
    sum += get_le16(s + i * TILE_BYTES + TILE_LUMA);
  return sum / IMG_PREFLASH_TILES;
}

const uint8_t *img_preflash_tiles(void) { return tiles; }

void img_preflash_step(void)
{
  uint8_t &sub = img_state.preflash_step;
  if (img_config.mode != IMG_MODE_PREFLASH || sub == 0)
    return;
  uint32_t pulse = aaa_still_set.flash_pulse;
  switch (sub) {
  case 1:
    (void)img_still_op_trigger_pin(1);
    (void)img_still_op_trigger_enable(0);
    sub = 2;
    break;
  case 2: sub = 3; break;
  case 3:
    if (!pulse_clock()) {
      int32_t platform = 0;
      (void)mw_sys_cmd_get_platform(&platform);
      uint32_t ms = WAIT_MS;
      if (platform == PLATFORM_303)
        ms = img_param.flicker_sel == 2 ? WAIT_50HZ_MS : WAIT_60HZ_MS;
      (void)dly_tsk(ms);
      (void)img_still_op_trigger_enable(1);
      img_still_busy_wait(pulse * PULSE_LOOP);
      (void)img_still_op_trigger_enable(0);
    }
    sub = 4;
    printk("------------------------------------------------------------------1 Y value before preflash %d",
           int(read_luma()));
    break;
  case 4:
    if (pulse_clock()) {
      int pin = img_snapshot_param.trigger_line == FLASH_PIN_ALT ? FLASH_PIN_ALT : FLASH_PIN;
      cpu_lock_guard lock;
      gpio_set(pin);
      img_still_busy_wait(pulse * PULSE_LOOP);
      gpio_clr(pin);
    }
    sub = 5;
    printk("------------------------------------------------------------------2 Y value before preflash %d",
           int(read_luma()));
    break;
  case 5:
    (void)img_still_op_trigger_pin(1);
    (void)img_still_op_trigger_enable(0);
    (void)dly_tsk(SETTLE_MS);
    {
      uint32_t y = read_luma();
      memcpy(tiles, stat, sizeof tiles);
      printk("------------------------------------------------------------------3 Y value of preflash %d",
             int(y));
    }
    sub = 6;
    break;
  default: break;
  }
}

}  // extern "C"
