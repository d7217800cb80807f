// The host's audio-class driver: the requests that start and stop the
// microphone's stream, the isochronous reads, one copy kept of each piece
// the device replicates, and the WAV file.
#include "sim/usb/host/usbh_uac.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "base/byteorder.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/host/usbh_uvc.h"
#include "sim/usb/host/usbh_wav.h"

namespace {

// Captures an isochronous PCM stream and hands each replicated piece on once. Two chained control
// requests lead to iso_submit; from then on iso_done appends each packet to the raw bytes,
// take_pieces reduces them, emit writes the result out, and the next request is queued. All of it
// works on one shared state, so there is one stream at a time. Start and stop are posted and keep
// the caller's pointer, so the stream struct must outlive the stop.
constexpr uint32_t PIECE = 512, COPIES = 8;

struct uac_state {
  usbh_uac_stream_t *s = nullptr;
  usbh_urb_t urb;
  uint8_t packet[3072];
  std::vector<uint8_t> raw;
  size_t pos = 0;
  bool running = false;
  int step = 0;
  uint8_t data[4];
  FILE *wav = nullptr;
  volatile int *stopped = nullptr;
} us;

void emit(const uint8_t *p, uint32_t n)
{
  us.s->bytes_out += n;
  if (us.wav)
    fwrite(p, 1, n, us.wav);
  if (us.s->pcm)
    us.s->pcm(us.s->ctx, p, n);
}

// The largest piece (at most 512 bytes) that the next bytes hold eight
// times over; 0 when none does.
uint32_t piece_at(const uint8_t *p, size_t avail)
{
  // With 4096 or more bytes at hand the search starts at 512; with 100 left it starts at 12.
  uint32_t most = uint32_t(avail / COPIES < PIECE ? avail / COPIES : PIECE);
  for (uint32_t k = most; k > 0; k--) {
    bool same = true;
    for (uint32_t c = 1; c < COPIES && same; c++)
      same = memcmp(p, p + c * k, k) == 0;
    if (same)
      return k;
  }
  return 0;
}

// Hands on one copy of each whole piece; with final, of what is left too.
void take_pieces(bool final)
{
  // Until the stop, 4096 bytes must be waiting so that a full 512-byte piece can be tested; the
  // final pass goes down to 8 bytes, eight copies of one.
  while (us.raw.size() - us.pos >= (final ? COPIES : COPIES * PIECE)) {
    const uint8_t *p = us.raw.data() + us.pos;
    uint32_t k = piece_at(p, us.raw.size() - us.pos);
    // No piece starts at this byte, so the scan moves on by one to find the next; bad_copies
    // therefore counts skipped bytes.
    if (k == 0) {
      us.s->bad_copies++;
      us.pos++;
      continue;
    }
    emit(p, k);
    us.pos += COPIES * k;
  }
  // Used bytes are erased only once they exceed 65536, which spares moving the vector's tail on
  // every packet.
  if (us.pos > (1u << 16)) {
    us.raw.erase(us.raw.begin(), us.raw.begin() + long(us.pos));
    us.pos = 0;
  }
}

void iso_submit();

void iso_done(usbh_urb_t *u)
{
  // stop clears running before it cancels, so a late completion ends here and queues nothing.
  if (!us.running)
    return;
  us.s->packets++;
  if (u->status == 0 && u->actual_length) {
    us.s->bytes_in += u->actual_length;
    us.raw.insert(us.raw.end(), us.packet, us.packet + u->actual_length);
    take_pieces(false);
  }
  iso_submit();
}

void iso_submit()
{
  memset(&us.urb, 0, sizeof us.urb);
  us.urb.type = USBH_ISO;
  us.urb.ep = us.s->ep;
  us.urb.buffer = us.packet;
  us.urb.length = us.s->packet < sizeof us.packet ? us.s->packet : sizeof us.packet;
  us.urb.done = iso_done;
  if (usbh_submit(&us.urb) != 0)
    us.running = false;
}

int control(const uint8_t setup[8], void (*done)(void *, int, uint32_t))
{
  return usbh_uvc_request(setup, us.data, done, nullptr);
}

void started(void *, int status, uint32_t)
{
  if (status != 0) {
    fprintf(stderr, "usb host: microphone: request %d ended with %d\n", us.step, status);
    us.s->status = status;
    us.running = false;
    return;
  }
  // Both requests complete here: the first sees step 0 and selects the alternate setting, the
  // second sees 1 and begins the reads.
  if (us.step++ == 0) {
    // Alternate setting 1 of the streaming interface.
    const uint8_t alt[8] = {0x01, 0x0b, 1, 0, us.s->iface, 0, 0, 0};
    if (control(alt, started) != 0)
      us.running = false;
    return;
  }
  us.s->status = 0;
  iso_submit();
}

void start(void *arg)
{
  us.s = static_cast<usbh_uac_stream_t *>(arg);
  us.raw.clear();
  us.pos = 0;
  us.step = 0;
  us.running = true;
  if (us.s->wav_path) {
    us.wav = usbh_wav_open(us.s->wav_path, us.s->rate, us.s->channels);
  }
  // The sampling frequency to the endpoint: three bytes in Hz.
  const uint8_t setup[8] = {0x22, 0x01, 0x00, 0x01, us.s->ep, 0, 3, 0};
  // Low byte first: 48000 is 0xbb80 and goes out as 80 bb 00.
  us.data[0] = uint8_t(us.s->rate), us.data[1] = uint8_t(us.s->rate >> 8),
  us.data[2] = uint8_t(us.s->rate >> 16);
  if (control(setup, started) != 0)
    us.running = false;
}

void stopped(void *, int, uint32_t)
{
  if (us.stopped)
    *us.stopped = 1;
}

void stop(void *arg)
{
  us.stopped = static_cast<volatile int *>(arg);
  if (us.running) {
    us.running = false;
    usbh_cancel(&us.urb);
  }
  if (us.s) {
    // The leftover pieces go through emit, which needs the file still open, so this precedes the
    // close.
    take_pieces(true);
    usbh_wav_close(us.wav, us.s->rate, us.s->channels, us.s->bytes_out);
    us.wav = nullptr;
  }
  const uint8_t iface = us.s ? us.s->iface : uint8_t(1);
  const uint8_t alt0[8] = {0x01, 0x0b, 0, 0, iface, 0, 0, 0};
  // A refused request is taken to bring no completion, so the waiter's flag is set directly.
  if (control(alt0, stopped) != 0)
    stopped(nullptr, 0, 0);
}

}  // namespace

int usbh_uac_start(usbh_uac_stream_t *s)
{
  if (!s || !(s->ep & 0x80) || !s->packet || !s->rate)
    return -EINVAL;
  s->status = -EINPROGRESS;
  s->packets = s->bytes_in = s->bytes_out = s->bad_copies = 0;
  vcpu_post_input(start, s);
  return 0;
}

void usbh_uac_stop(volatile int *done) { vcpu_post_input(stop, const_cast<int *>(done)); }
