// The application layer's status record, its shared block and the services
// several applications share (free space, recording-mode names, lamps, the
// middleware state requests' bookkeeping lives in the framework).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct app_prefs;

// Current storage codes (drive index + 1).
#define APP_STORAGE_NONE 0u
#define APP_STORAGE_A 1u
#define APP_STORAGE_D 4u
#define APP_STORAGE_UNSET 0xffu

// Capture modes kept for the playback key's return.
#define APP_CAPTURE_PREC 2u
#define APP_CAPTURE_REC 3u
#define APP_CAPTURE_MODE_KEY 5u

// The LCD adjustments in sys_status.panel_adj (preference bytes 0x60..0x62).
#define APP_LCD_ADJ_B 0
#define APP_LCD_ADJ_A 1
#define APP_LCD_ADJ_C 2

typedef struct sys_status {
  struct app_prefs *prefs;
  uint8_t capture_mode;
  uint16_t capture_mode16;
  uint8_t display_output;        // 0 LCD, 1 TV, 2 HDMI, 0xff none
  uint8_t display_mode;          // requested display mode id
  uint8_t display_mode_applied;  // the id the output was given
  uint8_t display_param;         // 1 for a TV system's default id, 2 otherwise
  uint8_t ext_display_mode;      // forced by an external input; the external-input id: none
  uint8_t lcd_panel_option;      // 1: the LCD takes the alternative id
  uint32_t hdmi_cap;             // bit n: the HDMI sink takes display mode n
  uint8_t video_standard;
  uint8_t tv_system;
  uint8_t rec_mode;
  uint8_t photo_size;
  uint8_t storage;     // drive index + 1; 0 none, 0xff not yet chosen
  uint8_t card_ready;  // the card manager's file-system type, 0 not formatted
  uint8_t write_protected;
  uint8_t fw_drive;
  uint8_t fw_check;  // look for a firmware file on insertion
  uint8_t cluster_not_optimal;
  uint8_t root_failed;
  uint8_t usb_connected;
  uint8_t usb_at_boot;
  uint8_t rec_bitrate;  // Mbit/s
  uint8_t rec_bitrate_tenths;
  uint8_t hdmi, component, composite, lcd, speaker_route;
  uint8_t run_phase;  // 0 start-up, 1 camera running, 2 USB menu
  uint8_t fw_request;
  uint8_t panel_orientation;
  uint8_t panel_adj[3];  // the LCD adjustments, copies of preference bytes 0x60..0x62
  uint8_t exposure_index;
  uint8_t self_timer;
  uint8_t rec_pending_card;
  uint16_t rec_pending;
  uint16_t auto_off_minutes;
  uint8_t mic_mute;
  uint8_t mic_gain;  // the microphone's input gain switch (1 off)
  uint8_t screen_on;
  uint32_t rec_counter[2];
  uint32_t sensor_rec_modes;    // recording modes the sensor offers
  uint32_t sensor_photo_modes;  // photo sizes the sensor offers
  uint32_t sensor_mode_set;     // entries of the sensor's mode tables
  uint32_t decoder_rec_modes;   // recording modes the decoder's input allows
  uint8_t vin_mode;             // the sensor display (video input) mode; 100.. the decoder's
  uint8_t vin_channel;          // its input channel (field order)
  uint8_t fast_core;            // the core runs at 243 MHz or more
  uint16_t menu_origin;
  uint8_t gps_indicator;
  uint8_t manual_gop;      // GOP from preference bytes 0x1d..0x20
  uint8_t cavlc;           // the encoder codes CAVLC
  uint8_t audio_format;    // the recordings' sound: 0 AAC, 1 IMA-ADPCM, 2 AC-3
  uint8_t webcam_mode;     // the webcam's mode byte (its mode switch clears it)
  uint8_t play_media;      // media type of the file PLAY shows, 0 none
  uint8_t slide_show;      // 1 asked for by the playback menu, 2 not
  uint8_t slide_interval;  // seconds between the slide show's pictures
  uint8_t zoom_present;    // the image pipeline has a digital zoom
  uint8_t zoom_active;
  uint16_t max_zoom;   // the digital zoom's highest ratio
  uint8_t adv_menu;    // 1: the advanced menus ("demoapp" "adv_menu_on")
  uint8_t thumb_mode;  // the thumbnail mode: 0x1a, 0x20 the advanced view
} sys_status_t;
extern sys_status_t sys_status;

typedef struct app_shared {
  int32_t mw_pending_state;  // requested middleware state, 0 none
  uint32_t light_enabled;
  uint32_t light_locked;
  uint32_t idle_seconds;
  uint32_t recycle_stopped;
  uint32_t calib_mode;
  uint32_t last_stop;
  uint32_t first_rec_init;
  uint32_t calib_checked;
  uint32_t menu_hold;
} app_shared_t;
extern app_shared_t app_shared;

void app_log_time(const char *text);
// Free KB of the current storage's drive; 0 without storage.
int32_t app_free_space(void);
const char *rec_mode_name(uint32_t mode);
uint32_t rec_mode_next_supported(uint32_t start, uint32_t mask, int step);
int bit_count32(uint32_t v);
void app_rec_led_set(int on);
// Drives a GPIO line as an output, high or low.
void app_gpio_out(uint32_t line, int high);
void app_gpio50_set(int on);
void app_gpio43_set(int on);
void app_beep(int n);
// The zoom keys of the capture applications: a press zooms in (up) or out
// (down) as far as the zoom goes, a release stops it; zooming and ratio
// are the application's bytes (1 while a key is held, 0 after it; the
// ratio last read from the image pipeline). Nothing without a zoom.
void app_zoom_keys(uint8_t *zooming, uint16_t *ratio, uint32_t word);
// Reads the digital zoom's highest ratio into sys_status (start-up).
void app_zoom_probe(void);
// Waits, 33 ms a read, while the zoom reports a move: 0, or -1 with its
// message when the 11th read still reports one. 0 without a zoom.
int app_check_dzoom_stop(void);
// Takes a zoom back where the mode or output does not keep one (REC's
// modes 1-3, the HD sensor modes on HDMI, a component TV or the LCD in
// mode 2, modes 25-27) and waits for it to stop; the zoom-active byte is
// cleared.
void app_dzoom_reset(void);
// The exposure compensation of index 0-12 to the image pipeline, in
// sixteenths of a stop (-32..32); other indexes send nothing.
void app_set_ev_bias(uint32_t index);
// The next exposure index of sys_status (12 wraps to 0), applied; the index.
uint32_t app_ev_index_next(void);

#ifdef __cplusplus
}
#endif
