// Hardware watchdog driver: counts down from a reload value at the APB
// clock. In mode 0 (the default) its expiry resets the chip; mode 1 only
// sets its status. The software watchdog starts, restarts and stops it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 or 1: 0; any other mode returns -1 and changes nothing.
int wdt_set_mode(int mode);
int wdt_get_mode(void);

// Starts with a time-out of ms (reload = APB clock / 1000 * ms, wrapping
// past 2^32); returns the control register as read back.
uint32_t wdt_start(uint32_t ms);
uint32_t wdt_start_count(uint32_t reload);
// New time-out and a reload of the counter; the mode is left as it is.
void wdt_restart(uint32_t ms);
// Reloads the counter.
void wdt_kick(void);
// Stops and returns once the control register reads 0.
void wdt_stop(void);
uint32_t wdt_get_remaining_ms(void);

int wdt_get_status(void);
void wdt_clear_status(void);
// Bit 0 of the clock controller's watchdog flag register.
int wdt_get_rct_flag(void);
void wdt_set_byte_reg(uint8_t value);
uint8_t wdt_get_byte_reg(void);

#ifdef __cplusplus
}
#endif
