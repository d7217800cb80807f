// The class layer: starts and terminates the registered classes in
// "udf_class_mng_tsk" as the host selects a configuration or an alternate
// setting, and forwards the stack's events to the classes' handlers.
#include "usb/class/udf_class.h"

#include <string.h>

#include <utility>

#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_stack.h"

namespace {

// Runs the registered classes from one manager task. Forwarders installed for the stack's events
// either call the classes' handlers directly or post a small code to the ring; the task takes one
// code per wake-up and starts, terminates or notifies classes in its own context. Records, run
// states and handlers share one row index, and the ring also holds copies of the two requests that
// change the selection. Stopping goes through the same ring, so the task itself terminates the
// running classes before it is deleted.
constexpr int RING = 1024;

struct udf_class_mng_t {
  uint32_t ready;
  uint8_t cur_config;
  uint8_t cur_alt;
  udf_class_info_t classes[UDF_CLASS_MAX];
  uint32_t state[UDF_CLASS_MAX];
  uint32_t count;
  int16_t task_id;
  int16_t sem_id;
  udf_class_ops_t ops[UDF_CLASS_MAX];
};

struct mng_ring {
  int16_t r, w;
  uint32_t param;
  uint8_t set_config[8];
  uint8_t set_intf[8];
  alignas(8) uint8_t stack[1024];
  uint32_t ev[RING];
};

udf_class_mng_t mng;
mng_ring ring;

// Counts in 16-bit words, low byte first: in a setup packet word 1 is wValue (bytes 2 and 3) and
// word 2 is wIndex (bytes 4 and 5). Bytes 0x02, 0x01 give 0x0102.
uint16_t word(const uint8_t *s, int i) { return uint16_t(s[2 * i] | (s[2 * i + 1] << 8)); }

void call_all(int slot, uintptr_t arg)
{
  for (uint32_t i = 0; i < mng.count; i++)
    if (mng.ops[i].h[slot])
      mng.ops[i].h[slot](arg);
}

void start_class(uint32_t i)
{
  int r = mng.classes[i].start();
  if (r == 0) {
    mng.state[i] = 3;
    udc_hmi_emit(UDC_HMI_CLASS_STARTED);
  } else {
    // A class that did not start stays stopped: nothing of it runs.
    printk("[usb] class driver start failed: %d", r);
  }
}

void terminate_class(uint32_t i)
{
  int r = mng.classes[i].terminate();
  if (r == 0)
    udc_hmi_emit(UDC_HMI_CLASS_STOPPED);
  else
    printk("[usb] class driver terminate failed: %d", r);
  // Cleared even when terminate() failed, so the class is not terminated a second time and a later
  // selection can start it again.
  mng.state[i] = 0;
}

void set_configuration()
{
  uint16_t v = word(ring.set_config, 1);
  // Every terminate comes before the first start, so classes of the old configuration are down
  // before new ones run. A class already running in configuration v is left alone: selecting the
  // same configuration again does not restart it.
  for (uint32_t i = 0; i < mng.count; i++)
    if (mng.state[i] == 3 && mng.classes[i].configuration != v)
      terminate_class(i);
  for (uint32_t i = 0; i < mng.count; i++) {
    const udf_class_info_t &c = mng.classes[i];
    if (mng.state[i] != 3 && c.configuration == v && c.alt_setting == 0 && c.interface == 0)
      start_class(i);
  }
  mng.cur_config = uint8_t(v);
  mng.cur_alt = 0;
  // Comes last, so the handlers of event 10 find the run states and cur_config already updated.
  call_all(10, reinterpret_cast<uintptr_t>(ring.set_config));
}

void set_interface()
{
  uint16_t a = word(ring.set_intf, 1), n = word(ring.set_intf, 2);
  for (uint32_t i = 0; i < mng.count; i++) {
    const udf_class_info_t &c = mng.classes[i];
    if (mng.state[i] == 3 && !(c.interface == n && c.alt_setting == a))
      terminate_class(i);
  }
  for (uint32_t i = 0; i < mng.count; i++) {
    const udf_class_info_t &c = mng.classes[i];
    if (mng.state[i] != 3 && c.configuration == mng.cur_config && c.interface == n)
      start_class(i);
  }
  mng.cur_alt = uint8_t(a);
  call_all(12, reinterpret_cast<uintptr_t>(ring.set_intf));
}

void udf_class_mng_tsk(VP_INT)
{
  for (;;) {
    // One code is taken per wake-up. The kernel queues wake-ups sent to a task that is not asleep,
    // so codes posted while a class is starting are handled on later rounds.
    slp_tsk();
    uint32_t ev = ring.ev[ring.r];
    ring.r = int16_t((ring.r + 1) % RING);
    switch (ev) {
    case 1: call_all(3, 4); break;
    case 2:
      // Flagged classes terminate before the handlers hear of the detach; the others keep running
      // through it.
      for (uint32_t i = 0; i < mng.count; i++)
        if ((mng.classes[i].flags & UDF_CLASS_F_DETACH_STOP) && mng.state[i] == 3)
          terminate_class(i);
      call_all(3, 0);
      break;
    case 3: set_configuration(); break;
    case 4: set_interface(); break;
    case 5:
      for (uint32_t i = 0; i < mng.count; i++)
        if (mng.state[i] == 3)
          terminate_class(i);
      // Releases udf_class_mng_stop() once the last class is terminated. The task then sleeps for
      // good instead of returning, and is ended from outside.
      sig_sem(mng.sem_id);
      for (;;)
        slp_tsk();
    case 6: call_all(4, 0); break;
    case 7: call_all(1, ring.param); break;
    default: break;
    }
  }
}

// The stack's events: 3, 4, 10 and 12 through the manager task, the others
// straight to the classes.
template <int K>
void forward(uintptr_t arg)
{
  if constexpr (K == 3) {
    udf_class_mng_post(arg ? 1 : 2);
  } else if constexpr (K == 4) {
    udf_class_mng_post(6);
  } else if constexpr (K == 10 || K == 12) {
    // The stack hands a refused (malformed) request over as a cleared
    // record: only a real SET_CONFIGURATION or SET_INTERFACE changes which
    // classes run.
    const uint8_t *s = reinterpret_cast<const uint8_t *>(arg);
    if (s[1] != (K == 10 ? 9 : 11))
      return;
    // The copy must precede the post, because the wake-up may let the manager task run at once.
    // That task reads the copy, not the stack's record.
    memcpy(K == 10 ? ring.set_config : ring.set_intf, s, 8);
    udf_class_mng_post(K == 10 ? 3 : 4);
  } else if constexpr (K == USB_SLOT_CLASS) {
    // A class request that no class takes is refused at once: the host
    // would otherwise wait for its time-out.
    bool taken = false;
    for (uint32_t i = 0; i < mng.count; i++)
      taken = taken || mng.ops[i].h[K] != nullptr;
    if (taken)
      call_all(K, arg);
    else
      (void)USBSetStall(0, 1);
  } else {
    call_all(K, arg);
  }
}

// Turns a run-time event number into a forwarder: forward needs K at compile time, so the sequence
// 0 to 17 is expanded into a table that k then indexes.
template <int... K>
constexpr usb_req_handler_t forwarders_of(int k, std::integer_sequence<int, K...>)
{
  constexpr usb_req_handler_t t[] = {forward<K>...};
  return t[k];
}

}  // namespace

