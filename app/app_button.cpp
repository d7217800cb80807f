// The application's button service: the driver's down and up events go
// through a filter of the button's type into the service's queue; its task
// turns them, and the time a button stays down, into the application's
// press, release, long-press, repeat and combination words.
#include "app/app_button.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

namespace {

// Turns raw key edges into application words in two stages that share svc and the caller's button
// table. app_button_handler applies each type's timing filter under the mutex and queues index and
// event; the task takes them out, posts the immediate words in on_message, and in on_idle works
// out what elapsed time adds when the queue stays empty for 10 ms. app_button_init has to come
// first, and the count before the table in app_button_set; app_button_enable then lets the task
// past its flag and hooks the handler to the driver.
constexpr FLGPTN ENABLE = 1;
constexpr uint32_t NONE = 0xffffffffu;
constexpr uint32_t QUEUE_WORDS = 20;
constexpr PRI TASK_PRI = 100;
constexpr uint32_t STACK = 0x2000;
constexpr TMO POLL_MS = 10;
// DOWN being 0, a button record whose state is left zeroed reads as held, and on_idle would time
// it.
constexpr uint32_t DOWN = 0, UP = 1;

struct service {
  ID flag, mtx, dtq, task;
  uint16_t enabled;
  app_button_tables_t *tables;
  uint32_t pending[2];
  uint32_t long_key;
  uint32_t combo_fired;
  uint32_t count;
  uint32_t combo_window_ms;
  uint32_t repeat_ms;
  uint32_t repeat_n;
  uint32_t queue[QUEUE_WORDS];
};
service svc;
alignas(8) uint8_t stack[STACK];

// Only the low 32 bits of the system time are used; the unsigned differences taken from them stay
// right across a wrap.
uint32_t now_ms()
{
  SYSTIM t = {};
  ER r = get_tim(&t);
  if (r != E_OK)
    printk("get_tim failed (%d)", int(r));
  return t.ltime;
}

struct guard {
  guard() { (void)loc_mtx(svc.mtx); }
  ~guard() { (void)unl_mtx(svc.mtx); }
};

app_button_t *button(uint32_t i)
{
  if (!svc.tables || !svc.tables->buttons || i >= svc.count)
    return nullptr;
  return &svc.tables->buttons[i];
}

// A zero post field silences the button's words only; its state and times are still tracked.
void post(const app_button_t &b, uint32_t word)
{
  if (b.post)
    (void)hmi_post_event(word);
}

void press(const app_button_t &b, uint32_t i) { post(b, HMI_EV_KEY_PRESS(i)); }
void release(const app_button_t &b, uint32_t i) { post(b, HMI_EV_KEY_RELEASE(i)); }

app_button_combo_t *combos() { return svc.tables ? svc.tables->combos : nullptr; }

// The combination of keys a and b in either order, or null.
app_button_combo_t *combo_of(uint32_t a, uint32_t b)
{
  app_button_combo_t *c = combos();
  for (int k = 0; c && k < APP_BTN_COMBOS; k++)
    if (c[k].a != NONE && ((c[k].a == a && c[k].b == b) || (c[k].a == b && c[k].b == a)))
      return &c[k];
  return nullptr;
}

// Handles one queued message, index in the upper half and event in the lower: 0x00030001 is button
// 3 going up. The mutex covers only the state change and is released before words are posted.
void on_message(uint32_t msg)
{
  uint32_t i = msg >> 16, ev = msg & 0xffff;
  app_button_t *b = button(i);
  if (!b)
    return;
  {
    guard g;
    b->state = uint16_t(ev == DOWN ? DOWN : UP);
  }
  switch (b->type) {
  case APP_BTN_PLAIN:
    if (ev == DOWN) {
      // The first two plain keys held fill the two slots that on_idle matches against the
      // combinations; a third finds no room and gets only its own press.
      for (uint32_t &p : svc.pending)
        if (p == NONE) {
          p = i;
          break;
        }
      press(*b, i);
    } else {
      release(*b, i);
      if (svc.combo_fired) {
        // Both keys are let go: the combination's code is released too.
        for (int k = 0; k < APP_BTN_COMBOS && combos(); k++)
          if (combos()[k].a == i || combos()[k].b == i)
            post(*b, HMI_EV_KEY_RELEASE(combos()[k].code));
        svc.combo_fired = 0;
      }
      for (uint32_t &p : svc.pending)
        if (p == i)
          p = NONE;
    }
    break;
  case APP_BTN_DEBOUNCED:
  case APP_BTN_DIRECT: ev == DOWN ? press(*b, i) : release(*b, i); break;
  case APP_BTN_LONG:
    if (ev == DOWN) {
      press(*b, i);
    } else {
      if (svc.long_key == b->second_code)
        svc.long_key = NONE;
      release(*b, i);
    }
    break;
  case APP_BTN_PULSE:
  case APP_BTN_PULSE_LONG:
  case APP_BTN_LONG_ONCE:
    if (ev == DOWN)
      press(*b, i);
    break;
  case APP_BTN_REPEAT:
    svc.repeat_n = 0;
    ev == DOWN ? press(*b, i) : release(*b, i);
    break;
  default: printk("APP_BUTTON TASK: Unknown button type"); break;
  }
}

// Every poll without a message: what the time a button stays down makes.
void on_idle()
{
  uint32_t now = now_ms();
  if (svc.pending[0] != NONE && svc.pending[1] != NONE && !svc.combo_fired) {
    app_button_combo_t *c = combo_of(svc.pending[0], svc.pending[1]);
    app_button_t *a = button(svc.pending[0]), *b = button(svc.pending[1]);
    // The window runs from the later of the two presses: downs at 100 and 130 with a window of 50
    // make the combination on the first idle poll from 180 on.
    uint32_t last = a && b ? (a->event_ms > b->event_ms ? a->event_ms : b->event_ms) : now;
    if (c && a && now - last >= svc.combo_window_ms) {
      post(*a, HMI_EV_KEY_PRESS(c->code));
      // Emptying the slots and setting combo_fired keeps the combination from firing again while
      // the keys stay down.
      svc.pending[0] = svc.pending[1] = NONE;
      svc.combo_fired = 1;
    }
  }
  for (uint32_t i = 0; i < svc.count; i++) {
    app_button_t *b = button(i);
    if (!b || b->state != DOWN)
      continue;
    uint32_t held = now - b->event_ms;
    switch (b->type) {
    case APP_BTN_LONG:
      // long_key is one field for the whole service, so while one long press is active no other
      // button starts one; on_message clears it when the button is released.
      if (svc.long_key == NONE && held >= b->hold_ms) {
        post(*b, HMI_EV_KEY_PRESS(b->second_code));
        svc.long_key = b->second_code;
      }
      break;
    case APP_BTN_PULSE:
    case APP_BTN_PULSE_LONG:
      // For APP_BTN_PULSE an up event only moves event_ms, so the release is timed from the last
      // accepted edge: with a hold of 50, down at 1000 and up at 1100 give a release from 1400 on.
      if (held >= uint32_t(b->hold_ms) + (b->type == APP_BTN_PULSE ? 250u : 300u)) {
        {
          guard g;
          b->state = UP;
        }
        release(*b, i);
      }
      break;
    case APP_BTN_LONG_ONCE:
      if (held >= uint32_t(b->hold_ms) + 300u) {
        {
          guard g;
          b->state = UP;
        }
        post(*b, HMI_EV_KEY_PRESS(b->second_code));
        release(*b, i);
        post(*b, HMI_EV_KEY_RELEASE(b->second_code));
      }
      break;
    case APP_BTN_REPEAT:
      // Repeats start after two periods and then follow at one: with repeat_ms 200 and repeat_n at
      // 0, 1 and 2, the presses fall due at 400, 600 and 800. A zero period turns repeating off.
      if (svc.repeat_ms && held >= 2 * svc.repeat_ms && held >= svc.repeat_ms * (svc.repeat_n + 2)) {
        press(*b, i);
        svc.repeat_n++;
      }
      break;
    default: break;
    }
  }
}

void task(VP_INT)
{
  for (;;) {
    FLGPTN p = 0;
    // The wait does not clear the flag, so an enabled task passes on each round. Once
    // app_button_disable clears it, the task stops here at its next round and messages still
    // queued stay there.
    if (wai_flg(svc.flag, ENABLE, TWF_ORW, &p) != E_OK) {
      printk("APP_BUTTON wait ENABLE flag error");
      (void)dly_tsk(POLL_MS);
      continue;
    }
    VP_INT m = 0;
    if (trcv_dtq(svc.dtq, &m, POLL_MS) == E_OK)
      on_message(uint32_t(m));
    else
      on_idle();
  }
}

}  // namespace

