// The user preference record (528 bytes, object 0 of the non-volatile
// store), its load and check, and the two start-up steps of the main loop.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APP_PREFS_SIZE 528
#define APP_PREFS_VERSION 0x17

// Byte offsets of the fields this firmware uses (little-endian, unaligned).
enum {
  PREF_VERSION = 0x00,  // u16
  PREF_VIDEO_STD = 0x02,
  PREF_PRODUCT = 0x03,
  PREF_LANGUAGE = 0x04,
  PREF_CAPTURE_CLASS = 0x05,
  PREF_TV_SYSTEM = 0x0a,
  PREF_MODE = 0x0c,  // u32
  PREF_GOP_KIND = 0x1d,
  PREF_IMAGE_FLAG = 0x37,
  PREF_FLICKER = 0x3b,
  PREF_VOLUME = 0x4c,
  PREF_FILE_SYSTEM = 0x4d,
  PREF_PHOTO_SIZE = 0x50,  // u32
  PREF_IDLE_OFF = 0x55,
  PREF_CHARGER = 0x58,  // u16
  PREF_BATTERY = 0x5a,  // u16
  PREF_SCENE = 0x42,
  PREF_WHITE_BALANCE = 0x43,
  PREF_ISO = 0x48,
  PREF_BURST = 0x54,
  PREF_LIGHT = 0x5d,
  PREF_LCD_ADJ = 0x60,  // u8 x 3: the LCD adjustments
  PREF_FLIP_APPLIED = 0x5f,
  PREF_DMF_OPTION = 0x63,  // 1 sets, 2 clears the media files' option 0x80
  PREF_DATE_OVERLAY = 0x64,
  PREF_EXPOSURE = 0x66,    // u16
  PREF_RESET_MARK = 0x74,  // u32
  PREF_MODE_BY_MENU = 0x7b,
  PREF_THUMB_VIEW = 0x8c,
  PREF_LOOP_SEGMENT = 0x8e,
  PREF_PANEL_FLIP = 0x90,
  PREF_GPS = 0x91,
  PREF_TIME_ZONE = 0x92,  // s8
  PREF_SHOCK_Y = 0x93,    // u32 x 3: shock-sensor sensitivities of the Y, Z and X axes
  PREF_SHOCK_Z = 0x97,
  PREF_SHOCK_X = 0x9b,
  PREF_SCREEN_SAVER = 0x9f,  // seconds, 0 off
  PREF_ALARM = 0xa0,         // beep on a shock
  PREF_USB_LOSS_OFF = 0xa2,
  PREF_MOTION_POSTREC = 0xaa,
  PREF_MIC = 0xab,
  PREF_REC_QUALITY = 0x14,
  PREF_PHOTO_QUALITY = 0x4f,
  PREF_RESET_0X8D = 0x8d,  // cleared by the factory reset
  PREF_USB_AUTO_CAMERA = 0x8f,
  PREF_SPEED_UNIT = 0xa1,  // vehicle-speed display: 0 off, 1 km/h, 2 mph
  PREF_COLOUR_MODE = 0xa3,
  PREF_BW_LEVEL = 0xa4,
  PREF_DATE_FORMAT = 0xa5,
  PREF_SPEED_LIMIT = 0xa6,  // u16, 999 off
  PREF_GPS_STAMP = 0xa8,    // position display
  PREF_MOTION_SENS = 0xa9,
};

typedef struct app_prefs {
  uint8_t b[APP_PREFS_SIZE];
} app_prefs_t;
static_assert(sizeof(app_prefs_t) == APP_PREFS_SIZE, "preference record is 528 bytes");

extern app_prefs_t app_prefs;
extern app_prefs_t app_prefs_defaults;
// The start-up patch of the defaults (version, mode, photo size, language,
// flicker, volume, image flag).
void app_prefs_patch_defaults(void);

uint8_t app_pref_get8(uint32_t off);
uint16_t app_pref_get16(uint32_t off);
uint32_t app_pref_get32(uint32_t off);
void app_pref_set8(uint32_t off, uint8_t v);
void app_pref_set16(uint32_t off, uint16_t v);
void app_pref_set32(uint32_t off, uint32_t v);

// Clears sys_status, points it at the record and loads the stored record,
// replacing a missing, mis-sized, outdated or reset-marked one by the
// defaults. 0.
int app_prefs_load(void);
// Writes the record back: the store's result, -1 when nothing is stored.
int app_prefs_save(void);
// Stores the defaults and loads them back into the record ("Save default
// preference", "Re-load default preference").
void app_prefs_load_defaults(void);
// The set-up menu's factory reset: the defaults stored and reloaded (the
// image flag kept), then the factory choices set and applied. 0.
int app_prefs_factory_reset(void);
// Patches the defaults, loads the record and copies its settings into
// sys_status; reads the charger, USB power and the external input, sets up
// the codec's mode and route, the cards, the video sources and their
// modes; applies the "demoapp" presets and the microphone preference. 0.
int app_prefs_init(void);
// The display outputs at start-up: the LCD, until a cable's jack event
// takes the output.
void app_display_outputs_detect(void);
int app_startup_step1(void);
int app_startup_step2(void);
// The thumbnail player's picture for files it cannot open ("Z:\invalid.jpg").
// The player takes it only once it has its format tables, which it fetches
// on entering its thumbnail state: the thumbnail views hand it over each
// time that state is reached, not the start-up. The player's result.
int app_unplayable_picture_set(void);

#ifdef __cplusplus
}
#endif
