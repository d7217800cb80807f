// The application's event services: the event queue with its USB gate and
// the eight HMI timers, the key, battery and cable polls with their USB
// event emitters, and the button task with its key filter.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t hmi_event_t;

// Event words (the upper half names the source class).
#define HMI_EV_KEY_PRESS(k) (0xfffe0000u + (k))
#define HMI_EV_KEY_RELEASE(k) (0xfffea000u + (k))
#define HMI_EV_BATTERY 0xfffeff03u
#define HMI_EV_USB_REMOVED 0x00030000u
#define HMI_EV_USB_INSERTED 0x00030001u
#define HMI_EV_TIMER(n) (0x000a0000u + (n))
#define HMI_EV_PANEL_CLOSED 0x00120000u
#define HMI_EV_PANEL_OPEN 0x00120001u
#define HMI_EV_USB_POWER 0x00120004u

// Key codes.
#define HMI_KEY_UP 0x00u
#define HMI_KEY_DOWN 0x01u
#define HMI_KEY_L 0x02u
#define HMI_KEY_R 0x03u
#define HMI_KEY_POWER 0x0au
#define HMI_KEY_REC 0x0cu
#define HMI_KEY_MODE 0x0fu
#define HMI_KEY_MENU 0x10u
#define HMI_KEY_SET 0x11u
#define HMI_KEY_DISPLAY 0x1cu
#define HMI_KEY_MUTE 0x65u

#define HMI_QUEUE_WORDS 128
#define HMI_TIMERS 8

// ---- Event queue and timers ----------------------------------------------------------
// Creates the queue (from the cached heap pool), the timer semaphore and the
// key filter. Once, before any poster runs.
int hmi_init(void);
// Forced send from any context (a full queue drops its oldest word); the USB
// cable words wait behind the gate (dropped, 0). The kernel's result.
int hmi_post_event(uint32_t event);
int hmi_receive_event(uint32_t *event);
// E_TMOUT (-50) when nothing arrived within ms.
int hmi_receive_event_timeout(uint32_t *event, int ms);
void hmi_enable_usb_events(void);
void hmi_disable_usb_events(void);
// Timer n (0..7) posts 0x000a0000 + n every period ms, the first one period
// after the start; a start on a running timer restarts it. 0 or -1.
int hmi_timer_start(uint32_t n, int period_ms);
int hmi_timer_stop(uint32_t n);

// ---- Keys, battery and cable polls ---------------------------------------------------
// The application's eleven USB event emitters, handed to the USB device
// controller at start-up.
#define USB_HMI_MSG_SLOTS 11
typedef struct usb_hmi_msg_table {
  void (*emit[USB_HMI_MSG_SLOTS])(void);
} usb_hmi_msg_table_t;

extern const usb_hmi_msg_table_t usb_hmi_msg_table;

// Starts ADC sampling, the IR keys and the 30 ms key and battery poll.
int hmi_key_init(void);
void hmi_key_enable_all(void);
void hmi_key_disable_all(void);
void hmi_key_enable(uint32_t code);
void hmi_key_event_done(void);
void hmi_key_set_rotation(int rotated);
void set_batt_table_index(uint32_t state);
void set_batt_table_vout(uint32_t vout);
int usb_vbus_detected(void);
void board_lcd_backlight_gpio(int on);
// The LCD backlight (GPIO 49): on drives it high; off drives it low and
// releases the current video output (the display's VXP_display_cmd16).
void board_lcd_backlight_set(int on);
void board_gpio44_on(void);
void board_gpio44_off(void);
void board_gpio53_on(void);
void board_gpio53_off(void);
// Creates the 300 ms USB cable poll.
int usb_hmi_init(void);
int usb_hmi_is_connected(void);
int usb_hmi_get_cyclic_id(void);
void hmi_ir_key_handler(uint32_t code);
void hmi_ir_enable(void);

// ---- Button task and key filter ------------------------------------------------------
#define BUTTON_PRESS 0u
#define BUTTON_RELEASE 1u
#define BUTTON_HOLD 2u
typedef void (*button_handler_t)(uint32_t key, uint32_t event);

// Creates "button_task" and enables the key filter.
int button_task_init(void);
void button_post(uint32_t key, uint32_t event);      // task side
void button_post_isr(uint32_t key, uint32_t event);  // handler side
void button_register_handler(button_handler_t fn);
void button_unregister_handler(button_handler_t fn);
void button_set_timeout_mode(uint32_t ms);
int hmi_key_filter_init(void);
void hmi_key_filter_enable(void);
void hmi_key_filter_disable(void);
void hmi_key_filter_set_repeat(uint32_t ms);
void hmi_key_filter_cb(uint32_t key, uint32_t event);

// ---- What the polls take from the application ----------------------------------------
// The fields of the application's status record that the key poll writes.
typedef struct app_status {
  uint16_t battery_level;  // 1..4; 0 before the first measurement
  uint8_t usb_power;       // USB power reported
  uint8_t mode_pressed;
  uint8_t mode_companion;
} app_status_t;
extern app_status_t app_status;
// Prints "send power off message....." and posts the power key's press and
// release.
void app_send_power_off(void);
// Starts the G-sensor's detection.
int gsensor_init(void);

#ifdef __cplusplus
}
#endif