int app_button_init(void)
{
  svc = {};
  svc.pending[0] = svc.pending[1] = NONE;
  svc.long_key = NONE;
  T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
  T_CMTX cm = {TA_TFIFO, 0};
  T_CDTQ cd = {TA_TFIFO, QUEUE_WORDS, svc.queue};
  ER_ID f = acre_flg(&cf), m = acre_mtx(&cm), q = acre_dtq(&cd);
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(task), TASK_PRI, STACK, stack};
  ER_ID t = f > 0 && m > 0 && q > 0 ? acre_tsk(&ct) : -1;
  if (t <= 0) {
    printk("APP Button Task: creation failed (%d %d %d %d)", int(f), int(m), int(q), int(t));
    return -1;
  }
  svc.flag = f;
  svc.mtx = m;
  svc.dtq = q;
  svc.task = t;
  task_set_name(t, "APP Button Task");
  return 0;
}

int app_button_enable(void)
{
  if (svc.enabled)
    return 0;
  svc.enabled = 1;
  if (set_flg(svc.flag, ENABLE) != E_OK) {
    printk("APP_BUTTON set ENABLE flag error");
    svc.enabled = 0;
    return 0;
  }
  button_register_handler(app_button_handler);
  return 0;
}

int app_button_disable(void)
{
  // clr_flg keeps the bits that are set in its pattern, so the complement clears ENABLE alone.
  if (clr_flg(svc.flag, ~ENABLE) != E_OK)
    printk("APP_BUTTON clear ENABLE flag error");
  svc.enabled = 0;
  button_unregister_handler(app_button_handler);
  return 0;
}

