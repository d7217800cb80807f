// The isochronous test class's descriptors, its start and terminate, and
// the task that streams the pattern.
#include "usb/vendor/iso.h"

#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/class/udf_class.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_stack.h"
#include "chip/usb_ids.h"

namespace {

// Streams a counting pattern to the host over an isochronous endpoint, to test such transfers.
// iso_class_init builds the strings, starts the stack and registers the two set-up handlers.
// iso_class_start allocates and fills the pattern and creates iso_tsk, which sleeps on the GO flag
// until the host selects a configuration or an interface setting, then sends the same block over
// and over. iso_check_pattern counts the breaks in a received copy.
constexpr int EP_ISO_OUT = 6, EP_ISO_IN = 7;
constexpr FLGPTN GO = 0x01;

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
                        uint8_t(USB_PID_ISO),
                        uint8_t(USB_PID_ISO >> 8),
                        0x00,
                        0x00,
                        0x01,
                        0x02,
                        0x03,
                        0x01};
// Interface 0 at settings 0, 1 and 2, each with isochronous OUT 0x03 and
// IN 0x83 of 512, 256 or 128 bytes.
#define ISO_ALT(alt, lo, hi)                                                                             \
  0x09, 0x04, 0x00, alt, 0x02, 0xff, 0xff, 0x00, 0x00, 0x07, 0x05, 0x03, 0x01, lo, hi, 0x01, 0x07, 0x05, \
      0x83, 0x01, lo, hi, 0x01
// The size is 9 header bytes plus three ISO_ALT blocks of 23, together 78. Another setting changes
// both the array size and the total length held in the header.
uint8_t cfg_hs[78] = {0x09,
                      0x02,
                      0x4e,
                      0x00,
                      0x01,
                      0x01,
                      0x00,
                      0xc0,
                      0x02,
                      ISO_ALT(0, 0x00, 0x02),
                      ISO_ALT(1, 0x00, 0x01),
                      ISO_ALT(2, 0x80, 0x00)};
uint8_t cfg_fs[32] = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, ISO_ALT(0, 0x00, 0x02)};
#undef ISO_ALT
uint8_t qualifier[10] = {0x0a, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00};
uint8_t str0[4] = {0x04, 0x03, 0x09, 0x04};
// Each string array holds 2 header bytes and 2 per character. utf16 does not check the room, so a
// longer text in iso_class_init needs a larger array here.
uint8_t str1[2 + 2 * 4];
uint8_t str2[2 + 2 * 14];
uint8_t str3[2 + 2 * 12];
const uint8_t *const desc_list[] = {dev_desc, cfg_hs, cfg_fs, str0, str1, str2, str3, qualifier, nullptr};

void utf16(uint8_t *d, const char *s)
{
  size_t n = strlen(s);
  d[0] = uint8_t(2 + 2 * n);
  d[1] = 3;
  for (size_t i = 0; i < n; i++) {
    // Widening a byte with a zero high byte is right for ASCII text only.
    d[2 + 2 * i] = uint8_t(s[i]);
    d[3 + 2 * i] = 0;
  }
}

struct iso_ctx {
  ID go;
  ID task;
  uint32_t *pattern;  // 8-byte aligned
  void *raw;
  uint32_t running;
} ctx;

void fill()
{
  for (uint32_t i = 0; i < ISO_PATTERN_WORDS; i++)
    ctx.pattern[i] = i;
}

void iso_tsk(intptr_t)
{
  FLGPTN got = 0;
  // Nothing is sent before the host has made its choice.
  wai_flg(ctx.go, GO, TWF_ORW, &got);
  udc_iso_wait_sync();
  for (;;) {
    uint8_t st = 0;
    uint32_t cnt = 0;
    usb_xfer_req_t r{};
    r.endpoint = EP_ISO_IN;
    r.buffer = ctx.pattern;
    r.length = ISO_PATTERN_BYTES;
    r.status_out = &st;
    r.count_out = &cnt;
    // After a failed send the task sleeps before retrying, so it does not spin while the host is
    // not reading.
    if (USBSendWait(&r) != 0 || st != USB_XS_DONE)
      dly_tsk(1000);
  }
}

const udf_class_info_t record = {
    1, 0, 0, 0, 0, 0, iso_class_start, iso_class_terminate, 0, UDF_CLASS_F_DETACH_STOP};

}  // namespace

