// The 3A library: auto exposure on two exposure lines, auto white balance
// by white zones, and the hooks through which the per-frame image kernel
// reaches them (init, control, snapshot set-up, still capture, capture
// information). Everything runs on the Image Manager task.
#pragma once

#include <stdint.h>

#include "mw/img/img_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Auto exposure -------------------------------------------------------------
#define AAA_LINE_MAX 4000    // entries of one exposure line
#define AAA_RES 128          // line resolution: the sensor's gain steps per EV
#define AAA_SLOW_FPS_MIN 15  // the lines' longest exposure is 1/15 s
// Shutter positions of the flicker-free times (1/128 EV steps; larger is
// shorter): 1/120, 1/100, 1/50 and 1/25 s (1/60, 1/30 and 1/15 s are the
// sensor's own).
#define AAA_SHUTTER_T120 1268
#define AAA_SHUTTER_T100 1234
#define AAA_SHUTTER_T50 1106
#define AAA_SHUTTER_T25 978

// ae_line_t: shutter, AGC, iris and digital gain by EV index.
typedef struct ae_line {
  uint16_t shutter[AAA_LINE_MAX];  // 0: no entry at that EV
  uint16_t agc[AAA_LINE_MAX];
  uint16_t iris[AAA_LINE_MAX];
  uint16_t dgain[AAA_LINE_MAX];
  uint8_t res;
} ae_line_t;

// aaa_ae_ctrl_t, shared with the control hook.
typedef struct aaa_ae_ctrl {
  uint8_t still_done;
  uint8_t hook_flags[2];
  uint8_t updated;  // the video exposure changed this period
  img_ae_info_t video;
  img_ae_info_t still[5];
} aaa_ae_ctrl_t;

// The parts of ae_state_t that tests and the tuning command read.
typedef struct ae_state {
  uint8_t flicker_sel;  // 1: 60 Hz, 2: 50 Hz
  uint8_t fps;          // the sensor mode's rate
  uint8_t eff_fps;      // the rate the lines were laid out for
  uint8_t skip;
  uint8_t changed;
  uint8_t line;    // the line in use, 0 or 1
  int16_t reinit;  // periods left to re-apply the exposure
  int16_t prev_step, acc_step;
  uint8_t fast_mode;
  uint8_t tol;  // tolerance in steps (narrow while moving, wide once settled)
  uint8_t tol_narrow, tol_wide;
  int16_t s[14];
  uint8_t inc[14];
  uint16_t ev_min, ev_min_30, ev_max, ev_last, len_a, len_b;
  uint32_t target;
  uint32_t ae_luma_stat;
  uint32_t brightest;  // brightest tile / 16
  uint8_t built;       // the lines exist
  uint8_t slow_fps;    // the lowest rate slow shutter may take
  uint8_t last_vin;
  uint8_t manual_mode;  // copies of ae_param
  uint16_t manual_target;
  int32_t dark_acc;      // the dark-scene gain reduction's AGC offset
  int32_t sweep_pos[2];  // gain and shutter sweep positions
} ae_state_t;
extern ae_state_t ae_state;
extern ae_line_t ae_lines[2];

// Q10 factor of n steps up (dir 0) or down (dir 1) at resolution 128.
uint32_t aaa_ev_factor(int dir, int n);
// Signed steps from measured to target at the current line's resolution
// (positive: too bright); 0 for a resolution without step tables.
int aaa_ev_steps(uint32_t target, uint32_t measured);
// The same at a fixed resolution of 16, 32, 64 or 128 steps per EV: the
// step count truncated towards zero and limited to 6, 3, 3 and 6 EV.
int aaa_ev_steps_16(uint32_t target, uint32_t measured);
int aaa_ev_steps_32(uint32_t target, uint32_t measured);
int aaa_ev_steps_64(uint32_t target, uint32_t measured);
int aaa_ev_steps_128(uint32_t target, uint32_t measured);

// ae_param: the AE's mode (0 or 1 automatic, 1 with the value as the
// target and spot metering; 2..11 the gain sweep, 12 and above the shutter
// sweep) and its value (the manual target, or the sweep's span).
#define AAA_AE_PARAM_MANUAL 1
#define AAA_AE_PARAM_AGC_SWEEP 2
#define AAA_AE_PARAM_SHUTTER_SWEEP 12
typedef struct ae_param {
  uint8_t mode;
  uint16_t value;
} ae_param_t;
extern ae_param_t ae_param;
void aaa_set_ae_param(uint8_t mode, uint16_t value);

// ae_lib_cfg_t: what survives a re-initialisation of the AE.
typedef struct ae_lib_cfg {
  uint8_t still_avg;        // still frames to average
  uint8_t region_restart;   // the region tracking starts afresh
  uint8_t region_strength;  // the full region weight / 128 (of 2048)
  int16_t dark_level;       // the dark-scene level; negative: a tenth of the target
  uint16_t sweep_agc, sweep_agc_dgain;
  uint16_t sweep_shutter, sweep_shutter_dgain;
} ae_lib_cfg_t;
extern ae_lib_cfg_t ae_lib_cfg;
// The AE mode and the library configuration as the firmware starts.
void aaa_ae_settings_reset(void);