int udf_class_set_ready(void)
{
  mng.ready = 1;
  return 0;
}

int udf_class_register_info(const udf_class_info_t *rec)
{
  if (mng.count >= UDF_CLASS_MAX) {
    printk("[USB_CLASS] udf_class_register_info(): class number(%d) > %d.", int(mng.count), UDF_CLASS_MAX);
    return 0;
  }
  // The record is copied, and the count goes up last, so loops over the classes meet only filled
  // rows.
  mng.classes[mng.count] = *rec;
  mng.state[mng.count] = 0;
  mng.count++;
  return 0;
}

int udf_class_register_callbacks(void)
{
  for (int k = 0; k < UDF_CLASS_EVENTS; k++)
    USBSetReqHandler(k, forwarders_of(k, std::make_integer_sequence<int, UDF_CLASS_EVENTS>{}));
  return 0;
}

int udf_class_mng_start(void)
{
  // The semaphore starts at 0, so the wait in udf_class_mng_stop() blocks until the task signals
  // it.
  T_CSEM cs = {TA_TFIFO, 0, 1};
  ER_ID sem = acre_sem(&cs);
  if (sem <= 0)
    return -1;
  mng.sem_id = int16_t(sem);
  T_CTSK ct = {TA_HLNG | TA_ACT,  0,         reinterpret_cast<FP>(udf_class_mng_tsk), 36,
               sizeof ring.stack, ring.stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid <= 0) {
    del_sem(mng.sem_id);
    mng.sem_id = 0;
    return -1;
  }
  mng.task_id = int16_t(tid);
  task_set_name(tid, "udf_class_mng_tsk");
  return 0;
}

int udf_class_mng_stop(void)
{
  if (mng.task_id <= 0)
    return 0;
  udf_class_mng_post(5);
  wai_sem(mng.sem_id);
  del_sem(mng.sem_id);
  // del_tsk() accepts only a dormant task, so the sleeping manager is terminated first.
  ter_tsk(mng.task_id);
  del_tsk(mng.task_id);
  mng.task_id = mng.sem_id = 0;
  ring.r = ring.w = 0;
  return 0;
}

int udf_class_mng_post(int event)
{
  ring.ev[ring.w] = uint32_t(event);
  ring.w = int16_t((ring.w + 1) % RING);
  if (mng.task_id > 0) {
    // Interrupt handlers must use the iwup_tsk() form of the call, so the context is tested on
    // each post.
    if (sns_ctx())
      iwup_tsk(mng.task_id);
    else
      wup_tsk(mng.task_id);
  }
  return 0;
}

void udf_class_reset(void)
{
  // Also drops registrations and handlers, which udf_class_mng_stop() keeps. Stop the task first:
  // its id and its stack are wiped here.
  mng = udf_class_mng_t{};
  ring = mng_ring{};
}

int usb_class_any_running(void)
{
  for (uint32_t i = 0; i < mng.count; i++)
    if (mng.state[i] == 3)
      return 1;
  return 0;
}

int USBSetClassHandler(int row, int event, udf_class_handler_t fn)
{
  if (row < 0 || row >= UDF_CLASS_MAX || event < 0 || event >= UDF_CLASS_EVENTS)
    return -1;
  mng.ops[row].h[event] = fn;
  return 0;
}

int udf_class_state(int i) { return i >= 0 && uint32_t(i) < mng.count ? int(mng.state[i]) : -1; }
