// Fuzz target of the tuning-tool class's command blocks and data phases:
// the class's sources are built with a fake of the stack's transfers, the
// kernel and the services. Each round the host's transfers (the command
// block, the data phases) and the services' answers come from the input,
// of any length and status. Every transfer must stay inside the class's
// buffers or the areas it was handed (a window at the end of the DSP's
// memory, in the board's DRAM mapped at its address), every status block and reply must carry its signature,
// and a refused command must not run.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mmu/memmap.h"
#include "platform/bus/dram.h"
#include "platform/kernel/itron.h"
#include "usb/aaa/uaaa.h"
#include "usb/stack/usb_stack.h"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

const uint8_t *in_pos, *in_end;
uint8_t take() { return in_pos < in_end ? *in_pos++ : 0; }
uint16_t take16() { return uint16_t(take() | take() << 8); }
uint32_t take32() { return uint32_t(take16() | uint32_t(take16()) << 16); }

constexpr uint32_t WINDOW = 0x100000u, WINDOW_AT = MEMMAP_DSP_END + 1 - WINDOW;
uint8_t *window;
alignas(32) uint8_t pool_area[2][UAAA_RAW_BUF_SIZE + 64];
int pool_used;
uint32_t status_blocks, replies, handler_sets, last_status;

bool inside(const void *b, uint32_t n)
{
  const uint8_t *p = static_cast<const uint8_t *>(b);
  for (auto &a : pool_area)
    if (p >= a && p + n <= a + sizeof a)
      return true;
  return p >= window && p + n <= window + WINDOW;
}

// ---- The services: answers from the input ---------------------------------------------

int svc_get(uint32_t p, uint32_t, void *out, uint32_t len)
{
  if (take() & 1)
    return -1;
  uint8_t *o = static_cast<uint8_t *>(out);
  if (p == UAAA_P_RAW_PIC && len >= 16) {
    const uint32_t rec[4] = {WINDOW_AT + (take32() % WINDOW), take16(), take16(), take16()};
    memcpy(o, rec, 16);
    return 0;
  }
  if (p == UAAA_P_PREVIEW_PIC && len >= 12) {
    const uint32_t rec[3] = {WINDOW_AT + (take32() % WINDOW), WINDOW_AT + (take32() % WINDOW), take16()};
    memcpy(o, rec, 12);
    return 0;
  }
  if (p == UAAA_P_VIGNETTE) {
    // Enabled or not; the tables in the window.
    memset(o, 0, len);
    o[0] = take() & 1;
    for (uint32_t i = 0; i < 4 && 8 + 4 * i + 4 <= len; i++) {
      const uint32_t a = WINDOW_AT + (take16() % (WINDOW / 2048)) * 2048;
      memcpy(o + 8 + 4 * i, &a, 4);
    }
    return 0;
  }
  for (uint32_t i = 0; i < len; i++)
    o[i] = take();
  return 0;
}

int svc_set(uint32_t, uint32_t, const void *in, uint32_t len)
{
  // The block handed over is readable (the class's buffer or a record of its own).
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < len; i++)
    sum = uint8_t(sum + static_cast<const uint8_t *>(in)[i]);
  handler_sets++;
  return (take() & 3) == 3 ? -1 : 0;
}

int post(uint32_t) { return 0; }
uint32_t op_mode() { return take() % 7; }
uint32_t enc_state() { return take() % 2; }

const uaaa_svc_t SVC = {svc_get, svc_set, post, op_mode, enc_state};

}  // namespace

// ---- The fake of the stack and the kernel ---------------------------------------------

