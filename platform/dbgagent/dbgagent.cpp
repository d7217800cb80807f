// The debugger package's stand-in (see dbgagent.h).
#include "platform/dbgagent/dbgagent.h"

#include <stdint.h>

#include "platform/kernel/itron.h"

namespace {

struct agent_task {
  PRI pri;
  SIZE stksz;
};

// Creation order: agent task 1, 2, 3, 4 and "vtty_agent_server".
constexpr agent_task AGENTS[DBGAGENT_TASKS] = {
    {3, 1536}, {5, 1536}, {1, 1536}, {5, 1792}, {5, 1024},
};
// Indexes started after all five exist: agent task 3, 4, the vtty server
// and agent task 2 (task 1 is started right after its creation).
constexpr int START_ORDER[] = {2, 3, 4, 1};

constexpr uint32_t MAX_STACK = 1792;
alignas(8) uint8_t stacks[DBGAGENT_TASKS][MAX_STACK];
ID task_ids[DBGAGENT_TASKS];

// Kernel-awareness block the debugger reads; its first word is the
// debugger's "attached" mark.
uint32_t kawareness[16];

// Without a debugger the agent tasks have nothing to serve: they wait for a
// wake-up that never comes.
void agent_task_body(VP_INT)
{
  for (;;)
    (void)slp_tsk();
}

ID create_agent(const agent_task &a, uint8_t *stack, dbgagent_task_report_fn report)
{
  T_CTSK ct = {};
  ct.tskatr = TA_HLNG;
  ct.exinf = 0;
  ct.task = reinterpret_cast<FP>(agent_task_body);
  ct.itskpri = a.pri;
  ct.stksz = a.stksz;
  ct.stk = stack;
  ER_ID id = acre_tsk(&ct);
  if (report)
    report(int(id), DBGAGENT_TASK_NAME);
  return id > 0 ? id : 0;
}

}  // namespace

void dbgagent_attach(void) { kawareness[0] = 0; }

void dbgagent_heap_init(void)
{
  // The runtime library's own heap serves the package's allocator.
}

void dbgagent_start_tasks(dbgagent_task_report_fn report)
{
  for (int i = 0; i < DBGAGENT_TASKS; ++i) {
    task_ids[i] = create_agent(AGENTS[i], stacks[i], report);
    if (i == 0 && task_ids[0] > 0)
      (void)act_tsk(task_ids[0]);
  }
  for (int i : START_ORDER) {
    if (task_ids[i] > 0)
      (void)act_tsk(task_ids[i]);
  }
}

void dbgagent_kernel_init(void)
{
  // Time base and event trace feed the debugger only.
}

void dbgagent_console_init(void)
{
  // "/dev/vtty" is the debugger's console; with none attached the standard
  // streams stay the host program's, which accept output as the system
  // expects.
}

void dbgagent_serial_init(void)
{
  // "/dev/srl0" and "/dev/srl1" transfer nothing in this system.
}

void dbgagent_crt_init(void)
{
  // No static initialisers; the exit list starts empty.
}
