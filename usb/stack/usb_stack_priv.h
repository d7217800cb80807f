// The stack's context, its event queues and the pieces its task, its
// transfer calls and its start share.
#pragma once

#include <stdint.h>

#include "usb/stack/usb_stack.h"

// Event codes of the stack task (request events 0-11, interrupt events
// 12-28, 29 none).
#define USB_EV_STOP 0
#define USB_EV_SEND 1
#define USB_EV_RECV 2
#define USB_EV_ABORT 3
#define USB_EV_FLUSH 4
#define USB_EV_STALL_ON 5
#define USB_EV_STALL_OFF 6
#define USB_EV_WAKEUP 7
#define USB_EV_DEV_STATUS 8
#define USB_EV_GET_CONFIG 9
#define USB_EV_RESET_SLOT 10
#define USB_EV_DETACH 11
#define USB_EV_STATUS_STAGE 20
#define USB_EV_NONE 29

#define USB_Q_INTR 1
#define USB_Q_REQ 2
#define USB_Q_THIRD 3

// Bits of the stack task's event flag.
#define USB_FLG_INTR 0x01u
#define USB_FLG_REQ 0x02u
#define USB_FLG_THIRD 0x04u

typedef struct usb_ep_slot {
  uint8_t ep;
  uint8_t busy;
  uint32_t remaining;
  uint8_t *pos;
  uint16_t status;
  uint16_t flags;
  uint32_t timeout;
  uint32_t count;
  int16_t flag_id;
  uint32_t pattern;
  uint8_t *status_out;
  uint32_t *count_out;
  int16_t sem;
} usb_ep_slot_t;

typedef struct usb_alarm {
  uint8_t active;
  uint32_t timeout;
  uint32_t remaining;
} usb_alarm_t;

typedef struct usb_os_ids {
  int16_t task, alarm_task;
  int16_t slot_sem[8];
  int16_t queue_sem;
  int16_t flag_task, flag_alarm, flag_xfer, flag_api;
  int16_t cyc;
} usb_os_ids_t;

typedef struct usb_stack_ctx {
  uint8_t setup[8];
  uint8_t config;
  uint8_t alt[3];
  usb_ep_slot_t slot[8];
  usb_os_ids_t ids;
  usb_alarm_t alarm[8];
  uint16_t alarms_active;
  usb_req_handler_t handler[USB_HANDLER_SLOTS];
} usb_stack_ctx_t;

typedef struct usb_ctrl_state {
  uint8_t started;
  uint8_t kind;  // 1 standard, 2 class, 3 vendor
  uint8_t intf_reply;
  uint8_t config_reply;
  uint16_t status_reply;
  uint16_t address;
  uint16_t dev_status;  // bit 1: remote wake-up enabled
  uint16_t halt[8];
  char version[32];
  // Microsoft OS descriptors, while registered: the string descriptor 0xEE
  // and the two descriptors of the vendor requests with wIndex 4 and 5.
  uint8_t ms_os;
  const uint8_t *ms_string, *ms_compat, *ms_ext;
  uint16_t ms_string_len, ms_compat_len, ms_ext_len;
} usb_ctrl_state_t;

typedef struct usb_desc_table {
  const uint8_t *d[8];  // device, configuration x2, strings 0-3, qualifier
} usb_desc_table_t;

extern usb_stack_ctx_t usb_ctx;
extern usb_ctrl_state_t usb_ctrl;
extern usb_desc_table_t usb_desc;

// Event queues.
void usb_evq_post(int code, int queue);
void usb_evq_post_req(int code, int arg1, int arg2);
int usb_evq_peek(void);
int usb_evq_take(int queue);
void usb_evq_clear(void);
int usb_evq_arg1(void);
int usb_evq_arg2(void);
void usb_api_ack(int code, int marker);
// Acknowledges the request events still queued and empties every queue,
// so that no caller waits for a discarded request.
void usb_evq_discard(void);

// Transfer slots and timers.
void usb_slots_init(void);
void usb_alarms_init(void);
int usb_slot_submit(int ep, const usb_ep_slot_t *copy, const usb_xfer_req_t *completion);
void usb_slot_complete(int ep);
void usb_slot_complete_status(int ep, uint16_t status);
void usb_slot_abort_all(uint16_t status);
usb_ep_slot_t *usb_slot_busy(int ep);
void usb_alarm_start(int ep, uint32_t ms);
void usb_alarm_cancel(int ep);
void usb_alarm_tick(intptr_t exinf);
void usb_alarm_task(intptr_t exinf);

// The stack task.
void udc_drv_tsk(intptr_t exinf);
void usb_intr_handler(void *arg);
int usb_setup_handler(const uint8_t *setup);
int usb_ep_error_check(int ep);
int usb_in_caller_is_stack(void);
void usb_call_slot(int slot, uintptr_t arg);
