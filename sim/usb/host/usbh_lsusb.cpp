// The descriptors the enumeration read, decoded in the layout of
// `lsusb -v`: the device, the configuration, its interfaces, endpoints
// and the class-specific descriptors as bytes.
#include <stdarg.h>
#include <stdio.h>

#include "sim/usb/host/usbh.h"

namespace {

// Prints a device's descriptors as indented text, handing one line at a time to the caller's
// callback. usbh_lsusb wraps the callback and its context in a printer, prints the device
// descriptor, then the configuration header, then walks the rest of the configuration block by the
// length byte at the head of each descriptor. The type byte picks interface, endpoint or the hex
// dump in other. Nothing is printed without a device descriptor, and a configuration shorter than
// its 9-byte header ends the output after the device part.
struct printer {
  void (*out)(void *ctx, const char *line);
  void *ctx;
  void line(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
  {
    // The text lives on this stack frame, so a callback that keeps a line must copy it. vsnprintf
    // cuts a line at 159 characters.
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out(ctx, buf);
  }
};

unsigned le16(const uint8_t *p) { return unsigned(p[0] | (p[1] << 8)); }

// Matches by position, not by index value: with dev[14] = 5 and dev[15] = 7, field 7 matches at i
// = 2 and gives usbh_string(2). Index 0 means the device has no such string and gives "".
const char *string_of(const uint8_t *dev, int field)
{
  // Device descriptor bytes 14-16 name strings 1-3 as the enumeration read them.
  for (int i = 1; i <= 3; i++)
    if (dev[13 + i] == field && field)
      return usbh_string(i);
  return "";
}

const char *transfer_type(uint8_t attr)
{
  static const char *const names[4] = {"Control", "Isochronous", "Bulk", "Interrupt"};
  // The mask keeps the index inside the table whatever the upper bits hold: 0x05 gives 1,
  // Isochronous.
  return names[attr & 3];
}

void endpoint(printer &p, const uint8_t *d)
{
  unsigned mps = le16(d + 4);
  p.line("      Endpoint Descriptor:");
  p.line("        bLength             %5u", d[0]);
  p.line("        bDescriptorType     %5u", d[1]);
  p.line("        bEndpointAddress     0x%02x  EP %u %s", d[2], d[2] & 0x0f, (d[2] & 0x80) ? "IN" : "OUT");
  p.line("        bmAttributes        %5u", d[3]);
  p.line("          Transfer Type            %s", transfer_type(d[3]));
  // Bits 11-12 count the extra transactions per microframe and the low 11 bits are the size:
  // 0x1400 prints as 3x 1024 bytes.
  p.line("        wMaxPacketSize     0x%04x  %ux %u bytes", mps, ((mps >> 11) & 3) + 1, mps & 0x7ff);
  p.line("        bInterval           %5u", d[6]);
}

void interface(printer &p, const uint8_t *d)
{
  p.line("    Interface Descriptor:");
  p.line("      bLength             %5u", d[0]);
  p.line("      bDescriptorType     %5u", d[1]);
  p.line("      bInterfaceNumber    %5u", d[2]);
  p.line("      bAlternateSetting   %5u", d[3]);
  p.line("      bNumEndpoints       %5u", d[4]);
  p.line("      bInterfaceClass     %5u", d[5]);
  p.line("      bInterfaceSubClass  %5u", d[6]);
  p.line("      bInterfaceProtocol  %5u", d[7]);
  p.line("      iInterface          %5u", d[8]);
}

void other(printer &p, const uint8_t *d)
{
  // Three characters a byte for 64 bytes, plus the terminator. A longer descriptor has its dump
  // cut there, while the printed length stays the full one.
  char hex[3 * 64 + 1];
  int k = 0;
  for (int i = 0; i < d[0] && i < 64; i++)
    k += snprintf(hex + k, sizeof hex - size_t(k), " %02x", d[i]);
  p.line("      Descriptor type 0x%02x, %u bytes:%s", d[1], d[0], hex);
}

}  // namespace

void usbh_lsusb(void (*out)(void *ctx, const char *line), void *ctx)
{
  printer p{out, ctx};
  const uint8_t *dev = usbh_device_desc();
  if (!dev)
    return;
  p.line("Bus 001 Device %03d: ID %04x:%04x %s %s", usbh_device_address(), le16(dev + 8), le16(dev + 10),
         string_of(dev, dev[14]), string_of(dev, dev[15]));
  p.line("Device Descriptor:");
  p.line("  bLength             %5u", dev[0]);
  p.line("  bDescriptorType     %5u", dev[1]);
  p.line("  bcdUSB              %2x.%02x", dev[3], dev[2]);
  p.line("  bDeviceClass        %5u", dev[4]);
  p.line("  bDeviceSubClass     %5u", dev[5]);
  p.line("  bDeviceProtocol     %5u", dev[6]);
  p.line("  bMaxPacketSize0     %5u", dev[7]);
  p.line("  idVendor           0x%04x", le16(dev + 8));
  p.line("  idProduct          0x%04x", le16(dev + 10));
  p.line("  bcdDevice           %2x.%02x", dev[13], dev[12]);
  p.line("  iManufacturer       %5u %s", dev[14], string_of(dev, dev[14]));
  p.line("  iProduct            %5u %s", dev[15], string_of(dev, dev[15]));
  p.line("  iSerial             %5u %s", dev[16], string_of(dev, dev[16]));
  p.line("  bNumConfigurations  %5u", dev[17]);
  size_t len = 0;
  const uint8_t *cfg = usbh_config_desc(&len);
  if (!cfg || len < 9)
    return;
  p.line("  Configuration Descriptor:");
  p.line("    bLength             %5u", cfg[0]);
  p.line("    bDescriptorType     %5u", cfg[1]);
  p.line("    wTotalLength       0x%04x", le16(cfg + 2));
  p.line("    bNumInterfaces      %5u", cfg[4]);
  p.line("    bConfigurationValue %5u", cfg[5]);
  p.line("    iConfiguration      %5u", cfg[6]);
  p.line("    bmAttributes         0x%02x", cfg[7]);
  // The field counts units of 2 mA, so 250 prints as 500mA.
  p.line("    MaxPower            %5umA", cfg[8] * 2u);
  // A length below 2 ends the walk, since 0 would hold off in place forever, and so does a
  // descriptor that runs past len.
  for (size_t off = cfg[0]; off + 2 <= len && cfg[off] >= 2 && off + cfg[off] <= len; off += cfg[off]) {
    const uint8_t *d = cfg + off;
    // The length tests cover the highest byte the decoders read, d[8] and d[6]. A shorter
    // descriptor of either type goes to the hex dump.
    if (d[1] == 4 && d[0] >= 9)
      interface(p, d);
    else if (d[1] == 5 && d[0] >= 7)
      endpoint(p, d);
    else
      other(p, d);
  }
}
