// The host's reader of the vendor webcam: the vendor unit's requests that
// switch the stream on and off, and the MJPEG pictures cut out of the bulk
// byte stream by their markers.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uvc.h"

namespace {

constexpr uint8_t VENDOR_UNIT = 0xf0;
constexpr uint8_t SEL_START = 7, SEL_STOP = 8, SEL_AUDIO_CTRL = 63, SEL_VIDEO_CTRL = 89;
// A read has room for more than the device's largest transfer (its 102400-byte
// send buffer), so a picture comes in one read that ends with its short packet.
constexpr uint32_t CHUNK = 256u << 10, FRAME_MAX = 1u << 20;

struct bulk_state {
  usbh_uvc_bulk_t *b = nullptr;
  usbh_urb_t urb, audio_urb;
  uint8_t audio[65536];
  uint8_t chunk[CHUNK];
  uint8_t frame[FRAME_MAX];
  uint32_t fill = 0;
  bool running = false;
  int step = 0;  // the requests before reading
  uint8_t data[4];
} bs;

// Where the picture that starts at p[0] ends (one past its end-of-image
// marker), 0 when it is not complete in n bytes, or -1 when p is no picture.
long jpeg_end(const uint8_t *p, uint32_t n)
{
  if (n < 2)
    return 0;
  if (p[0] != 0xff || p[1] != 0xd8)
    return -1;
  uint32_t at = 2;
  for (;;) {  // marker segments up to the scan
    if (at + 4 > n)
      return 0;
    if (p[at] != 0xff)
      return -1;
    const uint8_t m = p[at + 1];
    if (m == 0xd9)
      return long(at + 2);
    const uint32_t seg = get_be16(p + at + 2);
    if (seg < 2)
      return -1;
    at += 2 + seg;
    if (m == 0xda)
      break;
  }
  for (; at + 1 < n; at++)  // the scan's data: FF 00 and the restart markers stay inside
    if (p[at] == 0xff && p[at + 1] != 0 && (p[at + 1] < 0xd0 || p[at + 1] > 0xd7))
      return p[at + 1] == 0xd9 ? long(at + 2) : -1;
  return 0;
}

// Hands over every whole picture gathered; bytes that start none are dropped.
void cut()
{
  uint32_t start = 0;
  while (start < bs.fill) {
    long end = jpeg_end(bs.frame + start, bs.fill - start);
    if (end == 0)
      break;
    if (end < 0) {
      // Up to the next start of image.
      uint32_t k = start + 1;
      while (k + 1 < bs.fill && !(bs.frame[k] == 0xff && bs.frame[k + 1] == 0xd8))
        k++;
      if (k + 1 >= bs.fill)
        k = bs.fill;
      bs.b->dropped_bytes += k - start;
      start = k;
      continue;
    }
    bs.b->frames++;
    if (bs.b->frame)
      bs.b->frame(bs.b->ctx, bs.frame + start, uint32_t(end), 0);
    start += uint32_t(end);
  }
  memmove(bs.frame, bs.frame + start, bs.fill - start);
  bs.fill -= start;
}

void read_next();

void read_done(usbh_urb_t *u)
{
  if (!bs.running)
    return;
  if (u->status != 0) {
    bs.b->status = u->status;
    bs.running = false;
    return;
  }
  bs.b->transfers++;
  if (bs.b->raw) {
    if (u->actual_length) {
      bs.b->frames++;
      if (bs.b->frame)
        bs.b->frame(bs.b->ctx, bs.chunk, u->actual_length, 0);
    }
    read_next();
    return;
  }
  if (bs.fill + u->actual_length > FRAME_MAX) {
    bs.b->dropped_bytes += bs.fill;
    bs.fill = 0;
  }
  memcpy(bs.frame + bs.fill, bs.chunk, u->actual_length);
  bs.fill += u->actual_length;
  cut();
  read_next();
}

void audio_next();

void audio_done(usbh_urb_t *u)
{
  if (!bs.running)
    return;
  if (u->status == 0 && u->actual_length) {
    bs.b->audio_bytes += u->actual_length;
    if (bs.b->pcm)
      bs.b->pcm(bs.b->ctx, bs.audio, u->actual_length);
  }
  audio_next();
}

void audio_next()
{
  usbh_fill_bulk(&bs.audio_urb, bs.b->audio_ep, bs.audio, sizeof bs.audio, audio_done);
  if (usbh_submit(&bs.audio_urb) != 0)
    fprintf(stderr, "usb host: webcam: the sound read was not queued\n");
}

void read_next()
{
  usbh_fill_bulk(&bs.urb, bs.b->ep, bs.chunk, CHUNK, read_done);
  int rc = usbh_submit(&bs.urb);
  if (rc != 0) {
    fprintf(stderr, "usb host: webcam: the bulk read was not queued (%d)\n", rc);
    bs.b->status = rc;
    bs.running = false;
  }
}

// A SET_CUR to the vendor unit (interface 0).
int vendor_set(uint8_t sel, uint16_t len, void (*done)(void *, int, uint32_t))
{
  uint8_t setup[8] = {0x21, 0x01, 0, sel, 0, VENDOR_UNIT, uint8_t(len), uint8_t(len >> 8)};
  return usbh_uvc_request(setup, bs.data, done, nullptr);
}

void request_done(void *, int status, uint32_t)
{
  if (status != 0) {
    bs.b->status = status;
    bs.running = false;
    return;
  }
  const int step = bs.step++;
  if (step == 0 && bs.b->audio_ep) {
    // The audio-control word too (0: the sound streams).
    memset(bs.data, 0, sizeof bs.data);
    if (vendor_set(SEL_AUDIO_CTRL, 4, request_done) != 0)
      bs.running = false;
    return;
  }
  if (step == 0 || step == 1) {
    bs.step = 2;
    memset(bs.data, 0, sizeof bs.data);
    if (vendor_set(SEL_START, 0, request_done) != 0)
      bs.running = false;
    return;
  }
  bs.b->status = 0;
  read_next();
  if (bs.b->audio_ep)
    audio_next();
}

void start(void *arg)
{
  bs.b = static_cast<usbh_uvc_bulk_t *>(arg);
  bs.fill = 0;
  bs.step = 0;
  bs.running = true;
  memset(bs.data, 0, sizeof bs.data);
  if (vendor_set(SEL_VIDEO_CTRL, 4, request_done) != 0)
    bs.running = false;
}

void ignore(void *, int, uint32_t) {}

void stop(void *)
{
  if (!bs.running)
    return;
  bs.running = false;
  usbh_cancel(&bs.urb);
  if (bs.b && bs.b->audio_ep)
    usbh_cancel(&bs.audio_urb);
  (void)vendor_set(SEL_STOP, 0, ignore);
}

}  // namespace

int usbh_uvc_bulk_start(usbh_uvc_bulk_t *b)
{
  if (!b || !(b->ep & 0x80))
    return -EINVAL;
  b->status = -EINPROGRESS;
  b->transfers = b->frames = b->dropped_bytes = b->audio_bytes = 0;
  vcpu_post_input(start, b);
  return 0;
}

void usbh_uvc_bulk_stop(void) { vcpu_post_input(stop, nullptr); }
