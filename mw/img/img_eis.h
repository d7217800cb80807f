// The stabiliser's capture-window change: offsets in Q8 pixels rounded to
// whole pixels by the rules of the window mode, the Bayer pattern index they
// give, and the move of the capture window. Without a stabiliser (the
// board's gyro kind 0xff) every change is refused.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The window-change part of the stabiliser's state.
typedef struct eis_win_state {
  uint8_t active;         // 1 while stabilising
  uint8_t gyro;           // 1 the gyro path, 0 the DIS path
  uint8_t lock;           // 1 while a capture-window change is refused
  uint8_t flags;          // bit 0 capture-window mode
  uint8_t pending;        // a window change is pending
  uint8_t parity_adjust;  // the line length differs from its default, or slow shutter runs
  int8_t sign[2];         // per-axis direction signs
  uint16_t x, y, w, h;    // the window without offsets
  int32_t last[2];        // the last applied pixel offsets
  uint8_t bayer;          // the Bayer pattern index of the last change
} eis_win_state_t;
extern eis_win_state_t eis_win;

#define EIS_FLAG_CAPWIN 0x1

// The stabiliser's run: its kind (0xff none, 0 DIS, 1 and above a gyro),
// the refusal of the current mode, the gyro's sample period and the
// samples it takes per frame with the rest of the frame.
typedef struct eis_run {
  uint8_t kind;
  uint8_t no_memory;        // the sample buffers could not be had: no stabilisation
  uint8_t refused;          // the current sensor mode does not support the variant
  uint8_t period_ms;        // gyro sample period
  uint8_t board_period_ms;  // the board's sample period setting (0: 1 ms)
  uint8_t settle;           // the board's settle count
  uint8_t dis_skip;         // DIS frames to skip after enable
  uint16_t samples, skip;   // per frame
  uint32_t runs;            // runs started
  uint8_t config[12];       // img_eis_set_config's; byte 1 is non-zero with a gyro
  uint8_t no_delay;         // the DSP's no-delay path is on for the stabiliser
  int32_t rec_handle;       // the recorder current when the stabiliser was enabled
} eis_run_t;
extern eis_run_t eis_run;

// The stabiliser task's record: running byte, task and flag (bit 0 set
// once a frame by the Digital Zoom task while the stabiliser is active).
typedef struct img_eis_task {
  uint8_t running;
  int16_t task_id;
  int16_t flag_id;
} img_eis_task_t;
extern img_eis_task_t img_eis_task;

// The frame rate the stabiliser's frames take: the sensor's, or the slow
// shutter's lower one while it runs; the gyro's samples per frame for it.
uint8_t img_eis_frame_fps(void);
void img_eis_frame_counts(void);
// Sets the stabiliser up for the board's gyro kind (inactive until enabled).
void img_eis_init(uint8_t kind);
// Switches stabilisation on for the current sensor mode: 0, or -1 without
// a stabiliser, while locked, or for a mode the variant does not support
// ("current mode doesn't support EIS!", "current mode doesn't support
// DIS!", the refused flag set). Already active: 0.
int img_eis_enable(void);
// Switches stabilisation off: 0.
int img_eis_disable(void);
// Starts a run (the gyro at 5 ms samples; DIS tells the recorder): 0, or
// -1 when inactive or locked. Clears the refused flag.
int img_eis_start(void);
// While stabilising: the DSP's no-delay path of the Bayer pattern and the
// crop on (the per-frame kernel at a mode's first frame, and a run's
// start).
void img_eis_enable_no_delay(void);
// The 12-byte configuration: stored, and copied out (0xb60008d2).
void img_eis_set_config(const uint8_t cfg[12]);
void img_eis_get_config(uint8_t out[12]);
// The configuration's first byte: non-zero switches the stabiliser on at
// idle (and idle then waits for it).
int img_eis_config_on(void);
// 1 while the stabiliser is active for the current recorder (the one
// current when it was enabled): the idle mode starts it and waits for it
// only then.
int img_eis_for_current_recorder(void);
// One frame of the stabiliser task: the gyro's step for a gyro, the DSP's
// motion data's without one.
void img_eis_step(void);
// The motion-compensated temporal filter's strength record (three groups of
// four bytes, a, four bytes, b | 0xf0) to the DSP (0x200d): the command's
// result.
int img_set_mctf_strength(uint8_t a, uint8_t b);
// The gyro's sample period in ms (1..255; a running gyro run follows at
// once): 0, or -1 outside the range.
int img_eis_set_adc_rate(uint32_t ms);
// The capture-window mode off: offsets then round to even whole pixels.
void img_eis_capwin_off(void);
// Photo preview, each frame: with the stabiliser on by its configuration
// (first byte 1, second 0) and the VDSP count at the stabiliser's value +
// 30, the strength (3, 7) goes out and the value moves back by 100.
void img_eis_mctf_step(void);

// A Q8 offset in whole pixels. Outside the window mode: divided by 256
// toward zero, an odd result moved to the even neighbour nearer the exact
// value (a tie toward the smaller magnitude). In the window mode: the
// nearest pixel; with parity_adjust an offset whose parity differs from
// start_parity moves one pixel toward the exact value.
int32_t img_eis_round(int32_t q8, int window_mode, int parity_adjust, int start_parity);
// The Bayer pattern index of pixel offsets: both even 2, |dy| odd 1, both
// odd 3, |dx| odd 0.
uint8_t img_eis_bayer_index(int32_t dx, int32_t dy);
// Moves the capture window by the Q8 offsets: 0, or -1 ("EIS disable !!!,
// vin: %d" when the stabiliser is inactive, "EIS change capwin !!!" while
// the window-change lock is set).
int img_eis_change_capwin(int32_t dx_q8, int32_t dy_q8);

#ifdef __cplusplus
}
#endif
