// Digital zoom: moves along the sensor's zoom-step table one step at a time,
// paced by the DSP code interrupt on the Digital Zoom task, with the 3A off
// during the move and back three frames after it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DZOOM_STEP_SIZE 26  // bytes of one zoom step record

typedef struct dzoom_state {
  uint8_t active, busy, moving, direction;  // direction 0 in, 1 out
  uint16_t cur_step, target, entering, frames;
  uint8_t in_progress, ended;
  uint8_t speed_index, stopping;
  uint8_t delay;           // frames still to wait before the next step
  uint8_t saved_flags[8];  // the 3A flags before the move
  uint32_t end_count;      // VDSP count when the last step completed
  const uint8_t *table;    // zoom steps
  uint16_t last_step;      // index of the table's last step
  int16_t end_flag;        // bit 0 set when a move is over (3A back)
  uint16_t window[4];      // capture window of the last applied step
  uint8_t resetting;       // a reset move runs
} dzoom_state_t;
extern dzoom_state_t dzoom_state;

// Clears the zoom and picks the zoom table of the current video-input mode.
void img_dzoom_init(void);
// A table of last_step + 1 records (tests and the scan test use their own).
void img_dzoom_set_table(const uint8_t *table, uint16_t last_step);
// The zoom table of a video-input mode from the sensor's device
// information (its address), 0 for a mode without one.
uint32_t img_dzoom_table_for_mode(uint32_t vin_mode);
// Selects the zoom table of a new video-input mode, at step 0.
void img_dzoom_table_setup(uint32_t vin_mode);
// The current step's crop window (x, y, width, height); 0, or -1 without a
// table.
int img_dzoom_get_step_window(uint16_t *out4);
// A step's picture width and height and its output width and height
// (record bytes 6, 8, 2, 4): mode 4 from the still table, modes 1 and 5
// from the video table, zeros for other modes; 0.
int img_dzoom_get_step_sizes(uint8_t mode, uint16_t step, uint16_t *out4);
// The current step's crop window (x, y, width, height) from the same
// tables; zeros for other modes; 0.
int img_dzoom_get_crop(uint8_t mode, uint16_t *out4);
// The binning byte of the current step of a mode's table (0 for none).
uint8_t img_dzoom_step_binning(uint8_t mode);
// The readout column of the current step of a mode's table (0 for none).
uint8_t img_dzoom_step_column(uint8_t mode);
// The zoom ratio in thousandths (1000 without a table).
uint32_t img_dzoom_ratio(void);
uint32_t img_dzoom_ratio_at(uint16_t step);  // of a step of the table
// Message 63: {direction byte, byte, 16-bit speed 1..5, 32-bit steps}.
int img_dzoom_start(const void *req);
int img_dzoom_stop(void);  // message 64
// Message 65, after a sensor mode change: in encode mode a zoom-out move
// to step 0 at speed 3 (unless at step 0 or a reset runs); outside it the
// zoom starts again at step 0 of the mode's table and the recorder is told
// to read its video input again. 0.
int img_dzoom_reset(void);
// The Digital Zoom task's per-interrupt work.
void img_dzoom_step_all(void);
void img_dzoom_recover(void);
// Waits (at most timeout ms) until no move is in progress; 0, or -1 when
// the move did not end in time.
int img_dzoom_wait_end(uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