int iso_class_init(void)
{
  // The string arrays are empty until now and have to be filled before the stack gets desc_list.
  utf16(str1, "VEXA");
  utf16(str2, "Vexa ISO Class");
  utf16(str3, "123456789ABC");
  if (USBInit(desc_list) != 0 || USBSetClassCallbacks(&record) != 0 || USBStart() != 0 ||
      USBSetClassHandler(0, USB_SLOT_SET_CONFIG, iso_on_set_config) != 0 ||
      USBSetClassHandler(0, USB_SLOT_SET_INTF, iso_on_set_interface) != 0)
    return -1;
  return 0;
}

int iso_class_start(void)
{
  VP raw = nullptr;
  if (get_mpl(HEAP_MPL_ID, ISO_PATTERN_BYTES + 7, &raw) != E_OK || !raw)
    return USB_ERR_OS;
  ctx.raw = raw;
  // Rounds up to 8 bytes using the 7 spare ones, for example 0x1004 to 0x1008; ctx.raw keeps the
  // address to release.
  ctx.pattern = reinterpret_cast<uint32_t *>((reinterpret_cast<uintptr_t>(raw) + 7) & ~uintptr_t(7));
  T_CFLG cf = {TA_WMUL | TA_CLR, 0};
  ER_ID f = acre_flg(&cf);
  if (f <= 0) {
    printk("Create flag failed");
    rel_mpl(HEAP_MPL_ID, ctx.raw);
    ctx.raw = nullptr;
    return USB_ERR_OS;
  }
  ctx.go = f;
  // The pattern and the flag must be ready before acre_tsk, because TA_ACT lets the task run at
  // once.
  fill();
  T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(iso_tsk), 100, 1024, nullptr};
  ER_ID t = acre_tsk(&ct);
  if (t <= 0) {
    del_flg(ctx.go);
    ctx.go = 0;
    rel_mpl(HEAP_MPL_ID, ctx.raw);
    ctx.raw = nullptr;
    return USB_ERR_OS;
  }
  ctx.task = t;
  task_set_name(t, "usb_iso_tsk");
  ctx.running = 1;
  return 0;
}

int iso_class_terminate(void)
{
  if (!ctx.running)
    return 0;
  // Transfers are aborted before the pattern memory they read from is released.
  USBAbort(EP_ISO_IN);
  USBAbort(EP_ISO_OUT);
  del_flg(ctx.go);
  ter_tsk(ctx.task);
  del_tsk(ctx.task);
  rel_mpl(HEAP_MPL_ID, ctx.raw);
  ctx.go = ctx.task = 0;
  ctx.raw = nullptr;
  ctx.pattern = nullptr;
  ctx.running = 0;
  return 0;
}

void iso_on_set_config(uintptr_t)
{
  // The flag id is 0 while the class is not started, and then there is nothing to wake.
  if (ctx.go > 0)
    set_flg(ctx.go, GO);
}

void iso_on_set_interface(uintptr_t setup)
{
  const uint8_t *s = reinterpret_cast<const uint8_t *>(setup);
  // The setting number is the SETUP packet's wValue, low byte first.
  uint16_t alt = uint16_t(s[2] | s[3] << 8);
  printk("Select alt = 0x%x", alt);
  if (alt == 1 || alt == 2) {
    // Setting 1 gives both endpoints 256 bytes and setting 2 gives 128, matching the descriptors.
    // The sizes are programmed before the flag lets the task send.
    uint32_t size = alt == 1 ? 256 : 128;
    udc_set_ep_size(EP_ISO_IN, size);
    udc_set_ep_size(EP_ISO_OUT, size);
    udc_program_ep_cfg();
  }
  if (ctx.go > 0)
    set_flg(ctx.go, GO);
}

uint32_t iso_check_pattern(const uint32_t *words, uint32_t n)
{
  // Counting starts from the first word, so a capture may begin anywhere in the pattern.
  uint32_t breaks = 0, want = n ? words[0] : 0;
  for (uint32_t i = 0; i < n; i++, want++) {
    if (words[i] != want) {
      printk("Expect 0x%x but found 0x%x", unsigned(want), unsigned(words[i]));
      breaks++;
      // Continues from the word found, so one gap counts once: 5, 6, 9, 10 gives 1 break. The
      // return to 0 where the pattern repeats counts as a break too.
      want = words[i];
    }
  }
  return breaks;
}
