// The boot loader's download protocol as the host's program speaks it: a
// state machine on the bulk requests' completions.
#include "sim/usb/host/usbh_usbdl.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <deque>

#include "base/byteorder.h"
#include "base/crc.h"
#include "sim/usb/host/usbh.h"

namespace {

// Runs queued commands one at a time, each as a chain of bulk requests on a single shared urb.
// step sends the front operation's command, completed looks at the stage and submits the next
// request, and done_op removes the operation and calls step again. An operation stays at the front
// until it succeeds, so an interrupted one is sent anew from its first stage once on_enum reports
// the device configured. fail empties the whole queue.
constexpr uint32_t CMD_SIG = 0x55434d44u, RSP_SIG = 0x55525350u;  // "DMCU", "PSRU"
constexpr uint32_t SET = 0, RECV = 1, GET = 2, SEND = 3;
constexpr uint32_t F_END_ALL = 0x01, F_DL_ADDR = 0x02, F_EXEC_ADDR = 0x04, F_END = 0x10;
constexpr uint32_t DEFAULT_ADDR = 0xc0100000u;
constexpr uint32_t RSP_TIMEOUT_MS = 20000;
constexpr uint8_t EP_OUT = 0x01, EP_IN = 0x81;

// A set goes CMD, RSP; a receive CMD, DATA_OUT, RSP; a get CMD, RSP, SEND_CMD, DATA_IN, SEND_RSP,
// with DATA_IN left out for an empty region.
enum stage { CMD, DATA_OUT, RSP, SEND_CMD, DATA_IN, SEND_RSP };

struct op {
  uint32_t code;
  uint32_t p[4];
  std::vector<uint8_t> data;  // a receive's file
  std::string path;           // a get's file
};

struct driver {
  std::deque<op> ops;
  bool running;
  stage at;
  usbh_urb_t urb;
  uint8_t cmd[24];
  uint8_t rsp[512];
  std::vector<uint8_t> in;  // a get's region
  uint32_t get_len, get_crc;
  usbh_usbdl_counts n;
};
driver d;

void step(void);

uint32_t crc_of(const uint8_t *p, size_t n) { return crc32_update(0, p, n); }

// Clearing the queue keeps a later execute command from following a file that did not arrive. It
// also destroys the operation that completed holds a reference to, so callers return straight
// after it.
void fail(const char *what)
{
  fprintf(stderr, "usb host: usbdl: %s; %zu operations dropped\n", what, d.ops.size());
  d.n.failed++;
  d.ops.clear();
  d.running = false;
}

void done_op(void)
{
  d.ops.pop_front();
  d.n.done++;
  // step does nothing while running is set, so this comes before the call.
  d.running = false;
  step();
}

void submit(uint8_t ep, uint8_t *buf, uint32_t len, uint32_t flags, uint32_t timeout_ms);

void completed(usbh_urb_t *u)
{
  if (u->status == -ESHUTDOWN) {  // the loader disconnected: the operation runs again after its reconnect
    d.running = false;
    return;
  }
  if (u->status != 0) {
    char m[64];
    snprintf(m, sizeof m, "request on endpoint 0x%02x failed (%d)", u->ep, u->status);
    return fail(m);
  }
  op &o = d.ops.front();
  // On false, fail has already run and the caller has only to return.
  auto rsp_ok = [&](uint32_t *status, uint32_t *value, uint32_t *crc) {
    if (u->actual_length != 16 || get_le32(d.rsp) != RSP_SIG) {
      fail("the response is not 16 bytes with the signature PSRU");
      return false;
    }
    *status = get_le32(d.rsp + 4), *value = get_le32(d.rsp + 8), *crc = get_le32(d.rsp + 12);
    return true;
  };
  uint32_t status = 0, value = 0, crc = 0;
  switch (d.at) {
  case CMD:
    if (o.code == RECV) {
      d.at = DATA_OUT;
      return submit(EP_OUT, o.data.data(), uint32_t(o.data.size()), USBH_ZERO_PACKET, 0);
    }
    d.at = RSP;
    return submit(EP_IN, d.rsp, sizeof d.rsp, 0, RSP_TIMEOUT_MS);
  case DATA_OUT: d.at = RSP; return submit(EP_IN, d.rsp, sizeof d.rsp, 0, RSP_TIMEOUT_MS);
  case RSP:
    if (!rsp_ok(&status, &value, &crc))
      return;
    if (o.code == RECV) {
      uint32_t want = crc_of(o.data.data(), o.data.size());
      fprintf(stderr,
              "usb host: usbdl: sent %zu bytes, crc32 0x%08x: status %u, device length %u crc32 0x%08x\n",
              o.data.size(), want, status, value, crc);
      // A zero status alone is not enough: the length and CRC-32 the loader reports must also
      // match what was sent.
      if (status != 0 || value != o.data.size() || crc != want)
        return fail("the loader did not receive the file whole");
      return done_op();
    }
    if (o.code == GET) {
      if (status != 0)
        return fail("the get was refused");
      // This answer gives only the region's length and CRC-32; they are kept while a second
      // command fetches the bytes.
      d.get_len = value, d.get_crc = crc;
      d.at = SEND_CMD;
      // The buffer still holds the get's parameters.
      memset(d.cmd, 0, sizeof d.cmd);
      put_le32(d.cmd, CMD_SIG);
      put_le32(d.cmd + 4, SEND);
      return submit(EP_OUT, d.cmd, sizeof d.cmd, 0, RSP_TIMEOUT_MS);
    }
    fprintf(stderr, "usb host: usbdl: set 0x%x: status %u value 0x%08x\n", o.p[0], status, value);
    return done_op();
  case SEND_CMD:
    // Sized before the read is queued, because the request writes straight into this memory and a
    // later resize could move it.
    d.in.assign(d.get_len, 0);
    if (d.get_len) {
      d.at = DATA_IN;
      return submit(EP_IN, d.in.data(), d.get_len, USBH_SHORT_NOT_OK, RSP_TIMEOUT_MS);
    }
    d.at = SEND_RSP;
    return submit(EP_IN, d.rsp, sizeof d.rsp, 0, RSP_TIMEOUT_MS);
  case DATA_IN: d.at = SEND_RSP; return submit(EP_IN, d.rsp, sizeof d.rsp, 0, RSP_TIMEOUT_MS);
  case SEND_RSP: {
    if (!rsp_ok(&status, &value, &crc))
      return;
    uint32_t got = crc_of(d.in.data(), d.in.size());
    fprintf(stderr, "usb host: usbdl: got %zu bytes, crc32 0x%08x (the loader's 0x%08x)\n", d.in.size(), got,
            d.get_crc);
    if (status != 0 || got != d.get_crc)
      return fail("the region's CRC-32 does not match the loader's");
    FILE *f = fopen(o.path.c_str(), "wb");
    bool ok = f && fwrite(d.in.data(), 1, d.in.size(), f) == d.in.size();
    // Closing flushes buffered bytes and can fail too, so its result counts; the file is closed
    // even after a short write.
    if (f)
      ok = fclose(f) == 0 && ok;
    if (!ok)
      return fail("cannot write the region's file");
    return done_op();
  }
  }
}

void submit(uint8_t ep, uint8_t *buf, uint32_t len, uint32_t flags, uint32_t timeout_ms)
{
  usbh_fill_bulk(&d.urb, ep, buf, len, completed);
  d.urb.flags = flags;
  d.urb.timeout_ms = timeout_ms;
  int r = usbh_submit(&d.urb);
  if (r != 0) {
    d.running = false;
    // Without a device the operation stays queued for the next enumeration; another error drops
    // the queue.
    if (r != -ENODEV)
      fail("request not queued");
  }
}

// The next operation, when the device is configured and none runs.
void step(void)
{
  if (d.running || d.ops.empty() || usbh_enum_state() != 2)
    return;
  op &o = d.ops.front();
  d.running = true;
  d.at = CMD;
  put_le32(d.cmd, CMD_SIG);
  put_le32(d.cmd + 4, o.code);
  // Signature, code and four parameters fill the 24 bytes exactly: 4 + 4 + 16.
  for (int i = 0; i < 4; i++)
    put_le32(d.cmd + 8 + 4 * i, o.p[i]);
  submit(EP_OUT, d.cmd, sizeof d.cmd, 0, RSP_TIMEOUT_MS);
}

void on_enum(int state)
{
  // Lets step send an interrupted operation again, from its command on.
  d.running = false;
  if (state == 2)
    step();
}

void queue(op o)
{
  usbh_set_enum_hook(on_enum);
  d.ops.push_back(std::move(o));
  d.n.waiting = int(d.ops.size());
  step();
}

}  // namespace

