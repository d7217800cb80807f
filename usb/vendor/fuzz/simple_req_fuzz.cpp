// Fuzz target of the simple class's two tasks: the class's source is built
// in with a fake of the stack's transfer calls and the kernel, and each step
// of the input runs one turn of a task, a vendor request (any SETUP packet,
// its data stage of any length and status) or a bulk command (any bytes).
// A vendor request must get exactly its one answer: without a data stage
// the status stage, an IN request at most wLength bytes from the control
// buffer (ended by a zero-length packet when shorter in whole packets), an
// OUT data stage received whole into that buffer then the status stage, or
// a stall for a data stage beyond it.
// A bulk command must move only what it names, inside the class's buffers:
// a write stores the block, a read gives back what the block holds, and
// only a valid command gets its 16-byte reply.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "usb/vendor/simple.cpp"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

const uint8_t *in_pos, *in_end;
uint8_t take() { return in_pos < in_end ? *in_pos++ : 0; }
uint16_t take16() { return uint16_t(take() | take() << 8); }

constexpr uint32_t AREA = SIMPLE_MAX + 512 + CTRL_BUF;
alignas(32) uint8_t area[AREA];

// What the class did in one turn.
struct xfer {
  bool in;
  int ep;
  const uint8_t *buf;
  uint32_t len, count;
  uint16_t flags;
  uint8_t status;
  uint8_t head[16];  // the first bytes as they were at the call
};
xfer seen[8];
int nseen, stalls, stall_ep;

// What the buffers must hold.
uint8_t want_ctrl[CTRL_BUF], want_data[SIMPLE_MAX];
bool have_data;

bool inside(const void *b, uint32_t n)
{
  const uint8_t *p = static_cast<const uint8_t *>(b);
  return p >= area && p + n <= area + AREA;
}

void note(const usb_xfer_req_t *r, bool in, uint32_t count, uint8_t st)
{
  check(nseen < 8);
  xfer &x = seen[nseen++];
  x = {in, r->endpoint, static_cast<const uint8_t *>(r->buffer), r->length, count, r->flags, st, {}};
  if (r->buffer)
    memcpy(x.head, r->buffer, r->length < 16 ? r->length : 16);
}

}  // namespace

// ---- The fake of the stack and the kernel ---------------------------------------------

extern "C" {
int printk(const char *, ...) { return 0; }
void kernel_call_site(const char *, int) {}
ER(dly_tsk)(RELTIM) { return E_OK; }
// The class's start, stop and task loops are not driven here.
ER(set_flg)(ID, FLGPTN) { return E_NOSPT; }
ER(wai_flg)(ID, FLGPTN, MODE, FLGPTN *) { return E_NOSPT; }
void ext_tsk(void) { abort(); }
ER(pget_mpl)(ID, UINT, VP *) { return E_NOSPT; }
ER(rel_mpl)(ID, VP) { return E_NOSPT; }
ER_ID(acre_flg)(const T_CFLG *) { return E_NOSPT; }
ER(del_flg)(ID) { return E_NOSPT; }
ER_ID(acre_tsk)(const T_CTSK *) { return E_NOSPT; }
ER(act_tsk)(ID) { return E_NOSPT; }
ER(del_tsk)(ID) { return E_NOSPT; }
ER(ter_tsk)(ID) { return E_NOSPT; }
void task_set_name(ID, const char *) {}
}
int USBInit(const uint8_t *const *) { return -1; }
int USBStart(void) { return -1; }
int USBSetClassCallbacks(const void *) { return -1; }
int USBSetClassHandler(int, int, udf_class_handler_t) { return -1; }
int USBAbort(int) { return 0; }
int USBSetStall(int ep, int on)
{
  check(on == 1);
  stalls++;
  stall_ep = ep;
  return 0;
}

// A transfer from the host: a length and a status from the input, the
// bytes behind them.
int USBRecvWait(usb_xfer_req_t *r)
{
  check(inside(r->buffer, r->length));
  const uint8_t how = take();
  uint32_t n = (how & 0x80) ? r->length : take16();
  if (n > r->length)
    n = r->length;
  const int res = (how & 0x7f) == 0x7f ? -1 : 0;
  // A refused call moves nothing; the bytes are used up all the same.
  uint8_t *b = static_cast<uint8_t *>(r->buffer);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t v = take();
    if (res == 0)
      b[i] = v;
  }
  const uint8_t st = (how & 0x70) == 0x70   ? USB_XS_TIMEOUT
                     : (how & 0x70) == 0x60 ? USB_XS_ABORT
                     : n < r->length        ? USB_XS_SHORT
                                            : USB_XS_DONE;
  *r->count_out = res == 0 ? n : 0;
  *r->status_out = res == 0 ? st : 0;
  note(r, false, *r->count_out, *r->status_out);
  return res;
}

