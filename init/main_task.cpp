// main_task: fault handlers, system initialisation, the start-up report and
// the module bring-up under the boot options.
#include <string.h>

#include "audio/audio.h"
#include "comsvc/exc/exc.h"
#include "comsvc/exc/sysmon.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "iav/iav.h"
#include "comsvc/bootopt/boot_opts.h"
#include "fio/testcmd/fio_test_cmds.h"
#include "init/libver.h"
#include "init/startup.h"
#include "mw/start/mw_start.h"
#include "peripheral/drv_init.h"
#include "shell/shell.h"

namespace {

// The start-up logo: ten lines.
constexpr char BANNER[] = "+--------------------------------------------------+\n"
                          "|                                                  |\n"
                          "|        __      __ ______ __   __    _            |\n"
                          "|        \\ \\    / /|  ____|\\ \\ / /   / \\           |\n"
                          "|         \\ \\  / / | |__    \\ V /   / _ \\          |\n"
                          "|          \\ \\/ /  |  __|    > <   / ___ \\         |\n"
                          "|           \\  /   | |____  / . \\ / /   \\ \\        |\n"
                          "|            \\/    |______|/_/ \\_\\_/     \\_\\       |\n"
                          "|                                                  |\n"
                          "+--------------------------------------------------+\n";
// Ten lines of 52 characters and a newline make 530 bytes; the terminating zero makes 531.
static_assert(sizeof(BANNER) == 531, "the logo is 531 bytes");

const char BRANCH[] = "HEAD";

// Prints one line per printk, without its newline. Each line of the logo must end in a newline,
// the last one too, or strchr gives null and the length is meaningless.
void print_banner()
{
  for (const char *line = BANNER; *line;) {
    const char *nl = strchr(line, '\n');
    printk("%.*s", int(nl - line), line);
    line = nl + 1;
  }
}

// Runs first in the list, so both registrars are set before the drivers and storage steps. With
// "test" disabled neither is set here.
void step_test()
{
  test_cmd_init();
  // The registry is there: the drivers' start-up registers its sub-commands.
  drvtest_set_registrar(tcmd_peri_register);
  fio_set_test_registrar(tcmd_storage_register);
}

void step_watchdog() { sysmon_init(); }

void step_ui()
{
  ui_init();
  ui_board_init();
}

void step_storage() { (void)storage_init(); }

void step_ucode() { (void)ucld_init(); }

void step_usb()
{
  usb_init();
  rct_usb_phy_off();
  usb_board_hook();
}

void step_audio() { (void)audio_init(); }

void step_iav() { (void)iav_init(IAV_DSP_MEM_BASE, IAV_DSP_MEM_SIZE, IAV_DSP_MEM_SIZE2); }

void step_mw() { (void)mw_init(); }

void step_app() { (void)host_ctrl_mgr_init(); }

void step_vexsh() { (void)vexsh_run_autoexec(1); }

void step_motion() { (void)motion_detect_ctrl_init(); }

// A step runs unless one of its options has the value "disable".
struct module_step {
  // An option left null never disables the step.
  const char *name;
  const char *opt1;
  const char *opt2;
  void (*run)();
};

// The order must follow enum startup_step, since the index is both the step number and its bit.
// Setting "iav" to "disable" also skips "mw" and "app": bits 8, 9 and 10 stay clear and a full
// run's 0x1fff becomes 0x18ff.
constexpr module_step MODULES[STARTUP_STEPS] = {
    {"test", "test", nullptr, step_test},
    {"drivers", nullptr, nullptr, drivers_init},
    {"watchdog", nullptr, nullptr, step_watchdog},
    {"ui", "ui", nullptr, step_ui},
    {"storage", nullptr, nullptr, step_storage},
    {"ucode", nullptr, nullptr, step_ucode},
    {"usb", "usb", nullptr, step_usb},
    {"audio", "audio", nullptr, step_audio},
    {"iav", "iav", nullptr, step_iav},
    {"mw", "mw", "iav", step_mw},
    {"app", "app", "iav", step_app},
    {"vexsh", "vexsh", nullptr, step_vexsh},
    {"motion", nullptr, nullptr, step_motion},
};

bool disabled(const char *opt) { return opt && boot_option_has(opt, "disable"); }

// Kept outside startup_run_modules so that other code can read the progress while a step is still
// running.
uint32_t steps_ran;

// Polls until static task 1 is dormant, which it becomes when its entry calls ext_tsk. An error
// from ref_tsk also ends the wait, so a task that cannot be queried does not block start-up for
// good.
void wait_for_sys_init_task()
{
  for (;;) {
    T_RTSK r;
    if (ref_tsk(SYS_INIT_TASK_ID, &r) != E_OK || r.tskstat == TTS_DMT)
      return;
    (void)dly_tsk(MAIN_TASK_POLL_MS);
  }
}

// Installs one handler for each exception number from 0 to EXC_HANDLED_COUNT - 1.
void install_exception_handlers()
{
  for (EXCNO n = 0; n < EXC_HANDLED_COUNT; ++n) {
    T_DEXC d = {0, exc_handler_of(n)};
    (void)def_exc(n, &d);
  }
}

}  // namespace

// Both ends are checked, so a negative number or STARTUP_STEPS itself gives null.
const char *startup_step_name(int step)
{
  return (step >= 0 && step < STARTUP_STEPS) ? MODULES[step].name : nullptr;
}

// Steps return nothing, and their wrappers drop the error codes, so a failed step does not keep
// later ones from running. A set bit means that the step was entered, not that it succeeded.
uint32_t startup_run_modules(void)
{
  steps_ran = 0;
  for (int i = 0; i < STARTUP_STEPS; ++i) {
    const module_step &m = MODULES[i];
    if (disabled(m.opt1) || disabled(m.opt2))
      continue;
    steps_ran |= 1u << i;  // entered, even should the step never return
    m.run();
  }
  return steps_ran;
}

uint32_t startup_steps_ran(void) { return steps_ran; }

int console_setup_hook(int, uint32_t) { return 0; }

// Starts at the same priority as the system-init task and later raises itself from 32 to 5; in
// ITRON the smaller number is the more urgent.
void main_task(VP_INT)
{
  // Cleared before the wait, so that a reader never sees the steps of an earlier run.
  steps_ran = 0;
  // The system-init task sets up the system timer and the debugger package; nothing below starts
  // before it has ended.
  wait_for_sys_init_task();

  task_set_name(TSK_SELF, "main_task");
  (void)console_setup_hook(CONSOLE_PORT, CONSOLE_BAUD);
  fpe_init();
  install_exception_handlers();
  (void)chg_pri(TSK_SELF, MAIN_TASK_RUN_PRI);

  // Has to precede the "Built:" line, which prints entry 0 of this table.
  libver_init();
  board_early_init();
  // Sets up the print daemon, the two memory pools and the message queues before the report and
  // the modules.
  sys_init();

  print_banner();
  printk("Branch: %s", BRANCH);
  // The build line is followed by an empty line.
  printk("Built: %s", libver_table.entry[0].date);
  printk("%s", "");

  mem_usage_report(mem_map_get());
  cache_report();

  (void)startup_run_modules();
  // The task's work is over once the modules are started; it ends here rather than returning.
  ext_tsk();
}
