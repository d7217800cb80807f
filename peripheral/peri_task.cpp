// The peripheral task and the dispatch of interrupt-side events to it.
#include "peripheral/peri_task.h"

#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"

namespace {

constexpr int UART_EVENT_WORDS = 3;  // type, client, byte
constexpr int ADC_EVENT_WORDS = 7;   // type, client, mask, channels 3, 2, 1, 0
constexpr int IR_EVENT_WORDS = 3;    // type, client, code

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
    int words;
    switch (uint32_t(type)) {
    case PERI_EVENT_UART: words = UART_EVENT_WORDS; break;
    case PERI_EVENT_ADC: words = ADC_EVENT_WORDS; break;
    case PERI_EVENT_IR: words = IR_EVENT_WORDS; break;
    default: continue;  // not the start of an event: the next word is read as a type
    }
    VP_INT w[ADC_EVENT_WORDS];
    bool whole = true;
    for (int i = 1; i < words && whole; i++)
      whole = receive(&w[i]);
    if (!whole)
      continue;  // a broken event is dropped
    switch (uint32_t(type)) {
    case PERI_EVENT_UART: reinterpret_cast<uart_rx_callback_t>(w[1])(uint8_t(uint32_t(w[2]) & 0xff)); break;
    case PERI_EVENT_ADC:
      reinterpret_cast<peri_adc_client_t>(w[1])(uint32_t(w[2]), uint32_t(w[6]), uint32_t(w[5]),
                                                uint32_t(w[4]), uint32_t(w[3]));
      break;
    default: reinterpret_cast<peri_ir_client_t>(w[1])(uint32_t(w[2])); break;
    }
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

int peri_task_dispatch_adc(peri_adc_client_t client, uint32_t mask, const uint32_t values[4])
{
  const VP_INT words[ADC_EVENT_WORDS] = {VP_INT(PERI_EVENT_ADC), VP_INT(client),    VP_INT(mask),
                                         VP_INT(values[3]),      VP_INT(values[2]), VP_INT(values[1]),
                                         VP_INT(values[0])};
  if (!queue_event(words, ADC_EVENT_WORDS)) {
    printk("peri_task_dispatch_adc() queue overflow!");
    return -1;
  }
  return 0;
}

int peri_task_dispatch_ir(peri_ir_client_t client, uint32_t code)
{
  const VP_INT words[IR_EVENT_WORDS] = {VP_INT(PERI_EVENT_IR), VP_INT(client), VP_INT(code)};
  if (!queue_event(words, IR_EVENT_WORDS)) {
    printk("peri_task_dispatch_ir() queue overflow!");
    return -1;
  }
  return 0;
}

const peri_task_state_t *peri_task_state(void) { return &peri; }
