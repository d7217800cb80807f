// Hardware watchdog driver. Plain register writes without a lock: its
// callers (the software watchdog, a test of the image pipeline) do not race.
#include "comsvc/wdt/wdt.h"

#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "chip/rct.h"
#include "chip/wdt.h"

namespace {

uint8_t wdt_mode;  // 0 or 1

uint32_t reg(uint32_t off) { return WDT_BASE + off; }

// Reload count for a time-out in ms (unsigned 32-bit product, as the
// hardware takes it).
uint32_t reload_of(uint32_t ms) { return (get_apb_freq() / 1000u) * ms; }

}  // namespace

int wdt_set_mode(int mode)
{
  if (mode != 0 && mode != 1)
    return -1;
  wdt_mode = uint8_t(mode);
  return 0;
}

int wdt_get_mode(void) { return wdt_mode; }

uint32_t wdt_start(uint32_t ms) { return wdt_start_count(reload_of(ms)); }

uint32_t wdt_start_count(uint32_t reload)
{
  writel(reg(WDT_RELOAD), reload);
  writel(reg(WDT_RESTART), WDT_RESTART_VALUE);
  if (wdt_mode == 1) {
    writel(reg(WDT_CONTROL), WDT_CONTROL_MODE1);
  } else {
    setbitsl(RCT_BASE + RCT_WDT_FLAG, WDT_RCT_FLAG);
    writel(reg(WDT_CONTROL), WDT_CONTROL_MODE0);
  }
  return readl(reg(WDT_CONTROL));
}

void wdt_restart(uint32_t ms)
{
  writel(reg(WDT_RELOAD), reload_of(ms));
  writel(reg(WDT_RESTART), WDT_RESTART_VALUE);
}

void wdt_kick(void) { writel(reg(WDT_RESTART), WDT_RESTART_VALUE); }

void wdt_stop(void)
{
  writel(reg(WDT_CONTROL), WDT_CONTROL_STOP);
  while (readl(reg(WDT_CONTROL)) != 0)
    ;
}

uint32_t wdt_get_remaining_ms(void)
{
  uint32_t per_ms = get_apb_freq() / 1000u;
  return per_ms ? readl(reg(WDT_COUNTER)) / per_ms : 0;
}

int wdt_get_status(void) { return int(readl(reg(WDT_STATUS)) & WDT_STATUS_EXPIRED); }

void wdt_clear_status(void) { writel(reg(WDT_STATUS_CLR), WDT_STATUS_EXPIRED); }

int wdt_get_rct_flag(void) { return int(readl(RCT_BASE + RCT_WDT_FLAG) & WDT_RCT_FLAG); }

void wdt_set_byte_reg(uint8_t value) { writeb(reg(WDT_BYTE), value); }

uint8_t wdt_get_byte_reg(void) { return readb(reg(WDT_BYTE)); }
