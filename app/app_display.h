// The display routing of the applications: the table of display-mode ids
// (sensor, project, TV-system, LCD and external-input ids) and the switch
// of the output that the plugs chose to a mode it can show.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Words of the display-mode id table.
enum {
  APP_DID_SENSOR = 0,  // 7 words
  APP_DID_SENSOR_DEFAULT = 2,
  APP_DID_PROJECT = 7,   // 6 words
  APP_DID_HD1 = 13,      // first HD id (taken as the second)
  APP_DID_HD2 = 14,      // second HD id
  APP_DID_HD3 = 15,      // third HD id
  APP_DID_HD4 = 16,      // its successor
  APP_DID_DEFAULT = 17,  // the TV system's default id
  APP_DID_LCD = 18,
  APP_DID_LCD2 = 19,  // secondary LCD id
  APP_DID_LCD_PARAM = 20,
  APP_DID_EXT_INPUT = 21,
  APP_DID_LCD_ALT = 22,
  APP_DID_WORDS = 26
};
extern uint32_t app_display_ids[APP_DID_WORDS];

// Fills the table from the video standard of sys_status (0 or 1); the
// external-input display mode of sys_status becomes the external-input id
// (no external input forces a mode).
void app_display_ids_setup(void);
// The five TV-system ids from the TV system of sys_status (0 or 1).
void app_tv_ids_setup(void);
// The TV-system ids, and for the recording modes 11-15 and 25-27 the two
// main layer records' OSD sized 720 x 480.
void app_tv_system_setup(void);

// Switches the display output of sys_status to mode, or the nearest mode
// the output takes: the LCD its id; HDMI the HD ids and the default id in
// turn until the sink's capability mask has the mode (else the LCD id on
// the LCD); a TV its default id (component: the LCD id becomes the default
// id). Stores the requested and the applied mode. 0 for no output, else the
// display's result.
int app_change_display(uint32_t mode);

// The LCD panel as the display switch leaves it: powered on and given the
// three adjustments of sys_status.
void app_lcd_panel_apply(void);
// The three LCD adjustments' defaults (0x41, 0x41, 0x7d) to the panel, the
// preferences (bytes 0x60..0x62) and sys_status.
void app_lcd_defaults(void);

// Reads the HDMI sink's capability mask into sys_status; the display's
// result (negative: no sink, the mask 0).
int app_hdmi_capability_read(void);

// The display mode for the current recording mode: sensor display modes 11
// and 12 the TV system's default id, the project modes 0x64 and 0x74 the
// fourth id, 0x65 the mode asked for last; any other the second HD id.
uint32_t app_display_mode_for_rec_mode(void);

// The four layer records of the TV pictures, by their display mode ids:
// 480p (2), 576p (4), 480i (5) and 576i (6); the two interlaced ones are the
// main records. Each keeps the window (the active picture area) its
// outputs show; without one an output shows its full size.
#define APP_LAYER_RECORDS 4
#define APP_LAYER_MAIN 2  // the first two records
extern const uint32_t app_layer_record_modes[APP_LAYER_RECORDS];
// The picture window of a recording mode on the 480- and 576-line records:
// modes 11-27 of a 4:3 picture (CIF, VGA, QVGA, the photo mode and the
// high-rate QVGA modes) take 640 x 480 in the middle of the 720 pixels,
// the wide and external-input modes the full picture. 0 with the window,
// -1 for a mode that keeps the full picture.
int app_layer_window(uint32_t mode, uint32_t lines, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h);
// Programs the four records with the windows of the recording mode of the
// preferences (the same for both TV systems); a mode with no window of its
// own gives the records their full pictures back.
void app_vout_layers_for_mode(void);
// The OSD sizes of the four records that the graphics lays out against:
// 1920 x 960, the two main ones 720 x 480 for the recording modes 11-15 and
// 25-27 (start-up). Without software scaling the graphics keeps the
// layouts' own size on every output.
void app_osd_sizes_setup(void);
// The records' default windows (the full pictures): all four for the
// sensor display modes 1-19, else the two main ones, unless the mode is 23.
void app_display_layers_default(void);
// One record (index 0..3 of app_layer_record_modes) given the window
// {x, y, w, h}, or its default window (its full picture): the display's
// result.
int app_layer_record_window(int i, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
int app_layer_record_default(int i);
// The display set-up after the recording mode changed from old to new, in
// the order the two modes' size classes ask: both small (class 6 or more)
// the default windows, the video source and the mode's display; from a
// smaller to a larger picture the windows, the display and the video
// source; else the video source, the windows and the display; then, with
// six sensor modes and a new class of 7, the windows again; OSD layer 1
// shown unless there is no output. 0.
int app_mode_change(uint32_t old_mode, uint32_t new_mode);
// The same after a calibration pass.
int app_display_reinit(uint32_t old_mode, uint32_t new_mode);

// The display's layer mask: bit 0 the video layer, bit 1 the OSD layer.
#define APP_LAYER_VIDEO 1u
#define APP_LAYER_OSD 2u

// Shows the layers of the mask on the display output; nothing without an
// output. 0.
int app_show_layer(uint32_t layer);
// Hides a layer while VOUT 0 is on. 0.
int app_hide_layer_on_vout0(uint32_t layer);

#ifdef __cplusplus
}
#endif
