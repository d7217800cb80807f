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

// Blocks for the next word of the application event queue; the kernel result.
int hmi_receive_event(uint32_t *event);
// HMI timer n (0-7) posts 0xa0000 + n every period; -1 for n >= 8.
int hmi_timer_start(uint32_t n, int period_ms);
int hmi_timer_stop(uint32_t n);
int hmi_key_filter_enable(void);
int hmi_key_filter_disable(void);
// 0: the button task receives blocking, else with that time-out.
int button_set_timeout_mode(uint32_t ms);

#ifdef __cplusplus
}
#endif