// The gain sweep: one gain position per period over the sensor's gain
// range (sub-modes 0 and 1) or over span EV from sub - 2 EV (2..11); the
// skip count (span, or 3 from sub-mode 2).
int aaa_ae_agc_sweep(aaa_ae_ctrl_t *c, int sub, int span);
// The shutter sweep of AE mode 12 and above over the sweep table; the skip
// count (10).
int aaa_ae_shutter_sweep(aaa_ae_ctrl_t *c, int mode);
// The level of the dark-scene gain reduction (negative: a tenth of the
// target); 0.
int aaa_ae_set_dark_level(int16_t level);
// set 1 stores *flag (as 0 or 1), set 0 reads it into *flag; 0.
int aaa_ae_dark_gain_enable(uint8_t set, uint8_t *flag);
// The EV index of the exposure in force and the EV ceiling base; 0.
int aaa_ae_get_ev_limit(uint16_t *ev, uint16_t *ceil_base);
// The total gain level of an exposure that chooses the colour and noise
// tables: the sensor's fine gain (milli-EV) while the exposure has sensor
// gain, plus the digital gain above 1.0 in milli-EV.
uint16_t aaa_ae_gain_level(img_ae_info_t e, uint16_t fine_gain);
// The library's version record (16 bytes: 16-bit branch, 32-bit release)
// copied out and printed; 0.
typedef struct aaa_lib_version_rec {
  uint16_t branch;
  uint16_t reserved;
  uint32_t release;
  uint8_t spare[8];
} aaa_lib_version_t;
static_assert(sizeof(aaa_lib_version_t) == 16, "the version record is 16 bytes");
int aaa_lib_version(aaa_lib_version_t *out);
// Builds the lines for the sensor's rate and the flicker selection; -1 for
// a rate the lines have no program for (the previous lines stay).
int aaa_ae_init(void);
// The three stages of the line build for an effective frame rate: the
// whole build (gain families, segments, merge; -1 for a rate without a
// program, the lines unchanged), the shutter program's segments (-1 the
// same) and their merge with the gain families into the two lines.
int aaa_ae_build_lines(int eff_fps);
int aaa_ae_line_segments(int eff_fps);
void aaa_ae_merge_lines(void);
void aaa_ae_control(aaa_ae_ctrl_t *c);
void aaa_ae_ev_to_exposure(int which, int ev, img_ae_info_t *out);
// Weighted mean tile luma of the last statistics block (before the / 16).
uint32_t aaa_ae_luma_stat(uint8_t phase, uint8_t metering);
void aaa_ae_agc_to_iso(img_ae_info_t *e);
// Flicker setting (0 automatic, 1 60 Hz, 2 50 Hz).
void aaa_ae_set_flicker(uint8_t setting);
// The current video exposure.
const img_ae_info_t *aaa_ae_current(void);

// ---- Region metering --------------------------------------------------------------
// The region record: rectangles of the picture in sensor pixels (of the
// current mode's readout) that region AE and region AWB meter, with their
// options, the region AE target factor (128 = 1.0) and the region AWB
// ratios.
#define AAA_REGION_RECTS 4
typedef struct aaa_region_rect {
  uint16_t x, y, w, h;
} aaa_region_rect_t;
typedef struct aaa_region {
  uint8_t ae_on, awb_on;
  uint8_t target_factor;
  uint8_t count;  // rectangles in use
  uint16_t ratio_r, ratio_g, ratio_b;
  aaa_region_rect_t rect[AAA_REGION_RECTS];
} aaa_region_t;
extern aaa_region_t aaa_region;
// No regions and the tracking forgotten.
void aaa_region_reset(void);

// The mean AE tile luma of the rectangles (before the division by 16); 0
// without a rectangle.
uint32_t aaa_ae_region_luma(void);
// One period of region AE tracking on the target and the luma statistic
// (both in/out, blended with the region's): 0 on a new region value, 1
// while the region set is young (the AE steps, then waits), 2 once it has
// lasted (the AE holds its exposure). restart forgets the tracking first.
int aaa_ae_region_track(uint32_t *target, uint32_t *luma, uint8_t restart);
// Region white balance: with every tile valid and rectangles present, the
// rectangles' mean gains scaled by the region ratios replace gains (R, G,
// B); 0, or 1 when nothing was measured (gains unchanged).
int aaa_awb_region(uint16_t *gains);

// ---- Anti-flicker detection -------------------------------------------------------
// Anti-flicker states of the AE's control.
#define AAA_FLK_WAITING 10    // waiting for the exposure to settle
#define AAA_FLK_DETECTING 11  // the detector runs (AE paused)
#define AAA_FLK_DONE 20       // done, or not possible
#define AAA_FLK_APPLIED 22    // a frequency was just decided and applied

typedef struct aaa_flicker_result {
  uint8_t enabled;    // 1 while detection is enabled
  uint8_t measuring;  // 1 until a decision is made
  uint8_t result;     // 50 or 60 Hz, 0 before a decision
  uint8_t reserved;
} aaa_flicker_result_t;
static_assert(sizeof(aaa_flicker_result_t) == 4, "the detection control record is 4 bytes");

