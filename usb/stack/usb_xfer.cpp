// Transfer requests: one slot per logical endpoint, completion through the
// caller's flag and status byte, per-endpoint time-outs completed by
// UTMMalarmtsk, and the calls that need the stack task.
#include <string.h>

#include "comsvc/lowlevel/lowlevel.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_os.h"
#include "usb/stack/usb_stack_priv.h"

namespace {

// Runs transfers by claiming an endpoint's slot, posting an event to the stack task and reporting
// the end through the caller's pointers and flag. The stack task, a time-out or an abort may end a
// transfer; these paths meet in finish, which reports only while the slot is busy. Slot changes
// are guarded by a semaphore per endpoint, and a millisecond tick runs only while a timer is
// active. Calls that need the stack task's answer go through call_stack, which waits on a flag bit
// unless the caller is that task.
constexpr uint32_t DEFAULT_TIMEOUT_MS = 30000;

usb_ep_slot_t &slot(int ep) { return usb_ctx.slot[ep]; }

void sem_wait(int ep)
{
  // Without a semaphore id the lock is skipped, so slots can still be used before the kernel
  // objects exist.
  if (usb_ctx.ids.slot_sem[ep] > 0)
    usb_os_wai_sem(usb_ctx.ids.slot_sem[ep]);
}
void sem_sig(int ep)
{
  if (usb_ctx.ids.slot_sem[ep] > 0)
    usb_os_sig_sem(usb_ctx.ids.slot_sem[ep]);
}

// Posts a request event; from another task waits for its acknowledgement.
void call_stack(int code, int ep, uint32_t ack)
{
  bool self = usb_in_caller_is_stack();
  usb_evq_post_req(code, ep, self ? 1 : 0);
  // The stack task cannot wait for itself, so from there the event is only queued and has not been
  // handled when this returns.
  if (self || usb_ctx.ids.flag_api <= 0)
    return;
  uint32_t got = 0;
  usb_os_flg_wait_t w = {&got, usb_ctx.ids.flag_api, ack, 1, 0};
  usb_os_wai_flg(&w);
}

void finish(int ep, uint16_t status)
{
  usb_alarm_cancel(ep);
  sem_wait(ep);
  usb_ep_slot_t &s = slot(ep);
  // A slot that is no longer busy has already been reported, so a late abort or time-out does not
  // overwrite the result.
  if (s.busy) {
    if (s.status_out)
      *s.status_out = uint8_t(status);
    if (s.count_out)
      *s.count_out = s.count;
    // The flag comes after status and count, because setting it can wake the waiter, which may
    // read them immediately.
    if (s.flag_id > 0)
      usb_os_set_flg(s.flag_id, s.pattern);
  }
  int16_t sem = s.sem;
  // Clearing the slot also makes it free for the next request; the semaphore id has to be carried
  // over, or the release below would find no lock.
  s = usb_ep_slot_t{};
  s.ep = uint8_t(ep);
  s.sem = sem;
  sem_sig(ep);
}

int submit(usb_xfer_req_t *req, int event)
{
  uint16_t st = 0;
  USBGetDevStatus(&st);
  if (!(st & USB_DS_ATTACHED))
    return USB_ERR_DETACHED;
  // A suspended bus must be woken first; if that is refused, nothing has been claimed and its
  // error is returned.
  if (st & USB_DS_SUSPENDED) {
    int r = USBRemoteWakeup();
    if (r)
      return r;
  }
  usb_ep_slot_t copy{};
  copy.remaining = req->length;
  copy.pos = static_cast<uint8_t *>(req->buffer);
  copy.flags = req->flags;
  copy.timeout = req->timeout_ms;
  // The completion fields are copied into the slot, so the request record may go once this
  // returns, but the buffer, status and count targets must live until completion.
  int r = usb_slot_submit(req->endpoint, &copy, req);
  if (udc_get_speed() == 0)
    usb_os_dly_tsk(1);
  // Post only when the slot was claimed; after USB_ERR_BUSY the event would act on someone else's
  // transfer.
  if (r == 0)
    usb_evq_post_req(event, req->endpoint, 1);
  return r;
}

int wait_done(usb_xfer_req_t *req)
{
  uint32_t got = 0;
  usb_os_flg_wait_t w = {&got, int16_t(req->flag_id), req->pattern, 1, 0};
  // This wait has no limit of its own, so a transfer without USB_XFER_F_TIMEOUT may block until it
  // completes or is aborted. The 0 returned says nothing of the outcome, which is in the status
  // byte.
  usb_os_wai_flg(&w);
  return 0;
}

}  // namespace

