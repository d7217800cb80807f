// The graphics-object engine's redraw bookkeeping: rectangle operations,
// the output mode and the deferred-update setting, the dirty state of a
// channel and the refresh that commits it.
#pragma once

#include <stdint.h>

#include "ui/gobj_draw.h"

// Which channel draws an update: 0 channel 0 (channel 1 copies the area),
// 1 channel 1 (channel 0 copies), -1 both.
#define GOBJ_MODE_BOTH (-1)

// A channel's pending redraw. An empty rectangle has has_* clear.
typedef struct gobj_dirty {
  gobj_rect_t acc;   // the area to redraw from the channel's own objects
  gobj_rect_t copy;  // the area the other channel drew, to bring here too
  uint8_t has_acc, has_copy;
  uint8_t low_layer;  // 8: none
  uint8_t low_pos;    // 128: none
  uint32_t changes;
} gobj_dirty_t;

#ifdef __cplusplus
extern "C" {
#endif

// Both corners inclusive. The all-zero rectangle is the empty target of a
// union.
int gobj_point_in_rect(const gobj_rect_t *r, int x, int y);
int gobj_rect_contains(const gobj_rect_t *outer, const gobj_rect_t *inner);
int gobj_rect_overlap(const gobj_rect_t *a, const gobj_rect_t *b);
// 0 and r unchanged when the two share no pixel.
int gobj_rect_intersect(gobj_rect_t *r, const gobj_rect_t *other);
void gobj_rect_union(gobj_rect_t *r, const gobj_rect_t *other);
// 0 and r unchanged when shrinking by n leaves nothing.
int gobj_rect_shrink(gobj_rect_t *r, int n);
int gobj_rect_width(const gobj_rect_t *r);
int gobj_rect_height(const gobj_rect_t *r);

// -1, 0 or 1; another value is refused with -1.
int gobj_set_output_mode(int mode);
int gobj_get_output_mode(void);
// 0: every update request refreshes at once; 1: changes wait for
// gobj_refresh.
void gobj_set_deferred(int on);
const gobj_dirty_t *gobj_get_dirty(int ch);
// 1: with the display's two OSD pages, a refresh shows output 0's page
// just drawn and copies the area drawn into the other page.
void gobj_set_double_buffer(int on);
// Copies rows y0..y1 of rect (first widened in place to whole groups of 4
// pixels) from a page of buffer src_buf to a page of dst_buf (0 and 1 the
// outputs' OSDs, 2 and 3 their layout buffers): each row to the same row,
// or every row to dst_row when it is not -1. 0 or -1.
int gobj_copy_area(int src_buf, int src_page, int dst_buf, int dst_page, gobj_rect_t *rect, int dst_row);
// Hides the channel's objects, empties the save slots, clears the shown
// and saved bits of the current layout's objects and releases the
// bitmaps of its folder and ROMFS bitmap objects; 0 or -1.
int gobj_layout_reset(int ch);
// Releases the bitmap of a folder or ROMFS bitmap object; 0, or -1 for
// another object or a bitmap not held.
int gobj_bitmap_obj_release(int ch, int id);
// Redraws the dirty part of each channel from its lowest dirty layer up
// and clears the dirty state; 0.
int gobj_refresh(void);

#ifdef __cplusplus
}
#endif
