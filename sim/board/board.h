// The simulated board: its device models on the register bus, the boot
// loader's hand-over, power off and soft reset, and the board settings that
// the host program passes to the firmware.
#pragma once

#include <stdint.h>

#include "platform/kernel/kernel_host.h"
#include "platform/kernel/vcpu.h"
// The firmware's start-up: its kernel configuration (fw_kernel_config) and
// what the board hands to it before each boot.
#include "init/startup.h"

#ifdef __cplusplus
extern "C" {
#endif


// Stop codes of a boot (kernel_boot's result), besides KERNEL_HALT_CODE.
#define BOARD_STOP_POWER_OFF 1
#define BOARD_STOP_RESET 2

// Settings, made before board_init() and kept across soft resets.
void board_set_cmdline(const char *cmdline);  // copied; NULL = empty
const char *board_cmdline(void);
void board_set_console_on(int on);
// Non-zero when console messages are on from the first line (--console-on).
int board_console_on(void);
// Power off once the board has run for this much virtual time in total
// (over every boot); 0 = never.
void board_set_run_limit(vtime_t limit);
// Non-zero when input may come from the host (camsim): a board with nothing
// scheduled then waits for it instead of ending the boot as deadlocked.
void board_set_host_input(int on);

// Power-on: every model attached in its reset state, plain storage clear,
// the hand-over written into DRAM. DRAM must be mapped. 0 or -1.
int board_init(void);

// One boot of cfg on the board: puts the firmware image's data back to its
// power-on state (board_image_reset), registers the interrupt source and
// runs the kernel until it stops; returns the stop code. The board's own
// boot work (the run limit) runs first in cfg's init table.
int board_boot(const kernel_config_t *cfg);

// The firmware image's data and zero-initialised data as at the first boot
// of this process (the first call only takes that picture).
void board_image_reset(void);

// Power cycle after a soft reset: DRAM cleared, models back to reset, the
// hand-over written again. Card and flash images stay as written.
int board_power_cycle(void);

// Entry points of the power and reset hardware (firmware or hardware
// context): the current boot ends with BOARD_STOP_POWER_OFF or
// BOARD_STOP_RESET.
void board_power_off(void);
void board_soft_reset(void);
// From any host thread (signal handling, end of input): power off at the
// next dispatch point.
void board_request_power_off(void);
// From any host thread, at the end of the host's input: power off once the
// firmware has read every byte sent to the console (from the UART and from
// its driver's receive ring) and the console has then been quiet for one
// virtual second, so that the firmware can answer the last input. Holds
// across soft resets.
void board_request_power_off_when_idle(void);
// Hardware context: non-zero while a firmware task waits for console input
// without a time-out and the driver's receive ring is empty (the line
// editor at its prompt, a command that asks). Piped host input is sent only
// then (uart_model_set_console_ready), so a command that runs and polls the
// console for Ctrl-C does not take the lines meant for the prompts after it.
int board_console_reader_waits(void);

// Models attached by board_init(), in this order (sim/board/models.cpp).
typedef struct board_model {
  const char *name;
  int (*attach)(void);  // attach in the reset state: 0 or -1
} board_model_t;
extern const board_model_t board_models[];
extern const int board_model_count;

#ifdef __cplusplus
}
#endif
