// The Image Manager: the task that owns the image pipeline while a sensor
// feeds the DSP, its queue, pool and interrupt handlers, its message codes,
// and the image records (configuration, parameters, state) every image
// operation shares; and the per-frame kernel's mode machine it runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Messages -----------------------------------------------------------------
enum img_msg_code_t : uint32_t {
  IMGR_VDSP_FRAME = 1,
  IMGR_NOP = 2,
  IMGR_SENSOR_HOOK = 3,
  IMGR_BLACK_LEVEL = 4,
  IMGR_BAD_PIXEL = 5,
  IMGR_VIGNETTE = 6,
  IMGR_FILTERS = 7,
  IMGR_NOISE_FILTER = 8,
  IMGR_RGB_TO_RGB = 9,
  IMGR_IMG_GAMMA = 10,
  IMGR_RGB_TO_YUV = 11,
  IMGR_COLOR_PRESET = 12,
  IMGR_COLOR_PRESET_1 = 13,
  IMGR_COLOR_PRESET_2 = 14,
  IMGR_COLOR_PRESET_3 = 15,
  IMGR_COLOR_PRESET_4 = 16,
  IMGR_COLOR_TABLES = 17,
  IMGR_WINDOW = 18,
  IMGR_LUMA_SHARPNESS = 19,
  IMGR_CFA_NOISE_FILTER = 20,
  IMGR_DGAIN_SAT_LEVEL = 21,
  IMGR_CHROMA_MEDIAN = 22,
  IMGR_LUMA_DIRECTION = 23,
  IMGR_SET_MODE = 24,
  IMGR_AAA_STATS = 25,
  IMGR_STATE_FLAG = 26,
  IMGR_AAA_ENABLES = 27,
  IMGR_AEAWB_TILES = 28,
  IMGR_AF_TILES = 29,
  IMGR_TABLE_1120 = 30,
  IMGR_PARAM_TABLE = 31,
  IMGR_TABLE_210 = 34,
  IMGR_PARAM_WORD = 36,
  IMGR_TABLE_772 = 37,
  IMGR_AWB_PARAM = 38,
  IMGR_WB_GAIN = 39,
  IMGR_RGB_TO_RGB_TABLE = 40,
  IMGR_TABLE_14 = 42,
  IMGR_TABLE_98 = 43,
  IMGR_LENS_INIT = 44,
  IMGR_LENS_PARK = 45,
  IMGR_LENS_ZOOM = 46,
  IMGR_LENS_ZOOM_AUX = 47,
  IMGR_LENS_FOCUS = 48,
  IMGR_LENS_FOCUS_AUX = 49,
  IMGR_FRAME_RATE = 50,
  IMGR_IRIS = 51,
  IMGR_AGC_INDEX = 52,
  IMGR_STATE_WORD = 53,
  IMGR_MODE_PARAMS = 54,
  IMGR_NOP_55 = 55,
  IMGR_VIN_MODE = 56,
  IMGR_AE_OFF = 57,
  IMGR_AE_ENABLE = 60,
  IMGR_AWB_ENABLE = 61,
  IMGR_AF_ENABLE = 62,
  IMGR_DZOOM_START = 63,
  IMGR_DZOOM_STOP = 64,
  IMGR_DZOOM_RESET = 65,
  IMGR_EXPOSURE_REFRESH = 66,
  IMGR_SLOW_SHUTTER = 67,
  IMGR_RESAMPLER = 70,
  IMGR_CFA_LEAKAGE = 71,
  IMGR_AAA_STAT_CONFIG = 72,
  IMGR_ADJ_ENABLE = 73,
  IMGR_SENSOR_CLK_SLOW = 74,
  IMGR_SENSOR_CLK_FAST = 75,
  IMGR_VIDEO_PARAM6 = 76,
  IMGR_LENS_ZOOM_PI = 77,
  IMGR_LENS_FOCUS_PI = 78,
  IMGR_EIS = 83,
  IMGR_NOP_85 = 85,
  IMGR_PAIR_86 = 86,
  IMGR_TABLE_764 = 89,
  IMGR_TABLE_764_PAIR = 90,
  IMGR_VDSP_PERIOD = 0xfffe,
};

// Which argument blocks the dispatcher returns to the pool after a handler.
#define IMG_FREE_FIRST 0x1u
#define IMG_FREE_SECOND 0x2u
// The free rule of a code (0 for a code without a handler or blocks); -1
// for a code that has no handler.
int img_msg_frees(uint32_t code);

