// The host's Bulk-Only mass-storage driver, a state machine run from the
// completions of its requests.
#include "sim/usb/host/usbh_msc.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/byteorder.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/usb_bus.h"

namespace {

// Runs one SCSI command at a time over the bulk endpoints. usbh_msc_submit sends the command
// wrapper, and from then on on_done picks the next transfer from the stage kept in the request:
// data, then status, with a detour to clear a stalled endpoint or to run reset recovery. finish
// ends the command and calls its callback. The state in d is shared and has no lock, so the
// blocking forms post their work to the vcpu input queue and sleep on a waiter until the
// completion wakes them.
constexpr uint32_t CBW_SIG = 0x43425355u, CSW_SIG = 0x53425355u;
constexpr uint32_t CMD_TIMEOUT_MS = 20000;
constexpr uint32_t CTRL_TIMEOUT_MS = 5000;

// Each stage names the transfer whose completion is awaited, so it is set before that transfer is
// submitted.
enum {
  M_CBW,
  M_DATA,
  M_CLEAR_DATA,
  M_CSW,
  M_CLEAR_CSW,
  M_RESET,
  M_RESET_CLEAR_IN,
  M_RESET_CLEAR_OUT,
};

// The URB and the buffers live here because transfers complete after the function that submitted
// them has returned. There is one URB for commands, hence one transfer in flight.
struct driver {
  int intf = -1;
  uint8_t ep_in, ep_out;
  uint32_t next_tag = 1;
  // Non-null while a command runs; this is also the busy flag usbh_msc_submit tests.
  usbh_msc_req *cur;
  int fail_status;  // the status a reset recovery ends the command with
  usbh_urb_t urb;
  uint8_t cbw[31];
  uint8_t csw[13];
  uint8_t ctrl_buf[8];
} d;

// Needs a current command. cur is cleared before the callback runs, so the callback may submit the
// next command, and a completion that arrives during the port reset finds no command and is
// ignored.
void finish(int status)
{
  usbh_msc_req *r = d.cur;
  d.cur = nullptr;
  r->ended = vcpu_now();
  // A device that does not answer even after reset recovery gets a port
  // reset, as a computer escalates: it enumerates again.
  if (status == -ETIMEDOUT) {
    fprintf(stderr, "usb host: mass storage: no answer; port reset\n");
    usb_bus_reset();
  }
  r->status = status;
  if (r->done)
    r->done(r);
}

void on_done(usbh_urb_t *u);

// A refused submission finishes the command at once, callback included, so callers do nothing with
// the request after this returns.
void submit_bulk(uint8_t ep, uint8_t *buf, uint32_t len)
{
  usbh_fill_bulk(&d.urb, ep, buf, len, on_done);
  d.urb.timeout_ms = CMD_TIMEOUT_MS;
  int r = usbh_submit(&d.urb);
  if (r != 0)
    finish(r);
}

void submit_ctrl(uint8_t type, uint8_t req, uint16_t value, uint16_t index)
{
  memset(&d.urb, 0, sizeof d.urb);
  d.urb.type = USBH_CTRL;
  // Value and index go low byte first, and the last two bytes give a zero data length: these
  // requests have no data stage.
  const uint8_t s[8] = {type, req, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8),
                        0,    0};
  memcpy(d.urb.setup, s, 8);
  d.urb.buffer = d.ctrl_buf;
  d.urb.timeout_ms = CTRL_TIMEOUT_MS;
  d.urb.done = on_done;
  int r = usbh_submit(&d.urb);
  if (r != 0)
    finish(r);
}

// CLEAR_FEATURE with the ENDPOINT_HALT feature, addressed to the endpoint.
void clear_halt(uint8_t ep) { submit_ctrl(0x02, 1, 0, ep); }

// Reset recovery: the class's reset, then the halts of both bulk endpoints
// cleared; the command then ends with status.
void reset_recovery(int status, const char *why)
{
  fprintf(stderr, "usb host: mass storage: %s; reset recovery\n", why);
  // Kept aside because three more control transfers complete before finish can report it.
  d.fail_status = status;
  d.cur->stage = M_RESET;
  submit_ctrl(0x21, 0xff, 0, uint16_t(d.intf));
}

void read_csw()
{
  d.cur->stage = M_CSW;
  submit_bulk(d.ep_in, d.csw, sizeof d.csw);
}

