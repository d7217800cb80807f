// What the menus and screens need of the application framework beneath
// them: switching between applications, the repaint request, the beep, the
// preference record, the settings applied at once and the application
// timers. The framework lives above the GUI, so it hands these over at run
// time (ui_host_register) and the GUI reaches it only through them.
#pragma once

#include <stdint.h>

// Applications by the framework's descriptor order.
#define UI_APP_REC 2
#define UI_APP_MENU_MAIN 14
#define UI_APP_MENU_VIDEO 15
#define UI_APP_MENU_PLAY 16
#define UI_APP_MENU_SETUP 17
#define UI_APP_MENU_LANG 18
#define UI_APP_MENU_ADJUST 19

// Settings the application services apply at once (ui_host_t.apply).
enum {
  UI_APPLY_COLOUR_MODE,
  UI_APPLY_IMAGE_PREFS,
  UI_APPLY_DIGITAL_EFFECT,
  UI_APPLY_CALIBRATED,
  UI_APPLY_EXPOSURE,
  UI_APPLY_CONTRAST,
  UI_APPLY_SHARPNESS,
  UI_APPLY_VOLUME,
  UI_APPLY_FLASH_LED_OFF,
  UI_APPLY_FLASH_OFF,
  UI_APPLY_PANEL_FLIP,
  UI_APPLY_LED_REFUSED,  // the status LEDs' pattern of a refused recording
};

// Fields of the system state (ui_host_t.status and set_status).
enum {
  UI_STATUS_REC_MODE,  // 1 video, else photo
  UI_STATUS_SELF_TIMER,
  UI_STATUS_SLIDESHOW,
  UI_STATUS_SLIDESHOW_INTERVAL,
  UI_STATUS_EXPOSURE,
  UI_STATUS_LCD_BRIGHTNESS,
  UI_STATUS_LCD_CONTRAST,
  UI_STATUS_LCD_COLOUR,
  UI_STATUS_RUN_PHASE,  // 0 start-up, 1 camera running, 2 USB menu
  // The recording clock's once-a-second steps.
  UI_STATUS_AUTO_OFF_MINUTES,  // set after USB power loss, 0 off
  UI_STATUS_OFF_SECONDS,       // seconds counted towards the power-off
  UI_STATUS_POSTREC,           // REC's motion post-record countdown (s)
  UI_STATUS_REC_COUNTER2,      // the second recording counter
  UI_STATUS_LAST_STOP,         // the last stop marker (0: not by the user)
};

typedef struct ui_host {
  void (*switch_to)(int app);
  void (*switch_back)(void);
  void (*repaint)(int app);
  int (*is_active)(int app);  // the descriptor's active bit
  void (*beep)(int n);
  uint8_t *prefs;  // the user-preference record, by byte offset
  uint32_t prefs_size;
  int (*prefs_save)(void);
  void (*prefs_reset)(void);  // the default preferences
  int (*post)(uint32_t word);
  void (*apply)(int what);
  int (*status)(int what);
  void (*set_status)(int what, int value);
  // The card format of the set-up menu: start formats the current storage,
  // watches its progress and leaves only the power key (0, or -1 when it
  // did not start); done ends the watch, makes the formatted drive the
  // storage root again and enables the keys.
  int (*card_format_start)(void);
  void (*card_format_done)(void);
  const char *version;  // the firmware's version text
  // Subscribes (on 1) or unsubscribes (on 0) cb to an application timer
  // group (4: every 50 ms); 0 or -1.
  int (*timer)(int group, void (*cb)(int why), int on);
  void (*power_off)(void);  // asks the power-off application to run
} ui_host_t;

#ifdef __cplusplus
extern "C" {
#endif

// Hands over the framework's operations: 0, or -1 for a table without the
// framework calls or the preference record.
int ui_host_register(const ui_host_t *host);
const ui_host_t *ui_host(void);

// Preference fields by byte offset, little-endian and unaligned; reads of a
// field outside the record give 0, writes outside it are dropped.
uint32_t ui_pref_get(uint32_t off, int width);
void ui_pref_set(uint32_t off, int width, uint32_t value);

#ifdef __cplusplus
}
#endif
