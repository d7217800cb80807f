// The video class's descriptor sets (the UVC 1.0 camera, the UAC 1.0
// microphone, the vendor webcam, PC camera and IP camera), their selection before the webcam application
// starts the class, and the class's init and finalize entries.
//
// The UVC set declares no status interrupt endpoint: the controller has
// endpoints 0-3 and the isochronous profile configures endpoint 3 alone.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "usb/class/udf_class.h"
#include "usb/stack/usb_stack.h"
#include "usb/usb_class.h"
#include "chip/usb_ids.h"
#include "usb/video/uavc_priv.h"

namespace {

// ---- Builder ------------------------------------------------------------------------

struct builder {
  uint8_t *p;
  uint32_t n = 0;
  void b(uint8_t v) { p[n++] = v; }
  void w(uint16_t v)
  {
    put_le16(p + n, v);
    n += 2;
  }
  void d(uint32_t v)
  {
    put_le32(p + n, v);
    n += 4;
  }
  void bytes(const uint8_t *s, uint32_t len)
  {
    memcpy(p + n, s, len);
    n += len;
  }
};

constexpr uint8_t CS_INTERFACE = 0x24;
constexpr uint32_t INTERVALS[6] = {333333, 400000, 500000, 666666, 1000000, 2000000};
const uint8_t XU_GUID[16] = {0x49, 0xe6, 0x07, 0xe3, 0x18, 0x46, 0xff, 0xa3,
                             0x82, 0xfc, 0x2d, 0x8b, 0x5f, 0x21, 0x67, 0x73};
const uint8_t YUY2_GUID[16] = {0x59, 0x55, 0x59, 0x32, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

void interface(builder &o, uint8_t num, uint8_t alt, uint8_t eps, uint8_t cls, uint8_t sub, uint8_t proto,
               uint8_t str)
{
  o.b(9), o.b(4), o.b(num), o.b(alt), o.b(eps), o.b(cls), o.b(sub), o.b(proto), o.b(str);
}

void frame(builder &o, uint8_t subtype, uint8_t index, uint16_t w, uint16_t h, uint32_t min_rate,
           uint32_t max_rate, uint32_t buf)
{
  o.b(26 + 4 * 6);    // bLength
  o.b(CS_INTERFACE);  // bDescriptorType
  o.b(subtype);       // bDescriptorSubtype: MJPEG or uncompressed frame
  o.b(index);         // bFrameIndex
  o.b(0);             // bmCapabilities
  o.w(w);             // wWidth
  o.w(h);             // wHeight
  o.d(min_rate);      // dwMinBitRate
  o.d(max_rate);      // dwMaxBitRate
  o.d(buf);           // dwMaxVideoFrameBufferSize
  o.d(666666);        // dwDefaultFrameInterval
  o.b(6);             // bFrameIntervalType: six discrete intervals
  for (uint32_t iv : INTERVALS)
    o.d(iv);
}

// One UVC configuration; with_yuy2 adds the uncompressed format (high
// speed). Total lengths are written by the class layer's length check.
uint32_t build_uvc_config(uint8_t *buf, bool with_yuy2)
{
  builder o{buf};
  o.b(9), o.b(2), o.w(0), o.b(2), o.b(1), o.b(0), o.b(0x80), o.b(250);
  o.b(8), o.b(0x0b), o.b(0), o.b(2), o.b(0x0e), o.b(0x03), o.b(0), o.b(2);  // interface association
  interface(o, 0, 0, 0, 0x0e, 0x01, 0, 2);
  // Video-control header.
  o.b(13), o.b(CS_INTERFACE), o.b(0x01), o.w(0x0100), o.w(0), o.d(48000000), o.b(1), o.b(1);
  // Output terminal 3, USB streaming, from the extension unit.
  o.b(9), o.b(CS_INTERFACE), o.b(0x03), o.b(3), o.w(0x0101), o.b(0), o.b(10), o.b(0);
  // Extension unit 10: ten controls, from the processing unit.
  o.b(27), o.b(CS_INTERFACE), o.b(0x06), o.b(10);
  o.bytes(XU_GUID, 16);
  o.b(10), o.b(1), o.b(5), o.b(2), o.w(0x03ff), o.b(0);
  // Camera input terminal 1, no controls.
  o.b(18), o.b(CS_INTERFACE), o.b(0x02), o.b(1), o.w(0x0201), o.b(0), o.b(0);
  o.w(0), o.w(0), o.w(0), o.b(3), o.b(0), o.b(0), o.b(0);
  // Processing unit 5 from the camera: brightness, contrast, hue,
  // saturation, sharpness.
  o.b(11), o.b(CS_INTERFACE), o.b(0x05), o.b(5), o.b(1), o.w(0), o.b(2), o.w(0x001f), o.b(0);
  interface(o, 1, 0, 0, 0x0e, 0x02, 0, 0);
  const uint8_t formats = with_yuy2 ? 2 : 1;
  // Video-streaming input header: endpoint 0x83, terminal link 3, one
  // control byte per format (compression quality).
  o.b(uint8_t(13 + formats)), o.b(CS_INTERFACE), o.b(0x01), o.b(formats), o.w(0), o.b(0x83), o.b(0), o.b(3);
  o.b(0), o.b(0), o.b(0), o.b(1), o.b(0x04);
  if (with_yuy2)
    o.b(0x04);
  // MJPEG format 1 with two frames.
  o.b(11), o.b(CS_INTERFACE), o.b(0x06), o.b(1), o.b(2), o.b(0x01), o.b(1), o.b(0), o.b(0), o.b(0), o.b(0);
  frame(o, 0x07, 1, 320, 240, 6144000, 36864000, 153600);
  frame(o, 0x07, 2, 640, 480, 24576000, 147456000, 614400);
  if (with_yuy2) {
    o.b(27), o.b(CS_INTERFACE), o.b(0x04), o.b(2), o.b(1);
    o.bytes(YUY2_GUID, 16);
    o.b(16), o.b(1), o.b(0), o.b(0), o.b(0), o.b(0);
    frame(o, 0x05, 1, 320, 240, 6144000, 36864000, 153600);
  }
  interface(o, 1, 1, 1, 0x0e, 0x02, 0, 0);
  o.b(7), o.b(5), o.b(0x83), o.b(0x05), o.w(512), o.b(1);  // isochronous IN, asynchronous
  return o.n;
}

// The vendor webcam: two vendor interfaces with a bulk IN endpoint each.
uint32_t build_vendor_config(uint8_t *buf, bool high)
{
  builder o{buf};
  o.b(9), o.b(2), o.w(0), o.b(2), o.b(1), o.b(0), o.b(0x80), o.b(50);
  const uint16_t mps = high ? 512 : 64;
  interface(o, 0, 0, 1, 0xff, 0xff, high ? 0xff : 0, 0);
  o.b(7), o.b(5), o.b(0x81), o.b(0x02), o.w(mps), o.b(0);
  interface(o, 1, 0, 1, 0xff, 0xff, high ? 0xff : 0, 0);
  o.b(7), o.b(5), o.b(0x82), o.b(0x02), o.w(mps), o.b(0);
  put_le16(buf + 2, uint16_t(o.n));
  return o.n;
}

// The UAC 1.0 microphone: one channel of 16-bit PCM at 48000 Hz on the
// isochronous endpoint 0x83, a feature unit with mute and volume. Both
// speeds have the same 116 bytes.
uint32_t build_uac_config(uint8_t *buf)
{
  builder o{buf};
  o.b(9), o.b(2), o.w(0), o.b(2), o.b(1), o.b(0), o.b(0x80), o.b(250);
  o.b(8), o.b(0x0b), o.b(0), o.b(2), o.b(0x01), o.b(0x02), o.b(0), o.b(0);  // interface association
  interface(o, 0, 0, 0, 0x01, 0x01, 0, 0);
  // Audio-control header: bcdADC 1.00, total (the length check), one streaming interface (1).
  o.b(9), o.b(CS_INTERFACE), o.b(0x01), o.w(0x0100), o.w(0), o.b(1), o.b(1);
  // Input terminal 1: microphone, one channel.
  o.b(12), o.b(CS_INTERFACE), o.b(0x02), o.b(1), o.w(0x0201), o.b(0), o.b(1), o.w(0), o.b(0), o.b(0);
  // Feature unit 9 from the microphone: the master channel's mute and volume.
  o.b(8), o.b(CS_INTERFACE), o.b(0x06), o.b(9), o.b(1), o.b(1), o.b(0x03), o.b(0);
  // Output terminal 3: USB streaming, from the feature unit.
  o.b(9), o.b(CS_INTERFACE), o.b(0x03), o.b(3), o.w(0x0101), o.b(0), o.b(9), o.b(0);
  interface(o, 1, 0, 0, 0x01, 0x02, 0, 0);
  interface(o, 1, 1, 1, 0x01, 0x02, 0, 0);
  // Streaming general: terminal link 3, delay 1, PCM.
  o.b(7), o.b(CS_INTERFACE), o.b(0x01), o.b(3), o.b(1), o.w(0x0001);
  // Format type I: one channel, 2 bytes a sample, 16 bits, one rate: 48000 Hz.
  o.b(11), o.b(CS_INTERFACE), o.b(0x02), o.b(1), o.b(1), o.b(2), o.b(16), o.b(1);
  o.b(0x80), o.b(0xbb), o.b(0x00);
  // Endpoint 0x83 in the audio form: isochronous asynchronous, 512 bytes, interval 4.
  o.b(9), o.b(5), o.b(0x83), o.b(0x05), o.w(512), o.b(4), o.b(0), o.b(0);
  // Its class-specific descriptor: no controls.
  o.b(7), o.b(0x25), o.b(0x01), o.b(0), o.b(0), o.w(0);
  return o.n;
}

// The vendor PC camera: the UVC layout under vendor class codes, one
// MJPEG-style frame (640x480 at high speed, 176x144 at full speed, 30 a
// second) and the pictures on the bulk endpoint 0x81. The class-specific
// headers' totals are written here (the length check looks for video-class
// interfaces).
uint32_t build_pccam_config(uint8_t *buf, bool high)
{
  builder o{buf};
  o.b(9), o.b(2), o.w(0), o.b(2), o.b(1), o.b(0), o.b(0x80), o.b(50);
  o.b(8), o.b(0x0b), o.b(0), o.b(2), o.b(0xff), o.b(0x03), o.b(0), o.b(2);  // interface association
  interface(o, 0, 0, 0, 0xff, 0x01, 0, 2);
  const uint32_t vc = o.n;
  o.b(13), o.b(CS_INTERFACE), o.b(0x01), o.w(0x0100), o.w(0), o.d(48000000), o.b(1), o.b(1);
  // Output terminal 3 from the camera terminal 1.
  o.b(9), o.b(CS_INTERFACE), o.b(0x03), o.b(3), o.w(0x0101), o.b(0), o.b(1), o.b(0);
  o.b(18), o.b(CS_INTERFACE), o.b(0x02), o.b(1), o.w(0x0201), o.b(0), o.b(0);
  o.w(0), o.w(0), o.w(0), o.b(3), o.b(0), o.b(0), o.b(0);
  put_le16(buf + vc + 5, uint16_t(o.n - vc));
  interface(o, 1, 0, 1, 0xff, 0x02, 0, 0);
  const uint32_t vs = o.n;
  o.b(14), o.b(CS_INTERFACE), o.b(0x01), o.b(1), o.w(0), o.b(0x81), o.b(0), o.b(3);
  o.b(0), o.b(0), o.b(0), o.b(1), o.b(0);
  o.b(11), o.b(CS_INTERFACE), o.b(0x06), o.b(1), o.b(1), o.b(0x01), o.b(1), o.b(0), o.b(0), o.b(0), o.b(0);
  const uint16_t w = high ? 640 : 176, h = high ? 480 : 144;
  const uint32_t bytes = uint32_t(w) * h * 2;
  o.b(30), o.b(CS_INTERFACE), o.b(0x07), o.b(1), o.b(0), o.w(w), o.w(h);
  o.d(bytes * 8 * 30), o.d(bytes * 8 * 30), o.d(bytes), o.d(333333), o.b(1), o.d(333333);
  put_le16(buf + vs + 4, uint16_t(o.n - vs));
  o.b(7), o.b(5), o.b(0x81), o.b(0x02), o.w(high ? 512 : 64), o.b(0);
  put_le16(buf + 2, uint16_t(o.n));
  return o.n;
}

// The vendor IP camera: one vendor interface with bulk OUT 0x01, bulk IN
// 0x81, interrupt OUT 0x02 and interrupt IN 0x82 (interval 16).
uint32_t build_ipcam_config(uint8_t *buf, bool high)
{
  builder o{buf};
  o.b(9), o.b(2), o.w(0), o.b(1), o.b(1), o.b(0), o.b(0x80), o.b(50);
  interface(o, 0, 0, 4, 0xff, 0xff, 0xff, 0);
  const uint16_t bulk = high ? 512 : 64;
  o.b(7), o.b(5), o.b(0x01), o.b(0x02), o.w(bulk), o.b(0);
  o.b(7), o.b(5), o.b(0x81), o.b(0x02), o.w(bulk), o.b(0);
  o.b(7), o.b(5), o.b(0x02), o.b(0x03), o.w(64), o.b(16);
  o.b(7), o.b(5), o.b(0x82), o.b(0x03), o.w(64), o.b(16);
  put_le16(buf + 2, uint16_t(o.n));
  return o.n;
}

// ---- The sets -----------------------------------------------------------------------

uint8_t dev_desc[18];
uint8_t qualifier[10];
uint8_t cfg_hs[400];
uint8_t cfg_fs[400];
uint32_t hs_len, fs_len;
uint8_t *apply_set[8] = {dev_desc, cfg_hs, cfg_fs, qualifier, nullptr, nullptr, nullptr, nullptr};
const uint8_t *init_list[9];

struct class_rec {
  uint8_t startup = 1;
  uint8_t uvc_mode = 0, uac_mode = 0;
} rec;

const udf_class_info_t callbacks = {1, 0, 0, 0, 0, 0, uavc_init, uavc_task_terminate, 0, 1};

void device(uint8_t cls, uint8_t sub, uint8_t proto)
{
  const uint8_t d[18] = {18, 1, 0x00, 0x02, cls, sub, proto, 64, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1};
  memcpy(dev_desc, d, sizeof d);
  const uint8_t q[10] = {10, 6, 0x00, 0x02, cls, sub, proto, 64, 1, 0};
  memcpy(qualifier, q, sizeof q);
}

void describe(uint16_t pid, uint16_t bcd, const char *product, const char *serial, uint8_t power)
{
  static const char maker[] = "Vexarinth";
  usb_dev_desc_info_t d{};
  d.idVendor = USB_VENDOR_ID;
  d.idProduct = pid;
  d.bcdDevice = bcd;
  d.lang = 0x0409;
  d.manufacturer = maker;
  d.manufacturer_len = uint32_t(strlen(maker));
  d.product = product;
  d.product_len = uint32_t(strlen(product));
  d.serial = serial;
  d.serial_len = uint32_t(strlen(serial));
  d.bMaxPower = power;
  d.bmAttributes = 0x80;
  usb_class_set_desc(7, &d);
}

}  // namespace

void uvc_select_vendor_desc(void)
{
  usb_class_video_vendor();
  device(0xef, 0x02, 0x01);
  hs_len = build_uvc_config(cfg_hs, true);
  fs_len = build_uvc_config(cfg_fs, false);
  usb_desc_len_check(cfg_hs, hs_len);
  usb_desc_len_check(cfg_fs, fs_len);
  describe(0x0011, 0x0200, "UVC 1.0 Device", "0776", 250);
  rec.startup = 0;
  rec.uvc_mode = 1;
  rec.uac_mode = 0;
}

void uvc_select_uac_desc(void)
{
  usb_class_video_vendor();
  device(0xef, 0x02, 0x01);
  hs_len = build_uac_config(cfg_hs);
  fs_len = build_uac_config(cfg_fs);
  usb_desc_len_check(cfg_hs, hs_len);
  usb_desc_len_check(cfg_fs, fs_len);
  describe(0x0013, 0x0200, "UAC 1.0 Device", "0221", 250);
  rec.startup = 0;
  rec.uvc_mode = 0;
  rec.uac_mode = 1;
}

void uvc_select_pccam_desc(void)
{
  device(0xef, 0x02, 0x01);
  hs_len = build_pccam_config(cfg_hs, true);
  fs_len = build_pccam_config(cfg_fs, false);
  describe(0x0003, 0, "PC Camera", "123456789", 50);
  rec.startup = 0;
  rec.uvc_mode = 0;
  rec.uac_mode = 0;
}

void uvc_select_ipcam_desc(void)
{
  device(0, 0, 0);
  hs_len = build_ipcam_config(cfg_hs, true);
  fs_len = build_ipcam_config(cfg_fs, false);
  describe(0x0001, 0, "IP Camera", "123456789", 50);
  rec.startup = 1;
  rec.uvc_mode = 0;
  rec.uac_mode = 0;
}

void uvc_select_uvc_desc(void)
{
  usb_class_video_uvc();
  device(0, 0, 0);
  hs_len = build_vendor_config(cfg_hs, true);
  fs_len = build_vendor_config(cfg_fs, false);
  describe(0x0008, 0, "WebCam", "20080811", 50);
  rec.startup = 0;
  rec.uvc_mode = 0;
  rec.uac_mode = 0;
}

const uint8_t *uvc_config_desc(int full_speed, uint32_t *len)
{
  if (len)
    *len = full_speed ? fs_len : hs_len;
  return full_speed ? cfg_fs : cfg_hs;
}

int uvc_class_init(void)
{
  if (!hs_len)
    uvc_select_uvc_desc();
  usb_desc_apply_info(7, apply_set);
  const uint8_t *const l[9] = {dev_desc,     cfg_hs,       cfg_fs,    apply_set[4], apply_set[5],
                               apply_set[6], apply_set[7], qualifier, nullptr};
  memcpy(init_list, l, sizeof l);
  if (USBInit(init_list) != 0 || USBSetClassCallbacks(&callbacks) != 0)
    return -1;
  if (USBSetClassHandler(0, USB_SLOT_CLASS, uavc_class_req_cb) != 0 ||
      USBSetClassHandler(0, USB_SLOT_SET_INTF, uavc_set_interface) != 0)
    return -1;
  return USBStart() == 0 ? 0 : -1;
}

int uvc_class_fini(void) { return uavc_delete_all(); }

int uvc_get_startup_flag(void) { return rec.startup; }
int uvc_is_uvc_mode(void) { return rec.uvc_mode; }
int uvc_is_uac_mode(void) { return rec.uac_mode; }