#define IMG_QUEUE_LEN 128
#define IMG_POOL_SIZE 2048

// img_mgr_t, the Image Manager control record.
typedef struct img_mgr {
  int16_t queue_id;  // 0 until made (and when making it failed)
  int16_t task_id;
  int16_t pool_id;
  uint32_t pool_mem;
  uint8_t vdsp_msg_on;  // the VDSP handler is enabled
} img_mgr_t;
extern img_mgr_t img_mgr;

// img_sync_t, the interrupt timing record.
typedef struct img_sync {
  uint8_t eis_kind;    // 0xff: no stabiliser
  int16_t aaa_flag;    // bit 0 set once per DSP code interrupt (by the Digital Zoom task)
  uint32_t code_time;  // ms at the last code interrupt
  uint32_t vdsp_time;  // ms at the last VDSP interrupt
  uint32_t start, now;
} img_sync_t;
extern img_sync_t img_sync;

typedef struct img_dzoom_task {
  uint8_t running;
  int16_t task_id;
  int16_t flag_id;
  uint8_t code_irq_on;
} img_dzoom_task_t;
extern img_dzoom_task_t img_dzoom_task;

// ---- Image records ------------------------------------------------------------
// img_mode_t
enum img_mode_t : uint8_t {
  IMG_MODE_IDLE = 0,
  IMG_MODE_PREVIEW = 1,
  IMG_MODE_CAPTURE_READY = 2,
  IMG_MODE_PREFLASH = 3,
  IMG_MODE_STILL = 4,
  IMG_MODE_VIDEO = 5,
};

// img_ae_info_t, the 14-byte exposure record.
typedef struct img_ae_info {
  int16_t ev_index;
  uint16_t shutter_index;
  uint16_t agc_index;
  uint16_t iris_index;
  uint16_t dgain;
  uint16_t iso;
  uint16_t flash;
} img_ae_info_t;
static_assert(sizeof(img_ae_info_t) == 14, "the exposure record is 14 bytes");

typedef struct img_config {
  uint8_t mode;       // img_mode_t
  uint8_t next_mode;  // the requested mode
  uint16_t still_flags;
  uint8_t color_mode;
  uint8_t vin_mode;     // video-input mode (0 none, 1..19 sensor, 100..131 external)
  uint16_t dgain;       // digital gain, 1024 = 1.0
  img_ae_info_t ae[2];  // exposure of the video (0) and still (1) set
  uint8_t window[20];   // IMGR_WINDOW record
  uint8_t expo_range;   // 1: AE may lengthen the exposure by slow shutter
  uint8_t effect;       // picture effect (img_picture_effect_t of img_colour.h)
} img_config_t;
extern img_config_t img_config;

typedef struct img_param {
  uint8_t ae_enable, awb_enable, af_enable;
  uint8_t aaa_flags[8];  // AE on, AWB on, AF on, adjustment on, four more
  uint8_t aaa_active;    // AE, AWB or AF on
  uint32_t stat_ptr;     // the last frame's statistics block
  uint8_t preflash_req;
  uint8_t still_variant;
  uint8_t flicker_req;  // 1: run anti-flicker detection again
  uint8_t flicker_sel;  // the flicker frequency in use: 1 60 Hz, 2 50 Hz
  uint8_t burst_count;  // shots of a continuous still capture
  uint8_t shots_left;   // shots of the capture still to take
} img_param_t;
extern img_param_t img_param;

#define IMG_STATE_COLOR_VALUES 12
typedef struct img_state {
  uint32_t frames_in_mode;
  uint32_t vdsp_count;
  uint32_t still_shots;
  uint8_t mode_option, video_option, preflash_step;
  uint8_t sensor_kind, lens_kind;
  uint8_t state_byte;   // message 26
  uint32_t state_word;  // message 53
  uint16_t param_word;  // message 36
  int8_t scene;         // the scene byte: -1 and -2 give a flash still its fixed colour set
  uint8_t color_parts;  // IMG_STATE_COLOR_*: what the colour fields hold for the next flash still
  int16_t color[IMG_STATE_COLOR_VALUES];  // the colour fields: an RGB-to-YUV record (nine matrix values, Y,
                                          // U, V offsets)
} img_state_t;
#define IMG_STATE_COLOR_MATRIX 0x1u   // the nine matrix values
#define IMG_STATE_COLOR_OFFSETS 0x2u  // the three offsets
extern img_state_t img_state;

