// The kernel's first initialiser and the system-init task.
#include "comsvc/irq/irq.h"
#include "comsvc/lowlevel/cp15.h"
#include "comsvc/lowlevel/lowlevel.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "comsvc/timer/timer.h"
#include "comsvc/bootopt/boot_opts.h"
#include "init/startup.h"
#include "platform/dbgagent/dbgagent.h"

namespace {

// What the reset code leaves before the kernel starts: caches invalidated,
// MMU off and low vectors, domain 0 client, the interrupt controller reset
// (and, on the host, registered as the kernel's interrupt port).
void reset_state()
{
  cp15_reset();
  cache_invalidate_all();
  uint32_t ctrl = cp15_read_ctrl();
  ctrl = (ctrl | MMU_CTRL_I) & ~(MMU_CTRL_V | MMU_CTRL_M);
  cp15_write_ctrl(ctrl);
  cp15_write_dacr(1);
  irq_port_init();
}

int console_on_at_start;  // prekernel_set_console_on

// The debugger package's report of each of its tasks: named, or the failure
// printed.
void agent_task_created(int id, const char *name)
{
  if (id <= 0)
    printk("dbgagent: task creation failed (%d)", id);
  else
    task_set_name(id, name);
}

}  // namespace

void prekernel_set_console_on(int on) { console_on_at_start = on != 0; }

void prekernel_init(void)
{
  printk_preinit();
  if (console_on_at_start)
    printk_rtos_msg_on();
  reset_state();

  boot_atag_parse();
  mmu_init();
  sys_timer_preinit();
  task_name_init();
}

void sys_init_task(void)
{
  dbgagent_attach();
  dbgagent_heap_init();
  dbgagent_start_tasks(agent_task_created);
  sys_timer_init();
  dbgagent_kernel_init();
  dbgagent_console_init();
  dbgagent_serial_init();
  dbgagent_crt_init();
}
