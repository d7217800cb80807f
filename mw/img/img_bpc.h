// Static bad-pixel correction: the one-bit-per-pixel masks in their packed
// form (runs of clear bits, one byte per set bit), the shifted mask pages,
// and the thresholding of raw frames into a mask.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The correction set-up sent with the bad pixel correct command (72 bytes).
typedef struct img_bpc_setup {
  uint8_t enable, pad[3];
  uint32_t input_addr;  // the mask
  uint32_t buf_size;    // pitch x height
  uint32_t pitch;       // mask bytes per row
  uint32_t v_offset, h_offset;
  uint32_t width, height;  // the window
  uint8_t hot_thresh[32];
  uint32_t table_addr;
  uint16_t shift0_4;
  uint8_t shift5;
  uint8_t mode;
} img_bpc_setup_t;
#ifdef __cplusplus
static_assert(sizeof(img_bpc_setup_t) == 72, "the correction set-up is 72 bytes");
#endif
extern img_bpc_setup_t img_bpc_setup;

// A class's mask: width (a multiple of 256), height, window offsets and the
// eight page addresses (page i: every row shifted by i bits).
typedef struct img_bpc_class {
  uint16_t width, height;
  int16_t x_offset, y_offset;
  uint32_t page[8];
} img_bpc_class_t;

// The threshold record of img_bpc_detect_frame.
typedef struct img_bpc_thresh {
  uint8_t method;   // 0, 1 or 2
  uint16_t t1, t2;  // bright and dark thresholds, per mille
  uint16_t bw, bh;  // block size (0: 160)
  uint8_t variant;  // method 0's variant
} img_bpc_thresh_t;

// Packs bits mask bits into out (at most *len bytes): returns the set bits;
// *len becomes the packed size, 0 when out is too small.
uint32_t img_bpc_pack(const uint8_t *mask, uint32_t bits, uint8_t *out, uint32_t *len);
// Unpacks size packed bytes into mask (at most *len bytes): returns the set
// bits; *len becomes the bytes written, 0 when the mask is too small.
uint32_t img_bpc_unpack(const uint8_t *packed, uint32_t size, uint8_t *mask, uint32_t *len);
// The same decoding rotated by 180 degrees: each byte's bits reversed and
// the bytes written backwards from the last byte of the buffer less pad
// bytes (the row padding). The bytes that fall before the buffer must be
// clear (the first row's padding); *len counts every byte decoded.
uint32_t img_bpc_unpack_rotated(const uint8_t *packed, uint32_t size, uint8_t *mask, uint32_t *len,
                                uint32_t pad);
// Builds pages 1 to 7 of a class from its page 0.
void img_bpc_build_maps(const img_bpc_class_t *c);
// Thresholds one raw frame (16-bit pixels, 12 bits used, rows of the window
// width rounded up to 16) into the set-up's mask: the mask bits set within
// the window, or -1 for an unknown method.
int img_bpc_detect_frame(const uint16_t *frame, const img_bpc_thresh_t *p);
// One correction level's threshold table: three identical 256-byte curves,
// then the shift values.
typedef struct __attribute__((packed)) img_bpc_thresh_table {
  uint8_t curve[768];
  uint16_t shift0_4;
  uint8_t shift5;
} img_bpc_thresh_table_t;
#ifdef __cplusplus
static_assert(sizeof(img_bpc_thresh_table_t) == 771, "a threshold table is 771 bytes");
#endif
#define IMG_BPC_LEVELS 5
// The threshold table of levels 1..5 (level 0 uses the first).
const img_bpc_thresh_table_t *img_bpc_thresh_table(uint32_t level);
// The correction set-up of a level for a mask over a window of width x
// height (pitch bytes a mask row) into img_bpc_setup, then issued: 0, 1
// when the level is above 5 (nothing issued), -1 when the DSP takes no
// image commands. Level 0 switches the correction off.
int img_bpc_correction_setup(uint32_t level, uint32_t mask, uint32_t pitch, uint32_t width, uint32_t height);

