// The OV5653 5-megapixel CMOS sensor's board driver: its sensor modes and
// the status records the image pipeline reads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OV5653_KIND 28        // sensor kind in the status record
#define OV5653_MODES 19       // sensor modes 0..18
#define OV5653_STILL_MODE 13  // the still capture readout
#define OV5653_FULL_W 2592
#define OV5653_FULL_H 1944

// One sensor mode's window in the status record.
typedef struct ov5653_mode_win {
  uint16_t out_w, out_h;    // output size
  uint16_t win_x, win_y;    // capture window origin in the readout
  uint16_t read_w, read_h;  // readout size (the mask width is read_w)
  uint8_t fps;              // nominal frame rate
  uint8_t ready;            // 1 when the mode is supported
  uint8_t column;           // default readout column
  uint8_t mode;             // the mode's number
} ov5653_mode_win_t;
static_assert(sizeof(ov5653_mode_win_t) == 16, "a mode window is 16 bytes");

// Gain range record (ov5653_get_agc_range copies it).
typedef struct ov5653_agc_range {
  uint16_t min_step, entries, step, max_index, max_index2, max_db, max_ev, min_index, min_db, min_ev;
} ov5653_agc_range_t;
static_assert(sizeof(ov5653_agc_range_t) == 20, "the gain range record is 20 bytes");

// Status record, built once.
typedef struct ov5653_status {
  uint8_t built;
  uint8_t kind;        // OV5653_KIND
  uint8_t bayer;       // Bayer pattern
  uint8_t flip;        // orientation
  uint16_t full_w;     // 2592
  uint8_t nmodes;      // OV5653_MODES
  uint8_t still_mode;  // index of the still mode's window
  uint32_t status;     // readout status word: 4 for binning 2 or 3, 1 for 1, 0 otherwise
  uint16_t full_h;     // 1944
  uint8_t pad14[6];
  uint8_t eis;  // handed to the stabiliser
  uint8_t pad21[3];
  ov5653_mode_win_t mode[OV5653_MODES];
  ov5653_agc_range_t agc_range;
  uint8_t spare[28];
} ov5653_status_t;
static_assert(sizeof(ov5653_status_t) == 376, "the status record is 376 bytes");
static_assert(offsetof(ov5653_status_t, agc_range) + sizeof(ov5653_agc_range_t) <= sizeof(ov5653_status_t),
              "the gain range lies inside the status record");
static_assert(offsetof(ov5653_status_t, still_mode) == 7 && offsetof(ov5653_status_t, status) == 8 &&
                  offsetof(ov5653_status_t, eis) == 20,
              "the status record's fixed bytes");

// Shutter positions (1/128 EV steps; larger is shorter) of 1/60, 1/30 and
// 1/15 s: a video exposure longer than the first two needs the sensor at a
// lower frame rate.
#define OV5653_SHUTTER_T60 1140
#define OV5653_SHUTTER_T30 1012
#define OV5653_SHUTTER_T15 884

// ---- Digital zoom tables ---------------------------------------------------
#define OV5653_ZOOM_LAST_STEP 30    // steps 0..30: 1x to 4x
#define OV5653_ZOOM_STEP_MILLI 100  // zoom ratio added per step, in thousandths
#define OV5653_ZOOM_REC_SIZE 26     // bytes of one step record
#define OV5653_DEV_INFO_WORDS 17    // 68-byte device information

// Byte positions in a step record (16-bit values little-endian).
#define OV5653_ZREC_READOUT 0  // sensor readout mode of the step
#define OV5653_ZREC_OUT_W 2    // captured width and height (the crop)
#define OV5653_ZREC_OUT_H 4
#define OV5653_ZREC_PIC_W 6  // the mode's picture the crop is scaled to
#define OV5653_ZREC_PIC_H 8
#define OV5653_ZREC_BAYER 10
#define OV5653_ZREC_CROP_X 11  // capture window in readout coordinates
#define OV5653_ZREC_CROP_Y 13
#define OV5653_ZREC_CROP_W 15
#define OV5653_ZREC_CROP_H 17
#define OV5653_ZREC_BINNING 23  // the readout class of the step's column (0, 1 or 2)
#define OV5653_ZREC_COLUMN 25   // the step's readout column

// A zoom table: the last step index, the index limits and the steps.
typedef struct ov5653_zoom_table {
  uint16_t last_step, min_step, max_step, pad;
  uint8_t step[OV5653_ZOOM_LAST_STEP + 1][OV5653_ZOOM_REC_SIZE];
} ov5653_zoom_table_t;

// The zoom table of a ready sensor mode (nullptr for the others).
const ov5653_zoom_table_t *ov5653_zoom_table(uint32_t sensor_mode);
// Seventeen words: word 0 the sensor kind, words 2..16 the addresses of the
// zoom tables of video-input modes 1, 3, 4, 5, 13, 11, 6, 8, 9, 10, 14, 12,
// the two still tables and mode 16 (0 where the mode has none); 0.
int ov5653_get_dev_info(uint32_t *out);
// The Bayer pattern byte of every zoom step, of the tables built and of
// those built later.
void ov5653_set_zoom_bayer(uint8_t bayer);
// The sensor mode behind a video-input mode; -1 for none.
int ov5653_sensor_mode_of_vin(uint32_t vin_mode);

