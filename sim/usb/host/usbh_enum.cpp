// The enumeration a computer does after a bus reset, as a state machine run
// from the completions of its control requests: the first 64 bytes of the
// device descriptor at address 0, a second reset, SET_ADDRESS, the device
// and configuration descriptors (lengths, types and the total length
// checked), at high speed the qualifier and the other-speed configuration,
// strings 0-3 and 0xEE, SET_CONFIGURATION. The descriptors read stay for
// `usb lsusb` and the class drivers.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "chip/usb.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/udc_model.h"

namespace {

// One control request and one buffer serve the whole sequence, and e.at names the request or wait
// in progress. A completion or an ended wait calls advance(), which judges that step, copies what
// must outlast e.buf, then sets the next step and submits it. The order matters, because the next
// read overwrites the buffer. A failed step goes through fail() to finish(), though a stall is
// accepted where the descriptor is optional. Starting forgets the previous device's descriptors,
// and the accessors at the end hand out the copies kept here.
constexpr vtime_t SETTLE_NS = 20 * VTIME_MS;  // the reset's 10 ms and 10 ms more
constexpr vtime_t ADDRESS_NS = 2 * VTIME_MS;  // SET_ADDRESS recovery
constexpr uint32_t CTRL_TIMEOUT_MS = 5000;
constexpr int ADDRESS = 1;

// S_IDLE, S_RESET2 and S_ADDR_WAIT are waits on the timer, S_DONE ignores whatever still arrives,
// and the others each stand for a request in flight.
enum step {
  S_IDLE,
  S_DEV64,
  S_RESET2,
  S_SET_ADDRESS,
  S_ADDR_WAIT,
  S_DEV18,
  S_CFG9,
  S_CFG_ALL,
  S_QUALIFIER,
  S_OTHER_SPEED,
  S_LANGS,
  S_STRING,
  S_OS_STRING,
  S_SET_CONFIG,
  S_DONE,
};

// buf is scratch for the read in progress; dev, cfg and strings are the copies that stay.
struct enumeration {
  step at;
  int state;  // 0 none, 1 running, 2 configured, -1 failed
  usbh_urb_t urb;
  uint8_t buf[4096];
  uint8_t dev[18];
  bool have_dev;
  uint8_t cfg[4096];
  // 0 while no configuration is kept, which the accessors report as null.
  size_t cfg_len;
  uint16_t lang;
  int string_i;
  char strings[4][128];
  vcpu_event_t wait_ev;
  bool ev_init;
  void (*hook)(int state);
} e;

void submit_get(uint8_t type, uint8_t index, uint16_t lang, uint16_t len);
void advance();

// The state is stored before the hook runs, so a hook can already call usbh_find_bulk_interface(),
// which insists on state 2.
void finish(int state)
{
  e.state = state;
  e.at = S_DONE;
  if (e.hook)
    e.hook(state);
}

void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The hook has been told of the failure when this returns, so callers must return too, without
// submitting anything more.
void fail(const char *fmt, ...)
{
  char msg[200];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  fprintf(stderr, "usb host: enumeration failed: %s\n", msg);
  finish(-1);
}

void submit(const uint8_t setup[8], uint16_t len)
{
  // advance() often gets here from this same request's completion; the queue has unlinked it by
  // then, so it can be cleared and queued again.
  memset(&e.urb, 0, sizeof e.urb);
  e.urb.type = USBH_CTRL;
  e.urb.ep = 0;
  memcpy(e.urb.setup, setup, 8);
  e.urb.buffer = e.buf;
  e.urb.length = len;
  e.urb.timeout_ms = CTRL_TIMEOUT_MS;
  e.urb.done = [](usbh_urb_t *) { advance(); };
  int r = usbh_submit(&e.urb);
  // No completion follows a refused request; without this the state would stay at 1.
  if (r != 0)
    fail("request not queued (%d)", r);
}

void submit_get(uint8_t type, uint8_t index, uint16_t lang, uint16_t len)
{
  // The value field carries the index in its low byte and the type in its high byte: submit_get(2,
  // 0, 0, 9) sends 80 06 00 02 00 00 09 00.
  const uint8_t s[8] = {
      0x80, 6, index, type, uint8_t(lang), uint8_t(lang >> 8), uint8_t(len), uint8_t(len >> 8)};
  submit(s, len);
}

void submit_set(uint8_t req, uint16_t value)
{
  const uint8_t s[8] = {0x00, req, uint8_t(value), uint8_t(value >> 8), 0, 0, 0, 0};
  submit(s, 0);
}

// next is the step advance() will run when the timer ends, not one that starts now.
void wait_then(step next, vtime_t ns)
{
  e.at = next;
  vcpu_event_after(&e.wait_ev, ns);
}

// Checks a descriptor's first two bytes: its length and type; false (and
// the enumeration failed) when they are wrong.
bool check_head(const char *what, uint32_t got, uint8_t want_type, uint32_t want_len)
{
  // Bytes that did not arrive would be read from an earlier answer left in the buffer.
  if (got < 2) {
    fail("%s: %u bytes", what, got);
    return false;
  }
  if (e.buf[1] != want_type) {
    fail("%s: byte 1 (bDescriptorType) is %u, not %u", what, e.buf[1], want_type);
    return false;
  }
  // A want_len of 0 skips both length tests, for strings, whose length varies.
  if (want_len && e.buf[0] != want_len) {
    fail("%s: byte 0 (bLength) is %u, not %u", what, e.buf[0], want_len);
    return false;
  }
  if (want_len && got != want_len) {
    fail("%s: %u bytes, not %u", what, got, want_len);
    return false;
  }
  return true;
}

// Walks a whole configuration: every descriptor's length within the total,
// the interface count as bNumInterfaces says.
bool check_config(uint32_t got)
{
  uint32_t total = uint32_t(e.buf[2] | (e.buf[3] << 8));
  if (got != total) {
    fail("configuration: %u bytes, wTotalLength (bytes 2-3) says %u", got, total);
    return false;
  }
  int interfaces = 0;
  uint32_t off = 0;
  while (off < total) {
    uint8_t len = e.buf[off];
    // A length of 0 would keep the walk in place for ever, and one past the total would read
    // beyond what was received.
    if (len < 2 || off + len > total) {
      fail("configuration: the descriptor at byte %u has bLength %u", off, len);
      return false;
    }
    // Only alternate setting 0 counts, so an interface with settings 0 and 1 adds one, as
    // bNumInterfaces counts it.
    if (e.buf[off + 1] == 4 && len >= 9 && e.buf[off + 3] == 0)
      interfaces++;
    // Later walks read the packet size from bytes 4 and 5 of an endpoint descriptor.
    if (e.buf[off + 1] == 5 && len < 7) {
      fail("configuration: the endpoint descriptor at byte %u has bLength %u", off, len);
      return false;
    }
    off += len;
  }
  if (interfaces != e.buf[4]) {
    fail("configuration: byte 4 (bNumInterfaces) is %u, the descriptors hold %d", e.buf[4], interfaces);
    return false;
  }
  return true;
}

// Turns the 16-bit units after the two-byte head into ASCII, with '?' for the rest, bounded by
// both the bytes received and bLength: 08 03 41 00 42 00 e9 00 becomes "AB?".
void keep_string(int i, uint32_t got)
{
  char *s = e.strings[i];
  size_t k = 0;
  for (uint32_t off = 2; off + 1 < got && off + 1 < e.buf[0] && k + 1 < sizeof e.strings[i]; off += 2) {
    uint16_t c = uint16_t(e.buf[off] | (e.buf[off + 1] << 8));
    s[k++] = c >= 0x20 && c < 0x7f ? char(c) : '?';
  }
  s[k] = 0;
}

// The endpoints the descriptors name must be ones the controller serves.
void check_endpoints()
{
  for (size_t off = 0; off + 2 <= e.cfg_len && e.cfg[off] >= 2; off += e.cfg[off]) {
    if (e.cfg[off + 1] != 5 || off + 7 > e.cfg_len)
      continue;
    uint8_t ep = e.cfg[off + 2];
    int hw = ep & 0x0f;
    bool in = (ep & 0x80) != 0;
    // The model numbers OUT endpoint n as 2n - 1 and IN endpoint n as 2n: 0x81 gives 2 and 0x02
    // gives 3. The range test below comes before k is used, and a mismatch is only printed.
    int k = hw * 2 - (in ? 0 : 1);
    if (hw < 1 || hw > 3 || USB_EPCFG_MPS_OF(udc_model_ep_cfg(k)) == 0)
      fprintf(stderr, "usb host: descriptor names endpoint 0x%02x that the controller does not serve\n", ep);
  }
}

// The next string to ask for after index i: 1-3 as the device descriptor
// names them (bytes 14-16), then 0xEE.
void next_string(int from)
{
  for (int i = from; i <= 3; i++) {
    uint8_t index = e.dev[13 + i];
    // Index 0 means the device has no such string: with bytes 14-16 holding 1, 0, 3 the requests
    // are for 1, 3 and then 0xEE.
    if (index) {
      e.string_i = i;
      e.at = S_STRING;
      submit_get(3, index, e.lang, 255);
      return;
    }
  }
  e.at = S_OS_STRING;
  submit_get(3, 0xee, 0, 0x12);
}

void set_config()
{
  e.at = S_SET_CONFIG;
  // Byte 5 of the configuration descriptor is the value that selects it.
  submit_set(9, e.cfg_len >= 6 ? e.cfg[5] : 1);
}

// The last request completed (or a wait ended): the next step.
void advance()
{
  // After a wait these still describe the request before it, so the wait steps do not look at
  // them.
  int st = e.urb.status;
  uint32_t got = e.urb.actual_length;
  bool stalled = st == -EPIPE;
  switch (e.at) {
  case S_DEV64:
    if (st != 0 && !(st == -EREMOTEIO))
      return fail("device descriptor (64 bytes asked): status %d", st);
    // Eight bytes are enough here, since only the type is checked; the copy that stays comes from
    // the 18-byte read.
    if (got < 8 || e.buf[1] != 1)
      return fail("device descriptor (64 bytes asked): %u bytes, byte 1 is %u", got, got > 1 ? e.buf[1] : 0);
    // Resets the model directly, because usbh_port_reset() would stop this enumeration and start
    // it over.
    udc_model_bus_reset(usbh_high_speed());
    return wait_then(S_RESET2, SETTLE_NS);
  case S_RESET2: e.at = S_SET_ADDRESS; return submit_set(5, ADDRESS);
  case S_SET_ADDRESS:
    if (st != 0)
      return fail("SET_ADDRESS: status %d", st);
    return wait_then(S_ADDR_WAIT, ADDRESS_NS);
  case S_ADDR_WAIT: e.at = S_DEV18; return submit_get(1, 0, 0, 18);
  case S_DEV18:
    if (st != 0)
      return fail("device descriptor: status %d", st);
    if (!check_head("device descriptor", got, 1, 18))
      return;
    memcpy(e.dev, e.buf, 18);
    e.have_dev = true;
    e.at = S_CFG9;
    return submit_get(2, 0, 0, 9);
  case S_CFG9: {
    if (st != 0)
      return fail("configuration descriptor (9 bytes): status %d", st);
    if (!check_head("configuration descriptor", got, 2, 9))
      return;
    uint16_t total = uint16_t(e.buf[2] | (e.buf[3] << 8));
    // The upper bound also protects the copy into e.cfg, which is as large as e.buf.
    if (total < 9 || total > sizeof e.buf)
      return fail("configuration: wTotalLength (bytes 2-3) is %u", total);
    e.at = S_CFG_ALL;
    return submit_get(2, 0, 0, total);
  }
  case S_CFG_ALL:
    if (st != 0)
      return fail("configuration (whole): status %d", st);
    if (!check_config(got))
      return;
    memcpy(e.cfg, e.buf, got);
    e.cfg_len = got;
    usbh_learn_endpoints(e.cfg, e.cfg_len);
    if (usbh_high_speed()) {
      e.at = S_QUALIFIER;
      return submit_get(6, 0, 0, 10);
    }
    e.at = S_LANGS;
    return submit_get(3, 0, 0, 255);
  case S_QUALIFIER:
    // A stall is accepted, as the device may lack this descriptor; an answer that does come must
    // still be well formed.
    if (st == 0 && !check_head("device qualifier", got, 6, 10))
      return;
    if (st != 0 && !stalled)
      return fail("device qualifier: status %d", st);
    e.at = S_OTHER_SPEED;
    return submit_get(7, 0, 0, 9);
  case S_OTHER_SPEED:
    if (st == 0 && !check_head("other-speed configuration", got, 7, 9))
      return;
    if (st != 0 && !stalled)
      return fail("other-speed configuration: status %d", st);
    e.at = S_LANGS;
    return submit_get(3, 0, 0, 255);
  case S_LANGS:
    // Without string 0 the other strings and 0xEE are skipped as well.
    if (stalled) {  // no strings
      e.lang = 0;
      return set_config();
    }
    if (st != 0)
      return fail("string 0: status %d", st);
    if (!check_head("string 0", got, 3, 0))
      return;
    // Takes the first language listed, or US English when the list is empty.
    e.lang = got >= 4 ? uint16_t(e.buf[2] | (e.buf[3] << 8)) : 0x0409;
    return next_string(1);
  case S_STRING:
    // A stalled string is skipped. The last branch is a bad head, which check_head() has already
    // reported as the failure, so no further request may go out.
    if (st == 0 && check_head("string", got, 3, 0))
      keep_string(e.string_i, got);
    else if (st != 0 && !stalled)
      return fail("string %d: status %d", e.dev[13 + e.string_i], st);
    else if (st == 0)
      return;
    return next_string(e.string_i + 1);
  case S_OS_STRING:
    if (st != 0 && !stalled)
      return fail("string 0xee: status %d", st);
    return set_config();
  case S_SET_CONFIG:
    if (st != 0)
      return fail("SET_CONFIGURATION: status %d", st);
    check_endpoints();
    fprintf(stderr, "usb host: device %04x:%04x configured at address %d, %s speed\n",
            e.dev[8] | (e.dev[9] << 8), e.dev[10] | (e.dev[11] << 8), usbh_device_address(),
            usbh_high_speed() ? "high" : "full");
    return finish(2);
  case S_IDLE: e.at = S_DEV64; return submit_get(1, 0, 0, 64);
  case S_DONE: return;
  }
}

void wait_ended(void *) { advance(); }

}  // namespace

