// The simple class's descriptors, its start and terminate, the control
// task that logs and answers vendor requests and the bulk task that
// stores a block and gives it back.
#include "usb/vendor/simple.h"

#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/class/udf_class.h"
#include "usb/stack/usb_stack.h"
#include "chip/usb_ids.h"

namespace {

constexpr int EP_CTRL_OUT = 0, EP_CTRL_IN = 1, EP_OUT = 2, EP_IN = 3;
constexpr FLGPTN REQ = 0x01;
constexpr uint32_t CTRL_BUF = 256;

uint8_t dev_desc[18] = {0x12,
                        0x01,
                        0x00,
                        0x02,
                        0x00,
                        0x00,
                        0x00,
                        0x40,
                        uint8_t(USB_VENDOR_ID),
                        uint8_t(USB_VENDOR_ID >> 8),
                        uint8_t(USB_PID_VENDOR_CLASSES),
                        uint8_t(USB_PID_VENDOR_CLASSES >> 8),
                        0x00,
                        0x00,
                        0x01,
                        0x02,
                        0x03,
                        0x01};
uint8_t cfg_hs[46] = {0x09, 0x02, 0x2e, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02,  // configuration
                      0x09, 0x04, 0x00, 0x00, 0x04, 0xff, 0xff, 0x00, 0x00,  // interface
                      0x07, 0x05, 0x01, 0x02, 0x00, 0x02, 0x00,              // bulk OUT 1
                      0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00,              // bulk IN 1
                      0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x10,              // interrupt OUT 2
                      0x07, 0x05, 0x82, 0x03, 0x40, 0x00, 0x10};             // interrupt IN 2
uint8_t cfg_fs[46] = {0x09, 0x02, 0x2e, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04, 0x00,
                      0x00, 0x04, 0xff, 0xff, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02, 0x40, 0x00,
                      0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x03,
                      0x40, 0x00, 0x10, 0x07, 0x05, 0x82, 0x03, 0x40, 0x00, 0x10};
uint8_t qualifier[10] = {0x0a, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00};
uint8_t str0[4] = {0x04, 0x03, 0x09, 0x04};
uint8_t str1[2 + 2 * 4];
uint8_t str2[2 + 2 * 17];
uint8_t str3[2 + 2 * 12];
const uint8_t *const desc_list[] = {dev_desc, cfg_hs, cfg_fs, str0, str1, str2, str3, qualifier, nullptr};

void utf16(uint8_t *d, const char *s)
{
  size_t n = strlen(s);
  d[0] = uint8_t(2 + 2 * n);
  d[1] = 3;
  for (size_t i = 0; i < n; i++) {
    d[2 + 2 * i] = uint8_t(s[i]);
    d[3 + 2 * i] = 0;
  }
}

struct simple_ctx {
  ID bulk_tsk, ctrl_tsk, flag;
  uint8_t *data;  // 32-byte aligned, SIMPLE_MAX bytes
  void *raw;
  uint32_t running;
  uint8_t setup[8];
  uint8_t *cmd;   // the 16-byte command block (DRAM, after the data)
  uint8_t *ctrl;  // the control buffer (DRAM)
} ctx;

uint32_t no_data = 1;  // 0 once a write came in this run

int send(int ep, void *buf, uint32_t len, uint16_t flags, uint32_t *count)
{
  uint8_t st = 0;
  uint32_t cnt = 0;
  usb_xfer_req_t r{};
  r.endpoint = uint8_t(ep);
  r.buffer = buf;
  r.length = len;
  r.status_out = &st;
  r.count_out = &cnt;
  r.flags = flags;
  int res = USBSendWait(&r);
  if (count)
    *count = cnt;
  return res == 0 && st == USB_XS_DONE ? 0 : -1;
}

// A receive: the call's result, with the status byte and count.
int recv(int ep, void *buf, uint32_t len, uint8_t *st, uint32_t *cnt)
{
  usb_xfer_req_t r{};
  r.endpoint = uint8_t(ep);
  r.buffer = buf;
  r.length = len;
  r.status_out = st;
  r.count_out = cnt;
  return USBRecvWait(&r);
}

// One vendor request of ctx.setup: logged, then answered from the control
// buffer, its data stage received into it, or stalled.
void serve_vendor_request()
{
  const uint8_t *s = ctx.setup;
  uint16_t value = uint16_t(s[2] | s[3] << 8), index = uint16_t(s[4] | s[5] << 8);
  uint16_t length = uint16_t(s[6] | s[7] << 8);
  printk("[Simple Ctrl] Vendor Request:");
  printk("bmRequestType:\t%02xh", s[0]);
  printk("bRequest:\t%02xh", s[1]);
  printk("wValue:\t\t%d", value);
  printk("wIndex:\t\t%d", index);
  printk("wLength:\t%d", length);
  uint32_t n = length < CTRL_BUF ? length : CTRL_BUF;
  if (length == 0) {
    // No data stage, whatever the direction: the status stage at once.
    send(EP_CTRL_IN, nullptr, 0, USB_XFER_F_ZLP, nullptr);
  } else if (s[0] & 0x80u) {
    uint32_t cnt = 0;
    // Less than asked in whole packets: a zero-length packet ends it.
    send(EP_CTRL_IN, ctx.ctrl, n, n < length && n % 64 == 0 ? USB_XFER_F_ZLP : 0, &cnt);
    printk("[Simple Ctrl] Send %d bytes.", int(cnt));
  } else if (length > CTRL_BUF) {
    // A data stage the control buffer cannot hold is refused, not cut.
    (void)USBSetStall(EP_CTRL_OUT, 1);
  } else {
    if (length > 0) {
      uint8_t st = 0;
      uint32_t cnt = 0;
      recv(EP_CTRL_OUT, ctx.ctrl, n, &st, &cnt);
      printk("[Simple Ctrl] Receive %d bytes.", int(cnt));
    }
    send(EP_CTRL_IN, nullptr, 0, USB_XFER_F_ZLP, nullptr);
  }
  printk("[Simple Ctrl] Vendor Request END");
}

void ctrl_tsk(intptr_t)
{
  for (;;) {
    FLGPTN got = 0;
    if (wai_flg(ctx.flag, REQ, TWF_ORW, &got) != E_OK)
      ext_tsk();
    serve_vendor_request();
  }
}

// One command of the bulk protocol: false when the receive itself failed
// (the task ends).
bool serve_bulk_command()
{
  uint8_t st = 0;
  uint32_t cnt = 0;
  // One full packet, so that a longer command is seen whole.
  if (recv(EP_OUT, ctx.cmd, 512, &st, &cnt) != 0) {
    printk("USBRecvWait failed");
    dly_tsk(10);
    return true;
  }
  if (st != USB_XS_DONE && st != USB_XS_SHORT && st != USB_XS_ABORT) {
    printk("error in receiving");
    return false;
  }
  simple_cmd_t c;
  memcpy(&c, ctx.cmd, sizeof c);
  if (cnt != 16 || (c.signature != SIMPLE_SIG && c.check != SIMPLE_CHECK))
    return true;
  if (c.length > SIMPLE_MAX) {
    printk("You request too much data");
    return true;
  }
  simple_cmd_t reply = {SIMPLE_SIG, 0, c.length, SIMPLE_CHECK};
  if (c.code == SIMPLE_READ) {
    if (no_data) {
      printk("No data in buffer now");
      return true;
    }
    uint32_t sent = 0;
    send(EP_IN, ctx.data, c.length, c.length ? 0 : USB_XFER_F_ZLP, &sent);
    if (sent != c.length)
      printk("Send failed %d/%d", int(sent), int(c.length));
    reply.code = SIMPLE_WRITE;
  } else if (c.code == SIMPLE_WRITE) {
    if (c.length) {
      st = 0;
      cnt = 0;
      if (recv(EP_OUT, ctx.data, c.length, &st, &cnt) != 0)
        printk("USBRecvWait failed");
      else if (st != USB_XS_DONE && st != USB_XS_SHORT && st != USB_XS_ABORT)
        printk("error in receiving");
      else if (cnt != c.length)
        printk("Recv failed %d/%d", int(cnt), int(c.length));
    }
    reply.code = SIMPLE_READ;
    no_data = 0;
  } else {
    return true;
  }
  memcpy(ctx.cmd, &reply, sizeof reply);
  uint32_t sent = 0;
  send(EP_IN, ctx.cmd, 16, 0, &sent);
  if (sent != 16)
    printk("Response failed");
  memset(ctx.cmd, 0, 16);
  return true;
}

void bulk_tsk(intptr_t)
{
  while (serve_bulk_command()) {
  }
  ext_tsk();
}

int cleanup(int res)
{
  if (ctx.bulk_tsk > 0) {
    ter_tsk(ctx.bulk_tsk);
    del_tsk(ctx.bulk_tsk);
  }
  if (ctx.ctrl_tsk > 0) {
    ter_tsk(ctx.ctrl_tsk);
    del_tsk(ctx.ctrl_tsk);
  }
  if (ctx.flag > 0)
    del_flg(ctx.flag);
  if (ctx.raw)
    rel_mpl(HEAP_MPL_ID, ctx.raw);
  ctx.bulk_tsk = ctx.ctrl_tsk = ctx.flag = 0;
  ctx.raw = nullptr;
  ctx.data = ctx.cmd = ctx.ctrl = nullptr;
  return res;
}

const udf_class_info_t record = {
    1, 0, 0, 0, 0, 0, simple_class_start, simple_class_terminate, 0, UDF_CLASS_F_DETACH_STOP};

}  // namespace

