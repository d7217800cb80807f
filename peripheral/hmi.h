// The application event services of the peripheral layer as start-up sees
// them: the event queue, keys and battery, the button task and the USB cable
// events.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The application's eleven USB event emitters, handed to the USB device
// controller at start-up.
#define USB_HMI_MSG_SLOTS 11
typedef struct usb_hmi_msg_table {
  void (*emit[USB_HMI_MSG_SLOTS])(void);
} usb_hmi_msg_table_t;

extern const usb_hmi_msg_table_t usb_hmi_msg_table;

// Creates the application event queue services.
int hmi_init(void);
// Posts one event word to the application event queue (forced: a full
// queue drops its oldest entry); tasks and interrupt handlers. 0.
int hmi_post_event(uint32_t event);
// Key and battery-level set-up.
int hmi_key_init(void);
// Creates "button_task".
int button_task_init(void);
// USB cable event set-up.
int usb_hmi_init(void);

#ifdef __cplusplus
}
#endif