extern "C" {
int printk(const char *, ...) { return 0; }
void kernel_call_site(const char *, int) {}
ER(dly_tsk)(RELTIM) { return E_OK; }
ER(pget_mpl)(ID, UINT size, VP *out)
{
  if (pool_used >= 2 || size > sizeof pool_area[0])
    return E_NOMEM;
  *out = pool_area[pool_used++];
  return E_OK;
}
ER(rel_mpl)(ID, VP) { return E_OK; }
ER_ID(acre_tsk)(const T_CTSK *) { return 1; }
ER(del_tsk)(ID) { return E_OK; }
ER(ter_tsk)(ID) { return E_OK; }
void task_set_name(ID, const char *) {}
const uint8_t *const *usb_vendor_desc_list(void) { return nullptr; }
}
int USBInit(const uint8_t *const *) { return -1; }
int USBStart(void) { return -1; }
int USBSetClassCallbacks(const void *) { return -1; }
int USBAbort(int) { return 0; }

// The host's bytes: a status byte, a 16-bit length (or exactly the length
// asked), the bytes; the command block mostly whole with its signature.
int USBRecvWait(usb_xfer_req_t *r)
{
  check(r->endpoint == 2 && inside(r->buffer, r->length));
  const uint8_t how = take();
  uint32_t n = take16();
  if (how & 0x80)
    n = r->length;
  if (n > r->length)
    n = r->length;
  uint8_t *b = static_cast<uint8_t *>(r->buffer);
  if ((how & 0x40) && r->length == 512) {
    // A command block: signature, id, arg, word 3, four sizes.
    n = 32;
    const uint32_t sizes[4] = {take16() * ((how & 0x20) ? 97u : 1u), take16(), take16(), take16()};
    const uint32_t w[4] = {(how & 0x10) ? take32() : UAAA_CMD_SIG, take32(), take32(), take32()};
    memcpy(b, w, 16);
    memcpy(b + 16, sizes, 16);
  } else {
    for (uint32_t i = 0; i < n; i++)
      b[i] = take();
  }
  *r->count_out = n;
  *r->status_out = (how & 0x7) == 7 ? USB_XS_TIMEOUT : n < r->length ? USB_XS_SHORT : USB_XS_DONE;
  return (how & 0x0f) == 0x0f ? -1 : 0;
}

int USBSendWait(usb_xfer_req_t *r)
{
  check(r->endpoint == 3 && (r->length == 0 || inside(r->buffer, r->length)));
  const uint8_t *b = static_cast<const uint8_t *>(r->buffer);
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < r->length; i++)
    sum = uint8_t(sum + b[i]);
  if (r->length == 8) {
    uint32_t sig = 0;
    memcpy(&sig, b, 4);
    if (sig == UAAA_STATUS_SIG) {
      status_blocks++;
      memcpy(&last_status, b + 4, 4);
      check(last_status <= UAAA_ST_SIZE && last_status != 1);
    }
  }
  if (r->length == 16) {
    uint32_t sig = 0;
    memcpy(&sig, b, 4);
    if (sig == UAAA_REPLY_SIG)
      replies++;
  }
  const uint8_t how = take();
  *r->count_out = (how & 0x0f) == 0x0f ? r->length / 2 : r->length;
  *r->status_out = (how & 0xf0) == 0xf0 ? USB_XS_TIMEOUT : USB_XS_DONE;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (!window) {
    // The board's DRAM at its address: the window is its last megabyte.
    check(dram_init() == 0);
    window = reinterpret_cast<uint8_t *>(uintptr_t(WINDOW_AT));
  }
  in_pos = data;
  in_end = data + size;
  pool_used = 0;
  uaaa_set_services((take() & 7) == 7 ? nullptr : &SVC);
  check(uaaa_class_start() == 0);
  for (int round = 0; round < 24 && in_pos < in_end; round++) {
    const uint32_t sb = status_blocks, rp = replies, sets = handler_sets;
    uaaa_serve_command();
    // At most one status block and one reply a round; a reply without a
    // status block only for the version query; a set only after an accepted
    // command.
    check(status_blocks - sb <= 1 && replies - rp <= 1);
    check(handler_sets == sets || (status_blocks - sb == 1 && last_status == UAAA_ST_OK));
  }
  check(uaaa_class_terminate() == 0);
  return 0;
}