// One control step with the state s; returns the new state.
uint8_t aaa_flicker_control(uint8_t s);
void aaa_flicker_enable(uint8_t on);
// run 0 only resets (reset 1); run 1 takes one sample while measuring.
void aaa_flicker_detect(int run, int reset);
// One sample given directly (the detector's own tests).
void aaa_flicker_sample(double x);
void aaa_flicker_reset(void);
void aaa_flicker_get_result(aaa_flicker_result_t *out);
uint8_t aaa_flicker_get_state(void);  // the last decision in Hz
uint8_t aaa_flicker_state(void);      // the control's state
// Enables detection from the AE's settled path and clears the period count.
void aaa_flicker_start(void);
// Forgets detector and control state (the state becomes done).
void aaa_flicker_lib_reset(void);
// The anti-flicker algorithm selected by the tuning command (0..2; the
// detector above is the only one built, so the selection is kept and
// reported): 0, or -1 for another value (the selection kept).
extern uint8_t img_flicker_status;
int aaa_set_flash_mode(uint8_t mode);

// ---- Auto white balance -------------------------------------------------------
typedef struct aaa_awb_ctrl {
  uint8_t still_req, still_done, reserved, updated;
  uint16_t video[3];  // R, G, B (Q10)
  uint16_t still[3];
} aaa_awb_ctrl_t;

// The parts of the AWB state that tests and the tuning command read.
typedef struct awb_state {
  uint8_t mode;    // 1 grey world, 2 automatic, 3 preset, 4 calibration measurement
  uint8_t preset;  // preset index
  uint8_t skip;
  uint8_t stage;  // speed stage 0..12
  int16_t speed;
  uint16_t fallback;
  uint8_t cal_pos;
  uint16_t cal[5][3];  // the calibration measurements (R, G, B gains)
  uint16_t last[3];    // the last estimate
  uint8_t zone_map[96];
  uint16_t tile_r[96], tile_b[96];  // the tiles' gains of the last white search (0: not valid)
  uint8_t last_vin;
} awb_state_t;
extern awb_state_t awb_state;

int aaa_awb_init(void);
void aaa_awb_control(aaa_awb_ctrl_t *c);
// Gains of the white tiles of zones first .. first + count - 1: 0 with the
// gains, 1 when no tile is white.
int aaa_awb_white_search(int first, int count, uint16_t *out3);
// Mean of the five calibration measurements.
int aaa_awb_calc_gains(uint16_t *out3);
// Prints the zone map, the tiles' r and b gains of the last white search
// and the AE's luma statistic.
void aaa_awb_dump_tables(void);
void aaa_awb_set_mode(uint8_t mode, uint8_t preset);
// Preset gains (R, G, B) of a preset index; nullptr beyond the table.
const uint16_t *aaa_awb_preset(uint8_t index);

// ---- Auto focus dispatch ---------------------------------------------------------
// Initialises the AF family of the lens kind: 1, or 0 for a lens without AF.
int aaa_af_dispatch_init(void);
// The lens, zoom, statistics and mode fields of the AF exchange record.
void aaa_af_collect_state(const img_config_t *cfg);
// One AF step of the lens kind's family and the lens request it asks for;
// -1 for a lens without AF.
int aaa_af_step(const img_config_t *cfg);
struct aaa_af_io;
struct aaa_af_io *aaa_af_exchange(void);

// ---- Hooks ----------------------------------------------------------------------
// The total gain level of an exposure with the sensor's current fine
// gain (aaa_ae_gain_level), in milli-EV above no gain.
int32_t aaa_total_gain(const img_ae_info_t *e);
// The adjustment stage of one control step (the control hook runs it while
// the adjustment flag is on): noise by total gain, colour by white balance.
void aaa_adj_step(const img_config_t *cfg);
int img_aaa_init_hook(void);
int img_aaa_control_hook(img_config_t *cfg, aaa_result_t *res);
int img_snapshot_init(void);
int img_still_capture_hook(img_config_t *cfg, aaa_result_t *res);
int img_capture_info_hook(void);
extern const aaa_hooks_t aaa_lib_hooks;

// The still step of the electronic-shutter sequence (1 on its first period).
uint32_t img_still_step(void);
// 1 when the shot's flash byte selects the trigger line (above 50).
int img_still_flash_trigger(void);
// The raw-capture check: 1 when a new still picture is complete.
int img_raw_capture_done(void);
// The still white-balance gains (R, G, B; 1024 = 1.0) of the last settled
// AWB.
void aaa_still_wb_gains(uint32_t *out3);
// The AE's still records: their count when the still exposure is ready
// (the bracketing shots), else 0.
int aaa_still_records(const img_ae_info_t **recs);
// The shot of a bracketed burst, and the end of one.
uint32_t aaa_still_shot(void);
void aaa_still_shot_done(void);
// Forgets the library's state (the kernel's reset).
void aaa_lib_reset(void);

#ifdef __cplusplus
}
#endif