void app_button_handler(uint32_t index, uint32_t event)
{
  if (event != DOWN && event != UP)
    return;
  uint32_t now = now_ms();
  app_button_t *b = button(index);
  if (!b)
    return;
  bool forward = false;
  {
    guard g;
    uint32_t since = now - b->event_ms;
    switch (b->type) {
    case APP_BTN_PLAIN:
    case APP_BTN_DIRECT:
    case APP_BTN_LONG:
    case APP_BTN_REPEAT:
      b->event_ms = now;
      forward = true;
      break;
    case APP_BTN_DEBOUNCED:
      // With a hold of 30, a down at 100 and an up at 110 pass once the task has marked the button
      // down. A down at 125 is only 15 after the last accepted edge and is dropped, and so is its
      // up, because the state is still up.
      if (event == DOWN ? since > b->hold_ms : b->state == DOWN) {
        b->event_ms = now;
        forward = true;
      }
      break;
    case APP_BTN_PULSE:
    case APP_BTN_LONG_ONCE:
      // The task makes the release itself: an up event only keeps its time.
      if (event == UP) {
        b->event_ms = now;
      } else if (now - b->generated_ms > b->hold_ms) {
        b->event_ms = b->generated_ms = now;
        forward = true;
      }
      break;
    case APP_BTN_PULSE_LONG:
      if (since > b->hold_ms) {
        b->event_ms = now;
        forward = true;
      }
      break;
    default: printk("set up button table failed"); break;
    }
  }
  // psnd_dtq does not wait: with the queue full the event is dropped and the driver is not held
  // up.
  if (forward)
    (void)psnd_dtq(svc.dtq, VP_INT(index << 16 | event));
}