void usbh_enum_start(void)
{
  if (!e.ev_init) {
    vcpu_event_init(&e.wait_ev, wait_ended, nullptr);
    e.ev_init = true;
  }
  vcpu_event_cancel(&e.wait_ev);
  auto hook = e.hook;
  memset(e.strings, 0, sizeof e.strings);
  e.have_dev = false;
  e.cfg_len = 0;
  e.hook = hook;
  e.state = 1;
  wait_then(S_IDLE, SETTLE_NS);
}

void usbh_enum_stop(void)
{
  if (e.ev_init)
    vcpu_event_cancel(&e.wait_ev);
  // Threads that wait while the state is 1 are released; a configured or failed state stays as it
  // was.
  if (e.state == 1)
    e.state = 0;
  // The port flushes its queue after this call, and the completion that brings must find S_DONE so
  // that it starts nothing.
  e.at = S_DONE;
}

// Read by host threads too (the blocking forms wait while it is 1).
int usbh_enum_state(void) { return __atomic_load_n(&e.state, __ATOMIC_RELAXED); }
const uint8_t *usbh_device_desc(void) { return e.have_dev ? e.dev : nullptr; }

// The pointer is into the static record, so the next enumeration overwrites what it shows; len is
// set even when null is returned.
const uint8_t *usbh_config_desc(size_t *len)
{
  if (len)
    *len = e.cfg_len;
  return e.cfg_len ? e.cfg : nullptr;
}