// ---- Slots ---------------------------------------------------------------------

void usb_slots_init(void)
{
  for (int ep = 0; ep < 8; ep++) {
    int16_t sem = usb_ctx.ids.slot_sem[ep];
    slot(ep) = usb_ep_slot_t{};
    slot(ep).ep = uint8_t(ep);
    slot(ep).sem = sem;
  }
}

int usb_slot_submit(int ep, const usb_ep_slot_t *copy, const usb_xfer_req_t *completion)
{
  // The busy test and the claim share one lock, so two tasks cannot both take the endpoint.
  sem_wait(ep);
  usb_ep_slot_t &s = slot(ep);
  if (s.busy) {
    sem_sig(ep);
    return USB_ERR_BUSY;
  }
  s.remaining = copy->remaining;
  s.pos = copy->pos;
  s.flags = copy->flags;
  s.timeout = copy->timeout;
  s.count = copy->count;
  if (completion) {
    s.flag_id = completion->flag_id;
    s.pattern = completion->pattern;
    s.status_out = completion->status_out;
    s.count_out = completion->count_out;
  } else {
    s.flag_id = 0;
    s.pattern = 0;
    s.status_out = nullptr;
    s.count_out = nullptr;
  }
  s.busy = 1;
  s.status = USB_XS_DONE;
  if (s.flags & USB_XFER_F_TIMEOUT)
    usb_alarm_start(ep, s.timeout);
  sem_sig(ep);
  return 0;
}

usb_ep_slot_t *usb_slot_busy(int ep) { return ep >= 0 && ep < 8 && slot(ep).busy ? &slot(ep) : nullptr; }
void usb_slot_complete(int ep) { finish(ep, slot(ep).status); }
void usb_slot_complete_status(int ep, uint16_t status) { finish(ep, status); }

void usb_slot_abort_all(uint16_t status)
{
  for (int ep = 0; ep < 8; ep++)
    if (slot(ep).busy)
      finish(ep, status);
}

// ---- Time-outs -----------------------------------------------------------------

void usb_alarms_init(void)
{
  for (auto &a : usb_ctx.alarm)
    a = usb_alarm_t{0, DEFAULT_TIMEOUT_MS, 0};
  usb_ctx.alarms_active = 0;
}

void usb_alarm_start(int ep, uint32_t ms)
{
  usb_alarm_t &a = usb_ctx.alarm[ep];
  if (a.active)
    return;
  a.active = 1;
  // Zero reuses the endpoint's last value: after a 5000 ms request, 0 means 5000 again, and 30000
  // if none was ever given.
  if (ms)
    a.timeout = ms;
  a.remaining = a.timeout;
  // The count starts the tick on 0 to 1 and usb_alarm_cancel stops it on 1 to 0, so both must
  // change it only along with the active mark.
  if (usb_ctx.alarms_active++ == 0 && usb_ctx.ids.cyc > 0)
    usb_os_sta_cyc(usb_ctx.ids.cyc);
}

void usb_alarm_cancel(int ep)
{
  usb_alarm_t &a = usb_ctx.alarm[ep];
  if (!a.active)
    return;
  a.active = 0;
  if (--usb_ctx.alarms_active == 0 && usb_ctx.ids.cyc > 0)
    usb_os_stp_cyc(usb_ctx.ids.cyc);
}

void usb_alarm_tick(intptr_t)
{
  bool due = false;
  for (auto &a : usb_ctx.alarm) {
    // Testing for a remainder above zero keeps an expired timer at 0 instead of wrapping, and
    // signals it once: 3 ms runs 2, 1, 0 and is due on the third tick.
    if (a.active && a.remaining > 0 && --a.remaining == 0)
      due = true;
  }
  // Completion takes a semaphore, which a cyclic handler must not wait for, so the work passes to
  // usb_alarm_task.
  if (due && usb_ctx.ids.flag_alarm > 0)
    usb_os_iset_flg(usb_ctx.ids.flag_alarm, 0x01);
}

void usb_alarm_task(intptr_t)
{
  uint32_t got = 0;
  usb_os_flg_wait_t w = {&got, usb_ctx.ids.flag_alarm, 0x01, 1, 0};
  for (;;) {
    if (usb_os_wai_flg(&w) != 0)
      continue;
    // One bit serves all endpoints, so each is checked. The wait cleared the bit before this scan,
    // so a timer expiring during it sets the bit again and causes another pass.
    for (int ep = 0; ep < 8; ep++) {
      if (usb_ctx.alarm[ep].active && usb_ctx.alarm[ep].remaining == 0)
        finish(ep, USB_XS_TIMEOUT);  // cancels the timer first
    }
  }
}

