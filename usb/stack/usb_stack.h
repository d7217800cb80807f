// The USB device stack as the classes use it: transfer requests on logical
// endpoints 0..7 carried out by the stack task, the calls that need the
// stack task, the registered descriptors, start and stop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Results of the stack's calls.
#define USB_ERR_NULL (-4331)        // null pointer
#define USB_ERR_RANGE (-4332)       // index out of range, no configuration descriptor
#define USB_ERR_EP (-4598)          // endpoint 8 or more
#define USB_ERR_NO_REQ (-8407)      // no request pending
#define USB_ERR_BUSY (-8408)        // a request is already pending
#define USB_ERR_OS (-10437)         // an OS object could not be made or deleted
#define USB_ERR_DETACHED (-13142)   // no VBUS
#define USB_ERR_STACK_TASK (-2201)  // not allowed from the stack task
#define USB_ERR_NO_WAKEUP (-2204)   // remote wake-up not allowed

// Request flags.
#define USB_XFER_F_TIMEOUT 0x4u  // supervise with timeout_ms
#define USB_XFER_F_ZLP 0x8u      // end with (IN) or accept (OUT) a zero-length packet

// Completion status bytes.
#define USB_XS_DONE 0x01u
#define USB_XS_SHORT 0x04u
#define USB_XS_DETACH 0x08u
#define USB_XS_RESET 0x10u
#define USB_XS_ABORT 0x20u
#define USB_XS_TIMEOUT 0x40u

// Device status word bits.
#define USB_DS_SUSPENDED 0x02u
#define USB_DS_ATTACHED 0x04u
#define USB_DS_RESET 0x08u
#define USB_DS_QFULL 0x10u
#define USB_DS_QOVERFLOW 0x20u

typedef struct usb_xfer_req {
  uint8_t endpoint;  // logical endpoint 0..7
  void *buffer;
  uint32_t length;
  int16_t flag_id;   // flag set at completion
  uint32_t pattern;  // bits set in it
  uint8_t *status_out;
  uint32_t *count_out;
  uint16_t flags;
  uint32_t timeout_ms;  // 0 keeps the endpoint's last one
} usb_xfer_req_t;

// A handler slot: called with a pointer to the SETUP packet or a small integer.
typedef void (*usb_req_handler_t)(uintptr_t arg);
#define USB_HANDLER_SLOTS 18

// Slots of the handler table.
#define USB_SLOT_VENDOR 0
#define USB_SLOT_CLASS 1
#define USB_SLOT_SUSPEND 2
#define USB_SLOT_RESET 3  // 4: bus reset with VBUS, 0: detach
#define USB_SLOT_RESET_PRE 4
#define USB_SLOT_SET_ADDRESS 5
#define USB_SLOT_GET_STATUS 6
#define USB_SLOT_GET_DESC 7
#define USB_SLOT_GET_CONFIG 9
#define USB_SLOT_SET_CONFIG 10
#define USB_SLOT_GET_INTF 11
#define USB_SLOT_SET_INTF 12
#define USB_SLOT_CLEAR_FEATURE 13
#define USB_SLOT_SET_FEATURE 14

int USBSendWait(usb_xfer_req_t *req);
int USBRecvWait(usb_xfer_req_t *req);
int USBSend(usb_xfer_req_t *req);
int USBRecv(usb_xfer_req_t *req);
int USBAbort(int ep);
int USBSetStall(int ep, int on);
int USBGetDevStatus(uint16_t *out);
int USBRemoteWakeup(void);
// Configuration value, a reserved byte, alternate settings of interfaces 0-2.
int USBGetConfiguration(uint8_t out[5]);
const uint8_t *USBGetDeviceDesc(void);
const uint8_t *USBGetConfigDesc(int index, int speed, uint16_t *out_len);
const uint8_t *USBGetOtherSpeedDesc(int index, int speed, uint16_t *out_len);
const uint8_t *USBGetStringDesc(int index, uint8_t *out_len);
const uint8_t *USBGetQualifierDesc(void);
int USBSetReqHandler(int slot, usb_req_handler_t fn);

// Start and stop. The descriptor list is null-terminated: the device
// descriptor, the configuration descriptors (high speed, then full speed),
// strings 0-3 and the device qualifier.
int USBInit(const uint8_t *const *list);
int USBStart(void);
int USBStop(void);
int USBSetClassCallbacks(const void *rec);
void usb_device_release(void);
const char *usb_stack_version(void);

// Registers the Microsoft OS descriptors: the string descriptor (18 bytes)
// that GET_DESCRIPTOR of string 0xEE returns, and the compatible-ID and
// extended-properties descriptors of the vendor requests with wIndex 4 and
// 5. -1 (printed) for a string of another length. USBStop forgets them.
int usb_set_ms_os_desc(const uint8_t *os_string, uint16_t os_len, const uint8_t *compat, uint16_t compat_len,
                       const uint8_t *ext, uint16_t ext_len);

// The stack task's id (0 while it does not run).
int usb_stack_task_id(void);

#ifdef __cplusplus
}
#endif
