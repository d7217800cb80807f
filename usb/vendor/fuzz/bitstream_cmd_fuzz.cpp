// Fuzz target of the bit-stream class's command exchange and data phases:
// the class's source is built in with a fake of the stack's transfer calls
// and the kernel. Each round a file request may be pending (kind, length,
// mode and file id from the input); the host's transfers (the 32-byte
// command, acknowledgements, file ids, sizes and file data) come from the
// input too, of any length and status. Every transfer must stay inside its
// buffer, a reply must carry its signature and announce only the pending
// request, a command that does not take it must leave it pending, and a
// started data phase must complete its request.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "usb/vendor/bitstream.cpp"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

const uint8_t *in_pos, *in_end;
uint8_t take() { return in_pos < in_end ? *in_pos++ : 0; }
uint16_t take16() { return uint16_t(take() | take() << 8); }

alignas(32) uint8_t io_area[IO_LEN];
constexpr uint32_t APP_MAX = 3 * CHUNK + 100;  // a file buffer of the application
uint8_t *app;
int flags_set[FLAGS];
bool rebooted;

// Whether [b, b + n) lies in one of the class's buffers.
bool inside(const void *b, uint32_t n)
{
  const uint8_t *p = static_cast<const uint8_t *>(b);
  return (p >= io_area && p + n <= io_area + IO_LEN) || (p >= app && p + n <= app + APP_MAX);
}

}  // namespace

// ---- The fake of the stack and the kernel ---------------------------------------------

extern "C" {
int printk(const char *, ...) { return 0; }
void kernel_call_site(const char *, int) {}
ER(dly_tsk)(RELTIM) { return E_OK; }
ER(set_flg)(ID id, FLGPTN)
{
  check(id >= 1 && id <= FLAGS);
  flags_set[id - 1]++;
  return E_OK;
}
void cpu_disable_irq_fiq(void) {}
void rct_soft_reset(void) { rebooted = true; }
// The class's start, stop and file calls are not driven here.
ER(wai_flg)(ID, FLGPTN, MODE, FLGPTN *) { return E_NOSPT; }
ER(pget_mpl)(ID, UINT, VP *) { return E_NOSPT; }
ER(rel_mpl)(ID, VP) { return E_NOSPT; }
ER_ID(acre_flg)(const T_CFLG *) { return E_NOSPT; }
ER(del_flg)(ID) { return E_NOSPT; }
ER_ID(acre_tsk)(const T_CTSK *) { return E_NOSPT; }
ER(del_tsk)(ID) { return E_NOSPT; }
ER(ter_tsk)(ID) { return E_NOSPT; }
ER(sus_tsk)(ID) { return E_NOSPT; }
ER(rsm_tsk)(ID) { return E_NOSPT; }
void task_set_name(ID, const char *) {}
}
int USBInit(const uint8_t *const *) { return -1; }
int USBStart(void) { return -1; }
int USBSetClassCallbacks(const void *) { return -1; }
int USBAbort(int) { return 0; }

// A transfer from the host: a length and a status from the input, the
// bytes behind them.
int USBRecvWait(usb_xfer_req_t *r)
{
  check(r->endpoint == EP_OUT && inside(r->buffer, r->length));
  const uint8_t how = take();
  uint32_t n = take16();
  if (how & 0x80)
    n = r->length;  // the exact length asked, mostly
  if (n > r->length)
    n = r->length;
  uint8_t *b = static_cast<uint8_t *>(r->buffer);
  for (uint32_t i = 0; i < n; i++)
    b[i] = take();
  *r->count_out = n;
  *r->status_out = (how & 0x70) == 0x70 ? USB_XS_TIMEOUT : n < r->length ? USB_XS_SHORT : USB_XS_DONE;
  return (how & 0x7f) == 0x7f ? -1 : 0;
}

int USBSendWait(usb_xfer_req_t *r)
{
  check(r->endpoint == EP_IN && (r->length == 0 || inside(r->buffer, r->length)));
  // The bytes sent are readable.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < r->length; i++)
    sum = uint8_t(sum + static_cast<const uint8_t *>(r->buffer)[i]);
  const uint8_t how = take();
  *r->count_out = (how & 0x0f) == 0x0f ? r->length / 2 : r->length;
  *r->status_out = (how & 0xf0) == 0xf0 ? USB_XS_TIMEOUT : USB_XS_DONE;
  return 0;
}

// ---- The driver -------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  in_pos = data;
  in_end = data + size;
  static uint8_t app_buf[APP_MAX];
  app = app_buf;
  ctx = bitstream_ctx{};
  for (int i = 0; i < FLAGS; i++)
    ctx.flag[i] = i + 1;
  ctx.io = io_area;
  ctx.running = 1;
  rebooted = false;
  for (int round = 0; round < 32 && in_pos < in_end && !rebooted; round++) {
    memset(flags_set, 0, sizeof flags_set);
    // A file call of the application may be waiting.
    const uint32_t req = take() % 9;
    ctx.request = req;
    ctx.mode = take();
    ctx.fid = int32_t(take());
    ctx.len = take16() % APP_MAX;
    ctx.buf = app;
    const char *name = "clip.bin";
    memcpy(ctx.io + IO_NAME, name, strlen(name) + 1);
    if (!exchange()) {
      // Nothing valid arrived: the request is still pending.
      check(rebooted || ctx.request == req);
      continue;
    }
    bitstream_reply_t r;
    memcpy(&r, ctx.io + IO_REPLY, sizeof r);
    check(r.signature == BITSTREAM_REPLY_SIG);
    if (r.code == 0x1001 || r.code == 0xf001) {
      check(ctx.request == req && ctx.action == 0);  // kept for the next poll
      continue;
    }
    check(r.code == (req <= 7 ? req : 0) && ctx.request == 0);
    const uint32_t action = ctx.action;
    do_action();
    if (action) {
      // The request completes, well or with -1, and its caller is released.
      int total = 0;
      for (int f : flags_set)
        total += f;
      check(total == 1 && ctx.action == 0 && (ctx.result == 0 || ctx.result == -1));
    }
  }
  return 0;
}