void check_csw(usbh_urb_t *u)
{
  usbh_msc_req *r = d.cur;
  // Size and signature are checked first, since the other fields mean nothing in a block that is
  // not a status wrapper.
  if (u->actual_length != 13 || get_le32(d.csw) != CSW_SIG)
    return reset_recovery(-EPROTO, "the status wrapper is not valid");
  if (get_le32(d.csw + 4) != r->tag)
    return reset_recovery(-EPROTO, "the status wrapper's tag is not the command's");
  uint8_t status = d.csw[12];
  if (status == 2)
    return reset_recovery(-EPROTO, "phase error");
  if (status > 2)
    return reset_recovery(-EPROTO, "the status wrapper's status is not valid");
  r->residue = get_le32(d.csw + 8);
  if (r->residue > r->length)
    return reset_recovery(-EPROTO, "the residue is larger than the transfer");
  // A read that passed should add up: 512 bytes asked, 500 moved and a residue of 12. A mismatch
  // is only logged, and the command keeps its status.
  if (r->in && status == 0 && r->moved + r->residue != r->length)
    fprintf(stderr, "usb host: mass storage: residue %u with %u of %u bytes moved\n", r->residue, r->moved,
            r->length);
  finish(status);
}

// Each case either submits one more transfer or finishes the command.
void on_done(usbh_urb_t *u)
{
  usbh_msc_req *r = d.cur;
  if (!r)
    return;
  int st = u->status;
  switch (r->stage) {
  case M_CBW:
    if (st == -EPIPE)
      return reset_recovery(-EPIPE, "the command wrapper stalled");
    // The transfer was shut down or cancelled, so the command ends here without sending the
    // recovery requests.
    if (st == -ESHUTDOWN || st == -ENOENT)
      return finish(st);
    if (st != 0)
      return reset_recovery(st, "sending the command wrapper failed");
    if (r->length) {
      r->stage = M_DATA;
      return submit_bulk(r->in ? d.ep_in : d.ep_out, r->data, r->length);
    }
    return read_csw();
  case M_DATA:
    // Stored before the status is looked at, so the bytes moved ahead of a stall are still
    // counted.
    r->moved = u->actual_length;
    if (st == -EPIPE) {  // the device ended the data stage: clear, then the status
      r->stage = M_CLEAR_DATA;
      return clear_halt(r->in ? d.ep_in : d.ep_out);
    }
    if (st == -ESHUTDOWN || st == -ENOENT)
      return finish(st);
    if (st != 0)
      return reset_recovery(st, "the data stage failed");
    return read_csw();
  case M_CLEAR_DATA:
    if (st != 0)
      return reset_recovery(-EPIPE, "clearing the data endpoint's halt failed");
    return read_csw();
  case M_CSW:
    // The first stall clears the halt and reads the status again. At the second, retries is
    // already 1, so control falls through to reset recovery with -EPIPE.
    if (st == -EPIPE && r->retries++ == 0) {
      r->stage = M_CLEAR_CSW;
      return clear_halt(d.ep_in);
    }
    if (st == -ESHUTDOWN || st == -ENOENT)
      return finish(st);
    if (st != 0)
      return reset_recovery(st, "reading the status wrapper failed");
    return check_csw(u);
  case M_CLEAR_CSW:
    if (st != 0)
      return reset_recovery(-EPIPE, "clearing the bulk-in halt failed");
    return read_csw();
  // Recovery runs in a fixed order, reset, bulk-in halt, bulk-out halt, and ends with the status
  // saved when it began.
  case M_RESET: r->stage = M_RESET_CLEAR_IN; return clear_halt(d.ep_in);
  case M_RESET_CLEAR_IN: r->stage = M_RESET_CLEAR_OUT; return clear_halt(d.ep_out);
  case M_RESET_CLEAR_OUT: return finish(d.fail_status);
  }
}

// The blocking form: the request goes in through the board's input queue
// and the caller waits for its completion.
struct waiter {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool done = false;
  int result = 0;
  usbh_msc_req *req = nullptr;
};

// The waiter sits on the sleeping thread's stack. Signalling under the lock keeps wait_for from
// returning, and the waiter from going away, before the signal is made.
void wake(waiter *w, int result)
{
  pthread_mutex_lock(&w->lock);
  w->result = result;
  w->done = true;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->lock);
}