void usbh_usbdl_set(uint32_t flags, uint32_t p2, uint32_t p3, uint32_t p4)
{
  queue(op{SET, {flags, p2, p3, p4}, {}, {}});
}

// With an address and exec both given, this queues three operations in order: the address, the
// file, then the execute command. The file's operation holds its own copy of the data, so the
// caller's vector may go once this returns.
void usbh_usbdl_send_file(const std::vector<uint8_t> &data, uint32_t addr, int exec)
{
  if (addr)
    usbh_usbdl_set(F_DL_ADDR, addr, 0, 0);
  queue(op{RECV, {crc_of(data.data(), data.size()), 0, 0, 0}, data, {}});
  if (exec)
    usbh_usbdl_set(F_END_ALL | F_END | F_EXEC_ADDR, 0, addr ? addr : DEFAULT_ADDR, 0);
}

void usbh_usbdl_get(uint32_t kind, uint32_t p3, uint32_t p4, const std::string &path)
{
  queue(op{GET, {0, kind, p3, p4}, {}, path});
}

usbh_usbdl_counts usbh_usbdl_status(void)
{
  usbh_usbdl_counts c = d.n;
  // The stored count is refreshed only when an operation is queued, so the present length is taken
  // here.
  c.waiting = int(d.ops.size());
  return c;
}