// ---- 3A hooks and results -----------------------------------------------------
typedef struct aaa_result {
  uint8_t settled;
  uint8_t exposure_pending;
  uint32_t wb_gain[3];
  uint8_t exposure_changed;
  img_ae_info_t exposure;
  img_ae_info_t still_exposure;
  uint8_t flash_needed;
} aaa_result_t;
extern aaa_result_t aaa_result;

// aaa_hooks_t: init, control, snapshot set-up, still capture, capture
// information. Until the 3A library fills them each answers -1.
typedef struct aaa_hooks {
  int (*init)(void);
  int (*control)(img_config_t *cfg, aaa_result_t *res);
  int (*snapshot_init)(void);
  int (*still)(img_config_t *cfg, aaa_result_t *res);
  int (*capture_info)(void);
} aaa_hooks_t;
extern aaa_hooks_t aaa_hooks;
// Replaces each non-zero entry once; -1 when done before.
int img_set_aaa_hooks(const aaa_hooks_t *hooks);

// ---- Interfaces ---------------------------------------------------------------
// Makes the tasks, queue, pool, flags and interrupt handlers and initialises
// the image records; a failure is printed, the records are set up anyway.
int img_mgr_init(void);
void img_mgr_bind(int16_t queue_id, int16_t pool_id);
// Runs one message's handler and returns its blocks to the pool.
int img_mgr_dispatch(uint32_t code, uint32_t a1, uint32_t a2);
// Posts a message; 0, or -1 when the Image Manager has no queue.
int img_mgr_post(uint32_t code, uint32_t a1, uint32_t a2);
// Takes a block of exactly size bytes without waiting, filled from src
// (size bytes; when src_len is below size the rest is left undefined);
// nullptr when the pool has none.
void *img_mgr_block(const void *src, size_t src_len, size_t size);
void img_mgr_free(void *blk);

int img_post_sensor_hook(uint8_t on);
int img_post_black_level(const void *rec8);
int img_post_bad_pixel(uint8_t page, const void *rec9);
int img_post_vignette(uint8_t mode, const void *rec24);

// The eight 3A enable flags set at once (the AE, AWB and AF on state
// follows them), and read.
void img_set_aaa_enable_flags(const uint8_t *flags8);
void img_get_aaa_enable_flags(uint8_t *flags8);
// The exposure record of a mode's set (mode 4 the still set, any other the
// video set): 0, or -1 for no buffer.
int img_get_ae_info(uint8_t mode, img_ae_info_t *out);

int img_aaa_start_vdsp_msg(void);
int img_aaa_stop_vdsp_msg(void);
int img_code_irq_on(void);
int img_code_irq_off(void);
// 1 when this frame's results may be applied, 0 when the period is too
// close to the last one.
int img_vdsp_skip_check(void);

// The interrupt handlers (interrupt context).
void img_aaa_vdsp_callback(void *arg);
void img_code_isr(void *arg);

// ---- Per-frame kernel ---------------------------------------------------------
int img_vdsp_frame(uint32_t count);
int img_mode_request(uint8_t mode, uint32_t option);  // message 24
void img_mode_commit(void);
int img_set_aaa_stats_enable(uint8_t on);  // message 25
int img_aaa_frame(void);
int img_get_sensor_mode(uint8_t *mode, uint8_t *next_mode, uint16_t *still_flags);
// The stills from a raw picture in memory begun so far (still flag bit 1).
uint32_t img_raw_still_count(void);
int img_set_vin_mode(uint8_t mode);  // message 56
// Resets the kernel's records (image manager start).
void img_kernel_reset(void);

// Exposure write-out of the 3A step: the items of e that differ from the
// last written ones, each on its own frame so that all take effect
// together; the number of items written this frame.
int img_capture_exposure_update(uint8_t changed, const img_ae_info_t *e);
// White-balance gains (R, G, B; 1024 = 1.0) times the digital gain to the
// DSP: the RGB gain command in still capture (mode 4), else the no-delay
// slot; -1 for a zero gain.
int img_set_wb_gain(uint8_t mode, const uint32_t *gains3);
// The last white-balance gains given to img_set_wb_gain.
void img_last_wb_gain(uint32_t *out3);
// The video parameter set at a pipeline start (sensor image command
// 0xb6000900): the 3A initialised the first time, white balance, tiles and
// statistics.
int img_apply_video_params(void);
// AE/AWB tiles of 12 x 8 over the sensor mode's capture window; -1 without
// a sensor mode or a 3A data object.
int img_aaa_default_tiles(void);
// AF tiles of 8 x 5 over the capture window: 0, or -1 without a sensor mode
// or a 3A data object.
int img_aaa_default_af_tiles(void);
// 1 for a lens kind that has an AF family (5 to 127).
int img_lens_has_af(uint8_t kind);