// ---- Stored masks -------------------------------------------------------------
#define IMG_BPC_CLASSES 3
#define IMG_BPC_PAGES_AT 78  // the packed pages' offset in the stored area
// One page entry of the stored record (16 bytes).
typedef struct __attribute__((packed)) bpc_page_entry {
  uint32_t bits;      // mask size in bits
  uint32_t packed;    // packed size in bytes (0: nothing stored)
  uint32_t capacity;  // bytes the page may take
  uint32_t addr;      // the packed data
} bpc_page_entry_t;
// The stored record (74 bytes, kept from the area's byte 4).
typedef struct __attribute__((packed)) bpc_store {
  uint16_t count;  // entries (3)
  uint32_t area;   // the stored bad-pixel area
  uint32_t copy;   // this record's copy in the area
  bpc_page_entry_t page[4];
} bpc_store_t;
#ifdef __cplusplus
static_assert(sizeof(bpc_store_t) == 74, "the stored record is 74 bytes");
#endif
extern bpc_store_t img_bpc_store;
// A class's correction record (9 bytes): the level (0 off, 1..5), four
// bytes carried along, the mask's address (0: the class's own mask).
typedef struct __attribute__((packed)) bpc_strength {
  uint8_t level;
  uint8_t carried[4];
  uint32_t mask;
} bpc_strength_t;
#ifdef __cplusplus
static_assert(sizeof(bpc_strength_t) == 9, "the correction record is 9 bytes");
#endif
extern bpc_strength_t img_bpc_strength[IMG_BPC_CLASSES];
// The correction of a mode (0 means 1; 1, 4 and 5) with a class record
// that replaces the class's: the window offsets refreshed, the set-up at its
// level over the mode's window from the mask page and byte of the window's
// phase; a level above 5 sets nothing up. 0, or -1 for another mode.
int img_bad_correction(uint8_t mode, const bpc_strength_t *rec);
// Stores a level in the mode's class record and sets the correction up
// with it: 0, or -1 for a mode without a class.
int img_set_bad_pixel_correction_strength(uint8_t mode, uint8_t level);

// Lays the stored area of size bytes out (pages from byte 78 at their
// capacities, each cut at the area's end) and takes the packed sizes of the
// record stored at its byte 4: a size beyond its page is refused (0, with a
// message). The record is written back to byte 4. 0, or -1 for no area.
int img_bpc_map_init(uint8_t *area, uint32_t size);
// A class's mask (page 0), its width (a multiple of 256), height and pitch;
// nullptr when it cannot be had.
uint8_t *img_bpc_class_mask(uint32_t cls, uint32_t *width, uint32_t *height, uint32_t *pitch);
// Packs a class's mask into its stored page (mode 4 class 0, 1 and 5 the
// class of their zoom step): 0, or -1 when it does not fit or there is no
// area.
int img_save_bad_pixel(uint8_t mode);
// Unpacks the stored masks of the classes up to the mode's (each once per
// orientation, with its shifted pages) and sets the correction up at the
// class's level: 0, -1 for mode 0 or a wrong unpacked size.
int img_bpc_unpack_mask(uint8_t mode);

