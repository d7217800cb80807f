// Fuzz target of the host's video-class driver: a configuration for its
// descriptor parse, then isochronous packets for its payload checks and
// frame gathering, over a fake of the host stack. No frame handed on may be
// larger than the bytes the packets carried, and a parse that succeeds must
// describe only what the configuration holds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uvc.h"

namespace {

usbh_urb_t *queued;
uint64_t carried, handed;

void check(bool ok)
{
  if (!ok)
    abort();
}

void on_frame(void *, const uint8_t *data, uint32_t len, uint32_t)
{
  check(len > 0);
  volatile uint8_t sink = data[0] ^ data[len - 1];
  (void)sink;
  handed += len;
  check(handed <= carried);
}

}  // namespace

// The host stack as the driver sees it: requests are kept, not moved.
int usbh_submit(usbh_urb_t *u)
{
  queued = u;
  return 0;
}
int usbh_cancel(usbh_urb_t *u)
{
  if (queued == u)
    queued = nullptr;
  return 0;
}
int usbh_enum_state(void) { return 0; }
const uint8_t *usbh_config_desc(size_t *len)
{
  *len = 0;
  return nullptr;
}
void vcpu_post_input(void (*fn)(void *), void *arg) { fn(arg); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4)
    return 0;
  const size_t cfg_len = (data[0] | data[1] << 8) % (size - 2 + 1);
  const uint16_t room = uint16_t(1 + ((data[2] | data[3] << 8) % 3072));
  const uint8_t *cfg = data + 4 < data + size ? data + 4 : data + size;
  const size_t cfg_avail = size - 4 < cfg_len ? size - 4 : cfg_len;
  usbh_uvc_info_t info;
  if (usbh_uvc_parse(cfg, cfg_avail, &info) == 0) {
    check(info.n_frames >= 0 && info.n_frames <= USBH_UVC_MAX_FRAMES);
    check(info.n_alts >= 0 && info.n_alts <= USBH_UVC_MAX_ALTS);
  }
  static usbh_uvc_stream_t s;
  s = {};
  s.ep = 0x83;
  s.packet = room;
  s.frame = on_frame;
  carried = handed = 0;
  queued = nullptr;
  check(usbh_uvc_stream_start(&s) == 0);
  // Packets: a length byte pair, then the packet's bytes.
  size_t off = 4 + cfg_avail;
  while (queued && off + 2 <= size) {
    uint32_t n = uint32_t(data[off] | data[off + 1] << 8) % (uint32_t(room) + 1);
    off += 2;
    if (n > size - off)
      n = uint32_t(size - off);
    usbh_urb_t *u = queued;
    queued = nullptr;
    check(n <= u->length);
    memcpy(u->buffer, data + off, n);
    off += n;
    carried += n;
    u->actual_length = n;
    u->status = 0;
    u->done(u);
  }
  usbh_uvc_stream_stop();
  check(s.frames + s.dropped <= s.packets + 1);
  return 0;
}
