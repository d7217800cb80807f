// The OV5653 driver's query and control operations beyond set-up, gain and
// shutter: the timing record, the exposure display codes, the capability
// and parameter records, the gain getters, the exposure search and the
// trigger line.
#pragma once

#include <stdint.h>

#include "peripheral/ov5653.h"

#ifdef __cplusplus
extern "C" {
#endif

// The timing record (ov5653_get_timing_info): the exposure as a fraction
// of a second and its APEX time value, the gain in dB times 1024, the
// mode, the current step's binning, the rates, the shutter index and the
// current mode's zoom table.
typedef struct ov5653_timing {
  uint32_t exp_num, exp_den;
  int32_t tv_milli;  // minus the APEX time value, times 1000
  uint32_t tv_den;   // 1000
  int32_t gain_q10;
  uint8_t mode, binning;
  uint16_t cur_fps, req_fps, shutter_index;
  const ov5653_zoom_table_t *zoom_table;
  uint8_t reserved[40 - 28 - sizeof(void *)];
} ov5653_timing_t;
static_assert(sizeof(ov5653_timing_t) == 40, "the timing record is 40 bytes");

// The exposure capability record (ov5653_get_agc_info): shutter positions,
// gain steps per EV, the longest and shortest display codes, and the
// positions of 1/8 s ... 1/120 s.
#define OV5653_AGC_INFO_WORDS 13
typedef struct ov5653_agc_info {
  uint16_t v[OV5653_AGC_INFO_WORDS];
} ov5653_agc_info_t;

// One entry of the flash-synchronised shutter parameters.
typedef struct ov5653_shutter_param {
  uint8_t valid;
  uint8_t dzoom_limit;
  uint16_t start, alt_start;
} ov5653_shutter_param_t;
#define OV5653_SHUTTER_PARAMS 2  // 12 bytes

// The snapshot parameter record: bytes 12-14 the video-input interrupt's
// enable flag, line and trigger type; byte 1 selects the trigger function.
#define OV5653_SNAPSHOT_BYTES 15
#define OV5653_SNAP_TRIGGER_FN 1
#define OV5653_SNAP_IRQ_ENABLE 12
#define OV5653_SNAP_IRQ_LINE 13
#define OV5653_SNAP_IRQ_TYPE 14

// The flash/trigger line.
#define OV5653_TRIGGER_GPIO 201

// The display code of a shutter index (bit 15: 1/x, bit 14: tenths, low 14
// bits the value) and its APEX time value times 1000 (log2 of the time in
// seconds, so 3000 for 8 s); -1 for an index of 2048 or more.
int ov5653_display_code(uint32_t index, uint16_t *code, int16_t *apex);
// The exposure of a shutter index as a fraction num/den of a second, by its
// display code; -1 for an index of 2048 or more.
int ov5653_calc_line_time(uint32_t index, uint32_t *num, uint32_t *den);
// Copies the timing record (exposure, gain, mode, rates, zoom table); 0.
int ov5653_get_timing_info(ov5653_timing_t *out);
// Copies the exposure capability record; 0.
int ov5653_get_agc_info(ov5653_agc_info_t *out);
// The gain index, the gain in 1/1000 EV, in dB, and the shutter index; 0.
int ov5653_get_agc(uint32_t *out);
int ov5653_get_fine_gain(uint16_t *out);
int ov5653_get_agc_db(uint32_t *out);
int ov5653_get_max_agc(uint32_t *out);
// The gain table's EV of entry index (0-96); -1 and "Non-valid ev index."
// for another.
int ov5653_set_ev_index(uint32_t index, int32_t *out);
// The shutter index nearest an exposure (us x 512), set in a group.
int ov5653_exposure_op(uint32_t group, uint32_t t);
// The line time of a mode (ns), recorded as the driver's line time.
int ov5653_mshutter_op(uint32_t mode);
// The binning byte of the current zoom step (selector 1: of the
// full-resolution table), recorded in the timing record.
int ov5653_get_flag(uint32_t selector);
// The video-input set-up record: picks one of the two device-description
// pointers (both name the full-resolution table); 0.
int ov5653_af_op(const uint8_t *rec);
// Applies the current exposure and gain again.
int ov5653_binning_op(void);
// Entry i of the flash-synchronised shutter parameters; -1 beyond them.
int ov5653_get_shutter_param(uint32_t i, ov5653_shutter_param_t *out);
// Copies the 15-byte snapshot parameter record; 0.
int ov5653_get_snapshot_param(uint8_t *out);
// Stores the stabiliser's output size as the current mode's output; -1 and
// "Sensor is set at wrong mode" in the still and unready modes 12-15, 17.
int ov5653_eis_op(uint16_t width, uint16_t height);
// Selects (1 output, 0 on-chip function) and drives the trigger line.
int ov5653_set_trigger_pin(uint32_t on);
int ov5653_trigger_enable(uint32_t on);
// Forwards a still trigger record to the video input's trigger function
// that the snapshot record names; "== trigger is not correct" and -1 when
// it names none.
int ov5653_trigger(const void *rec);
// The binning byte, and the capture window (x, y, width, height) of the
// current zoom step of the current mode; -1 without a table.
int ov5653_get_skip_bin(uint8_t *binning, uint16_t *x, uint16_t *y, uint16_t *w, uint16_t *h);
// Switches a ready mode without reset: "set_sensor_mode = %d", its sensor
// clock, its zoom table (selector 1) and the column of the current zoom
// step. 1, or -1 and "display mode %d not ready yet !!".
int ov5653_set_mode(uint32_t mode);
// Selects the zoom table of a mode (the still modes 13 and 14 only with
// selector 1 or 3): 0, or -1 for a mode without a table or another selector.
int ov5653_mode_dispatch(uint32_t mode, uint32_t selector);
const ov5653_zoom_table_t *ov5653_selected_table(void);
// Records the zoom step and its flag and copies that step's crop window
// (width, height, x, y) of every zoom table into the modes' windows of the
// status record; 0.
int ov5653_update_mode_info(uint32_t step, uint32_t flag);
// A mode's window in the status record (output size and origin); -1
// beyond the modes.
int ov5653_status_set_window(uint32_t mode, uint16_t w, uint16_t h, uint16_t x, uint16_t y);
// The output size of a mode in the status record; -1 beyond the modes.
int ov5653_status_set_output(uint32_t mode, uint16_t width, uint16_t height);
// Not supported by this sensor: print and answer as the callers expect.
int cmos_set_sensor_trig(uint32_t arg);
int ov5653_unsupported_op(void);

#ifdef __cplusplus
}
#endif
