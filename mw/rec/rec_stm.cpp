// "Recorder State Transition Manager": the one task that runs every
// recorder's state machine, one message at a time, in posting order.
#include <string.h>

#include "comsvc/mqueue/mqueue.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/rec/rec.h"
#include "mw/rec/rec_ctx.h"
#include "platform/kernel/itron.h"

namespace {

// Takes messages off one queue in a single task and hands each to the recorders' state handlers,
// so a slow handler delays the messages behind it. rec_stm_init creates the queue and then the
// task; stm_post_msg queues a code, a parameter and a target, which stm_task reads as one client
// slot or, for 0, a broadcast.
constexpr int QUEUE_LEN = 128;
constexpr PRI TASK_PRI = 41;
constexpr SIZE TASK_STACK = 8192;

struct stm_ctrl {
  int32_t ready;
  int16_t task_id;
  int16_t queue_id;
} stm;
int32_t queue_copy;
alignas(8) uint8_t stack[TASK_STACK];

void run_handler(const rec_client_t &c, uint32_t code, uint32_t param)
{
  if (c.ops && c.ops->state)
    (void)c.ops->state(code, param, c.instance);
}

void stm_task(intptr_t)
{
  printk("State transition manager ready, mbx_id = %d", int(stm.queue_id));
  stm.ready = 1;
  for (;;) {
    uint32_t code = 0, param = 0, target = 0;
    if (rcv_mqueue(stm.queue_id, &code, &param, &target) != 0)
      continue;
    // Read afresh for each message, so a table set after the task started is picked up; while it
    // is null, messages are dropped.
    rec_client_t *clients = rec_mgr_data.clients;
    if (clients == nullptr)
      continue;
    if (target == 0) {
      // A broadcast reaches only the recorders that are not idle.
      for (int i = 1; i < REC_CLIENT_MAX; i++) {
        const rec_client_t &c = clients[i];
        if (c.in_use != 1 || c.ops == nullptr || c.ops->func == nullptr)
          continue;
        // Asked at delivery, not at posting, so a recorder that went idle while the message waited
        // is skipped. Only the low byte counts: 0x100 reads as idle.
        if ((c.ops->func(MW_REC_GET_STATE, c.instance, 0) & 0xff) != 0)
          run_handler(c, code, param);
      }
    } else if (target < REC_CLIENT_MAX) {
      run_handler(clients[target], code, param);
    }
  }
}

}  // namespace

int rec_stm_init(void)
{
  memset(&stm, 0, sizeof stm);
  memset(stack, 0, sizeof stack);
  int q = cre_mqueue(QUEUE_LEN);
  if (q <= 0) {
    printk("rec_stm_init: no message queue");
    return -1;
  }
  // Stored before the task is created: TA_ACT makes it ready to run at once, and it reads
  // stm.queue_id.
  stm.queue_id = int16_t(q);
  queue_copy = q;
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(stm_task), TASK_PRI, TASK_STACK, stack};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    printk("rec_stm_init: task creation failed (%d)", int(t));
    return -1;
  }
  stm.task_id = int16_t(t);
  task_set_name(t, "Recorder State Transition Manager");
  (void)iav_register_illegal_signal_id(q);
  return 0;
}

int stm_post_msg(uint32_t code, uint32_t param, uint32_t target)
{
  // Still 0 until rec_stm_init has a queue, so earlier posts fail. A result of 0 means queued, not
  // handled.
  if (queue_copy <= 0)
    return -1;
  return snd_mqueue(queue_copy, code, param, target) == 0 ? 0 : -1;
}

int rec_stm_get_queue(void) { return queue_copy; }