// The preflash gain index for a shutter shortened to the preflash shutter.
int img_preflash_gain(int gain, int shutter, int preflash_shutter, int info_step, int range_step);
// The statistics block the last 3A step read.
const uint8_t *img_aaa_stat_block(void);

// ---- Image control interface ---------------------------------------------------
// The 2560-byte statistics block, read from the DSP first; -1 without one.
int img_get_aaa_stat_buffer(uint8_t *out);
// White-balance gains {R, 1024, B} from the centre tiles 41, 42, 53 and 54
// of the last statistics block: each tile whose red, green and blue sums are
// all non-zero counts, and the gains are their mean; -1 (out untouched)
// when none does.
int img_calc_wb_gains(uint16_t *out3);
// The AF statistics report (sensor image command 0xb600087d): the AF tile
// set-up in force (columns, rows, column and row start), the tile count
// (columns x rows modulo 256), then a value array a tile for its luma and
// its two focus values (horizontal and vertical) of the last statistics
// block, up to 40 tiles each.
#define IMG_AF_STAT_TILES 40
typedef struct img_af_stat {
  uint16_t cols, rows, col_start, row_start;
  uint8_t tiles, pad;
  uint16_t y[IMG_AF_STAT_TILES], fv1[IMG_AF_STAT_TILES], fv2[IMG_AF_STAT_TILES];
} img_af_stat_t;
#ifdef __cplusplus
static_assert(sizeof(img_af_stat_t) == 250, "the AF statistics report is 250 bytes");
#endif
int img_get_af_stat(img_af_stat_t *out);

// A lens request (message 48): type 1 moves the focus far by position steps,
// type 2 near, type 0 to the absolute position (far by p - t from a
// position p above the target t, else near by t - p). Returns 0.
typedef struct img_lens_req {
  uint8_t type;
  uint16_t speed;
  uint32_t position;
} img_lens_req_t;
int img_lens_request(const img_lens_req_t *req);

// ---- Image control interface: records, getters and setters ------------------------
// The interface control record (one instance).
typedef struct img_ctrl {
  uint8_t func_ids_set;    // 1 once img_set_func_ids was given the four ids
  uint16_t aux_word;       // img_set_aux_word
  uint32_t vdsp_late;      // late and early VDSP events (one count)
  uint32_t vdsp_lost;      // lost VDSP events
  uint32_t vdsp_mon;       // monitor events
  uint32_t vdsp_mon_last;  // the last monitor value
  uint32_t callbacks_set;  // 1 after img_set_func_callbacks
} img_ctrl_t;
extern img_ctrl_t img_ctrl;

#define IMG_FUNC_TABLE_SIZE 764
#define IMG_VIDEO_PARAM6_SIZE 6
#define IMG_MODE_PARAMS_SIZE 10
#define IMG_PARAM14_SIZE 14
#define IMG_PARAM98_SIZE 98
#define IMG_PARAM402_SIZE 402
#define IMG_AWB_PARAMS_SIZE 20
#define IMG_AF_STAT_CONFIG_SIZE 20
#define IMG_STAT_CONFIG_SIZE 76
#define IMG_STILL_OPTION_START 1024
// The parameter records the interface keeps for its callers.
typedef struct img_ctrl_recs {
  uint16_t still_option;  // IMG_STILL_OPTION_START at start
  uint8_t video_param6[IMG_VIDEO_PARAM6_SIZE];
  uint16_t param_pair[2];
  uint8_t param402[IMG_PARAM402_SIZE];           // the AE parameter block
  uint8_t mode_params[6][IMG_MODE_PARAMS_SIZE];  // per image mode (img_mode_t)
  uint8_t awb_params[IMG_AWB_PARAMS_SIZE];
  uint8_t af_tiles[2][IMG_AF_STAT_CONFIG_SIZE];  // capture ready (1), every other mode (0)
  uint8_t aaa_run[3];                            // the run bytes of the AE, AWB and AF enables
  uint16_t ae_word;
  int8_t fps_class;  // the frame-rate class; IMG_FPS_CLASS_LOCKED keeps it
  uint32_t func_ids[4];
  uint32_t func_cb[3];    // the three callback addresses
  uint32_t capture_word;  // the still capture's word of the sensor image commands
} img_ctrl_recs_t;
extern img_ctrl_recs_t img_ctrl_recs;
#define IMG_FPS_CLASS_LOCKED (-2)
#define IMG_FPS_CLASS_ABOVE_MAX 0xff

