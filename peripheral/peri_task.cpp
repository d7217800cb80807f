// The peripheral task and the dispatch of interrupt-side events to it.
#include "peripheral/peri_task.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"

namespace {

constexpr int UART_EVENT_WORDS = 3;  // type, client, byte

peri_task_state_t peri;

// Receives one word; false when the receive fails.
bool receive(VP_INT *word) { return rcv_dtq(peri.dtq_id, word) == E_OK; }

void peri_task_main(VP_INT creator)
{
  (void)wup_tsk(ID(creator));
  for (;;) {
    VP_INT type;
    if (!receive(&type))
      continue;
    if (uint32_t(type) != PERI_EVENT_UART)
      continue;  // not the start of an event: the next word is read as a type
    VP_INT client, byte;
    if (!receive(&client) || !receive(&byte))
      continue;  // a broken event is dropped
    reinterpret_cast<uart_rx_callback_t>(client)(uint8_t(uint32_t(byte) & 0xff));
  }
}

// Queues the words of one event whole, or nothing of it.
bool queue_event(const VP_INT *words, int n)
{
  cpu_lock_guard lock;
  T_RDTQ r;
  if (peri.dtq_id <= 0 || ref_dtq(peri.dtq_id, &r) != E_OK)
    return false;
  // A waiting receiver takes the first word at once; the rest must fit.
  int room = PERI_TASK_QUEUE_WORDS - int(r.sdtqcnt) + (r.rtskid != TSK_NONE ? 1 : 0);
  if (room < n)
    return false;
  for (int i = 0; i < n; i++)
    if (ipsnd_dtq(peri.dtq_id, words[i]) != E_OK)
      return false;
  return true;
}

}  // namespace

int peri_task_init(void)
{
  memset(&peri, 0, sizeof peri);
  T_CDTQ cdtq = {TA_TFIFO, PERI_TASK_QUEUE_WORDS, peri.queue};
  ER_ID dtq = acre_dtq(&cdtq);
  if (dtq < 0) {
    printk("peri_task_init: acre_dtq failed (%d)", dtq);
    return -1;
  }
  peri.dtq_id = int16_t(dtq);
  ID self = TSK_NONE;
  (void)get_tid(&self);
  T_CTSK ctsk = {TA_HLNG | TA_ACT, VP_INT(self),      reinterpret_cast<FP>(peri_task_main),
                 PERI_TASK_PRI,    sizeof peri.stack, peri.stack};
  ER_ID tid = acre_tsk(&ctsk);
  if (tid < 0) {
    printk("peri_task_init: acre_tsk failed (%d)", tid);
    (void)del_dtq(peri.dtq_id);
    peri.dtq_id = 0;
    return -1;
  }
  peri.tsk_id = int16_t(tid);
  task_set_name(tid, "peri_task");
  // The task runs at once when it is above the caller; otherwise it wakes
  // the caller as soon as it runs.
  (void)slp_tsk();
  return 0;
}

int peri_task_dispatch_uart(uart_rx_callback_t client, uint8_t byte)
{
  const VP_INT words[UART_EVENT_WORDS] = {VP_INT(PERI_EVENT_UART), VP_INT(client), VP_INT(byte)};
  if (!queue_event(words, UART_EVENT_WORDS)) {
    printk("peri_task_dispatch_uart() queue overflow!");
    return -1;
  }
  return 0;
}

const peri_task_state_t *peri_task_state(void) { return &peri; }