// A readout class's skip/bin description (class 0 the full readout, 1 the
// 2x binned readouts, 2 the 8x one), 32-bit fields: the readout's start on
// the array, the mask's origin against the readout (signed), the mask and
// the frame sizes, the skip/bin divisor, valid, the mask pages to exist
// (bit n: page n), and the column that reads the class's whole frame.
// The mask of a class holds the still picture binned by the divisor, its
// pixel (x, y) the binned picture's: a class frame's pixel (x, y) is the
// mask's.
typedef struct ov5653_skip_bin {
  uint32_t start_x, start_y;
  int32_t origin_x, origin_y;
  uint32_t mask_w, mask_h, frame_w, frame_h;
  uint32_t divisor, valid, pages, column;
} ov5653_skip_bin_t;
// Fills the description of a class: 0, or -1 for a class beyond 2.
int ov5653_set_skip_bin_table(uint32_t cls, ov5653_skip_bin_t *out);
// The readout class of a column: 0 for a column that reads every pixel, 1
// for those that bin 2x2 (register 0x3621 bit 7), 2 for the one that also
// scales by 4 (register 0x5901 bit 2); -1 for no column.
int ov5653_column_binning(uint32_t column);
// A column's output size (registers 0x3808-0x380b): 0, or -1 for no column.
int ov5653_column_readout(uint32_t column, uint16_t *width, uint16_t *height);

// Copies the status record out (building it on the first call); 0.
int ov5653_get_status(ov5653_status_t *out);
// Copies the 20-byte gain range; 0.
int ov5653_get_agc_range(ov5653_agc_range_t *out);
// The window of a sensor mode (nullptr for a number beyond the table).
const ov5653_mode_win_t *ov5653_mode_win(uint32_t mode);

#ifdef __cplusplus
}
#endif
#ifdef __cplusplus
extern "C" {
#endif

// ---- Driver -------------------------------------------------------------------
#define OV5653_GAIN_ENTRIES 97
#define OV5653_SHUTTER_ENTRIES 2048
#define OV5653_COLUMNS 23
#define OV5653_COLUMN_REGS 34

// One gain table entry.
typedef struct ov5653_gain {
  uint16_t gain_x256;
  int16_t ev_milli;
  uint8_t reg_350a, reg_350b;
} ov5653_gain_t;

// ov5653_state_t
typedef struct ov5653_state {
  uint8_t regs_loaded, status_built, cur_mode;
  uint16_t vts, hts;
  uint8_t reg_3621, reg_370d;
  uint16_t extra_lines;
  uint8_t binning;
  uint16_t gain_entry, gain_ev, gain_db, shutter_index;
  uint16_t cur_fps, req_fps;
  volatile uint32_t frame_count;
  uint32_t line_time_ns;
  uint8_t powered;  // power-up and the frame interrupt done
  uint8_t column;   // the readout column loaded last, 0 none
  uint8_t flip;     // the orientation: 3 turned round (mirrored and flipped), else upright
} ov5653_state_t;
extern ov5653_state_t ov5653_state;

int ov5653_write_reg(uint16_t reg, uint8_t value);
int ov5653_read_reg(uint16_t reg, uint8_t *value);
// Power-up and full set-up for a sensor mode; 0, or -1 for a mode not
// ready, a column that never took effect or a wrong chip.
int ov5653_init(uint32_t mode);
// Loads a readout column under group hold, records its readout class as
// the binning ("###Binning mode:%d") and waits for the next frame (at most
// ten frame periods: -1 and a message when no frame comes).
int ov5653_load_column(uint32_t column);
// Loads the column of a zoom step of the current mode's table without the
// frame wait and records its binning: 0, or -1 for a step beyond the table.
int ov5653_set_binning_mode(uint32_t step);
int ov5653_set_agc_index(uint32_t index);  // 1..96
int ov5653_set_agc_db(uint32_t db);        // multiples of 3 up to 35 dB
int ov5653_set_fine_gain(uint32_t ev_milli);
int ov5653_set_shutter(uint32_t group, uint32_t index);
// The extra lines that bring a mode to a lower rate (not written).
int ov5653_set_frame_rate(uint32_t mode, uint32_t fps, uint16_t *hts, uint16_t *extra);
int ov5653_set_slow_shutter(uint32_t mode, uint32_t fps);
int ov5653_get_table_entry(uint32_t index, uint32_t *value);
// The sensor's orientation: 3 turns the picture round (0x3818 bits 5-6 01,
// 0x3621 bit 5 clear, Bayer pattern 2), any other value keeps it upright
// (10, set, pattern 1). Every column loaded from now on takes it; a sensor
// already set up gets 0x3818, 0x381a, 0x370d and 0x3621 of its column
// again. The status record and the zoom tables carry the pattern. 0.
#define OV5653_ORIENT_TURNED 3
int ov5653_set_flip(uint32_t orientation);
const ov5653_gain_t *ov5653_gain_entry(uint32_t index);
// The frame interrupt (the video input's picture interrupt).
void ov5653_frame_isr(void *arg);

#ifdef __cplusplus
}
#endif
