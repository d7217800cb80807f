// The host side of the tuning-tool class (a vendor driver): one command at
// a time as the PC tool sends it: the 32-byte command block, the 8-byte
// status block, the data phases in order and the 16-byte reply. A get whose
// data the device refuses is answered by the reply in the data's place (a
// 16-byte transfer with the reply's signature), which ends the command.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct usbh_aaa_phase {
  uint8_t *buf;
  uint32_t len;
  uint8_t in;  // 1: device to host
  // Result.
  uint32_t actual;
} usbh_aaa_phase_t;

typedef struct usbh_aaa_cmd {
  uint32_t signature;  // 0: the command block's own
  uint32_t id, arg;
  uint32_t size[4];
  uint32_t block_len;  // bytes of the command block sent (0: 32)
  usbh_aaa_phase_t phase[4];
  int n_phases;
  uint32_t timeout_ms;  // of each transfer (0: 2000)
  // Results: the status code (-1 before one arrived), the reply (got_reply),
  // and the first failed transfer's status (0 none).
  int status;
  uint8_t reply[16];
  int got_reply;
  int error;
  volatile int done;
} usbh_aaa_cmd_t;

// Runs the command (posted to hardware context; done is set at its end):
// 0, or -1 when no tuning-tool interface is configured.
int usbh_aaa_run(usbh_aaa_cmd_t *c);

#ifdef __cplusplus
}
#endif
