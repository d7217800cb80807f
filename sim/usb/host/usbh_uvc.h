// The host's video-class driver: the video-control and video-streaming
// interfaces of the configuration read at enumeration (units, formats,
// frames, the streaming alternate settings), the class requests to them,
// and the negotiation a computer does before it streams: probe with the
// device's default, probe with the wanted format, frame and interval, read
// the result back, commit it, and select the alternate setting whose
// packet size carries the committed payload.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USBH_UVC_MAX_FRAMES 8
#define USBH_UVC_MAX_ALTS 4

typedef struct usbh_uvc_frame {
  uint8_t format_index;  // 1-based
  uint8_t frame_index;   // 1-based
  uint8_t uncompressed;  // 1 YUY2, 0 MJPEG
  uint16_t width, height;
  uint32_t default_interval;
} usbh_uvc_frame_t;

typedef struct usbh_uvc_info {
  int vc_interface, vs_interface;  // -1: none
  uint16_t vc_total;               // the control header's total length
  uint16_t vs_total;               // the input header's total length
  uint8_t units[8];                // entity ids: terminals and units
  int n_units;
  usbh_uvc_frame_t frames[USBH_UVC_MAX_FRAMES];
  int n_frames;
  uint8_t ep;                              // the streaming endpoint
  uint16_t alt_packet[USBH_UVC_MAX_ALTS];  // payload bytes a (micro-)frame per alternate setting
  int n_alts;
} usbh_uvc_info_t;

// Parses a configuration: 0, or -1 with a message for a class-specific
// descriptor that runs past its block or a header whose total length
// differs from the descriptors it covers.
int usbh_uvc_parse(const uint8_t *cfg, size_t len, usbh_uvc_info_t *out);

// One class request to the configured device (hardware context): setup,
// data (IN reply or OUT data stage of wLength bytes), done(status, actual).
int usbh_uvc_request(const uint8_t setup[8], uint8_t *data,
                     void (*done)(void *ctx, int status, uint32_t actual), void *ctx);

// The negotiation (from any task or thread on the board: it is posted to
// hardware context): format, frame and interval; done gets 0 with the
// committed probe (26 bytes) and the alternate setting chosen, or the
// failing request's status.
typedef struct usbh_uvc_commit {
  uint8_t format, frame;
  uint32_t interval;
  // Results.
  int status;
  int step;  // the request that failed (0..4)
  uint8_t probe[26];
  int alt;
  volatile int done;
  // Called in hardware context once done is set (may be null).
  void (*on_done)(struct usbh_uvc_commit *c);
} usbh_uvc_commit_t;
int usbh_uvc_start_commit(usbh_uvc_commit_t *c);

// Streaming from the isochronous endpoint of the committed setting: one
// request a (micro-)frame of the packet's room; each payload's header
// checked (its length within the packet, the error bit), the frame's bytes
// gathered until the end-of-frame bit or a change of the frame id, and each
// frame handed to frame(). Counters: packets, frames delivered, payloads
// with a bad header, frames dropped for one (and for the error bit).
typedef struct usbh_uvc_stream {
  uint8_t ep;
  uint16_t packet;
  void (*frame)(void *ctx, const uint8_t *data, uint32_t len, uint32_t pts);
  void *ctx;
  // Results.
  uint32_t packets, frames, bad_headers, dropped;
  // Of the frame being handed to frame(): its frame id and the source clock
  // of its first payload (0 without one).
  uint8_t fid;
  uint32_t scr;
} usbh_uvc_stream_t;
// Starts (posted to hardware context); one stream at a time.
int usbh_uvc_stream_start(usbh_uvc_stream_t *s);
// Stops: no request is queued after it (posted as start is).
void usbh_uvc_stream_stop(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The vendor webcam's form: no streaming interface, two bulk IN endpoints
// (0x81 the pictures, 0x82 the sound). Starting writes the vendor unit's
// video-control word (0: streaming), with a sound endpoint its audio-control
// word too, and its start selector, then reads the
// picture endpoint without end; the MJPEG pictures are cut out of the byte
// stream by their markers (start of image, the segments by their lengths,
// the scan's data up to its end-of-image marker), so a picture that ends on
// a whole packet needs no zero-length packet. Bytes outside a picture are
// counted as dropped. With `raw` (the H.264 stream) every transfer's bytes
// are handed over as they came, one call each. Stopping writes the stop
// selector.
typedef struct usbh_uvc_bulk {
  uint8_t ep;  // 0x81
  void (*frame)(void *ctx, const uint8_t *data, uint32_t len, uint32_t pts);
  void *ctx;
  uint8_t audio_ep;  // 0x82, or 0: the sound is not read
  void (*pcm)(void *ctx, const uint8_t *data, uint32_t len);
  uint8_t raw;  // 1: no pictures cut out, the byte stream as it comes
  // Results.
  int status;  // 0 streaming, else the failing request's
  uint32_t transfers, frames, dropped_bytes, audio_bytes;
} usbh_uvc_bulk_t;
int usbh_uvc_bulk_start(usbh_uvc_bulk_t *b);
void usbh_uvc_bulk_stop(void);

#ifdef __cplusplus
}
#endif