// The mode's mask class (the still mode 4 class 0, the video modes 1 and 5
// the binning of their zoom step; -1 for other modes); records the mode.
int img_bpc_set_mode(uint8_t mode);
// A class's descriptor (width, height, window offsets, pages).
const img_bpc_class_t *img_bpc_class_desc(uint32_t cls);
// Window offsets of the mode's class from the zoom's capture window (mode
// 0 means 1): 0, or -1 for another mode or a class the sensor does not
// describe.
int img_bpc_set_window_offset(uint8_t mode);
// The mask address of a window starting at (x, y): the page of the
// window's phase (page 0 when that page is absent) with the first pixel at
// bit 0 of the byte (bit 2 on sensor kind 6). -1 for an unknown class or a
// window the mask does not cover.
int img_get_bad_pixel_map_offset(uint8_t mode, uint16_t x, uint16_t y, uint32_t *out);
// Rotated unpacking with the row padding of the last mode's class.
uint32_t img_unpack_reverse(const uint8_t *packed, uint32_t size, uint8_t *mask, uint32_t *len);
// 0 unpacks the stored masks in stored order, any other value rotated by
// 180 degrees; a change unpacks every class again at the next unpack.
void img_bpc_set_orientation(uint8_t rotated);
// A class's mask address (page 0 or 4: class 0, 1, 2): from its record,
// else its own mask; any other page prints its error and leaves out alone.
void img_get_bad_pixel_map_addr(uint8_t page, uint32_t *out);
// The mode's class mask width and height; 0, or -1 with its error.
int img_get_bad_pixel_map_size(uint8_t mode, uint16_t *width, uint16_t *height);
// The stored record copied out or in (74 bytes).
void img_bpc_get_info(void *out74);
void img_bpc_set_info(const void *in74);
// 0 when bit 15 of every raw pixel of the set-up's window equals the
// pixel's mask bit (the DSP marks the pixels it corrected), -1 at the
// first difference.
int img_bpc_check_raw(const uint16_t *raw, const uint8_t *mask);
// The verification listing (kind 0 the still, other kinds the video
// readout; on sensor kinds 4 and 7 kind 1 first sets the video-input
// set-up of img_bpc_set_preview's off): a raw capture with the correction in force (the request tried
// at most 50 times, 100 ms apart), the window's frame to
// "d:\bpc_<kind>_<W>x<H>.raw" and the pixels the DSP marked corrected
// (bit 15) that the mask holds to "d:\bpc_coord_<kind>.txt" ("%4d,%4d"
// lines, then "count=N"). 0 when pixels are listed and the marks are the
// mask's bits exactly; -1 otherwise or without a capture.
int img_bpc_save_coordinates(uint8_t kind);
// The verification's preview: on shows the video of display mode 38 in a
// 320 x 240 window at (0, 0) (0, or -1 when the display refuses); off
// gives the recorder the sensor's video-input set-up of 2048 x 1536, mode
// word 1, 30 fps (0).
int img_bpc_set_preview(uint8_t on);
// A detection runs while marked: unpacking then leaves the masks alone.
void img_bpc_mark_dirty(void);
void img_bpc_clear_dirty(void);

// ---- Detection ----------------------------------------------------------------
// The detection record (17 bytes).
typedef struct __attribute__((packed)) bpc_detect_param {
  uint8_t frames;      // N, at least 1
  uint8_t method;      // threshold method 0, 1 or 2
  uint8_t accumulate;  // 0 average the N frames, 1 OR their detections
  uint8_t gain_db;     // sensor gain during detection
  uint16_t shutter;    // shutter index during detection
  uint16_t t1, t2;     // bright and dark thresholds, per mille
  uint8_t save;        // 1 writes the frames and maps to the card
  uint16_t bw, bh;     // block size, clamped to 24..160
  uint8_t unused;
  uint8_t variant;  // method 0's variant
} bpc_detect_param_t;
#ifdef __cplusplus
static_assert(sizeof(bpc_detect_param_t) == 17, "the detection record is 17 bytes");
#endif
// The last detection's class, save flag and record.
extern uint8_t img_bpc_detect_class, img_bpc_save_flag;
extern bpc_detect_param_t img_bpc_detect_rec;
// 1 while a detection builds the masks (the mask record's state byte).
uint8_t img_bpc_detecting(void);
// A class's frame (the readout the mask covers): 0, or -1 for no class.
int img_bpc_class_frame(uint32_t cls, uint32_t *width, uint32_t *height);
// A detection run of N raw captures of the class's readout into its mask,
// with the 3A off and the correction off over the captures: the mask bits
// set within the frame after the last thresholding, -1 when N is 0, the
// class has no mask or no frame could be captured.
int img_bpc_detect(uint8_t cls, const bpc_detect_param_t *rec);

// Sums n frames (32-bit sums: 12-bit samples overflow 16 bits from 17
// frames) and divides by n into avg.
void img_bpc_average(const uint16_t *const *frames, uint32_t n, uint32_t pixels, uint16_t *avg);
// The detection's running sums, one frame at a time: 16-bit low parts and
// a byte of high parts a pixel hold the sums of up to 255 frames of 12-bit
// samples (a frame's worth of 32-bit sums would not fit beside the
// recorder). img_bpc_sums_average divides them by n into lo.
void img_bpc_accumulate(uint16_t *lo, uint8_t *hi, const uint16_t *frame, uint32_t pixels);
void img_bpc_sums_average(uint16_t *lo, const uint8_t *hi, uint32_t n, uint32_t pixels);

#ifdef __cplusplus
}
#endif
