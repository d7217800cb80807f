// The stack task's three event queues: interrupt events from the
// controller's service, request events from the transfer calls, and a third
// queue without producers.
#include <string.h>

#include "platform/kernel/itron.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_os.h"
#include "usb/stack/usb_stack_priv.h"

namespace {

// Carries event codes to the stack task through three ring buffers. usb_evq_peek names the first
// queue that holds something, interrupts before requests, and usb_evq_take removes one code,
// keeping a request's arguments for usb_evq_arg1 and usb_evq_arg2. usb_api_ack answers the callers
// of requests through an event flag.
constexpr int INTR_LEN = 1024;
constexpr int REQ_LEN = 32;
constexpr int THIRD_LEN = 4;

struct req_entry {
  uint8_t code, arg1, arg2;
};

struct usb_evq_t {
  uint8_t intr[INTR_LEN];
  uint16_t intr_w, intr_r;
  req_entry req[REQ_LEN];
  uint8_t req_w, req_r;
  uint8_t third[THIRD_LEN];
  uint8_t third_w, third_r;
  uint8_t arg1, arg2;
};

usb_evq_t q;

uint16_t &status_word() { return *udc_stack_status_word(); }

// Indexed by request code; a zero entry means the code is not acknowledged.
constexpr uint8_t ACK_BIT[12] = {0x20, 0, 0, 0x01, 0x08, 0x10, 0x10, 0x04, 0x02, 0x40, 0, 0};

}  // namespace

void usb_evq_post(int code, int queue)
{
  if (queue == USB_Q_INTR) {
    if (status_word() & USB_DS_QFULL) {
      status_word() = uint16_t((status_word() | USB_DS_QOVERFLOW) & ~USB_DS_QFULL);
      return;
    }
    q.intr[q.intr_w] = uint8_t(code);
    q.intr_w = uint16_t((q.intr_w + 1) % INTR_LEN);
    // Equal indexes mean an empty ring unless USB_DS_QFULL is set, so the flag tells 1024 waiting
    // events from none.
    if (q.intr_w == q.intr_r)
      status_word() |= USB_DS_QFULL;
  } else if (queue == USB_Q_THIRD) {
    if (status_word() & USB_DS_QFULL) {
      status_word() = uint16_t((status_word() | USB_DS_QOVERFLOW) & ~USB_DS_QFULL);
      return;
    }
    q.third[q.third_w] = uint8_t(code);
    q.third_w = uint8_t((q.third_w + 1) % THIRD_LEN);
    if (q.third_w == q.third_r)
      status_word() |= USB_DS_QFULL;
  }
}

// The driver's interrupt service posts here.
int udc_post_event(int event)
{
  usb_evq_post(event, USB_Q_INTR);
  return 0;
}

void usb_evq_post_req(int code, int arg1, int arg2)
{
  int sem = usb_ctx.ids.queue_sem;
  if (sem > 0)
    usb_os_wai_sem(sem);
  // The entry is complete before the index moves, so the reader cannot take it half written. The
  // CPU is unlocked only if it was locked here, which keeps a lock the caller already held.
  q.req[q.req_w] = {uint8_t(code), uint8_t(arg1), uint8_t(arg2)};
  bool lock = !sns_loc();
  if (lock)
    usb_os_loc_cpu();
  q.req_w = uint8_t((q.req_w + 1) % REQ_LEN);
  if (lock)
    usb_os_unl_cpu();
  if (usb_ctx.ids.flag_task > 0)
    usb_os_set_flg(usb_ctx.ids.flag_task, USB_FLG_REQ);
  if (sem > 0)
    usb_os_sig_sem(sem);
}

int usb_evq_peek(void)
{
  if (q.intr_r != q.intr_w || (status_word() & USB_DS_QFULL))
    return USB_Q_INTR;
  if (q.req_r != q.req_w)
    return USB_Q_REQ;
  if (q.third_r != q.third_w)
    return USB_Q_THIRD;
  return 0;
}

int usb_evq_take(int queue)
{
  if (queue == USB_Q_INTR) {
    if (q.intr_r == q.intr_w && !(status_word() & USB_DS_QFULL))
      return USB_EV_NONE;
    int c = q.intr[q.intr_r];
    q.intr_r = uint16_t((q.intr_r + 1) % INTR_LEN);
    // Taking one event frees a place, so the ring is no longer full.
    status_word() &= uint16_t(~USB_DS_QFULL);
    return c;
  }
  if (queue == USB_Q_REQ) {
    if (q.req_r == q.req_w)
      return USB_EV_NONE;
    const req_entry &e = q.req[q.req_r];
    // Saved before the index moves, as a producer may then reuse the entry.
    q.arg1 = e.arg1;
    q.arg2 = e.arg2;
    q.req_r = uint8_t((q.req_r + 1) % REQ_LEN);
    return e.code;
  }
  if (queue == USB_Q_THIRD) {
    if (q.third_r == q.third_w)
      return USB_EV_NONE;
    int c = q.third[q.third_r];
    q.third_r = uint8_t((q.third_r + 1) % THIRD_LEN);
    return c;
  }
  return USB_EV_NONE;
}

// The driver's view for its tests and the stack task: the next interrupt event.
int udc_take_event(void)
{
  int c = usb_evq_take(USB_Q_INTR);
  return c == USB_EV_NONE ? -1 : c;
}

void usb_evq_clear(void)
{
  memset(&q, 0, sizeof q);
  status_word() &= uint16_t(~(USB_DS_QFULL | USB_DS_QOVERFLOW));
}

void udc_events_clear(void) { usb_evq_clear(); }

// Empties all three queues, but passes each waiting request to usb_api_ack first so that its
// caller is not left waiting for the flag.
void usb_evq_discard(void)
{
  while (q.req_r != q.req_w) {
    const req_entry &e = q.req[q.req_r];
    usb_api_ack(e.code, e.arg2);
    q.req_r = uint8_t((q.req_r + 1) % REQ_LEN);
  }
  usb_evq_clear();
}

int usb_evq_arg1(void) { return q.arg1; }
int usb_evq_arg2(void) { return q.arg2; }

// Sets nothing for marker 1, for codes outside 0 to 11 or for a code whose table entry is zero.
void usb_api_ack(int code, int marker)
{
  if (marker == 1 || code < 0 || code >= 12 || !ACK_BIT[code])
    return;
  if (usb_ctx.ids.flag_api > 0)
    usb_os_set_flg(usb_ctx.ids.flag_api, ACK_BIT[code]);
}
