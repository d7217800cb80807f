// Vignette (lens shading) calibration: the medians of each Bayer channel on
// a grid of tiles over a raw frame, the shading ratio they show and the
// per-point gains that flatten it, the output record the calibration site
// keeps per zoom step, and the compensation record the DSP applies.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VIG_POINTS 3072     // grid points a gain table holds
#define VIG_SOURCE1_ROW 20  // row stride of the preview source's tables
#define VIG_WINDOW_SIZE 17  // the vignette window of a mode

// The dump files of a calibration, "D:\vigcal_<what>_<run>.<ext>": the raw
// frame, the Y and UV planes before and after (the after-check captures
// again with the new tables in force), the gain tables in binary and as
// text.
#define VIG_DUMP_RAW_BEFORE 0x01u
#define VIG_DUMP_YUV_BEFORE 0x02u
#define VIG_DUMP_RAW_AFTER 0x04u
#define VIG_DUMP_YUV_AFTER 0x08u
#define VIG_DUMP_GAIN_BIN 0x10u
#define VIG_DUMP_GAIN_TXT 0x20u

// The calibration request (24 bytes); the calibration writes the outputs.
typedef struct __attribute__((packed)) vig_cal_req {
  uint8_t source;  // 0 raw still capture, 1 preview capture
  uint8_t pad0;
  uint16_t threshold;    // largest accepted shading ratio (x 1024), 0 none
  uint32_t expo_addr;    // 14-byte still manual exposure, or 0
  uint8_t tile_mode;     // 3: 128-pixel tiles, else 64
  uint8_t save_flags;    // dump files (VIG_DUMP_*)
  uint8_t lookup_shift;  // 1: unity 128, 0: unity 64
  uint8_t pad1;
  uint16_t compensate_ratio;  // x 1024: 0 none, 1024 full
  uint16_t max_ratio;         // out
  uint8_t tiles_h, tiles_v;   // out
  uint8_t pad2[2];
  uint32_t out_addr;  // vig_cal_out_t
} vig_cal_req_t;

// The calibration's output for one zoom step (12314 bytes).
typedef struct __attribute__((packed)) vig_cal_out {
  uint8_t valid;      // 1
  uint8_t tile_code;  // 0 64-pixel tiles, 3 128-pixel tiles
  uint8_t tiles_h, tiles_v, lookup_shift;
  uint32_t zoom_word;
  uint8_t window[17];
  uint8_t r[VIG_POINTS], ge[VIG_POINTS], go[VIG_POINTS], b[VIG_POINTS];
} vig_cal_out_t;

// The compensation record (24 bytes) of message 6 and the DSP command.
typedef struct __attribute__((packed)) vig_comp {
  uint8_t enable, tile_code, tiles_h, tiles_v;
  uint32_t table[4];  // R, G even, G odd, B
  uint8_t lookup_shift, pad[3];
} vig_comp_t;

// The working gains of one calibration in the calibration's own channel
// names (r = P10, b = P01, ge = P00, go = P11 of each 2 x 2 quad).
typedef struct vig_work {
  uint8_t r[VIG_POINTS], b[VIG_POINTS], ge[VIG_POINTS], go[VIG_POINTS];
  uint16_t max[4], min[4];  // r, b, ge, go medians over the grid
} vig_work_t;

#ifdef __cplusplus
static_assert(sizeof(vig_cal_req_t) == 24, "the calibration request is 24 bytes");
static_assert(sizeof(vig_cal_out_t) == 12314, "the calibration output is 12314 bytes");
static_assert(sizeof(vig_comp_t) == 24, "the compensation record is 24 bytes");
#endif

// Sorts n (at most 255) values in place and returns the one at n / 2.
uint16_t img_median_u16(uint16_t *v, uint32_t n);
// The grid of a w x h frame at the request's tile size: tiles across and
// down, 0; -1 for a grid the tables cannot hold (more than 3072 points, or
// more than 20 across for the preview source, whose rows are 20 apart).
int img_vig_grid(uint32_t w, uint32_t h, const vig_cal_req_t *req, uint8_t *across, uint8_t *down);
// Measures one raw frame (12-bit samples in 16-bit words, w a row, rows
// pitch bytes apart) into the working gains and the request's outputs: 0,
// or -1 for a pitch shorter than a row, a grid the tables cannot hold or a
// shading ratio at or above a non-zero threshold.
int img_vig_measure(const uint16_t *raw, uint32_t w, uint32_t h, uint32_t pitch, vig_cal_req_t *req,
                    vig_work_t *work);
