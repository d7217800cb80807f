// USB download sessions: the command blocks a host sends on the bulk-out
// endpoint and the responses of the bulk-in endpoint, independent of the
// controller that moves them. Every address a command names is bounded to
// memory outside the running loader; received data never pass the end of
// memory; an image whose CRC-32 does not match is never started.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USBDL_CMD_SIG 0x55434d44u  // "DMCU"
#define USBDL_RSP_SIG 0x55525350u  // "PSRU"
#define USBDL_CMD_SIZE 24
#define USBDL_RSP_SIZE 16

#define USBDL_SET 0
#define USBDL_RECV 1
#define USBDL_GET 2
#define USBDL_SEND 3
#define USBDL_NOP 4

// Flags of a set command.
#define USBDL_F_END_ALL 0x01u  // modes 0 and 16: the last session
#define USBDL_F_DL_ADDR 0x02u
#define USBDL_F_EXEC_ADDR 0x04u
#define USBDL_F_MEM 0x08u  // p2 1 reads the word at p3, 2 writes p4 to p3
#define USBDL_F_END 0x10u  // ends the session

// Get kinds.
#define USBDL_GET_MEM 1
#define USBDL_GET_PART_FIRST 10  // bst, bld, pri, rmd, rom, dsp
#define USBDL_GET_PART_LAST 15
#define USBDL_GET_PTB 16

typedef struct usbdl_session {
  uint32_t flags;      // of the last set command
  uint32_t exec_addr;  // 0: none
  uint32_t total;      // bytes received and sent
  uint32_t get_addr, get_len, get_crc;
  uint32_t dl_addr;  // where received data go
  uint32_t rx_len;
  uint32_t rx_crc;  // running CRC-32 of the received bytes
  uint32_t want_crc;
  uint32_t state;  // 0 command blocks, 1 data
  uint32_t mps;    // bulk packet size (512 or 64)
  int ended;       // the session is over
  int crc_ok;      // the last receive's CRC-32 matched
  int overrun;     // data arrived past the end of memory (not stored)
} usbdl_session_t;

void usbdl_session_init(usbdl_session_t *s, uint32_t target, uint32_t mps);
// One bulk-out packet. When it calls for a response, *rsp_len is 16 and rsp
// holds it; else 0. A send command leaves the region in get_addr/get_len for
// the transport (it then answers with usbdl_send_done). Returns 0, or -1 for
// a packet that was not understood (printed; the session goes on).
int usbdl_out(usbdl_session_t *s, const uint8_t *pkt, uint32_t len, uint8_t rsp[USBDL_RSP_SIZE],
              int *rsp_len);
// Response after the send of a get region: status 0, the session ends.
void usbdl_send_done(usbdl_session_t *s, uint8_t rsp[USBDL_RSP_SIZE]);
// Non-zero when the received image may be started: the receive ended with
// a matching CRC-32 and nothing was dropped.
int usbdl_may_execute(const usbdl_session_t *s);

// The bulk transport of a controller's device stack: start (controller
// and stack up, the host enumerated us: 0 or -1), the next bulk-out packet
// (its length, or -1 when the host went away), a bulk-in write (0 or -1),
// stop, and the bulk packet size of the enumerated speed.
typedef struct usbdl_transport {
  int (*start)(void);
  int (*recv)(uint8_t *buf, uint32_t room);
  int (*send)(const uint8_t *buf, uint32_t len);
  void (*stop)(void);
  uint32_t (*mps)(void);  // the bulk packet size after start (null: 512)
} usbdl_transport_t;
// The board's transport (null: none; usb_download then fails).
void usbdl_set_transport(const usbdl_transport_t *t);
const usbdl_transport_t *usbdl_transport(void);

// Download modes.
#define USBDL_MODE_HOST 0
#define USBDL_MODE_FWPROG 1
#define USBDL_MODE_KERNEL 2
#define USBDL_MODE_ADDR 4
#define USBDL_MODE_UPLOAD 16
#define USBDL_MODE_TEST 256
#define USBDL_MODE_PLL 512
// Serves download sessions in the mode; starts the received image when
// execute is set (or the host asks, mode 0) and its CRC-32 matched. The
// bytes moved, or -1 when the transport failed.
int usb_download(uint32_t target, int execute, int mode);

#ifdef __cplusplus
}
#endif
