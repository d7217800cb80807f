// The usbmon capture writer.
#include "sim/usb/host/usbmon.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"

namespace {

// Writes USB requests to a pcap file, one record for each submission or completion. Opening writes
// the 24-byte file header; each event then adds a 16-byte record header, the 64-byte usbmon header
// and the data it carries. The open file in cap is the only state, and events without one are
// dropped.
constexpr uint32_t LINKTYPE_USB_LINUX_MMAPPED = 220;
constexpr uint32_t HDR = 64;
constexpr uint32_t SNAPLEN = 0x40000;

FILE *cap;

void put32(uint8_t *p, uint32_t v) { put_le32(p, v); }

}  // namespace

int usbmon_open(const char *path)
{
  // Ends a capture still open, so its file is not leaked when cap is replaced.
  usbmon_close();
  cap = fopen(path, "wb");
  if (!cap) {
    fprintf(stderr, "usb host: cannot write the capture %s: %s\n", path, strerror(errno));
    return -1;
  }
  uint8_t h[24] = {};
  put32(h, 0xa1b2c3d4u);  // microsecond stamps
  h[4] = 2;               // version 2.4
  h[6] = 4;
  put32(h + 16, SNAPLEN);
  put32(h + 20, LINKTYPE_USB_LINUX_MMAPPED);
  fwrite(h, 1, sizeof h, cap);
  fflush(cap);
  return 0;
}

void usbmon_close(void)
{
  if (cap)
    fclose(cap);
  cap = nullptr;
}

int usbmon_active(void) { return cap ? 1 : 0; }

void usbmon_event(const usbh_urb_t *u, char kind, int devnum, uint64_t stamp_ns)
{
  if (!cap)
    return;
  bool in = (u->ep & 0x80) != 0;
  bool is_ctrl = u->type == USBH_CTRL;
  // A control request's direction is its SETUP's.
  if (is_ctrl)
    in = (u->setup[0] & 0x80) != 0;
  uint32_t data = 0;
  char data_flag = 0;
  if (kind == 'S') {
    if (in)
      data_flag = '<';
    else
      data = u->length;
  } else {
    if (in)
      data = u->actual_length;
    else
      data_flag = '>';
  }
  if (data == 0 && data_flag == 0)
    data_flag = '=';  // nothing to show
  // The record length includes the usbmon header, so at most 262144 - 64 = 262080 data bytes are
  // kept.
  if (data > SNAPLEN - HDR)
    data = SNAPLEN - HDR;

  uint8_t h[HDR] = {};
  uint64_t id = u->id;
  put32(h, uint32_t(id));
  put32(h + 4, uint32_t(id >> 32));
  h[8] = uint8_t(kind);
  h[9] = u->type;
  h[10] = uint8_t((u->ep & 0x7f) | (in ? 0x80 : 0));
  h[11] = uint8_t(devnum);
  h[12] = 1;  // bus 1
  // Zero says that the SETUP bytes at offset 40 are valid.
  h[14] = uint8_t(is_ctrl && kind == 'S' ? 0 : '-');
  h[15] = uint8_t(data_flag);
  uint64_t sec = stamp_ns / 1000000000ull;
  // A stamp of 1500002500 ns becomes 1 s and 500002 us.
  uint32_t usec = uint32_t(stamp_ns % 1000000000ull / 1000);
  put32(h + 16, uint32_t(sec));
  put32(h + 20, uint32_t(sec >> 32));
  put32(h + 24, usec);
  put32(h + 28, uint32_t(kind == 'S' ? -EINPROGRESS : u->status));
  put32(h + 32, kind == 'S' ? u->length : u->actual_length);
  put32(h + 36, data);
  if (is_ctrl && kind == 'S')
    memcpy(h + 40, u->setup, 8);
  put32(h + 56, u->flags);

  uint8_t rec[16];
  put32(rec, uint32_t(sec));
  put32(rec + 4, usec);
  put32(rec + 8, HDR + data);
  put32(rec + 12, HDR + data);
  fwrite(rec, 1, sizeof rec, cap);
  fwrite(h, 1, HDR, cap);
  if (data)
    fwrite(u->buffer, 1, data, cap);
  // Flushed per event, so the file can be read while the capture runs.
  fflush(cap);
}