// The interface's records to their start values (Image Manager start).
void img_ctrl_init(void);

// Simple getters and setters: 0, or -1 for no buffer.
int img_set_aux_word(uint16_t v);
int img_get_aux_word(uint16_t *out);
int img_set_still_option(const void *rec2);
int img_get_still_option(uint16_t *out);
int img_get_state_word(uint32_t *out);
int img_get_ae_word(uint16_t *out);
int img_get_af_info(uint32_t *out);
int img_get_vin_mode(uint8_t *out);
int img_set_param14(const void *rec14);
int img_get_param14(void *out14);
int img_set_param98(const void *rec98);
int img_get_param402(void *out402);
int img_get_param_pair16(uint16_t *out2);
int img_get_awb_params(void *out20);
int img_get_bad_pixel_correction(void *out72);
int img_get_aaa_stat_config(void *out76);
// Stores the record and issues the statistics debug set-up with it and the
// 3A active byte; 0 whatever the DSP answers (message 72).
int img_set_aaa_stat_config(const void *rec76);
// The AF tile set-up of a mode (mode 2: the capture-ready set).
int img_get_af_stat_config(uint8_t mode, void *out20);
// Stores the mode's 10-byte parameter record (message 54); -1 for a mode
// beyond the image modes.
int img_set_mode_params(uint8_t mode, const void *rec10);
// Stores the 6 bytes and sets the recorder's video parameter to the first
// byte (message 76).
int img_set_video_param6(const void *rec6);
int img_get_video_param6(void *out6);
// The vignette record of a mode's set (4 the still set) as last applied.
int img_get_vignette_params(uint8_t mode, void *out24);
// Records the vignette record a mode's set was given (the vignette message).
void img_ctrl_note_vignette(uint8_t mode, const void *rec24);

// 3A enables (messages 60, 61, 62, 73 and 57): on into the 3A flag and the
// enable byte, run beside it; switching on makes 3A active, switching off
// leaves it. img_ae_off switches AE off and recomputes 3A active.
int img_enable_ae(uint8_t on, uint16_t run);
int img_enable_awb(uint8_t on, uint16_t run);
int img_enable_af(uint8_t on, uint16_t run);
int img_enable_adj(uint8_t on);
int img_ae_off(uint8_t ignored);

// The still capture's word (sensor image commands 0xb600088d and 0x88e).
int img_get_capture_word(uint32_t *out);
int img_set_capture_word(uint32_t v);
// The video-input raw dumps (0xb6000815: first size, video readout;
// 0xb6000816: second size, full readout): 0, or -1 when no raw picture
// came.
int img_raw_vin_dump(int second);

// Function tables and callbacks.
int img_set_func_table(const void *tbl764);
int img_set_func_tables(const void *tbl1, const void *tbl2);
int img_get_func_table(void *out764);
int img_get_func_tables(void *out1, void *out2);
int img_set_func_ids(const uint32_t *ids4);
int img_enable_func1(uint8_t on);
int img_enable_func2(uint8_t on);
typedef int (*img_func_cb_t)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// Stores each non-zero address; -1 after the first call.
int img_set_func_callbacks(const uint32_t *addr3);
// The third callback with the five words: 0 when it returns non-zero, -1
// when it returns 0 or is not installed.
int img_call_func_callback(const uint32_t *words5);
#define IMG_FUNC_ID_1 1
#define IMG_FUNC_ID_2 2

// ---- Image control interface: statistics readers ----------------------------------
#define IMG_HIST_BINS 64
#define IMG_TILE_STAT_ENTRY 12  // luma, red, green, blue, second luma, two bytes left
// Every AE/AWB tile of the last statistics block as a 12-byte entry: 0, -1
// for no buffer.
int img_get_tile_stats(uint8_t *out);
// The luma histogram in groups of g source bins (64 / g bins, at least 1):
// 0, -1 for a group of 0 or no buffer.
int img_get_luma_histogram(uint32_t g, uint32_t *bins, uint32_t *out);
int img_get_rgb_histogram(uint32_t g, uint32_t *bins, uint32_t *r, uint32_t *gr, uint32_t *b);
// The sixteen AF zone means (and kept as 16-bit zone values).
#define IMG_AF_ZONES 16
int img_get_af_window_values(uint32_t *out16);
// The 100-byte AF zone table: a 16-bit zone mask an AF tile.
extern uint16_t img_af_zone_mask[50];
// White balance from tile n (10001: the centre block) with the current
// grid; -1 for another n or no tile summed.
#define IMG_AWB_PRESET_CENTRE 10001
int img_awb_apply_preset(uint32_t n);