// Fills the output record from the working gains by the sensor's Bayer
// pattern (0 RGGB, 1 BGGR, 2 GRBG, 3 GBRG; any other leaves unity).
void img_vig_fill_output(const vig_cal_req_t *req, const vig_work_t *work, uint8_t bayer, vig_cal_out_t *out);
// The compensation record of an output record.
void img_vig_comp_of(const vig_cal_out_t *out, vig_comp_t *comp);
// The DSP's gain tables: 20 points a row, 2048 bytes (at most 102 rows).
#define VIG_DSP_ROW 20
#define VIG_DSP_TABLE 2048
// Tile codes of the compensation record: 64, 128 and 256 array pixels.
#define VIG_TILE_64 0
#define VIG_TILE_128 3
#define VIG_TILE_256 4

// The calibrated full-sensor gains (message 86, and every raw-capture
// calibration): the record's four tables, tiles-across entries a row, on
// the grid whose first point is the window's top left (array pixels) and
// whose points lie a tile apart, the last at the window's last even
// pixel. Tile code 0 fills the 64-pixel grid, 3 the 128-pixel one; the
// coarser grids are every second (and fourth) point of the finer one with
// its last point (nothing is applied). 0, or -1 for a record that no grid
// holds.
int img_vig_load_calibrated(const vig_comp_t *comp, const uint8_t *window17);
// The place of a mode's capture window on the 2592 x 1944 array (x, y,
// width, height) and the smallest tile its readout allows (64, or 128
// while the readout bins): 0, or -1 for a mode other than 1, 4 and 5 or
// without a window.
int img_vig_array_window(uint8_t mode, uint16_t *out4, uint16_t *min_tile);
// Applies a compensation record (message 6) for a mode (1, 4 or 5): its
// enable, over the mode's capture window: the smallest tile (at least the
// readout's) whose grid over the window fits the DSP's tables (20 across,
// 102 down), the window's gains sampled from the calibrated grid of that
// tile at its points, and 0x2003 with the tables of the mode. A window
// that no grid fits gets "Error: vignette window %dx%d fits no gain table"
// and no table. 0, or -1 for such a window, another mode or when the DSP
// takes no image commands.
int img_apply_vignette(uint8_t mode, const vig_comp_t *comp);
// The record img_apply_vignette stored for the still (mode 4) or the video
// set: 0, or -1 for no buffer.
int img_get_vignette(uint8_t mode, vig_comp_t *out);
// The still record's tables computed over the current still window, and
// the video record's over the current video window, sent again once a
// video record went to the DSP; 0 or -1 (as above).
int img_calc_apply_vignette(void);
// The tables of a mode's last computed record (R, G even, G odd, B; 20 a
// row) and its record; nullptr for a mode other than 1, 4 and 5.
const vig_comp_t *img_vig_record(uint8_t mode);
// Sensor image command 0xb60008b5: the vignette compensation off (0) or on
// for video, still and preview: the enable and the enable bytes of the
// video and still records; the video record is applied again. 0, or -1
// when the DSP takes no image commands.
int img_set_vignette_enable(uint8_t on);
// The vignette window of a mode (17 bytes): the capture window (x, y,
// width, height, 16 bits each) of its zoom step, the step's binning byte,
// eight zero bytes. 0, or -1 for a mode other than 1, 4 and 5.
int img_get_vignette_window(uint8_t mode, uint8_t *out17);
// One calibration (sensor image command 0xb60008b4): a raw capture during
// preview through the recorder, the measurement, the output record and the
// capture's end; 0 or -1.
int vexa_img_cal_vignette(vig_cal_req_t *req);

#ifdef __cplusplus
}
#endif
