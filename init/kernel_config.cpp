// The kernel configuration of the application: the init table and the two
// static tasks.
#include "init/startup.h"

namespace {

alignas(8) uint8_t sys_init_stack[SYS_INIT_STACK_SIZE];
alignas(8) uint8_t main_task_stack[MAIN_TASK_STACK_SIZE];

void static_task1(VP_INT)
{
  sys_init_task();
  ext_tsk();
}

// The kernel's own initialisers (object tables, static objects and tasks)
// are part of kernel_boot on the host; the application's comes first.
const kernel_init_fn init_table[] = {
    prekernel_init,
    nullptr,
};

const kernel_static_task_t static_tasks[] = {
    {SYS_INIT_TASK_ID, TA_ACT, STATIC_TASK_PRI, reinterpret_cast<FP>(static_task1), sys_init_stack,
     sizeof(sys_init_stack)},
    {MAIN_TASK_ID, TA_ACT, STATIC_TASK_PRI, reinterpret_cast<FP>(main_task), main_task_stack,
     sizeof(main_task_stack)},
};

}  // namespace

const kernel_config_t fw_kernel_config = {
    init_table, static_tasks, sizeof(static_tasks) / sizeof(static_tasks[0]),
    0,  // the system tick is timer 1's interrupt
    1,  // the console can bring input at any time
};
