// The button task and the key filter: key changes from the polls become
// press and release words of the application's event queue.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

namespace {

// Carries key changes through a data queue to a task, which unpacks each word and passes it to one
// registered handler. That handler is normally hmi_key_filter_cb, which thins out repeats and
// posts the rest to the application. Call hmi_key_filter_init before button_task_init: the latter
// enables the filter, which locks the mutex the former creates.
constexpr PRI BUTTON_TASK_PRI = 101;
constexpr uint32_t BUTTON_STACK_SIZE = 0x500;
constexpr uint32_t BUTTON_QUEUE_WORDS = 32;
constexpr uint32_t MSG_MARK = 0x1000;        // bit 12 of every message
constexpr uint32_t MSG_EVENT_MASK = 0xfff;   // bits 0-11
constexpr uint32_t KEY_CODE_LIMIT = 0xff05;  // admits the key codes 0 to 0x7fff
constexpr uint32_t NO_KEY = 0xff;

struct button_state {
  uint8_t stack[BUTTON_STACK_SIZE];
  uint32_t running;
  button_handler_t handler;
  int16_t task_id;
  int16_t dtq_id;
  VP_INT queue[BUTTON_QUEUE_WORDS];
  uint32_t timeout_ms;
};

struct filter_state {
  uint32_t last_key;
  uint32_t last_hold_key;
  uint32_t repeat_ms;
  uint64_t last_time;
  uint32_t enabled;
  int16_t mtx_id;
};

button_state btn;
filter_state flt;

// Key 5 with event 1 becomes 0x00051001.
uint32_t message(uint32_t key, uint32_t event) { return (key << 16) | MSG_MARK | (event & MSG_EVENT_MASK); }

void button_task_main(VP_INT)
{
  VP_INT word = 0;
  while (btn.running) {
    // After a time-out the word keeps the previous message: a held key is
    // delivered again.
    if (btn.timeout_ms == 0)
      (void)rcv_dtq(btn.dtq_id, &word);
    else
      (void)trcv_dtq(btn.dtq_id, &word, TMO(btn.timeout_ms));
    // The signed shift extends bit 31, so key codes from 0x8000 up become huge and fail the limit
    // test.
    uint32_t key = uint32_t(int32_t(word) >> 16);
    uint32_t event = uint32_t(word) & MSG_EVENT_MASK;
    if (key < KEY_CODE_LIMIT && event < 3 && btn.handler)
      btn.handler(key, event);
    // The all-ones word fails the key test, so later time-outs do not deliver the release again.
    if (btn.timeout_ms && event == BUTTON_RELEASE)
      word = VP_INT(0xffffffffu);
  }
  ext_tsk();
}

uint64_t now_ms()
{
  SYSTIM t = {};
  ER r = get_tim(&t);
  if (r != E_OK)
    printk("get_tim failed (%d)", r);
  return (uint64_t(uint16_t(t.utime)) << 32) | t.ltime;
}

}  // namespace

int button_task_init(void)
{
  // Also drops a registered handler, so handlers have to be registered after this call.
  memset(&btn, 0, sizeof btn);
  btn.running = 1;
  T_CDTQ cd = {TA_TFIFO, BUTTON_QUEUE_WORDS, btn.queue};
  ER_ID dtq = acre_dtq(&cd);
  if (dtq <= 0) {
    printk("button_task_init: acre_dtq failed (%d)", dtq);
    return -1;
  }
  // The queue id and the running flag must be set before the task is created: TA_ACT starts it at
  // once and its loop uses both.
  btn.dtq_id = int16_t(dtq);
  T_CTSK ct = {TA_HLNG | TA_ACT, 0,        reinterpret_cast<FP>(button_task_main), BUTTON_TASK_PRI,
               sizeof btn.stack, btn.stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid <= 0) {
    printk("button_task_init: acre_tsk failed (%d)", tid);
    return -1;
  }
  btn.task_id = int16_t(tid);
  task_set_name(tid, "button_task");
  hmi_key_filter_enable();
  return 0;
}

// A full queue loses its oldest word instead of blocking the caller.
void button_post(uint32_t key, uint32_t event) { (void)fsnd_dtq(btn.dtq_id, VP_INT(message(key, event))); }

void button_post_isr(uint32_t key, uint32_t event)
{
  (void)ifsnd_dtq(btn.dtq_id, VP_INT(message(key, event)));
}

void button_register_handler(button_handler_t fn)
{
  // The first handler stays until it is unregistered with the same pointer; a second registration
  // is silently ignored.
  if (fn && !btn.handler)
    btn.handler = fn;
}

void button_unregister_handler(button_handler_t fn)
{
  if (btn.handler == fn)
    btn.handler = nullptr;
}

void button_set_timeout_mode(uint32_t ms) { btn.timeout_ms = ms; }

int hmi_key_filter_init(void)
{
  flt.last_key = NO_KEY;
  flt.last_hold_key = NO_KEY;
  flt.repeat_ms = 0;
  flt.enabled = 0;
  T_CMTX cm = {TA_TFIFO, 0};
  ER_ID m = acre_mtx(&cm);
  flt.mtx_id = int16_t(m > 0 ? m : 0);
  flt.last_time = now_ms();
  return 0;
}

void hmi_key_filter_enable(void)
{
  if (flt.enabled)
    return;
  {
    mtx_guard g(flt.mtx_id);
    flt.enabled = 1;
  }
  button_register_handler(hmi_key_filter_cb);
}

void hmi_key_filter_disable(void)
{
  if (!flt.enabled)
    return;
  {
    mtx_guard g(flt.mtx_id);
    flt.enabled = 0;
  }
  button_unregister_handler(hmi_key_filter_cb);
}

void hmi_key_filter_set_repeat(uint32_t ms) { flt.repeat_ms = ms; }

void hmi_key_filter_cb(uint32_t key, uint32_t event)
{
  key &= 0xffff;
  switch (event) {
  case BUTTON_PRESS: {
    uint64_t now = now_ms();
    // Keys above HMI_KEY_R skip the repeat filter and leave its state alone.
    if (key > HMI_KEY_R) {
      (void)hmi_post_event(HMI_EV_KEY_PRESS(key));
    } else if (key == flt.last_key) {
      // A dropped press does not move last_time, so a held key is posted at a steady pace. With
      // repeat_ms 200 and the last post at 1000, a press at 1150 is dropped and one at 1201 is
      // posted.
      if (uint32_t(now - flt.last_time) <= flt.repeat_ms)
        return;
      (void)hmi_post_event(HMI_EV_KEY_PRESS(key));
      flt.last_time = now;
    } else {
      flt.last_key = key;
      flt.last_time = now;
      (void)hmi_post_event(HMI_EV_KEY_PRESS(key));
    }
    return;
  }
  case BUTTON_RELEASE:
    (void)hmi_post_event(HMI_EV_KEY_RELEASE(key));
    // Forgetting the key lets a quick second press through without the repeat wait.
    flt.last_key = NO_KEY;
    return;
  case BUTTON_HOLD:
    // A hold is posted as a press, once for a run of holds with the same key.
    if (key == flt.last_hold_key)
      return;
    (void)hmi_post_event(HMI_EV_KEY_PRESS(key));
    flt.last_hold_key = key;
    return;
  default: return;
  }
}
