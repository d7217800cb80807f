// The host's stand-in for the debugger's target-side package.
//
// On the device the package carries the host debugger's target agent (over
// the JTAG debug channel), a task layer, the allocator behind the runtime
// library's heap and a POSIX-like device layer ("/dev/vtty", "/dev/srl0",
// "/dev/srl1"). No debugger is ever attached to the simulated board, so the
// stand-in keeps only what the system relies on: the five agent tasks
// exist with their priorities and stacks, created and started in the
// package's order (so every later task id is the device's), the runtime
// heap works and the standard streams accept output. The system-init task
// calls these steps in order.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define DBGAGENT_TASKS 5
#define DBGAGENT_TASK_NAME "abs_prktask"

// Step 1: the agent's kernel-awareness block.
void dbgagent_attach(void);
// Step 2: the allocator; the runtime library's heap works from here on.
void dbgagent_heap_init(void);
// Step 3: the agent's channel and its five tasks, created and started in the
// package's order. Each creation's outcome goes to report: the task's id, or
// the error code (<= 0) when it could not be created, and the task's name.
// The package sits below the firmware's services, so the firmware names the
// task or prints the failure there.
typedef void (*dbgagent_task_report_fn)(int id, const char *name);
void dbgagent_start_tasks(dbgagent_task_report_fn report);
// Step 4, after the system tick: time base, kernel event hooks, device layer.
void dbgagent_kernel_init(void);
// Steps 5 and 6: the console device and the standard streams on it.
void dbgagent_console_init(void);
// Step 7: the serial device nodes; the open-file table cleared.
void dbgagent_serial_init(void);
// Step 8: the runtime library's static initialisers and exit list.
void dbgagent_crt_init(void);

#ifdef __cplusplus
}
#endif