int app_button_get(uint32_t cmd, uint32_t *value)
{
  // The low 12 bits name the button and the rest the field; an index outside the table gives -1
  // for a button field and leaves *value alone.
  uint32_t i = cmd & 0xfff;
  app_button_t *b = button(i);
  switch (cmd & ~0xfffu) {
  case APP_BTN_TABLE: *value = uint32_t(uintptr_t(svc.tables)); return 0;
  case APP_BTN_TYPE: return b ? (*value = b->type, 0) : -1;
  case APP_BTN_HOLD: return b ? (*value = b->hold_ms, 0) : -1;
  case APP_BTN_SECOND: return b ? (*value = b->second_code, 0) : -1;
  case APP_BTN_POST: return b ? (*value = b->post, 0) : -1;
  case APP_BTN_STATE: return b ? (*value = b->state, 0) : -1;
  default: printk("APP_BUTTON GET TABLE: Unknown parameter."); return -1;
  }
}

int app_button_set(uint32_t cmd, uint32_t value)
{
  uint32_t i = cmd & 0xfff;
  app_button_t *b = button(i);
  switch (cmd & ~0xfffu) {
  case APP_BTN_TABLE: {
    svc.tables = reinterpret_cast<app_button_tables_t *>(uintptr_t(value));
    uint32_t now = now_ms();
    // Stamps the first count buttons so that their hold times are measured from now, which is why
    // the count has to be set before the table.
    for (uint32_t k = 0; k < svc.count; k++)
      if (app_button_t *e = button(k))
        e->event_ms = now;
    return 0;
  }
  case APP_BTN_TYPE: return b ? (b->type = uint8_t(value), 0) : -1;
  case APP_BTN_HOLD: return b ? (b->hold_ms = uint16_t(value), 0) : -1;
  case APP_BTN_SECOND:
  case APP_BTN_POST: {
    if (!b)
      return -1;
    guard g;
    if ((cmd & ~0xfffu) == APP_BTN_SECOND)
      b->second_code = uint16_t(value);
    else
      b->post = uint8_t(value);
    return 0;
  }
  case APP_BTN_POST_ALL:
    for (uint32_t k = 0; k < svc.count; k++)
      if (app_button_t *e = button(k))
        e->post = uint8_t(value);
    return 0;
  case APP_BTN_COUNT: svc.count = value; return 0;
  case APP_BTN_COMBO_WINDOW: svc.combo_window_ms = value; return 0;
  case APP_BTN_REPEAT_MS: svc.repeat_ms = value; return 0;
  default: printk("APP_BUTTON SET TABLE: Unknown parameter."); return -1;
  }
}

int app_button_cmd(uint32_t cmd, uint32_t keys)
{
  // With 2 in the low bits of cmd and keys 0x00030014, buttons 2 and 3 together make code 0x14.
  uint32_t a = cmd & 0xfff, b = keys >> 16, code = keys & 0xffff;
  app_button_combo_t *c = combos();
  switch (cmd & ~0xfffu) {
  case APP_BTN_COMBO_ADD:
    if (!c)
      return -1;
    if (combo_of(a, b)) {
      printk("APP BUTTON COMBKEY: This set of COMBKEY was already set up");
      return -1;
    }
    for (int k = 0; k < APP_BTN_COMBOS; k++)
      if (c[k].a == NONE) {
        c[k] = {a, b, code};
        return 0;
      }
    printk("APP_BUTTON COMBKEY: Too many COMBKEYs were set up");
    return -1;
  case APP_BTN_COMBO_REMOVE: {
    app_button_combo_t *e = c ? combo_of(a, b) : nullptr;
    if (!e) {
      printk("APP_BUTTON COMBKEY: Did not find this set of COMBKEY");
      return -1;
    }
    // Closes the gap by moving the later entries down one, so the freed entry ends up last.
    for (; e + 1 < c + APP_BTN_COMBOS; e++)
      e[0] = e[1];
    *e = {NONE, NONE, NONE};
    return 0;
  }
  case APP_BTN_COMBO_CLEAR:
    for (int k = 0; c && k < APP_BTN_COMBOS; k++)
      c[k] = {NONE, NONE, NONE};
    return c ? 0 : -1;
  default:
    if ((cmd & 0xf000u) == 0x1000u)
      printk("APP_BUTTON COMBKEY: Unknown command.");
    else
      printk("APP_BUTTON: unknown command %X", unsigned(cmd));
    return -1;
  }
}
