// HDMI-CEC on the transmitter's CEC controller: the camera as a recording
// device (device type 1, logical address 1, 2 or 9, physical address from
// the sink's EDID). One task, "CEC Message Handler", allocates the logical
// address after a plug-in, reports the physical address, answers requests
// and hands accepted messages to up to four callbacks.
#pragma once

#include <stdint.h>

#include "peripheral/vout/vout_reg.h"
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CEC_EV_RX 0x02u        // a frame was received
#define CEC_EV_PLUG_OUT 0x10u  // hot plug went low
#define CEC_EV_PLUG_IN 0x20u   // hot plug went high
#define CEC_EV_EDID 0x200u     // the HDMI driver found a good EDID
#define CEC_EV_WAIT 0x73u      // the bits the task waits for
#define CEC_UNREGISTERED 15
#define CEC_BROADCAST 15
#define CEC_MSG_LEN 20

typedef struct cec_dev cec_dev_t;
typedef void (*cec_callback_t)(const uint8_t *msg);
struct cec_dev {
  char name[80];
  int (*init)(void);
  int (*close)(void);
  int (*reply)(cec_dev_t *d, const uint8_t *msg);
  int (*receive)(cec_dev_t *d, uint8_t *msg);
  int (*add_callback)(cec_dev_t *d, cec_callback_t cb);
  int (*remove_callback)(cec_dev_t *d, cec_callback_t cb);
  int (*spare)(void);
};

// Links the CEC record into the HDMI record (before it is registered),
// sets the part up and leaves CEC disabled until a plug-in.
void cec_register(hdmi_dev_t *hdmi);
void cec_edid_ready(void);
int cec_init(void);
int cec_close(void);
// Sends a frame laid out as the transmit frame (byte 0 header, byte 4
// opcode, bytes 5-18 operands; length counts header, opcode and operands,
// 1 for a polling message): 0 when it was acknowledged (or broadcast),
// -1 when the controller failed it, never became ready or never reported.
int cec_send(const uint8_t *frame, uint32_t length);
// The received frame into msg (bytes 0-1 zero, 2 opcode, 3.. operands):
// 0, -1 too short, -2 unknown opcode, -3 too few operands, -4 addressed to
// another device, -6 wrong addressing for the opcode.
int cec_receive(cec_dev_t *d, uint8_t *msg);
void cec_isr(void *arg);

// What the task keeps, for tests and the monitor.
uint32_t cec_logical_addr(void);
uint32_t cec_physical_addr(void);
uint32_t cec_dev_status(void);
uint32_t cec_deck_info(void);
cec_dev_t *cec_device(void);
ID cec_flag_id(void);  // the task's event flag

#ifdef __cplusplus
}
#endif
