// The "Snapshot" task and the timing of a mechanically shuttered still:
// hardware timer 2 runs for the still's exposure time less the lens's
// shutter delay, and its interrupt wakes the task, which closes the
// shutter and records the exposure's start and end. A sensor with a
// trigger line (the shutter closes on its edge) or an exposure-end line
// (its edges switch the sensor's trigger on and off) gets their interrupt
// handlers. The board's own lens has no mechanical shutter and its sensor
// no such line; its stills use the electronic shutter.
#pragma once

#include <stdint.h>

#include "mw/img/img_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// The snapshot parameters of the sensor: its trigger and exposure-end lines
// (IMG_SNAPSHOT_NO_LINE for none) and the flash bytes.
#define IMG_SNAPSHOT_NO_LINE 0xff
typedef struct img_snapshot_param {
  uint8_t trigger_line, second_line;
  uint8_t flash_needed, flash_forced;
  uint8_t trigger_state;
  uint8_t expo_end_line;
  uint8_t trigger_type, expo_end_type;  // interrupt types (IRQ_TYPE_*)
} img_snapshot_param_t;

// The timing of the last mechanically shuttered exposure.
typedef struct img_mshutter {
  uint8_t run;            // the task loops while set
  uint8_t armed;          // timer 2 runs for an exposure
  uint8_t expo_end_step;  // the still step of the exposure's end: 2 or 3
  int16_t task_id;
  uint32_t wakes;          // Snapshot periods since start
  uint32_t vsync_diff_ms;  // from the last VDSP period to the arming
  uint32_t exposure_us, delay_us, timer_count;
  uint32_t start_value;  // the sensor's exposure start value
  uint32_t start_ms, end_ms;
  uint32_t exposures;                    // exposures timed since start
  uint32_t trigger_irqs, expo_end_irqs;  // edges of the two lines seen
  uint8_t expo_end_edge;                 // the next exposure-end edge switches the trigger off
} img_mshutter_t;
extern img_mshutter_t img_mshutter;
extern img_snapshot_param_t img_snapshot_param;

// Creates the "Snapshot" task once (priority 14, 8 KB stack) and reads
// the snapshot parameters; 0, or -1 when the task cannot be made.
int img_snapshot_init(void);
// Arms timer 2 for the exposure of the still record: 0, or -1 without a
// shutter position, with the timer busy or before the task exists.
int img_mshutter_arm(const img_ae_info_t *still);
// Notes the time of a VDSP period (the still capture hook's call).
void img_snapshot_vdsp_mark(void);
// Configures the trigger and exposure-end lines of the snapshot parameters
// as inputs with their interrupt types and installs their handlers (again);
// the trigger pin is selected when the exposure-end line is used. The
// number of lines installed.
int img_snapshot_install_lines(void);
// The exposure-end handler enabled again for a new shot (its next edge is
// the first).
void img_snapshot_expo_end_rearm(void);
// The handlers (interrupt context).
void img_snapshot_trigger_isr(void *arg);
void img_snapshot_expo_end_isr(void *arg);
// Ends the task (it leaves at its next wake-up).
void img_snapshot_stop(void);

#ifdef __cplusplus
}
#endif
