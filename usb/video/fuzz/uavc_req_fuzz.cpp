// Fuzz target of the video and audio class's request handlers: a run of
// host requests (SETUP and, for a SET, its data stage) to every entity,
// probe and commit among them, over a fake of the stack's control
// transfers and the chip's registers (and the DSP code's version words). Every request must be answered (a
// reply of at most wLength bytes, a status stage or a stall), and the
// register selector may touch only the chip's register range.
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/kernel/itron.h"
#include "usb/video/uavc.h"
#include "usb/video/uavc_priv.h"

namespace {

void check(bool ok)
{
  if (!ok)
    abort();
}

const uint8_t *in_pos, *in_end;
uint8_t setup_now[8];
int answers;  // replies, status stages and stalls of the request in flight
uint32_t last_error;

uint8_t take() { return in_pos < in_end ? *in_pos++ : 0; }

bool register_address(uint32_t a) { return a >= 0x60000000u && a <= 0x7fffffffu; }
// The DSP code's version words, which the firmware version reply reads.
bool dsp_version_word(uint32_t a) { return a == 0xc7e00020u || a == 0xc7e00024u; }

alignas(8) uint8_t replies[UAVC_UNITS][2048];
alignas(8) uint8_t data_area[UAVC_DATA_MAX + 8];

}  // namespace

// ---- The fake of the stack, the kernel and the registers ------------------------------

extern "C" {
int printk(const char *, ...) { return 0; }
const char *boot_cmdline_get(void) { return ""; }
void kernel_call_site(const char *, int) {}
ER(dly_tsk)(RELTIM) { return E_OK; }
ER(get_tim)(SYSTIM *t)
{
  *t = {};
  return E_OK;
}
int udc_get_speed(void) { return 1; }
uint32_t readl(uint32_t a)
{
  check(register_address(a) || dsp_version_word(a));
  return 0;
}
uint16_t readw(uint32_t a)
{
  check(register_address(a));
  return 0;
}
uint8_t readb(uint32_t a)
{
  check(register_address(a));
  return 0;
}
void writel(uint32_t a, uint32_t) { check(register_address(a)); }
void writew(uint32_t a, uint16_t) { check(register_address(a)); }
void writeb(uint32_t a, uint8_t) { check(register_address(a)); }
}

int uavc_send_ctrl(const void *buf, uint32_t len, uint8_t *status_out)
{
  const uint32_t w = uint32_t(setup_now[6] | setup_now[7] << 8);
  // An IN reply fits the host's length; a SET answers with its status stage.
  if (setup_now[0] & 0x80)
    check(len <= w && (len == 0 || buf != nullptr));
  else
    check(len == 0);
  // The reply's bytes are readable.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < len; i++)
    sum = uint8_t(sum + static_cast<const uint8_t *>(buf)[i]);
  if (status_out)
    *status_out = 0;
  answers++;
  return 0;
}

int uavc_reply(const uint8_t setup[8], const void *buf, uint32_t len, uint8_t *status_out)
{
  const uint32_t w = uint32_t(setup[6] | setup[7] << 8);
  return uavc_send_ctrl(w ? buf : nullptr, len < w ? len : w, status_out);
}

void uavc_refuse(uint32_t code)
{
  uavc_set_req_error(code);
  answers++;
}

uint32_t uavc_last_req_error(void) { return last_error; }

// ---- The driver -------------------------------------------------------------------

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  in_pos = data;
  in_end = data + size;
  uavc_state_init();
  for (int i = 0; i < UAVC_UNITS; i++) {
    uavc_units[i].reply = replies[i];
    memset(replies[i], 0, sizeof replies[i]);
  }
  for (int n = 0; n < 64 && in_pos + 8 <= in_end; n++) {
    uint8_t s[8];
    for (uint8_t &b : s)
      b = take();
    // Class requests only, to an interface or an endpoint (what the class
    // slot of the stack hands over).
    s[0] = uint8_t((s[0] & 0x83) | 0x20);
    if ((s[0] & 0x1f) == 0 || (s[0] & 0x1f) == 3)
      s[0] = uint8_t((s[0] & 0xe0) | 1);
    const uint32_t w = uint32_t(s[6] | s[7] << 8);
    if (!(s[0] & 0x80) && w > UAVC_DATA_MAX)
      continue;  // refused before any data is received
    memset(data_area, 0, sizeof data_area);
    if (!(s[0] & 0x80))
      for (uint32_t k = 0; k < w; k++)
        data_area[k] = take();
    memcpy(data_area + UAVC_DATA_MAX, s, 8);
    memcpy(setup_now, s, 8);
    last_error = uavc_get_req_error();
    uavc_set_req_error(UAVC_ERR_NONE);
    uavc_unit_t *u = uavc_route(s);
    u->data = data_area;
    memcpy(u->setup, s, 8);
    answers = 0;
    u->handler(*u);
    check(answers >= 1);
  }
  return 0;
}
