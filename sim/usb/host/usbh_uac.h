// The host's audio-class driver for the microphone set: the endpoint's
// sampling frequency (a SET_CUR to the endpoint), alternate setting 1 of
// the streaming interface, and isochronous IN of PCM, one packet a
// (micro-)frame. The device sends each piece of at most 512 bytes eight
// times over (its replicated form); the driver keeps one copy of each, so
// what it hands on is the PCM the device was given. Optionally the PCM goes
// into a WAV file (16-bit, the stream's rate and channels), its sizes
// written at the stop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct usbh_uac_stream {
  uint8_t ep;            // 0x83
  uint8_t iface;         // the streaming interface (1)
  uint16_t packet;       // room of one isochronous request
  uint32_t rate;         // Hz
  uint8_t channels;      // of the WAV file
  const char *wav_path;  // nullptr: no file
  void (*pcm)(void *ctx, const uint8_t *data, uint32_t len);
  void *ctx;
  // Results.
  int status;  // -EINPROGRESS, 0 streaming, or the failing request's
  uint32_t packets, bytes_in, bytes_out, bad_copies;
} usbh_uac_stream_t;

// Starts (posted to hardware context).
int usbh_uac_start(usbh_uac_stream_t *s);
// Stops: the last pieces handed on, alternate setting 0, the file closed
// (posted as start is; done is set once all of it ran).
void usbh_uac_stop(volatile int *done);

#ifdef __cplusplus
}
#endif
