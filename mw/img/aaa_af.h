// Auto focus: the AF exchange record between the 3A control hook and the
// two AF families (lens kinds 64 to 127, and 5 to 63), and their entry
// points. The hook fills the record's lens, statistics and mode fields each
// step; AF answers with a focus target and speed that the hook turns into a
// lens request. Everything runs on the Image Manager task.
#pragma once

#include <stdint.h>

#include "peripheral/lens.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 40 AF tiles of the statistics block: 8 columns x 5 rows.
#define AAA_AF_TILES 40
#define AAA_AF_COLS 8
#define AAA_AF_ROWS 5

// Bytes of the record the hook copies in for the AF stage.
#define AAA_AF_IN_BOUNDARY 0  // 3 selects the near/macro pair of the search limits
#define AAA_AF_IN_SAF_CMD 1   // single-AF command byte (0, 1 or 2)
#define AAA_AF_IN_SPEED 2     // second family: the speed byte 1..10
#define AAA_AF_IN_PARAM 3     // second family: bit 0 continuous, 1 single, 2 zoom follow
#define AAA_AF_IN_BYTES 14
#define AAA_AF_RESULT_BYTES 402
// Result bytes: 0 single AF's outcome (1 in focus), 1 the peak flag, 2 the
// sub-state, then the focus value, its maximum and the peak position.
#define AAA_AF_RES_IN_FOCUS 0
#define AAA_AF_RES_PEAK 1
#define AAA_AF_RES_SUBSTATE 2

typedef struct aaa_af_io {
  uint32_t info_word;  // the second family's AF information word
  uint8_t lens_kind;
  uint8_t mode, next_mode;  // img_mode_t
  uint8_t busy;             // 1 while AF runs a step; 0 during a still and once single AF ended
  const uint16_t *tiles;    // column start, row start, tile width, tile height, columns, rows
  const uint8_t *stats;     // the statistics block of this step
  uint8_t in[AAA_AF_IN_BYTES];
  uint8_t result[AAA_AF_RESULT_BYTES];
  uint16_t stat_seq;   // changes when the AF statistics set-up changed
  uint16_t fine_gain;  // the sensor's fine gain
  uint8_t fps;
  uint16_t dzoom;  // non-zero while digital zoom is active
  lens_zoom_status_t zoom;
  lens_focus_status_t focus;
  uint32_t focus_now, focus_target, zoom_now, zoom_target;
  uint16_t focus_speed, zoom_speed, zoom_req;
  uint16_t debug_cmd, debug_sub;  // the second family's debug command word and its sub-selector
} aaa_af_io_t;

// The parts of the first family's state that tests and `t img` read.
typedef struct af_view {
  uint8_t mode;  // 1 continuous, 2 single
  uint8_t sub;   // search sub-state
  uint8_t peak;  // 1 peak found, 2 given up
  uint8_t area;  // AF area index
  uint32_t fv, fv_max;
  uint32_t peak_pos;
  int32_t near_limit, far_limit;
  uint8_t curve;
} af_view_t;

void aaa_af_init(aaa_af_io_t *io);
void aaa_af_control(aaa_af_io_t *io);
void aaa_af_get_view(af_view_t *out);
// The focus value of a statistics block (also the tests' measure): tiles is
// the six-value AF tile record.
uint32_t aaa_af_focus_value(const uint8_t *stats, uint16_t area, uint8_t kind, const uint16_t *tiles,
                            aaa_af_io_t *io);

// The step speed and falling threshold factor for a maximum focus value M
// and a motor speed V (the rules of the search; first_search: the
// threshold of the first search).
typedef struct af_speed {
  uint32_t speed;
  uint32_t th;
} af_speed_t;
af_speed_t af_step_for_fv(uint32_t m, uint32_t v, int first_search);
af_speed_t af_saf_step_for_fv(uint32_t m, uint32_t v, int dzoom);

// The second family (lens kinds 5 to 63).
void aaa_af_init_lens_b(aaa_af_io_t *io);
void aaa_af_control_lens_b(aaa_af_io_t *io);
typedef struct af_b_view {
  uint8_t mode, sub;
  uint8_t low_light;
  uint8_t eff_fps;
  uint8_t speed_pos;  // the speed table position
  uint32_t info_word;
  int32_t range_lo, range_hi;
  uint32_t fv, fv_max, peak_pos;
  uint8_t log_on;
} af_b_view_t;
void aaa_af_b_get_view(af_b_view_t *out);
// Range setter of a profile: bounds for mode 0..3 from the lens block's
// near, far, mid and macro points and the profile's bound offset d.
void aaa_af_b_range(int mode, int32_t n, int32_t f, int32_t m, int32_t p, int32_t d, int32_t *lo,
                    int32_t *hi);
// The frame-rate rule: the rate taken and the low-light flag for a reported
// rate, the maximum gain and the profile's limit for it.
void aaa_af_b_rate(uint8_t fps, uint32_t max_gain, uint32_t limit, uint8_t *eff, uint8_t *low_light);
// The speed table position of a speed byte.
uint8_t aaa_af_b_speed_pos(uint8_t speed_byte);
// One line of the AF data log (exactly 105 bytes, no terminator kept).
#define AAA_AF_B_LOG_LINE 105
#define AAA_AF_B_LOG_WORDS 16
#define AAA_AF_B_LOG_RECORDS 3600
void aaa_af_b_log_line(const int32_t *rec16, char *out105);

#ifdef __cplusplus
}
#endif
