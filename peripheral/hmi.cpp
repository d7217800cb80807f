// Start-up entries of the application event services. The event queue, the
// key and battery polls, the button task and the USB event emitters come
// with the peripheral module; until then nothing is created.
#include "peripheral/hmi.h"

const usb_hmi_msg_table_t usb_hmi_msg_table = {};

int hmi_init(void) { return 0; }

int hmi_key_init(void) { return 0; }

int button_task_init(void) { return 0; }

int usb_hmi_init(void) { return 0; }

int hmi_post_event(uint32_t) { return 0; }
