// The OSD software scaler: copies a layout-resolution picture into an
// output of another size by repeating and dropping whole pixels (palette
// indices stay valid), and turns it by 90, 180 or 270 degrees.
#pragma once

#include <stdint.h>

#include "ui/gobj_draw.h"

#define GOBJ_SCALE_MAX_COLS 1920
#define GOBJ_SCALE_MAX_ROWS 1440
#define GOBJ_SCALE_MAX_TERMS 20

// How a row of one period is converted.
enum { GOBJ_LINE_SHRINK = -1, GOBJ_LINE_COPY = 0, GOBJ_LINE_EXPAND = 1, GOBJ_LINE_PATTERN = 2 };

// One axis of an unturned scaling: the ratio reduced by its greatest
// common divisor and the destination count of each source pixel of one
// period.
typedef struct gobj_axis {
  int src, dst;  // the reduced ratio src : dst
  int op;        // GOBJ_LINE_*
  int8_t count[GOBJ_SCALE_MAX_COLS];
} gobj_axis_t;

#ifdef __cplusplus
extern "C" {
#endif

int gobj_gcd(int a, int b);

// One period of nearest-neighbour counts for src pixels into dst; 0, or -1
// for sizes of 0 or above the tables.
int gobj_scale_axis(gobj_axis_t *axis, int src, int dst);

// The dirty span [*first, *first + *len) of a src_len axis widened to
// whole periods; the matching destination span comes back in dst_first
// and dst_len.
void gobj_scale_widen(const gobj_axis_t *axis, int src_len, int *first, int *len, int *dst_first,
                      int *dst_len);

// The terms of an axis going from src to dst pixels (signed periods: one
// pixel more or less every |t| source pixels) and the per-pixel counts
// they give (count[0..src-1], starting at 1). Returns the number of
// terms, 0 for equal sizes, -1 for sizes of 0 or above max.
int gobj_scale_tables(int src, int dst, int *terms, int8_t *count, int max);

// Scales the rectangle r of the src picture (rows, src_w x src_h) into the
// dst picture (dst_w x dst_h) with the reduced ratios of both axes; pixels
// equal to transparent are not written (pass -1 to write all). The
// destination rectangle comes back in out. 0, or -1 for bad sizes.
int gobj_scale_area(uint8_t *const *src, int src_w, int src_h, uint8_t *const *dst, int dst_w, int dst_h,
                    const gobj_rect_t *r, gobj_rect_t *out, int transparent);

// Turns a point for an output rotated by angle (0, 90, 180, 270; other
// angles as 0): 90 gives (-y, x), 180 (-x, -y), 270 (y, -x).
void gobj_rotate_point(int angle, int *x, int *y);
// Turns both corners, adds the placement offsets (less one when above 0),
// orders the corners and clamps negative values to 0.
void gobj_rotate_rect(int angle, int off_x, int off_y, gobj_rect_t *r);

// The placement offsets of a turned picture on an output by placement
// mode 0-9 (0 and 10 leave *x and *y alone): a and b the picture's turned
// height and width on the output (active height / first divisor, active
// width / second divisor), bw and bh the OSD buffer's size.
void gobj_placement(int angle, int mode, int a, int b, int bw, int bh, int *x, int *y);

// Copies the whole src picture turned by angle into dst with the offsets
// of gobj_placement, scaled by the term tables to the turned size
// (dst_w x dst_h turned back); 0 or -1.
int gobj_rotate_area(uint8_t *const *src, int src_w, int src_h, uint8_t *const *dst, int dst_w, int dst_h,
                     int angle, int off_x, int off_y, int transparent);

#ifdef __cplusplus
}
#endif
