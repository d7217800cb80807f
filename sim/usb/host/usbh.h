// The host side of the USB cable: transfer requests as a computer's host
// stack takes them, run (micro-)frame by (micro-)frame against the device
// controller model in virtual time, and the enumeration a computer does
// after each bus reset.
//
// Requests complete through their callback in hardware context (on the
// virtual timeline): a class driver is a state machine that submits its
// next request from there. Results follow the host API of the usual
// kernels: 0, -EPIPE (stall), -EOVERFLOW (babble), -EPROTO (the device
// failed the transaction), -ETIMEDOUT, -ESHUTDOWN (device gone), -ENOENT
// (cancelled), -EREMOTEIO (short with USBH_SHORT_NOT_OK).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Transfer types, numbered as the capture numbers them. An isochronous
// request (IN) moves one packet, in the (micro-)frame after it was queued:
// its length is the packet's room; what the device had (nothing: 0 bytes)
// completes it. A driver queues the next one from the completion. The
// capture leaves isochronous requests out.
enum { USBH_ISO = 0, USBH_INT = 1, USBH_CTRL = 2, USBH_BULK = 3 };

#define USBH_SHORT_NOT_OK 0x0001u  // a short IN transfer is an error
#define USBH_ZERO_PACKET 0x0040u   // an OUT transfer of whole packets ends with a zero-length one

typedef struct usbh_urb usbh_urb_t;
typedef void (*usbh_done_fn)(usbh_urb_t *u);

struct usbh_urb {
  uint8_t ep;    // endpoint address, bit 7 for IN
  uint8_t type;  // USBH_CTRL, USBH_BULK, USBH_INT
  uint8_t setup[8];
  uint8_t *buffer;
  uint32_t length;
  uint32_t flags;
  uint32_t timeout_ms;  // 0: no time-out
  usbh_done_fn done;
  void *ctx;
  // Results.
  uint32_t actual_length;
  int status;
  // The stack's own.
  uint64_t id;
  int devnum;  // the device's address when queued
  int stage;
  uint64_t deadline;
  uint32_t nak_count;
  int errors;  // transactions that failed in a row
  usbh_urb_t *next;
  uint64_t iso_frame;  // the (micro-)frame an isochronous request is due in
};

// Attaches the host port to the cable (a board model entry).
int usbh_attach(void);

// Queues a request; -EINVAL for a malformed one, -ENODEV with no device on
// the port, -EBUSY for one already queued.
int usbh_submit(usbh_urb_t *u);
// Takes a queued request back; it completes with -ENOENT.
int usbh_cancel(usbh_urb_t *u);

// The device on the port: present (a host and the cable), its address,
// high speed; the maximum packet of an endpoint address (from the
// descriptors read, else the speed's default).
int usbh_device_present(void);
int usbh_device_address(void);
int usbh_high_speed(void);
uint32_t usbh_max_packet(uint8_t ep);

// The enumeration's state: 0 none yet, 1 running, 2 configured, -1 failed.
int usbh_enum_state(void);
// The descriptors the enumeration read: device (18 bytes), the whole
// configuration; nullptr before.
const uint8_t *usbh_device_desc(void);
const uint8_t *usbh_config_desc(size_t *len);
// String descriptor index i (0..3) in plain ASCII ("" when absent).
const char *usbh_string(int i);

// A request to ep (bulk), cleared, with its buffer, length and callback.
void usbh_fill_bulk(usbh_urb_t *u, uint8_t ep, uint8_t *buf, uint32_t len, usbh_done_fn done);

// The first interface of the configured device with class cls, sub-class
// sub and protocol proto (-1: any), and its bulk endpoints: the interface
// number, or -1 when there is none (or it lacks a bulk endpoint).
int usbh_find_bulk_interface(int cls, int sub, int proto, uint8_t *ep_in, uint8_t *ep_out);

// Called after each enumeration ends (configured or failed), with the
// state; one hook (class drivers of tests and front ends).
void usbh_set_enum_hook(void (*fn)(int state));

// The capture of every request (see usbmon.h): started on a file, stopped.
int usbh_capture_open(const char *path);
void usbh_capture_close(void);

// The descriptors read, decoded in the layout of `lsusb -v`, one line per
// call of out.
void usbh_lsusb(void (*out)(void *ctx, const char *line), void *ctx);

#ifdef __cplusplus
}
#endif

// Internal to the host side: the enumeration and the port.
void usbh_port_reset(int high_speed);
void usbh_port_gone(void);
void usbh_enum_start(void);
void usbh_enum_stop(void);
void usbh_set_address(int addr);
void usbh_learn_endpoints(const uint8_t *cfg, size_t len);
