// Streaming transmit with a bounded wait, and the host's start and stop of
// a stream by SET_INTERFACE turned into the stream-control bits, the
// stream-mode byte and the HMI words of the webcam application.
#include <string.h>

#include "comsvc/print/printk.h"
#include "usb/stack/udc_drv.h"
#include "usb/stack/usb_stack.h"
#include "usb/video/uavc.h"

namespace {

constexpr uint32_t DEFAULT_TIMEOUT_MS = 200;
// The UVC set's isochronous packet (its streaming endpoint's wMaxPacketSize):
// a payload header and the frame's bytes behind it, one packet a (micro-)frame.
constexpr uint32_t UVC_ISO_PACKET = 512;
constexpr int EP_ISO_IN = 7;
uint32_t timeouts;
uint8_t saved_mode;

}  // namespace

int uavc_tx(int ep, const void *buf, uint32_t len, uint32_t *sent_out, uint32_t timeout_ms)
{
  uint8_t st = 0;
  uint32_t cnt = 0;
  usb_xfer_req_t r{};
  r.endpoint = uint8_t(ep);
  r.buffer = const_cast<void *>(buf);
  r.length = len;
  r.status_out = &st;
  r.count_out = &cnt;
  r.flags = uint16_t((len == 0 ? USB_XFER_F_ZLP : 0) | USB_XFER_F_TIMEOUT);
  r.timeout_ms = timeout_ms ? timeout_ms : DEFAULT_TIMEOUT_MS;
  int res = USBSendWait(&r);
  if (res != 0)
    printk("USBSendWait() return 0x%X.", res);
  else if (sent_out)
    *sent_out = cnt;
  if (st == USB_XS_DONE)
    return 0;
  if (st == USB_XS_TIMEOUT) {
    timeouts++;
    printk("uavc_tx : timeout(%d).", int(timeouts));
    return -1;
  }
  printk("USBSendWait() return status = 0x%X", st);
  return -1;
}

int uavc_tx_ep3(const void *buf, uint32_t len, uint32_t timeout_ms)
{
  return uavc_tx(3, buf, len, nullptr, timeout_ms);
}

int uavc_tx_usbio(const void *buf, uint32_t len) { return uavc_tx(3, buf, len, nullptr, DEFAULT_TIMEOUT_MS); }

uint32_t uavc_tx_timeouts(void) { return timeouts; }

void uavc_set_interface(uintptr_t setup)
{
  uint8_t s[8];
  memcpy(s, reinterpret_cast<const void *>(setup), 8);
  const int alt = s[2] | s[3] << 8, intf = s[4] | s[5] << 8;
  printk("---- set interface to %d, alternate setting = %d ----", intf, alt);
  if (uvc_is_uvc_mode() != 1 && uvc_is_uac_mode() != 1) {
    printk("[UAVC] Not in UVC mode, do nothing.");
    return;
  }
  if (alt == 0) {
    uavc_video_ctrl_on_b0(0);
    uavc_audio_ctrl_on_b0(0);
    uavc_set_xu54(saved_mode);
    uavc_post_event(UAVC_EV_STREAM_OFF);
    return;
  }
  saved_mode = uint8_t(uavc_get_xu54());
  if (uvc_is_uvc_mode() == 1) {
    // The endpoint's descriptors cut transfers into packets of its size.
    udc_set_ep_size(EP_ISO_IN, UVC_ISO_PACKET);
    uavc_set_xu54(2);
    uavc_video_ctrl_on_b0(1);
  } else {
    uavc_set_xu54(3);
    uavc_audio_ctrl_on_b0(1);
  }
  uavc_post_event(UAVC_EV_STREAM_ON);
}

void uavc_close_endpoints(void)
{
  USBAbort(3);
  USBAbort(5);
  USBAbort(2);
}

void uavc_flush_fifo(void)
{
  if (uvc_is_uvc_mode() || uvc_is_uac_mode()) {
    printk("[UAVC] don't flush usb FIFO under UVC/UAC mode.");
    return;
  }
  // Logical endpoints 3 and 5: the IN direction of hardware endpoints 1 and 2.
  _flush_fifo(1, 1, 0);
  _flush_fifo(2, 1, 0);
}
