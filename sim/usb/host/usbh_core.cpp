// The host stack's request queue and its (micro-)frame scheduler: control
// requests first, then bulk and interrupt round robin, within the packets a
// (micro-)frame carries; a NAK tries again in the next frame.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbmon.h"
#include "sim/usb/udc_model.h"

namespace {

// Packets a (micro-)frame carries: 13 of 512 bytes at high speed, 19 of 64
// at full speed.
constexpr int HS_PACKETS = 13, FS_PACKETS = 19;
constexpr vtime_t HS_FRAME = 125000, FS_FRAME = 1000000;
constexpr uint32_t EP0_MPS = 64;
constexpr uint32_t OUT_PIECE = 16384;

// Control stages.
enum { ST_SETUP, ST_DATA_IN, ST_DATA_OUT, ST_STATUS_IN, ST_STATUS_OUT, ST_HELD, ST_DATA };

struct port {
  bool present;
  bool high;
  int address;
  uint32_t mps_in[16], mps_out[16];
  usbh_urb_t *head;
  uint64_t next_id;
  int owed;  // packets moved ahead of the frames that carry them
  vcpu_event_t frame_ev;
  bool frame_init;
} p;

vtime_t frame_len() { return p.high ? HS_FRAME : FS_FRAME; }

void complete(usbh_urb_t *u, int status)
{
  for (usbh_urb_t **q = &p.head; *q; q = &(*q)->next)
    if (*q == u) {
      *q = u->next;
      break;
    }
  u->next = nullptr;
  u->status = status;
  if (u->type != USBH_ISO)
    usbmon_event(u, 'C', u->devnum, vcpu_now());
  u->stage = -1;
  if (u->done)
    u->done(u);
}

uint64_t frame_index() { return uint64_t(vcpu_now() / frame_len()); }

uint32_t mps_of(const usbh_urb_t *u)
{
  if (u->type == USBH_CTRL)
    return EP0_MPS;
  return usbh_max_packet(u->ep);
}

int model_error(int r) { return r == UDC_MODEL_STALL ? -EPIPE : -EPROTO; }

// A transaction that failed its CRC is tried again in the next frame,
// three times at the most; true when the request ended.
bool crc_failed(usbh_urb_t *u)
{
  if (++u->errors < 3)
    return false;
  complete(u, -EPROTO);
  return true;
}

constexpr int WAIT = -100, ENDED = -101;

// One transaction through the model: IN into the request's buffer at its
// count (at most len bytes kept), or OUT of len bytes from there. The bytes
// moved (the count advanced), WAIT (a NAK, or a failed CRC to be tried
// again) or ENDED (the request completed with the error).
int transact(usbh_urb_t *u, int hw, bool in, uint32_t len)
{
  uint8_t *at = len ? u->buffer + u->actual_length : nullptr;
  int n = in ? udc_model_in(hw, at, len) : udc_model_out(hw, at, len);
  if (n == UDC_MODEL_NAK)
    return WAIT;
  if (n == UDC_MODEL_CRC)
    return crc_failed(u) ? ENDED : WAIT;
  if (n < 0) {
    complete(u, model_error(n));
    return ENDED;
  }
  if (in && uint32_t(n) > len) {  // babble
    u->actual_length += len;
    complete(u, -EOVERFLOW);
    return ENDED;
  }
  u->actual_length += uint32_t(n);
  return n;
}

// What a step returns for a transaction that did not move data.
int step_of(int t) { return t == WAIT ? 0 : -1; }

bool is_request(const usbh_urb_t *u, uint8_t type, uint8_t req)
{
  return u->setup[0] == type && u->setup[1] == req;
}

// One step of a control request; the packets it used (0 when it waits for
// the next frame), or -1 when it completed.
int step_control(usbh_urb_t *u)
{
  uint32_t w_length = uint32_t(u->setup[6] | (u->setup[7] << 8));
  bool in = (u->setup[0] & 0x80) != 0;
  switch (u->stage) {
  case ST_SETUP: {
    int r = udc_model_setup(u->setup);
    if (r == UDC_MODEL_CRC)
      return crc_failed(u) ? -1 : 0;
    if (r < 0) {
      complete(u, model_error(r));
      return -1;
    }
    // The controller answers SET_ADDRESS itself; it holds the status stage
    // of SET_CONFIGURATION and SET_INTERFACE until the driver is done.
    if (is_request(u, 0x00, 5)) {
      usbh_set_address(u->setup[2] & 0x7f);
      complete(u, 0);
      return -1;
    }
    if (is_request(u, 0x00, 9) || is_request(u, 0x01, 11))
      u->stage = ST_HELD;
    else if (w_length && in)
      u->stage = ST_DATA_IN;
    else if (w_length)
      u->stage = ST_DATA_OUT;
    else
      u->stage = ST_STATUS_IN;
    return 1;
  }
  case ST_HELD:
    if (udc_model_status_held())
      return 0;
    complete(u, 0);
    return -1;
  case ST_DATA_IN: {
    uint32_t rem = w_length - u->actual_length;
    if (rem > u->length - u->actual_length)
      rem = u->length - u->actual_length;
    int n = transact(u, 0, true, rem);
    if (n < 0)
      return step_of(n);
    int packets = n ? int((uint32_t(n) + EP0_MPS - 1) / EP0_MPS) : 1;
    if (n == 0 || uint32_t(n) % EP0_MPS || u->actual_length == w_length) {
      u->stage = ST_STATUS_OUT;
      u->nak_count = 0;
    }
    return packets;
  }
  case ST_DATA_OUT: {
    uint32_t rem = w_length - u->actual_length;
    uint32_t k = rem < EP0_MPS ? rem : EP0_MPS;
    int n = transact(u, 0, false, k);
    if (n < 0)
      return step_of(n);
    if (u->actual_length == w_length)
      u->stage = ST_STATUS_IN;
    return 1;
  }
  case ST_STATUS_IN: {
    int n = transact(u, 0, true, 0);
    if (n < 0)
      return step_of(n);
    complete(u, 0);
    return -1;
  }
  case ST_STATUS_OUT: {
    int n = udc_model_out(0, nullptr, 0);
    if (n == UDC_MODEL_NAK) {
      // The data stage ended the request for a driver that arms nothing
      // for the status stage: a few NAKs, then it is taken as sent.
      if (++u->nak_count < 16)
        return 0;
      n = 0;
    }
    if (n < 0) {
      complete(u, model_error(n));
      return -1;
    }
    int status = 0;
    if ((u->flags & USBH_SHORT_NOT_OK) && u->actual_length < w_length)
      status = -EREMOTEIO;
    complete(u, status);
    return -1;
  }
  }
  complete(u, -EPROTO);
  return -1;
}

// One step of a bulk or interrupt request; the packets it used, 0 when it
// waits for the next frame, -1 when it completed.
int step_data(usbh_urb_t *u)
{
  int hw = u->ep & 0x0f;
  uint32_t mps = mps_of(u);
  uint32_t rem = u->length - u->actual_length;
  if (u->ep & 0x80) {
    int n = transact(u, hw, true, rem);
    if (n < 0)
      return step_of(n);
    int packets = n ? int((uint32_t(n) + mps - 1) / mps) : 1;
    bool short_pkt = n == 0 || uint32_t(n) % mps != 0;
    if (short_pkt || u->actual_length == u->length) {
      int status = 0;
      if (short_pkt && (u->flags & USBH_SHORT_NOT_OK) && u->actual_length < u->length)
        status = -EREMOTEIO;
      complete(u, status);
      return -1;
    }
    return packets;
  }
  // OUT: a zero-length packet ends a transfer of whole packets when asked.
  if (rem == 0) {
    bool zlp = u->length == 0 || ((u->flags & USBH_ZERO_PACKET) && u->stage == ST_DATA);
    if (zlp) {
      int n = transact(u, hw, false, 0);
      if (n < 0)
        return step_of(n);
    }
    complete(u, 0);
    return -1;
  }
  // The controller model takes one OUT transfer into the chain the driver
  // armed from its head, its last descriptor taking the rest up to the room
  // the driver gave it (what does not fit is NAKed and offered again): the
  // data go in pieces no larger than a driver's receive (packets beyond
  // this frame's share are owed).
  int n = transact(u, hw, false, rem < OUT_PIECE ? rem : OUT_PIECE);
  if (n < 0)
    return step_of(n);
  if (u->actual_length == u->length) {
    if (!((u->flags & USBH_ZERO_PACKET) && u->length % mps == 0)) {
      complete(u, 0);
      return n ? int((uint32_t(n) + mps - 1) / mps) : 1;
    }
    // The zero-length packet goes in a next step.
  }
  return n ? int((uint32_t(n) + mps - 1) / mps) : 0;
}

// An isochronous IN request: its one packet in its (micro-)frame; nothing
// armed on the device is a packet of 0 bytes. -1 (completed) or 0 (not due).
int step_iso(usbh_urb_t *u)
{
  if (frame_index() < u->iso_frame)
    return 0;
  int n = udc_model_in(u->ep & 0x0f, u->buffer, u->length);
  if (n == UDC_MODEL_NAK || n == UDC_MODEL_CRC)
    n = 0;
  if (n < 0) {
    complete(u, model_error(n));
    return -1;
  }
  if (uint32_t(n) > u->length) {
    u->actual_length = u->length;
    complete(u, -EOVERFLOW);
    return -1;
  }
  u->actual_length = uint32_t(n);
  complete(u, 0);
  return -1;
}

void schedule()
{
  if (p.head && !p.frame_ev.pending) {
    vtime_t now = vcpu_now(), f = frame_len();
    vcpu_event_at(&p.frame_ev, (now / f + 1) * f);
  }
}

// Whether an earlier request holds u's endpoint (requests of one endpoint
// run in the order they came).
bool endpoint_busy(const usbh_urb_t *u)
{
  for (const usbh_urb_t *v = p.head; v && v != u; v = v->next)
    if (v->ep == u->ep && (v->type == USBH_CTRL) == (u->type == USBH_CTRL))
      return true;
  return false;
}

// One (micro-)frame: requests past their time-out end first, then control,
// then the others in the order they came, while packets are left. A
// completion may queue or end other requests: the walk starts again from
// the head, within a bound of steps.
void frame(void *)
{
  vtime_t now = vcpu_now();
  for (usbh_urb_t *u = p.head; u;) {
    usbh_urb_t *next = u->next;
    if (u->deadline && now >= u->deadline)
      complete(u, -ETIMEDOUT);
    u = next;
  }
  // Packets a transfer moved beyond its frame's share are paid off by the
  // frames that follow.
  int budget = (p.high ? HS_PACKETS : FS_PACKETS) - p.owed;
  if (budget <= 0) {
    p.owed = -budget;
    schedule();
    return;
  }
  p.owed = 0;
  int steps = 0;
  for (int pass = 0; pass < 2; pass++) {
    bool again = true;
    while (again && budget > 0 && steps < 256) {
      again = false;
      for (usbh_urb_t *u = p.head; u && budget > 0 && steps < 256; u = u->next) {
        bool ctrl = u->type == USBH_CTRL;
        if (ctrl != (pass == 0) || endpoint_busy(u))
          continue;
        int used = 0;
        do {
          steps++;
          used = ctrl ? step_control(u) : u->type == USBH_ISO ? step_iso(u) : step_data(u);
          if (used > 0)
            budget -= used;
        } while (used > 0 && budget > 0 && steps < 256);
        if (used < 0) {
          again = true;  // u is gone: walk again
          break;
        }
        u->nak_count++;
      }
    }
  }
  if (budget < 0)
    p.owed = -budget;
  schedule();
}

}  // namespace

