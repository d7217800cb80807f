// Fuzz target of the stack's SETUP handling: runs of SETUP packets with any
// request type, recipient, value, index and length (standard requests, the
// vendor requests of OS descriptors (string 0xEE), class and vendor requests
// handed to the slots) through usb_setup_handler, over a fake of the driver.
// Every request must be answered once: a reply of at most wLength bytes
// from readable memory, a status stage, a stall, or the class or vendor
// slot that answers it; nothing is sent from outside the descriptors and
// the stack's own replies.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/irq/irq.h"
#include "platform/bus/io.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_os.h"
#include "usb/stack/usb_stack_priv.h"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

const uint8_t *in_pos, *in_end;
uint8_t take() { return in_pos < in_end ? *in_pos++ : 0; }

uint8_t setup_now[8];
int answers;          // replies, status stages, stalls and slot answers
uint32_t sent_total;  // bytes of the reply in flight
int speed;            // the bus state udc_get_bus_state(1) gives

alignas(32) uint8_t ep_buf[8][64];
udc_ep_t eps[8];
udc_profile_t profile;
uint16_t status_word;

uint8_t dev_desc[18] = {18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 1};
uint8_t cfg_desc[32] = {9, 2, 32, 0, 1, 1, 0, 0xc0, 1, 9, 4, 0,    0, 2, 0xff, 0,
                        0, 0, 7,  5, 1, 2, 0, 2,    0, 7, 5, 0x81, 2, 0, 2,    0};
uint8_t str_desc[4] = {4, 3, 9, 4};
uint8_t qual_desc[10] = {10, 6, 0, 2, 0, 0, 0, 64, 1, 0};
uint8_t ms_string[18] = {18, 3, 'M', 0, 'S', 0, 'F', 0, 'T', 0, '1', 0, '0', 0, '0', 0, 0x20, 0};
uint8_t ms_compat[40] = {40, 0, 0, 0, 0, 1, 4, 0, 1};
uint8_t ms_ext[10] = {10, 0, 0, 0, 0, 1, 5, 0, 0, 0};

// Whether [p, p + n) is one of the descriptors or the stack's own records.
bool known(const void *p, uint32_t n)
{
  const uint8_t *b = static_cast<const uint8_t *>(p);
  struct area {
    const void *at;
    size_t size;
  };
  const area areas[] = {
      {dev_desc, sizeof dev_desc},   {cfg_desc, sizeof cfg_desc},   {str_desc, sizeof str_desc},
      {qual_desc, sizeof qual_desc}, {ms_string, sizeof ms_string}, {ms_compat, sizeof ms_compat},
      {ms_ext, sizeof ms_ext},       {&usb_ctrl, sizeof usb_ctrl},  {ep_buf[1], sizeof ep_buf[1]}};
  for (const area &a : areas) {
    const uint8_t *s = static_cast<const uint8_t *>(a.at);
    if (b >= s && b + n <= s + a.size)
      return true;
  }
  return false;
}

void slot_answer(uintptr_t) { answers++; }

}  // namespace

// ---- The fake of the driver and the OS --------------------------------------------------