// ---- Image control interface: exposure -----------------------------------------------
int img_set_frame_rate_exposure_still(uint8_t mode, const img_ae_info_t *e);
int img_apply_exposure_slowshutter(uint8_t mode, const img_ae_info_t *e);
// The exposure report (sensor image command 0xb6000854).
typedef struct img_expo_report {
  uint16_t num, den;  // the still manual exposure's time, num/den s
  uint16_t zero0;
  uint16_t iso;
  uint8_t flash;
  uint8_t ae[6];  // the AE state: flicker, rate, line, fast mode, tolerance, changed
  uint8_t pad;
  uint16_t zero1;
} img_expo_report_t;
#ifdef __cplusplus
static_assert(sizeof(img_expo_report_t) == 18, "the exposure report is 18 bytes");
#endif
int img_get_exposure_report(img_expo_report_t *out);
int img_get_agc_state(uint8_t *ev, uint16_t *shutter);
int img_get_ev_limit(uint16_t *ev, uint16_t *ceiling);

// ---- Image control interface: lens and sensor pass-throughs ------------------------
typedef struct img_lens_summary {
  uint8_t present, kind;
  uint16_t v[4];  // zoom ratio, focal maximum, focal minimum, lens id
} img_lens_summary_t;
int img_get_lens_info(img_lens_summary_t *out);
// Presence bit and the range's values: range, position-sensor point, both ends.
typedef struct img_lens_range {
  uint32_t present;
  uint32_t range, pi_point, lo, hi;
} img_lens_range_t;
int img_get_zoom_range(img_lens_range_t *out);
int img_get_focus_range(img_lens_range_t *out);
int img_get_zoom_status(void *out);   // lens_zoom_status_t
int img_get_focus_status(void *out);  // lens_focus_status_t
int img_get_iris_status(void *out);   // lens_iris_status_t
int img_lens_focus_aux(void *rec);
// The 14-byte sensor summary: kind, Bayer, orientation, mode count, full
// width and height, still mode, current mode, frame rate, gain index.
int img_get_sensor_info(uint8_t *out14);
int img_get_sensor_timing(void *out);  // the sensor's gain information (13 words)
// A sensor value by query number (0 gain index, 1 gain EV, 2 gain dB, 3
// shutter index, 4 frame rate); 0 for another.
int img_sensor_query(uint8_t q, uint16_t *out);
int img_sensor_op_a(uint8_t arg);

// ---- Image control interface: parameter sets and video input ------------------------
#define IMG_PARAM_BLOCK1_SIZE 6740
#define IMG_PARAM_BLOCK2_SIZE 2520
#define IMG_PARAM_BLOCK3_SIZE 1194
#define IMG_PARAM_BLOCK4_SIZE 398
// Loads parameter block n (1..4) once: 0, -1 when loaded before; a null
// block does nothing (0).
int img_load_param_block(int n, const void *blk);
// The image parameters from a default parameter set (block 1's layout).
int img_init_params(const void *set, uint8_t skip_video);
int img_update_vin_config(void);
int img_set_video_window(uint16_t w, uint16_t h, uint16_t ref_w, uint16_t ref_h);

#define IMG_PARAM1292_SIZE 1292
// The records of the default parameter set that the sensor image commands
// read and write.
typedef struct img_param_set {
  uint8_t awb_mode;
  uint8_t option;  // the image parameters' option byte
  uint16_t value16;
  uint8_t rec10[10];
  uint8_t rec1292[IMG_PARAM1292_SIZE];
} img_param_set_t;
extern img_param_set_t img_param_set;
// Colour mode 0..2 (larger: 0) from the parameter set's colour sets.
int img_set_color_mode(uint8_t mode);
// Sensor gain index n with its digital gain, the video white balance again.
int img_set_wb_gain_sensor(uint16_t n);

// Sends a recorder milestone 0xba000041..46 for an image mode (none for 3).
void img_send_mode_event(uint8_t mode);

#ifdef __cplusplus
}
#endif