int usbh_attach(void)
{
  if (!p.frame_init) {
    vcpu_event_init(&p.frame_ev, frame, nullptr);
    p.frame_init = true;
  }
  return 0;
}

int usbh_submit(usbh_urb_t *u)
{
  if (!u || (u->type != USBH_CTRL && u->type != USBH_BULK && u->type != USBH_INT && u->type != USBH_ISO) ||
      (u->length && !u->buffer) || (u->type == USBH_ISO && !(u->ep & 0x80)))
    return -EINVAL;
  if (u->type == USBH_CTRL) {
    uint32_t w_length = uint32_t(u->setup[6] | (u->setup[7] << 8));
    if (w_length > u->length || (u->ep & 0x7f) != 0)
      return -EINVAL;
  }
  if (!p.present)
    return -ENODEV;
  for (usbh_urb_t *v = p.head; v; v = v->next)
    if (v == u)
      return -EBUSY;
  usbh_attach();
  u->id = ++p.next_id;
  u->devnum = p.address;
  u->actual_length = 0;
  u->status = -EINPROGRESS;
  u->stage = u->type == USBH_CTRL ? ST_SETUP : ST_DATA;
  u->nak_count = 0;
  u->errors = 0;
  u->deadline = u->timeout_ms ? vcpu_now() + vtime_t(u->timeout_ms) * VTIME_MS : 0;
  u->next = nullptr;
  u->iso_frame = frame_index() + 1;
  usbh_urb_t **q = &p.head;
  while (*q)
    q = &(*q)->next;
  *q = u;
  if (u->type != USBH_ISO)
    usbmon_event(u, 'S', u->devnum, vcpu_now());
  schedule();
  return 0;
}