int USBSendWait(usb_xfer_req_t *r)
{
  check(r->length == 0 || inside(r->buffer, r->length));
  const uint8_t how = take();
  const uint32_t n = (how & 0x0f) == 0x0f ? r->length / 2 : r->length;
  if (r->count_out)
    *r->count_out = n;
  if (r->status_out)
    *r->status_out = (how & 0xf0) == 0xf0 ? USB_XS_TIMEOUT : USB_XS_DONE;
  note(r, true, n, (how & 0xf0) == 0xf0 ? USB_XS_TIMEOUT : USB_XS_DONE);
  return 0;
}

// ---- The driver -------------------------------------------------------------------

namespace {

void vendor_request()
{
  for (auto &b : ctx.setup)
    b = take();
  const uint8_t *s = ctx.setup;
  const uint32_t length = uint32_t(s[6] | s[7] << 8);
  serve_vendor_request();
  if (length == 0) {
    // No data stage in either direction: the status stage alone.
    check(stalls == 0 && nseen == 1 && seen[0].in && seen[0].ep == EP_CTRL_IN && seen[0].len == 0 &&
          (seen[0].flags & USB_XFER_F_ZLP));
  } else if (s[0] & 0x80u) {
    check(stalls == 0);
    // One answer from the control buffer, never more than asked.
    const uint32_t n = length < CTRL_BUF ? length : CTRL_BUF;
    check(nseen == 1 && seen[0].in && seen[0].ep == EP_CTRL_IN && seen[0].buf == ctx.ctrl &&
          seen[0].len == n);
    check(((seen[0].flags & USB_XFER_F_ZLP) != 0) == (n < length && n % 64 == 0));
    check(memcmp(seen[0].buf, want_ctrl, n) == 0);
  } else if (length > CTRL_BUF) {
    check(nseen == 0 && stalls == 1 && stall_ep == EP_CTRL_OUT);
  } else {
    check(stalls == 0);
    int at = 0;
    if (length > 0) {
      check(nseen >= 1 && !seen[0].in && seen[0].ep == EP_CTRL_OUT && seen[0].buf == ctx.ctrl &&
            seen[0].len == length);
      memcpy(want_ctrl, ctx.ctrl, seen[0].count);
      at = 1;
    }
    // Then the status stage.
    check(nseen == at + 1 && seen[at].in && seen[at].ep == EP_CTRL_IN && seen[at].len == 0 &&
          (seen[at].flags & USB_XFER_F_ZLP));
  }
}

// False when the task would end.
bool bulk_command()
{
  const bool more = serve_bulk_command();
  check(nseen >= 1 && !seen[0].in && seen[0].ep == EP_OUT && seen[0].buf == ctx.cmd && seen[0].len == 512);
  const xfer &first = seen[0];
  if (!more) {
    // Only a failed reception ends the task.
    check(nseen == 1 && first.status != USB_XS_DONE && first.status != USB_XS_SHORT &&
          first.status != USB_XS_ABORT);
    return false;
  }
  simple_cmd_t c;
  memcpy(&c, first.head, sizeof c);
  const bool valid = first.count == 16 && (first.status == USB_XS_DONE || first.status == USB_XS_SHORT ||
                                           first.status == USB_XS_ABORT);
  const bool known = valid && (c.signature == SIMPLE_SIG || c.check == SIMPLE_CHECK) &&
                     c.length <= SIMPLE_MAX &&
                     ((c.code == SIMPLE_READ && have_data) || c.code == SIMPLE_WRITE);
  if (!known) {
    check(nseen == 1);
    return true;
  }
  int at = 1;
  if (c.code == SIMPLE_READ) {
    // What the last write stored comes back unchanged.
    check(nseen >= 2 && seen[1].in && seen[1].ep == EP_IN && seen[1].buf == ctx.data &&
          seen[1].len == c.length);
    check(memcmp(seen[1].buf, want_data, c.length) == 0);
    at = 2;
  } else {
    if (c.length) {
      check(nseen >= 2 && !seen[1].in && seen[1].ep == EP_OUT && seen[1].buf == ctx.data &&
            seen[1].len == c.length);
      memcpy(want_data, ctx.data, seen[1].count);
      at = 2;
    }
    have_data = true;
  }
  // The reply names the other direction and the length.
  check(nseen == at + 1 && seen[at].in && seen[at].ep == EP_IN && seen[at].len == 16);
  simple_cmd_t r;
  memcpy(&r, seen[at].head, sizeof r);
  check(r.signature == SIMPLE_SIG && r.check == SIMPLE_CHECK && r.length == c.length &&
        r.code == (c.code == SIMPLE_READ ? SIMPLE_WRITE : SIMPLE_READ));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  in_pos = data;
  in_end = data + size;
  ctx = simple_ctx{};
  ctx.data = area;
  ctx.cmd = area + SIMPLE_MAX;
  ctx.ctrl = ctx.cmd + 512;
  ctx.running = 1;
  memset(area, 0, sizeof area);
  memset(want_ctrl, 0, sizeof want_ctrl);
  memset(want_data, 0, sizeof want_data);
  no_data = 1;
  have_data = false;
  for (int step = 0; step < 64 && in_pos < in_end; step++) {
    nseen = stalls = 0;
    stall_ep = -1;
    if (take() & 1) {
      if (!bulk_command())
        break;
    } else {
      vendor_request();
    }
  }
  return 0;
}
