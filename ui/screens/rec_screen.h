// The recording screen's figures.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Seconds of recording left in free_kb kilobytes at rate_mbps.tenths
// megabits per second, less 5 seconds of margin, not below 0; 0 when the
// rate is 0.
uint32_t rec_screen_time_left(uint32_t free_kb, uint32_t rate_mbps, uint32_t tenths);

// The icons the recording and photo screens share: the bitmap of a value,
// 0 when the value hides its object.
#define REC_ICON_SCENE 0     // scene preference, object 0x2e
#define REC_ICON_WB 1        // white-balance preference, object 0x33
#define REC_ICON_EXPOSURE 2  // exposure index, objects 0x30 with 0x2f
#define REC_ICON_ISO 3       // ISO preference, objects 0x32 with 0x31
uint32_t rec_screen_icon(int table, uint32_t value);
// The exposure scale marker's x for exposure index 0-12 (-1 outside).
int rec_screen_scale_x(uint32_t index);
// The label of a recording mode ("1080P30", ...) and of a photo size by its
// width and height ("3M", ...); "" for one outside the tables.
const char *rec_screen_mode_label(uint32_t mode);
const char *rec_screen_photo_label(uint32_t width, uint32_t height);
// The photo screen's self-timer setting ("3S", "10S"; "" for 0) and burst
// digit ((burst + 1) mod 10; "" for 0) texts, into out of at least 4 bytes.
void rec_screen_selftimer_text(uint32_t seconds, char out[4]);
void rec_screen_burst_text(uint32_t burst, char out[4]);

// What the recording screen reads of the recording application, the
// system state and the preferences, gathered by the application for each
// paint.
typedef struct rec_screen_in {
  uint8_t started;  // 1 recording; 0 or 0xff not
  uint8_t prev_mw, cur_mw;
  uint8_t macro, ev_key, protect;
  uint8_t mic_muted;
  uint8_t storage;  // the storage setting: 4 the SD card
  uint8_t exposure_index;
  uint8_t scene, white_balance, iso;  // preference bytes 0x42, 0x43, 0x48
  uint32_t mode;                      // the mode preference
  int32_t free_kb;
  uint8_t rate_mbps, rate_tenths;
  uint32_t block;   // why a recording was refused: its dialog code, 0 none
  uint8_t zooming;  // 1 while a zoom key is held, 0 after, 0xff neither
} rec_screen_in_t;

// REC's screen: the label and time left while idle, the indicator and the
// once-a-second clock (application timer group 4) while recording, the
// busy animation from the stop until the recorder is back in preview, the
// settings' icons and the dialog of a refused recording (with the LEDs'
// refusal pattern); back in preview after a recording the user did not
// stop, loop recording's recycle_start is posted again. While a zoom key
// is held the zoom indicator is redrawn every 50 ms, after it is hidden
// 5 s later. Inactive, channel 0 is left empty and the clock, the
// animation and the indicator's timers stopped. Returns 1.
void rec_screen_init(void);
int rec_screen_paint(int active, const rec_screen_in_t *in);
// The recording clock's 50 ms tick (why 1) and its removal (why 2). Each
// whole second counts towards the automatic power-off while its minutes
// are set (past them: the power-off request), else counts the motion
// post-record down (user_stop at its last second, recycle_stop once 180 s
// of it have passed), else, with loop recording, the second recording
// counter up.
void rec_screen_clock_tick(int why);
uint32_t rec_screen_elapsed(void);
// What the photo screen reads, gathered by the photo application.
typedef struct prec_screen_in {
  uint8_t cur_mw;
  uint8_t capture;  // 0 ready
  uint8_t macro, ev_key;
  uint8_t storage;
  uint8_t exposure_index;
  uint8_t scene, white_balance, iso;
  uint8_t self_timer;  // seconds: 0, 3, 5 or 10
  uint8_t burst;       // preference byte 0x54
  uint32_t photo_width, photo_height;
  int32_t remaining_shots;
  uint8_t zooming;  // as the recording screen's
} prec_screen_in_t;

// PREC's screen: the photo-size label, the shots left while ready, the
// ready or capture mark, the settings' icons, the self-timer and burst
// texts; inactive, channel 0 is left empty. Returns 1. The remaining shots
// also go into the preferences' photos-left word (0x80).
void prec_init_screen(void);
int prec_screen_paint(int active, const prec_screen_in_t *in);
// The capture-state icon (0 hidden, 1 bitmap 188, 2 and 3 bitmap 189) and
// the self-timer countdown (hidden at 0 or less, else its digits and beep 2).
void prec_screen_set_state(int state);
void prec_screen_show_selftimer(int seconds);

// Hours, minutes and seconds ("%02d:%02d:%02d") into slot, shown by object.
void ply_time_text(int object, int slot, uint32_t seconds);

#ifdef __cplusplus
}
#endif
