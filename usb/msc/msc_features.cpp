// The GET CONFIGURATION feature table of a CD-ROM LUN: the features of a
// CD/DVD writer holding a disc, with the current MMC profile marked.
#include <string.h>

#include "base/byteorder.h"
#include "usb/msc/msc_priv.h"

namespace {

// One row serves both disc kinds, since only the flag byte differs between CD-R and CD-RW. The
// bytes behind data are copied by len and not measured as a string, because they can contain
// zeros, so len must not exceed the literal.
struct feature {
  uint16_t code;
  uint8_t b2_cdr, b2_cdrw;
  uint8_t len;
  const char *data;  // len bytes; null: zeros
};
// Rows go out in this order, by ascending code. In the flag bytes bit 0 means current, bit 1
// persistent, and the version starts at bit 2: 0x0b is version 2, persistent and current.
const feature features[] = {
    {0x0000, 0x03, 0x03, 64, nullptr},  // profile list, filled below
    {0x0001, 0x0b, 0x0b, 8, "\x00\x00\x00\x02\x01\x00\x00\x00"},
    {0x0002, 0x07, 0x07, 4, nullptr},
    {0x0003, 0x07, 0x07, 4, "\x49\x00\x00\x00"},
    {0x0004, 0x08, 0x08, 4, "\x02\x00\x00\x00"},
    {0x0010, 0x01, 0x01, 8, "\x00\x00\x00\x00\x00\x01\x01\x00"},
    {0x001d, 0x01, 0x01, 0, nullptr},
    {0x001e, 0x09, 0x09, 4, "\x03\x00\x00\x00"},
    {0x001f, 0x04, 0x04, 4, "\x00\x00\x01\x00"},
    {0x0020, 0x04, 0x04, 12, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00"},
    {0x0021, 0x0c, 0x0d, 8, "\x3d\x0f\x00\x01\x07\x00\x00\x00"},
    {0x0023, 0x08, 0x09, 8, nullptr},
    {0x0024, 0x04, 0x04, 4, "\x80\x00\x00\x00"},
    {0x0026, 0x00, 0x00, 0, nullptr},
    {0x0027, 0x00, 0x00, 4, nullptr},
    {0x002a, 0x04, 0x04, 4, "\x01\x00\x00\x00"},
    {0x002b, 0x00, 0x00, 4, "\x01\x00\x00\x00"},
    {0x002c, 0x00, 0x00, 4, "\x03\x00\x00\x00"},
    {0x002d, 0x08, 0x09, 4, "\x1f\x00\x00\x00"},
    {0x002e, 0x04, 0x05, 4, "\x7f\x00\x0d\x00"},
    {0x002f, 0x08, 0x08, 4, "\x4e\x00\x00\x00"},
    {0x0033, 0x00, 0x00, 8, "\x00\x00\x00\x01\x00\x00\x00\x00"},
    {0x0034, 0x00, 0x00, 4, "\x01\x00\x00\x01"},
    {0x0037, 0x01, 0x01, 4, "\x00\x0f\x00\x00"},
    {0x003a, 0x00, 0x00, 4, "\x01\x00\x00\x00"},
    {0x003b, 0x00, 0x00, 4, "\x01\x00\x00\x00"},
    {0x0100, 0x03, 0x03, 0, nullptr},
    {0x0101, 0x00, 0x00, 4, nullptr},
    {0x0103, 0x00, 0x00, 4, "\x03\x00\x01\x00"},
    {0x0104, 0x07, 0x07, 4, nullptr},
    {0x0105, 0x07, 0x07, 4, nullptr},
    {0x0106, 0x07, 0x07, 4, "\x00\x00\x00\x01"},
    {0x0107, 0x11, 0x11, 4, "\x0f\x00\x00\x00"},
    {0x0108, 0x03, 0x03, 20, "                    "},
    {0x010a, 0x00, 0x00, 12, "FDC\0STC\0TOC\0"},
    {0x010b, 0x00, 0x00, 4, "\x00\x00\x00\x01"},
};
static_assert(sizeof features / sizeof features[0] == 36, "36 feature descriptors");

// Sixteen entries of four bytes give the 64 bytes that row 0x0000 states as its length, so a
// change in the count must also change that row and the fill loop.
const uint16_t profiles[16] = {0x002b, 0x002a, 0x001b, 0x001a, 0x0017, 0x0016, 0x0015, 0x0014,
                               0x0013, 0x0012, 0x0011, 0x0010, 0x000a, 0x0009, 0x0008, 0x0002};

}  // namespace

size_t msc_feature_table(uint8_t *out, size_t max, uint16_t profile, uint8_t rt, uint16_t start)
{
  size_t n = 0;
  for (const feature &f : features) {
    uint8_t b2 = profile == 10 ? f.b2_cdrw : f.b2_cdr;
    // Type 0 takes all features from start on, type 1 those of them that are current, and type 2
    // only the one equal to start. Type 3 matches nothing and the result is 0.
    bool take = rt == 0   ? f.code >= start
                : rt == 1 ? (f.code >= start && (b2 & 1))
                          : rt == 2 && f.code == start;
    if (!take)
      continue;
    // Descriptors are written whole or not at all. The full table needs 36 * 4 + 244 = 388 bytes.
    if (n + 4u + f.len > max)
      break;
    uint8_t *p = out + n;
    put_be16(p, f.code);  // feature code
    p[2] = b2;            // version, persistent, current
    p[3] = f.len;         // additional length
    if (f.code == 0) {
      for (int i = 0; i < 16; i++) {
        put_be16(p + 4 + 4 * i, profiles[i]);           // profile number
        // With profile 9 this marks entry 13, at p[58].
        p[6 + 4 * i] = profiles[i] == profile ? 1 : 0;  // current
        p[7 + 4 * i] = 0;
      }
    } else if (f.data) {
      memcpy(p + 4, f.data, f.len);
    } else {
      memset(p + 4, 0, f.len);
    }
    n += 4u + f.len;
  }
  return n;
}