int simple_class_init(void)
{
  utf16(str1, "VEXA");
  utf16(str2, "Vexa Simple Class");
  utf16(str3, "123456789ABC");
  if (USBInit(desc_list) != 0 || USBSetClassCallbacks(&record) != 0 || USBStart() != 0)
    return -1;
  return 0;
}

int simple_class_start(void)
{
  // The data buffer, then the command block and the control buffer, all
  // in DRAM where the controller's DMA reaches.
  VP raw = nullptr;
  if (pget_mpl(HEAP_MPL_ID, SIMPLE_MAX + 31 + 512 + CTRL_BUF, &raw) != E_OK || !raw)
    return USB_ERR_OS;
  ctx.raw = raw;
  ctx.data = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(raw) + 31) & ~uintptr_t(31));
  ctx.cmd = ctx.data + SIMPLE_MAX;
  ctx.ctrl = ctx.cmd + 512;
  T_CTSK bulk = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(bulk_tsk), 10, 1024, nullptr};
  T_CTSK ctrl = {TA_HLNG, 0, reinterpret_cast<FP>(ctrl_tsk), 10, 1024, nullptr};
  T_CFLG f = {TA_WSGL | TA_CLR, 0};
  memset(ctx.ctrl, 0, CTRL_BUF);
  memset(ctx.data, 0, SIMPLE_MAX);
  ER_ID b = acre_tsk(&bulk);
  if (b <= 0)
    return cleanup(USB_ERR_OS);
  ctx.bulk_tsk = b;
  task_set_name(b, "usb_simple_tsk");
  ER_ID t = acre_tsk(&ctrl);
  if (t <= 0)
    return cleanup(USB_ERR_OS);
  ctx.ctrl_tsk = t;
  task_set_name(t, "usb_simple_ctrl_tsk");
  ER_ID fl = acre_flg(&f);
  if (fl <= 0)
    return cleanup(USB_ERR_OS);
  ctx.flag = fl;
  if (act_tsk(ctx.ctrl_tsk) != E_OK || USBSetClassHandler(0, USB_SLOT_VENDOR, simple_vendor_request) != 0)
    return cleanup(USB_ERR_OS);
  ctx.running = 1;
  return 0;
}

int simple_class_terminate(void)
{
  if (!ctx.running)
    return 0;
  USBSetClassHandler(0, USB_SLOT_VENDOR, nullptr);
  USBAbort(EP_IN);
  USBAbort(EP_OUT);
  cleanup(0);
  ctx.running = 0;
  return 0;
}

void simple_vendor_request(uintptr_t setup)
{
  memcpy(ctx.setup, reinterpret_cast<const void *>(setup), 8);
  if (ctx.flag > 0)
    set_flg(ctx.flag, REQ);
}