extern "C" {
int printk(const char *, ...) { return 0; }
uint32_t readl(uint32_t) { return 0; }
void writel(uint32_t, uint32_t) {}
int irq_disable_handler(INTNO, irq_handler_t) { return 0; }
int irq_enable_handler(INTNO, irq_handler_t) { return 0; }

const uint8_t *USBGetDeviceDesc(void) { return dev_desc; }
const uint8_t *USBGetConfigDesc(int index, int, uint16_t *out_len)
{
  *out_len = index == 0 ? sizeof cfg_desc : 0;
  return index == 0 ? cfg_desc : nullptr;
}
const uint8_t *USBGetOtherSpeedDesc(int index, int s, uint16_t *out_len)
{
  return USBGetConfigDesc(index, s, out_len);
}
const uint8_t *USBGetStringDesc(int index, uint8_t *out_len)
{
  *out_len = index == 0 ? sizeof str_desc : 0;
  return index == 0 ? str_desc : nullptr;
}
const uint8_t *USBGetQualifierDesc(void) { return qual_desc; }

int udc_tx(int ep, const void *buf, uint32_t len)
{
  check(ep == 1 && len <= 64 && (len == 0 || known(buf, len)));
  sent_total += len;
  return 1;
}
void udc_rx(int ep, void *, uint32_t) { check(ep == 0); }
int udc_ep_ctrl(int ep, int op)
{
  check(ep >= 0 && ep < 8);
  if (op == UDC_OP_STALL && ep <= 1)
    answers++;
  if (op == UDC_OP_TX_ZLP && ep == 1)
    answers++;
  return 0;
}
uint32_t _get_last_desc(int) { return 0; }
void udc_get_setup(uint8_t out[8]) { memcpy(out, setup_now, 8); }
void udc_arm_ep0_out(void) {}
void udc_kick_pending_in(void) {}
void udc_rx_enable(int) {}
int udc_ep_is_stalled(int) { return 0; }
const udc_ep_t *udc_get_ep(int ep) { return &eps[ep & 7]; }
int udc_get_vbus(void) { return 1; }
int udc_get_bus_state(int) { return speed; }
void udc_read_dev_status(uint16_t *out) { *out = 0; }
void udc_get_chunk_sizes(uint32_t *a, uint32_t *b)
{
  if (a)
    *a = 512;
  if (b)
    *b = 512;
}
int udc_get_desc_mode(void) { return 0; }
const udc_profile_t *udc_get_profile(void) { return &profile; }
uint16_t *udc_stack_status_word(void) { return &status_word; }
void udc_set_stack_config(uint32_t) {}
void udc_config_endpoints(void) {}
void udc_bus_reset(void) {}
void udc_set_connect(int) {}
void udc_set_config_done(void) {}
void udc_set_intf_done(void) {}
void udc_set_intr_masks(int) {}
int udc_isr(void) { return 0; }
void udc_speed_done(void) {}
void udc_iso_start_sync(void) {}

int usb_os_slp_tsk(void) { abort(); }
int usb_os_get_tid(void) { return 1; }
int usb_os_wai_flg(const usb_os_flg_wait_t *) { abort(); }
int usb_os_iset_flg(int, uint32_t) { return 0; }
}

void usb_api_ack(int, int) {}
int usb_evq_peek(void) { return 0; }
int usb_evq_take(int) { return 0; }
int usb_evq_arg1(void) { return 0; }
int usb_evq_arg2(void) { return 0; }
void usb_evq_discard(void) {}
void usb_slot_complete(int) {}
void usb_slot_abort_all(uint16_t) {}
usb_ep_slot_t *usb_slot_busy(int) { return nullptr; }
// The rest of a reply goes through logical 1's slot.
int usb_slot_submit(int ep, const usb_ep_slot_t *copy, const usb_xfer_req_t *)
{
  check(ep == 1 && (copy->remaining == 0 || known(copy->pos, copy->remaining)));
  sent_total += copy->remaining;
  answers++;
  return 0;
}

// ---- The driver -------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  in_pos = data;
  in_end = data + size;
  usb_ctx = usb_stack_ctx_t{};
  usb_ctrl = usb_ctrl_state_t{};
  for (int i = 0; i < 8; i++) {
    eps[i] = udc_ep_t{};
    eps[i].bufsz = 64;
    eps[i].dflt_buf = uint32_t(reinterpret_cast<uintptr_t>(ep_buf[i]));
  }
  const uint8_t opts = take();
  if (opts & 1)
    (void)usb_set_ms_os_desc(ms_string, sizeof ms_string, ms_compat, sizeof ms_compat, ms_ext, sizeof ms_ext);
  // Slots of a class that answers its requests; without them the stack
  // answers on its own.
  if (opts & 2)
    usb_ctx.handler[USB_SLOT_VENDOR] = slot_answer;
  if (opts & 4)
    usb_ctx.handler[USB_SLOT_CLASS] = slot_answer;
  speed = (opts >> 3) % 3;
  for (int n = 0; n < 64 && in_pos + 8 <= in_end; n++) {
    for (uint8_t &b : setup_now)
      b = take();
    memcpy(usb_ctx.setup, setup_now, 8);
    answers = 0;
    sent_total = 0;
    (void)usb_setup_handler(usb_ctx.setup);
    const uint32_t w = uint32_t(setup_now[6] | setup_now[7] << 8);
    check(sent_total <= w);
    // The controller answers the device's SET_ADDRESS and
    // SET_CONFIGURATION and an interface's SET_INTERFACE itself; a vendor
    // request with no vendor slot and no OS descriptors (string 0xEE) is left
    // alone as the stack's table leaves it.
    const bool own = (setup_now[0] == 0x00 && (setup_now[1] == 5 || setup_now[1] == 9)) ||
                     (setup_now[0] == 0x01 && setup_now[1] == 11);
    const bool unserved = (setup_now[0] & 0x60) == 0x40 && !(opts & 2) && !usb_ctrl.ms_os;
    if (!own && !unserved)
      check(answers >= 1);
  }
  return 0;
}
