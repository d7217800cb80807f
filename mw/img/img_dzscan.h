// The digital zoom scan test: for every step of a zoom table it sets the
// zoom, watches the pipeline's error counters, records, captures video and
// a still, and keeps each step's outcome in a status file on the card, so
// that a hang (the watchdog's reset) or the soft reset after each step lets
// the next run go on at the recorded step. At the end it writes the table
// with the measured errors as source text.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DZSCAN_MAX_STEPS 256
#define DZSCAN_STEP_SIZE 26
#define DZSCAN_WDT_MS 4000

// Step status codes.
enum dzscan_code {
  DZS_NOT_STARTED = 0,
  DZS_ZOOM_TEST = 1,
  DZS_ZOOM_PASS = 2,
  DZS_ZOOM_FAIL = 3,
  DZS_ZOOM_HANG = 4,
  DZS_RECORD_TEST = 5,
  DZS_RECORD_PASS = 6,
  DZS_RECORD_FAIL = 7,
  DZS_RECORD_HANG = 8,
  DZS_VCAP_TEST = 9,
  DZS_VCAP_PASS = 10,
  DZS_VCAP_HANG = 11,
  DZS_STILL_TEST = 12,
  DZS_STILL_PASS = 13,
  DZS_STILL_HANG = 14,
  DZS_RECORD_DSP_ASSERT = 15,
};
// Set on a step's code while its phase runs: a run that finds it knows the
// phase hung.
#define DZS_STARTED 0x80u

// The recorder's video pre-processing record, as the result file lists it.
typedef struct dzscan_preproc {
  int32_t input_format, sensor_id, keep_states, vin_frame_rate;
} dzscan_preproc_t;

// What the test needs of the system.
typedef struct dzscan_ops {
  // Files on the card: the size read (at most cap bytes), or -1 when the
  // file cannot be read; 0 or -1 for writes and removals; 1 when it exists.
  int (*read)(const char *path, uint8_t *buf, uint32_t cap);
  int (*write)(const char *path, const void *buf, uint32_t size);
  int (*exists)(const char *path);
  int (*remove)(const char *path);
  int (*delete_all)(void);  // every file of both drives
  // Pipeline and recorder.
  int (*prepare)(int vin, int lcd);  // display, video input, recorder; -1 unknown mode
  int (*set_zoom)(uint16_t step);
  void (*clear_counters)(void);
  void (*counters)(uint32_t out6[6]);
  uint32_t (*dsp_assert)(void);
  int (*record)(int on);
  int (*capture)(uint32_t flags);
  int (*still_window)(const uint8_t *step26);
  uint8_t (*image_mode)(void);
  int (*builtin_table)(uint8_t *out, uint32_t steps);  // the current mode's table
  void (*preproc)(dzscan_preproc_t *out);
  // Time, watchdog and reset (the reset does not come back).
  void (*wait_ms)(uint32_t ms);
  void (*wdt_start)(uint32_t ms);
  void (*wdt_restart)(uint32_t ms);
  void (*wdt_stop)(void);
  void (*reset)(void);
} dzscan_ops_t;

// The system's operations.
extern const dzscan_ops_t dzscan_system_ops;

// Runs the test until a reset or the end: 0 when every step is done and
// the result table written, -1 for missing files or an unknown video-input
// mode, 1 when it ended on a status it cannot go on from, 2 when a reset
// that came back (a stand-in) ended the run.
int dzoom_scan_test(int vin, int lcd, int current, const dzscan_ops_t *ops);

#ifdef __cplusplus
}
#endif