int wait_for(waiter *w)
{
  pthread_mutex_lock(&w->lock);
  // The flag covers both a wake that came before the wait and a spurious wakeup.
  while (!w->done)
    pthread_cond_wait(&w->cond, &w->lock);
  pthread_mutex_unlock(&w->lock);
  return w->result;
}

}  // namespace

int usbh_msc_probe(void)
{
  // Class 8, subclass 6, protocol 0x50: mass storage, SCSI command set, Bulk-Only transport. Each
  // call refreshes the interface and endpoints in d.
  d.intf = usbh_find_bulk_interface(8, 6, 0x50, &d.ep_in, &d.ep_out);
  return d.intf < 0 ? -ENODEV : 0;
}

// A non-zero return means the request was refused and its callback will not run. After cur is set
// the result is 0, and even a failed first transfer is reported through the callback, possibly
// before this returns.
int usbh_msc_submit(usbh_msc_req *r)
{
  if (d.cur)
    return -EBUSY;
  if (!r || r->cdb_len < 1 || r->cdb_len > 16 || (r->length && !r->data))
    return -EINVAL;
  if (usbh_msc_probe() != 0)  // the device may have enumerated again
    return -ENODEV;
  d.cur = r;
  r->started = vcpu_now();
  r->tag = d.next_tag++;
  r->stage = M_CBW;
  r->residue = r->moved = 0;
  r->retries = 0;
  r->status = -EINPROGRESS;
  memset(d.cbw, 0, sizeof d.cbw);
  put_le32(d.cbw, CBW_SIG);
  put_le32(d.cbw + 4, r->tag);
  put_le32(d.cbw + 8, r->length);
  d.cbw[12] = r->in ? 0x80 : 0;
  d.cbw[13] = r->lun;
  d.cbw[14] = r->cdb_len;
  // The command block starts at byte 15, so 16 bytes fill the wrapper to its 31. The memset above
  // leaves zeros behind a shorter one.
  memcpy(d.cbw + 15, r->cdb, r->cdb_len);
  submit_bulk(d.ep_out, d.cbw, sizeof d.cbw);
  return 0;
}

// Waits (at most 10 s of wall time) while the device enumerates.
void wait_enumerated()
{
  for (int i = 0; i < 1000 && usbh_enum_state() == 1; i++)
    usleep(10000);
}

// Takes over the request's ctx and done, so a caller's own values there are lost.
int usbh_msc_sync(usbh_msc_req *r)
{
  wait_enumerated();
  waiter w;
  w.req = r;
  r->ctx = &w;
  r->done = [](usbh_msc_req *q) { wake(static_cast<waiter *>(q->ctx), q->status); };
  vcpu_post_input(
      [](void *arg) {
        waiter *x = static_cast<waiter *>(arg);
        int e = usbh_msc_submit(x->req);
        // A refused request gets no callback, so the waiter is woken here instead.
        if (e != 0)
          wake(x, e);
      },
      &w);
  return wait_for(&w);
}

int usbh_msc_max_lun_sync(void)
{
  wait_enumerated();
  // Static, so the captureless callbacks can reach them; calls share them and must not overlap.
  static usbh_urb_t urb;
  static uint8_t answer[1];
  waiter w;
  vcpu_post_input(
      [](void *arg) {
        waiter *x = static_cast<waiter *>(arg);
        if (usbh_msc_probe() != 0)
          return wake(x, -ENODEV);
        memset(&urb, 0, sizeof urb);
        urb.type = USBH_CTRL;
        // The class request Get Max LUN, which asks the interface for one byte.
        const uint8_t s[8] = {0xa1, 0xfe, 0, 0, uint8_t(d.intf), 0, 1, 0};
        memcpy(urb.setup, s, 8);
        urb.buffer = answer;
        urb.length = 1;
        urb.timeout_ms = CTRL_TIMEOUT_MS;
        urb.ctx = x;
        urb.done = [](usbh_urb_t *u) {
          waiter *y = static_cast<waiter *>(u->ctx);
          if (u->status == -EPIPE)
            return wake(y, 0);
          wake(y, u->status != 0 ? u->status : u->actual_length == 1 ? answer[0] : -EPROTO);
        };
        int e = usbh_submit(&urb);
        if (e != 0)
          wake(x, e);
      },
      &w);
  return wait_for(&w);
}
