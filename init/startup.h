// Start-up of the main application: the kernel's init table entry, the two
// static tasks and the module bring-up under the boot options.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"
#include "platform/kernel/kernel_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYS_INIT_TASK_ID 1
#define MAIN_TASK_ID 2
#define STATIC_TASK_PRI 32
#define MAIN_TASK_RUN_PRI 5
#define SYS_INIT_STACK_SIZE 512
#define MAIN_TASK_STACK_SIZE 8192
#define MAIN_TASK_POLL_MS 50
#define CONSOLE_PORT 0
#define CONSOLE_BAUD 115200

// The application's kernel configuration (init table and static tasks),
// which the board boots.
extern const kernel_config_t fw_kernel_config;

// Board setting handed to the start-up code before the kernel starts (on the
// simulated board by the board's own first init step): console messages on
// from the first line.
void prekernel_set_console_on(int on);

// First entry of the kernel's init table: ATAG parse, memory map and MMU,
// system timer pre-set, task names.
void prekernel_init(void);

// Body of static task 1 (its entry exits after it).
void sys_init_task(void);
// Entry of static task 2.
void main_task(VP_INT exinf);

void sys_init(void);
void drivers_init(void);
void drivers_clock_init(void);
void board_early_init(void);
int storage_init(void);
void ui_init(void);
void ui_board_init(void);
void usb_init(void);
// The tuning-tool class's services (usb_init installs them).
void usb_aaa_install_services(void);
// The video class's clock reading (usb_init installs it).
void usb_uavc_install_clock(void);
// Hands the card manager's calls to the mass-storage class.
void msc_card_install(void);
void usb_board_hook(void);
// Console set-up hook of main_task: does nothing; 0.
int console_setup_hook(int port, uint32_t baud);

// Flushes the CF and SD drives while USB mass storage runs; then 100 ms.
void storage_sync_drives(void);


// The module steps of main_task, in their order.
enum startup_step {
  STARTUP_TEST,      // "test": test hooks
  STARTUP_DRIVERS,   // drivers
  STARTUP_WATCHDOG,  // software watchdog state
  STARTUP_UI,        // "ui": shell, buttons, keys, board GPIO
  STARTUP_STORAGE,   // storage
  STARTUP_UCODE,     // DSP microcode loader
  STARTUP_USB,       // "usb"
  STARTUP_AUDIO,     // "audio"
  STARTUP_IAV,       // "iav": DSP interface
  STARTUP_MW,        // "mw" and "iav": middleware
  STARTUP_APP,       // "app" and "iav": application task
  STARTUP_VEXSH,     // "vexsh": shell start-up script
  STARTUP_MOTION,    // motion detection task
  STARTUP_STEPS
};

// The name of a step, or null.
const char *startup_step_name(int step);
// Runs the module steps under the boot options (step 8 of main_task);
// returns the set of steps that ran, bit n for step n.
uint32_t startup_run_modules(void);
// The set of steps the last main_task entered (0 before it got there).
uint32_t startup_steps_ran(void);

#ifdef __cplusplus
}
#endif
