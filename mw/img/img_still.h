// Still capture sequences: the still capture hook chooses, by the sensor
// kind of the sensor status record, the sequence that steps a still through
// sensor mode, exposure, colour set-up, the recorder's handshake, flash or
// mechanical-shutter timing, the raw picture's completion and the shots of
// a burst. The sensor and lens operations a sequence needs beyond this
// board's sensor (trigger timing, mechanical shutter, flash-synchronised
// shutter values) are reached through an operation record; an empty slot
// answers -1.
#pragma once

#include <stdint.h>

#include "mw/img/img_mgr.h"
#include "mw/img/img_snapshot.h"

#ifdef __cplusplus
extern "C" {
#endif

// The still trigger record handed to the sensor's trigger operation.
typedef struct img_still_trigger {
  uint8_t on;    // 1 start, 0 stop
  uint8_t mode;  // 1
  uint16_t start, end;
} img_still_trigger_t;
static_assert(sizeof(img_still_trigger_t) == 6, "the still trigger record is 6 bytes");

// The flash-synchronised shutter values of a flicker selection.
typedef struct img_still_shutter_param {
  uint8_t valid;
  uint8_t dzoom_limit;  // digital zoom steps above which the alternative start serves
  uint16_t start, alt_start;
} img_still_shutter_param_t;

// The sensor and lens operations of the still sequences.
typedef struct img_still_sensor_ops {
  int (*set_mode)(uint32_t mode);                        // 14 still capture, 13 mechanical capture
  int (*trigger)(const img_still_trigger_t *t);          // starts or stops the still trigger timing
  int (*set_trigger_pin)(int on);                        // selects the flash/trigger line
  int (*trigger_enable)(int on);                         // drives it
  int (*get_flag)(uint32_t selector);                    // a byte of the driver state
  int (*exposure_op)(uint32_t group, uint32_t start);    // starts a timed exposure
  int (*mshutter_op)(uint32_t mode);                     // the mode's mechanical-shutter line offset
  int (*trigger_timing)(uint32_t shutter, uint32_t us);  // the sensor-synchronised trigger's timing
  int (*get_shutter_param)(uint8_t flicker, img_still_shutter_param_t *out);
  int (*get_snapshot_param)(img_snapshot_param_t *out);  // trigger and exposure-end lines
  int (*shutter)(int close);                             // the lens's mechanical shutter
} img_still_sensor_ops_t;

// A sensor's still description: its operations and the values its driver
// gives (trigger start and end values, the exposure-line limit above which
// a mechanical capture is used, the lens's trigger delay).
typedef struct img_still_board {
  const img_still_sensor_ops_t *ops;
  uint16_t trig_start, trig_end;      // electronic-shutter trigger values
  uint16_t trig_start_b, trig_end_b;  // the second electronic-shutter sequence's
  uint16_t flash_start;               // the flash sequences' default start value
  uint32_t mshutter_lines;            // exposure lines above which the mechanical capture serves
  uint32_t trigger_delay_us;          // the lens's trigger delay
  uint8_t set_window;  // the handshake sets the video-input capture window of the sensor's mode
} img_still_board_t;

// The board's own description (this sensor has none of the operations).
extern const img_still_board_t img_still_board_own;
// Another sensor's description (nullptr: the board's own again); 0.
int img_still_set_board(const img_still_board_t *b);
const img_still_board_t *img_still_board(void);

// The sequences of the still capture hook.
enum img_still_seq_id {
  IMG_SEQ_NONE = 0,
  IMG_SEQ_ESHUTTER,
  IMG_SEQ_ESHUTTER_B,
  IMG_SEQ_SIMPLE,
  IMG_SEQ_ES_A,
  IMG_SEQ_ES_FLASH_A,
  IMG_SEQ_MS_A,
  IMG_SEQ_ES_B,
  IMG_SEQ_ES_FLASH_B,
  IMG_SEQ_MS_B,
  IMG_SEQ_MS_FLASH_B,
  IMG_SEQ_SSG,
  IMG_SEQ_SSG_LONG,
};

// Still flags (img_config_t.still_flags) the sequences read.
#define IMG_STILL_FLAG_CONTINUOUS 0x4u  // a burst of the image parameter record's count
#define IMG_STILL_FLAG_MSHUTTER 0x10u   // long exposures through the mechanical shutter
#define IMG_STILL_FLAG_COPY_TILES 0x20u

#define IMG_STILL_FLASH_TRIGGER_ABOVE 50   // flash bytes above: the trigger line fires it
#define IMG_STILL_FLASH_LOOP 432           // busy-wait iterations per flash byte
#define IMG_STILL_EVENT_SHOT 0x40080009u   // the application's "picture taken"
#define IMG_STILL_CORE_FAST_HZ 162000000u  // above: the flash sequences issue in step 4
#define IMG_SENSOR_MODE_STILL 14
#define IMG_SENSOR_MODE_MSHUTTER 13

// The still-capture record.
#define IMG_STILL_EVENTS 8
typedef struct img_still_cap {
  uint8_t seq;            // img_still_seq_id of the capture running
  uint8_t flash_trigger;  // the shot's flash fires on the trigger line
  uint8_t first;          // the sequence's first period
  uint8_t shots_left;
  uint8_t long_exposure;  // told to the recorder by the mechanical sequences
  uint32_t step;          // still step (1 on the first period)
  uint32_t period;        // period counter of the mechanical sequences
  uint32_t start_ms, end_ms;
  uint32_t shutter_lines;  // shutter table entry / 512 of the still exposure
  uint32_t complete;       // the hook's answer: 1 when the sequence finished
  uint32_t retries;        // recorder refusals of this shot
  uint32_t start_jpeg;     // JPEG count at the start
  uint8_t raw_done;        // the raw-capture check saw the picture end
  uint16_t trig_start, trig_end;
  uint8_t events[IMG_STILL_EVENTS];  // the image events posted to the recorder, in order
  uint8_t nevents;
  uint32_t shots;                               // shots finished since the reset
  uint8_t colour_saved;                         // a flash shot's colour replaced the still set's record
  int16_t colour_base[IMG_STATE_COLOR_VALUES];  // the still set's record before it
} img_still_cap_t;
extern img_still_cap_t img_still_cap;

// The sequence of a sensor kind for the capture about to run (kinds 4 and 7
// look at the flash byte, the mechanical-shutter flag and the exposure).
int img_still_seq_for(uint8_t kind, uint16_t still_flags, const img_ae_info_t *still);

int img_still_seq_eshutter(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_eshutter_b(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_simple(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_es_a(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_es_flash_a(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_ms_a(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_es_b(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_es_flash_b(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_ms_b(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_ms_flash_b(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_ssg(img_config_t *cfg, aaa_result_t *res);
int img_still_seq_ssg_long(img_config_t *cfg, aaa_result_t *res);

// Frame rate with exposure: programs the sensor with an exposure record of
// an image mode (4 the still set); -1 while AE is disabled.
int img_set_frame_rate_exposure(uint8_t mode, const img_ae_info_t *e);

// One preflash step of the Digital Zoom task (image mode 3 only).
void img_preflash_step(void);
// The AE tiles of the preflash flash frame (96 x 12 bytes).
#define IMG_PREFLASH_TILES 96
const uint8_t *img_preflash_tiles(void);
// The mean AE tile luma of a statistics block.
uint32_t img_stat_mean_luma(const uint8_t *stat);

// ---- Shared steps of the sequences (img_still_seq.cpp) ---------------------------
// The generic operation calls: -1 for an empty slot.
int img_still_op_set_mode(uint32_t mode);
int img_still_op_trigger(uint8_t on, uint16_t start, uint16_t end);
int img_still_op_trigger_pin(int on);
int img_still_op_trigger_enable(int on);
int img_still_op_shutter(int close);
// A new capture's record, its shot count (1, or the burst count with the
// continuous flag) and start time.
void img_still_begin(const img_config_t *cfg, uint8_t seq);
// The shot's exposure record (with bracketing the current shot's).
img_ae_info_t img_still_shot_exposure(const img_config_t *cfg, const aaa_result_t *res);
// The still bad-pixel mask, the shot's exposure on the sensor and into the
// still set.
void img_still_apply_exposure(img_config_t *cfg, const aaa_result_t *res);
// Colour and noise tables by the sensor gain and the still white balance,
// and a flash shot's colour.
void img_still_colour(const img_config_t *cfg);
// A flash shot (flash byte non-zero) takes the still set's RGB-to-YUV
// record with the parts of the image state's colour fields laid over it;
// the capture's end gives the set its own record back.
void img_still_flash_colour(const img_config_t *cfg);
// The still vignette record to the DSP, once it has tables.
void img_still_vignette(void);
// The still's capture window moved by the stabiliser's last offsets while
// the stabiliser is active (else nothing): 0, or -1 for a window the
// offsets take off the sensor.
int img_still_eis_window(void);
// With still flag bit 5 the AE/AWB tile set-up of the sensor mode's window
// is made again and, while the statistics are on, goes to the DSP with
// them for the still.
void img_still_copy_tiles(const img_config_t *cfg);
// The recorder's handshake: 0 when it took the still (the image event is
// posted and the capture window set), -1 when the step is to be repeated.
int img_still_handshake(int event);
void img_still_post_event(uint8_t n);
// A busy wait of loops iterations (no time passes on the virtual clock).
void img_still_busy_wait(uint32_t loops);
// One flash pulse on the trigger line: select, enable, a busy wait of
// loops iterations, disable.
void img_still_flash_pulse(uint32_t loops);
// The raw-capture check of a sequence at or after its first waiting step:
// 1 when the shot's picture is complete.
int img_still_raw_ready(const img_config_t *cfg);
// The end of a shot: with shots left (and the capture not ended) the count
// goes down and the sequence goes back to its first step (0); otherwise the
// capture completes (1).
int img_still_finish(img_config_t *cfg, const aaa_result_t *res);
// Forgets the record and the raw-capture check (the 3A library's reset).
void img_still_reset(void);
// The milliseconds of the system clock.
uint32_t img_still_now_ms(void);
#ifdef __cplusplus
}
#endif
