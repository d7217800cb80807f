// The application's button service: a table of buttons, each with a type
// that says how the driver's down and up events become press, release,
// long-press, repeat and combination words in the application's queue; the
// task "APP Button Task" makes them. It starts disabled.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Button types.
#define APP_BTN_PLAIN 0xf1u      // press and release; pairs make combination codes
#define APP_BTN_DEBOUNCED 0xf2u  // a press only a hold time after the last one
#define APP_BTN_DIRECT 0xf3u
#define APP_BTN_LONG 0xf4u        // held for the hold time: the second code
#define APP_BTN_PULSE 0xf5u       // the release made hold + 250 ms after the press
#define APP_BTN_LONG_ONCE 0xf6u   // the second code once, then both releases
#define APP_BTN_REPEAT 0xf7u      // the press again every repeat interval
#define APP_BTN_PULSE_LONG 0xf8u  // the release made hold + 300 ms after the press

typedef struct app_button {
  uint8_t type;
  uint8_t post;  // the words reach the application's queue
  uint16_t hold_ms;
  uint16_t second_code;
  uint16_t state;  // 0 down, 1 up
  uint32_t event_ms;
  uint32_t generated_ms;
} app_button_t;
static_assert(sizeof(app_button_t) == 16, "a button entry is 16 bytes");

#define APP_BTN_COMBOS 6
typedef struct app_button_combo {
  uint32_t a, b, code;  // a of 0xffffffff: a free entry
} app_button_combo_t;

typedef struct app_button_tables {
  app_button_t *buttons;
  app_button_combo_t *combos;  // APP_BTN_COMBOS entries
} app_button_tables_t;

// Commands (the button index in the low 12 bits).
#define APP_BTN_TABLE 0xb9012000u
#define APP_BTN_TYPE 0xb9022000u
#define APP_BTN_HOLD 0xb9032000u
#define APP_BTN_SECOND 0xb9042000u
#define APP_BTN_POST 0xb9052000u
#define APP_BTN_POST_ALL 0xb9062000u
#define APP_BTN_COUNT 0xb9072000u
#define APP_BTN_STATE 0xb9082000u
#define APP_BTN_COMBO_WINDOW 0xb9092000u
#define APP_BTN_REPEAT_MS 0xb90a2000u
#define APP_BTN_COMBO_ADD 0xb9011000u
#define APP_BTN_COMBO_REMOVE 0xb9021000u
#define APP_BTN_COMBO_CLEAR 0xb9031000u

int app_button_init(void);
int app_button_enable(void);
int app_button_disable(void);
// 0, or -1 for an unknown command.
int app_button_get(uint32_t cmd, uint32_t *value);
int app_button_set(uint32_t cmd, uint32_t value);
// Combinations: cmd's low 12 bits key a; keys' high half key b, its low half
// the combined code. 0 or -1.
int app_button_cmd(uint32_t cmd, uint32_t keys);
// The driver's callback: event 0 down, 1 up.
void app_button_handler(uint32_t index, uint32_t event);

#ifdef __cplusplus
}
#endif