void usbh_fill_bulk(usbh_urb_t *u, uint8_t ep, uint8_t *buf, uint32_t len, usbh_done_fn done)
{
  memset(u, 0, sizeof *u);
  u->type = USBH_BULK;
  u->ep = ep;
  u->buffer = buf;
  u->length = len;
  u->done = done;
}

int usbh_cancel(usbh_urb_t *u)
{
  for (usbh_urb_t *v = p.head; v; v = v->next)
    if (v == u) {
      complete(u, -ENOENT);
      return 0;
    }
  return -EINVAL;
}

int usbh_device_present(void) { return p.present ? 1 : 0; }
int usbh_device_address(void) { return p.address; }
int usbh_high_speed(void) { return p.high ? 1 : 0; }

uint32_t usbh_max_packet(uint8_t ep)
{
  uint32_t v = (ep & 0x80) ? p.mps_in[ep & 0x0f] : p.mps_out[ep & 0x0f];
  if (v)
    return v;
  return (ep & 0x0f) == 0 ? EP0_MPS : (p.high ? 512 : 64);
}

void usbh_set_address(int addr) { p.address = addr; }

void usbh_learn_endpoints(const uint8_t *cfg, size_t len)
{
  memset(p.mps_in, 0, sizeof p.mps_in);
  memset(p.mps_out, 0, sizeof p.mps_out);
  for (size_t off = 0; off + 2 <= len && cfg[off] >= 2; off += cfg[off]) {
    if (cfg[off + 1] == 5 && cfg[off] >= 7 && off + 7 <= len) {
      uint8_t ep = cfg[off + 2];
      uint32_t mps = uint32_t(cfg[off + 4] | (cfg[off + 5] << 8)) & 0x7ffu;
      if (ep & 0x80)
        p.mps_in[ep & 0x0f] = mps;
      else
        p.mps_out[ep & 0x0f] = mps;
    }
  }
}

// Everything queued ends: the device went (-ESHUTDOWN) or the bus was reset.
static void flush_all(int status)
{
  while (p.head)
    complete(p.head, status);
}

void usbh_port_reset(int high_speed)
{
  usbh_attach();
  usbh_enum_stop();
  flush_all(-ESHUTDOWN);
  p.present = true;
  p.high = high_speed && udc_model_high_speed();
  p.address = 0;
  memset(p.mps_in, 0, sizeof p.mps_in);
  memset(p.mps_out, 0, sizeof p.mps_out);
  usbh_enum_start();
}

void usbh_port_gone(void)
{
  usbh_enum_stop();
  p.present = false;
  flush_all(-ESHUTDOWN);
  p.address = 0;
}

int usbh_capture_open(const char *path) { return usbmon_open(path); }
void usbh_capture_close(void) { usbmon_close(); }
