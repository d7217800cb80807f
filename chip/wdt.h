// Watchdog timer at 0x7000c000: counts down from a reload value at the APB
// clock; in mode 0 its expiry resets the chip. Shared by the watchdog
// driver and its model.
#pragma once

#define WDT_BASE 0x7000c000u
#define WDT_BLOCK_SIZE 0x1000u

// Registers (offsets from WDT_BASE).
#define WDT_COUNTER 0x00u     // read: the remaining count
#define WDT_RELOAD 0x04u      // reload value
#define WDT_RESTART 0x08u     // write WDT_RESTART_VALUE: reload the counter
#define WDT_CONTROL 0x0cu     // WDT_CONTROL_* below
#define WDT_STATUS 0x10u      // bit 0: the counter has expired
#define WDT_STATUS_CLR 0x14u  // write 1: clear the status
#define WDT_BYTE 0x18u        // a byte register

// The one value the restart register accepts; other writes are ignored.
#define WDT_RESTART_VALUE 0x4755u

// Control.
#define WDT_CONTROL_STOP 0x0u
#define WDT_CONTROL_EN 0x1u                                         // the counter runs
#define WDT_CONTROL_RESET 0x2u                                      // expiry resets the chip (mode 0)
#define WDT_CONTROL_FLAG_ONLY 0x4u                                  // expiry only sets the status (mode 1)
#define WDT_CONTROL_MODE0 (WDT_CONTROL_EN | WDT_CONTROL_RESET)      // 3
#define WDT_CONTROL_MODE1 (WDT_CONTROL_EN | WDT_CONTROL_FLAG_ONLY)  // 5

#define WDT_STATUS_EXPIRED 0x1u

// Bit of the clock controller's RCT_WDT_FLAG register, set when the watchdog
// is started in mode 0; it can be read back.
#define WDT_RCT_FLAG 0x1u
