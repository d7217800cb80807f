// The vendor classes' descriptor set (the device description of the PC
// tools' classes: vendor id, product 0x0001, "VEXA", "RaZOZ Sample Class").
#include "usb/vendor/vendor_desc.h"

#include <string.h>

#include "chip/usb_ids.h"

namespace {

// USB multi-byte fields go low byte first, hence the split ids. The 1, 2, 3 near the end are
// string indexes, matching str1 to str3.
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
// The total length 0x20 must equal the array size: 9 + 9 + 7 + 7 = 32. Bulk packets are 0x0200 =
// 512 bytes.
uint8_t cfg_hs[32] = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02,  // configuration
                      0x09, 0x04, 0x00, 0x00, 0x02, 0xff, 0xff, 0x00, 0x00,  // interface
                      0x07, 0x05, 0x01, 0x02, 0x00, 0x02, 0x00,              // bulk OUT 1
                      0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};             // bulk IN 1
// Same layout as cfg_hs, but with 64-byte bulk packets, the full-speed maximum.
uint8_t cfg_fs[32] = {0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x02, 0x09, 0x04,
                      0x00, 0x00, 0x02, 0xff, 0xff, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02,
                      0x40, 0x00, 0x00, 0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00};
uint8_t qualifier[10] = {0x0a, 0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00};
uint8_t str0[4] = {0x04, 0x03, 0x09, 0x04};
// Two header bytes plus two per character; utf16 does no bounds check, so a longer text needs a
// larger array.
uint8_t str1[2 + 2 * 4];
uint8_t str2[2 + 2 * 18];
uint8_t str3[2 + 2 * 12];
const uint8_t *const desc_list[] = {dev_desc, cfg_hs, cfg_fs, str0, str1, str2, str3, qualifier, nullptr};

// Widens each char with a zero high byte, so only ASCII suits it. The one-byte length limits s to
// 126 characters.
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

}  // namespace

const uint8_t *const *usb_vendor_desc_list(void)
{
  // Static storage starts at zero, and utf16 sets this byte to 2 + 2 * 4 = 10, so later calls skip
  // the writing.
  if (str1[0] == 0) {
    utf16(str1, "VEXA");
    utf16(str2, "RaZOZ Sample Class");
    utf16(str3, "123456789ABC");
  }
  return desc_list;
}
