// The application event queue and the eight HMI timers.
#include "peripheral/hmi.h"

#include "comsvc/mem/mem.h"
#include "platform/kernel/itron.h"

namespace {

// Carries application events through one kernel data queue and runs periodic timers that post into
// it. Senders may be tasks or handlers; receivers wait on the queue. A semaphore with a count of
// one guards the timer table, so timers can be started and stopped only from tasks. hmi_init has
// to come first, since every other path uses the ids it stores.
struct hmi_timer {
  uint32_t active;
  int16_t cyc_id;
};

struct hmi_state {
  uint8_t usb_events_enabled;
  int16_t dtq_id;
  int16_t sem_id;
  void *dtq_buffer;
  hmi_timer timers[HMI_TIMERS];
};

hmi_state hmi;

// Runs in handler context; the word goes straight into the queue.
void hmi_timer_cyc(VP_INT n) { (void)ifsnd_dtq(hmi.dtq_id, VP_INT(HMI_EV_TIMER(uint32_t(n)))); }

}  // namespace

int hmi_init(void)
{
  for (hmi_timer &t : hmi.timers)
    t = {};
  hmi.usb_events_enabled = 0;
  T_CSEM cs = {TA_TPRI, 1, 1};
  ER_ID sem = acre_sem(&cs);
  hmi.sem_id = int16_t(sem > 0 ? sem : 0);
  VP buf = nullptr;
  if (get_mpl(HEAP_MPL_ID, HMI_QUEUE_WORDS * sizeof(VP_INT), &buf) != E_OK)
    return -1;
  hmi.dtq_buffer = buf;
  T_CDTQ cd = {TA_TFIFO, HMI_QUEUE_WORDS, buf};
  ER_ID dtq = acre_dtq(&cd);
  hmi.dtq_id = int16_t(dtq > 0 ? dtq : 0);
  (void)hmi_key_filter_init();
  return dtq > 0 ? 0 : -1;
}

int hmi_post_event(uint32_t event)
{
  // The gate affects only the two cable words; a dropped one returns 0, the same as a successful
  // send.
  if (!hmi.usb_events_enabled && (event == HMI_EV_USB_REMOVED || event == HMI_EV_USB_INSERTED))
    return 0;
  return sns_ctx() ? ifsnd_dtq(hmi.dtq_id, VP_INT(event)) : fsnd_dtq(hmi.dtq_id, VP_INT(event));
}

int hmi_receive_event(uint32_t *event)
{
  VP_INT w = 0;
  ER r = rcv_dtq(hmi.dtq_id, &w);
  // A null pointer is allowed: the word is then taken from the queue and discarded.
  if (r == E_OK && event)
    *event = uint32_t(w);
  return r;
}

int hmi_receive_event_timeout(uint32_t *event, int ms)
{
  VP_INT w = 0;
  ER r = trcv_dtq(hmi.dtq_id, &w, TMO(ms));
  if (r == E_OK && event)
    *event = uint32_t(w);
  return r;
}

void hmi_enable_usb_events(void) { hmi.usb_events_enabled = 1; }

void hmi_disable_usb_events(void) { hmi.usb_events_enabled = 0; }

int hmi_timer_start(uint32_t n, int period_ms)
{
  if (n >= HMI_TIMERS)
    return -1;
  (void)wai_sem(hmi.sem_id);
  hmi_timer &t = hmi.timers[n];
  // The old handler goes first, as its id is about to be overwritten. If the new one cannot be
  // created, the timer is left stopped.
  if (t.active)
    (void)del_cyc(t.cyc_id);
  T_CCYC cc = {TA_HLNG | TA_STA, VP_INT(n), reinterpret_cast<FP>(hmi_timer_cyc), RELTIM(period_ms),
               RELTIM(period_ms)};
  ER_ID id = acre_cyc(&cc);
  t.active = id > 0 ? 1 : 0;
  t.cyc_id = int16_t(id > 0 ? id : 0);
  (void)sig_sem(hmi.sem_id);
  return id > 0 ? 0 : -1;
}

int hmi_timer_stop(uint32_t n)
{
  if (n >= HMI_TIMERS)
    return -1;
  (void)wai_sem(hmi.sem_id);
  hmi_timer &t = hmi.timers[n];
  // Stopping an idle timer is harmless and returns 0. Words it has already queued are still
  // delivered.
  if (t.active) {
    (void)stp_cyc(t.cyc_id);
    (void)del_cyc(t.cyc_id);
    t = {};
  }
  (void)sig_sem(hmi.sem_id);
  return 0;
}