// ---- Calls ---------------------------------------------------------------------

int USBSend(usb_xfer_req_t *req)
{
  if (!req)
    return USB_ERR_NULL;
  dcache_flush_all();
  // A null buffer is accepted with length 0, which is how an empty packet is sent.
  if (!req->buffer && req->length)
    return USB_ERR_NULL;
  if (req->endpoint >= 8)
    return USB_ERR_EP;
  return submit(req, USB_EV_SEND);
}

int USBRecv(usb_xfer_req_t *req)
{
  if (!req || !req->buffer)
    return USB_ERR_NULL;
  if (req->endpoint >= 8)
    return USB_ERR_EP;
  return submit(req, USB_EV_RECV);
}

int USBSendWait(usb_xfer_req_t *req)
{
  if (!req)
    return USB_ERR_NULL;
  // Overwrites the caller's flag and pattern. Each endpoint has its own bit in the shared flag,
  // such as 0x08 for endpoint 3; the mask only keeps the shift in range, and USBSend rejects 8 or
  // more before any wait.
  req->flag_id = usb_ctx.ids.flag_xfer;
  req->pattern = 1u << (req->endpoint & 7);
  int r = USBSend(req);
  if (r)
    return r;
  return wait_done(req);
}

int USBRecvWait(usb_xfer_req_t *req)
{
  if (!req)
    return USB_ERR_NULL;
  req->flag_id = usb_ctx.ids.flag_xfer;
  req->pattern = 1u << (req->endpoint & 7);
  int r = USBRecv(req);
  if (r)
    return r;
  wait_done(req);
  // The cache step has to wait until the data has arrived, so that the caller reads what was
  // received.
  dcache_flush_all();
  return 0;
}

int USBAbort(int ep)
{
  if (ep < 0 || ep >= 8)
    return USB_ERR_EP;
  call_stack(USB_EV_ABORT, ep, 0x01);
  // If the transfer finished before the stack task handled the abort, finish finds the slot idle
  // and reports nothing more.
  usb_slot_complete_status(ep, USB_XS_ABORT);
  return 0;
}

int USBSetStall(int ep, int on)
{
  if (ep < 0 || ep >= 8)
    return USB_ERR_EP;
  call_stack(on ? USB_EV_STALL_ON : USB_EV_STALL_OFF, ep, 0x10);
  return 0;
}

int USBGetDevStatus(uint16_t *out)
{
  if (!out)
    return USB_ERR_NULL;
  // With no stack task nobody would acknowledge, so the word is then read directly.
  if (!usb_in_caller_is_stack() && usb_ctx.ids.task > 0)
    call_stack(USB_EV_DEV_STATUS, 0, 0x02);
  *out = *udc_stack_status_word();
  return 0;
}

int USBRemoteWakeup(void)
{
  uint16_t st = *udc_stack_status_word();
  if (!(st & USB_DS_ATTACHED))
    return USB_ERR_DETACHED;
  uint8_t cfg[5] = {};
  USBGetConfiguration(cfg);
  // The only configuration is descriptor index 0, whatever its value.
  const uint8_t *d = USBGetConfigDesc(0, 1, nullptr);
  if (!d)
    return USB_ERR_RANGE;
  // Bit 5 of the attributes byte declares remote wake-up: 0xE0 allows it, 0xC0 does not.
  if (!(d[7] & 0x20))
    return USB_ERR_NO_WAKEUP;
  call_stack(USB_EV_WAKEUP, 0, 0x04);
  return 0;
}

int USBGetConfiguration(uint8_t out[5])
{
  if (!out)
    return USB_ERR_NULL;
  if (!usb_in_caller_is_stack() && usb_ctx.ids.task > 0)
    call_stack(USB_EV_GET_CONFIG, 0, 0x40);
  out[0] = usb_ctx.config;
  out[1] = 0;
  memcpy(out + 2, usb_ctx.alt, 3);
  return 0;
}

int USBSetReqHandler(int slot_no, usb_req_handler_t fn)
{
  if (slot_no < 0 || slot_no >= USB_HANDLER_SLOTS)
    return USB_ERR_RANGE;
  // Null is refused, so a handler can be replaced but not removed through this call.
  if (!fn)
    return USB_ERR_NULL;
  usb_ctx.handler[slot_no] = fn;
  return 0;
}