const char *usbh_string(int i) { return i >= 0 && i < 4 ? e.strings[i] : ""; }
void usbh_set_enum_hook(void (*fn)(int state)) { e.hook = fn; }

// Returns the number of the first interface that matches, a negative proto matching any, provided
// it has bulk endpoints both ways. Callers must go by the result, since one endpoint may be filled
// in even when it is -1.
int usbh_find_bulk_interface(int cls, int sub, int proto, uint8_t *ep_in, uint8_t *ep_out)
{
  *ep_in = *ep_out = 0;
  if (!e.cfg_len || usbh_enum_state() != 2)
    return -1;
  int found = -1;
  bool ours = false;
  for (size_t off = 0; off + 2 <= e.cfg_len && e.cfg[off] >= 2 && off + e.cfg[off] <= e.cfg_len;
       off += e.cfg[off]) {
    const uint8_t *x = e.cfg + off;
    if (x[1] == 4 && x[0] >= 9) {
      // Endpoint descriptors belong to the interface descriptor before them, so this is decided
      // anew at each one; once an interface is found, later ones and its other alternate settings
      // no longer match.
      ours = found < 0 && x[5] == cls && x[6] == sub && (proto < 0 || x[7] == proto);
      if (ours)
        found = x[2];
    } else if (x[1] == 5 && x[0] >= 7 && ours && (x[3] & 3) == 2) {
      (x[2] & 0x80 ? *ep_in : *ep_out) = x[2];
    }
  }
  return found >= 0 && *ep_in && *ep_out ? found : -1;
}
