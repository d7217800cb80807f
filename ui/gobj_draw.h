// The OSD drawing primitives of the graphics-object engine: filled and
// bordered rectangles, glyph runs of the bitmap fonts, run-length coded
// bitmaps, and the text, bitmap and shape objects drawn with them. Every
// primitive writes 8-bit palette indices through the row table of the
// current drawing target; the clipped ones clip to the current rectangle.
#pragma once

#include <stdint.h>

#include "mw/gfx/gobj.h"
#include "ui/gui_res.h"

// Both corners inclusive.
typedef struct gobj_rect {
  uint16_t x0, y0, x1, y1;
} gobj_rect_t;

// Border colour, fill colour, 0, fill flag (bit 0: fill the inside).
typedef struct gobj_style {
  uint8_t border, fill, pad, fill_on;
} gobj_style_t;

#define GOBJ_KIND_SHAPE 0x8000u
#define GOBJ_ALIGN_MASK 0x00f0u

#ifdef __cplusplus
extern "C" {
#endif

// The drawing target: its row table and size; and the current rectangle.
void gobj_set_target(uint8_t *const *rows, int width, int height);
void gobj_set_clip(const gobj_rect_t *clip);
// The transparent index (0xff at start-up): a glyph colour equal to it is
// not written.
void gobj_set_transparent(uint8_t index);
uint8_t gobj_get_transparent(void);

int gobj_fill(int x0, int x1, int y0, int y1, uint8_t colour);
int gobj_draw_rect(gobj_rect_t *rect, const gobj_style_t *style, uint32_t border);
// Rounded shapes. Angles are whole degrees, counter-clockwise from the
// right (0-90 the top-right quarter); an arc from 270 to 90 is the right
// half. The border of a rounded rectangle or bar lies outside its corner
// radius r (r to r + w); a circle's and an arc's lie inside r.
int gobj_draw_round_rect(gobj_rect_t *rect, const gobj_style_t *style, uint32_t border, uint32_t radius);
int gobj_draw_circle(int cx, int cy, int r, const gobj_style_t *style, int border);
int gobj_draw_ellipse(gobj_rect_t *rect, const gobj_style_t *style, int border);
int gobj_draw_arc(int cx, int cy, int r, int start, int end, const gobj_style_t *style, int width);
int gobj_fill_sector(int cx, int cy, int r, int start, int end, uint8_t colour);
void gobj_draw_glyphs(int chan, int x, int y, const gobj_rect_t *clip, const uint16_t *text, int count,
                      const uint8_t colours[2]);
void gobj_draw_bitmap(int chan, int x, int y, const gobj_rect_t *clip, const gui_bmp_t *bmp, int mode);
const uint16_t *gobj_draw_text_line(int chan, const gobj_rect_t *box, const gobj_rect_t *clip,
                                    const uint16_t *line_start, const uint16_t *text,
                                    const uint8_t colours[2], int align, int render);
int gobj_draw_text_obj(int chan, const gobj_t *obj);
int gobj_draw_bitmap_obj(int chan, const gobj_t *obj);
int gobj_draw_shape_obj(const gobj_t *obj);

// The font source, default height and replacement character of the screen
// object of the channel's layout (set by the layout switch).
void gobj_set_screen_font(int chan, int source, int height);

#ifdef __cplusplus
}
#endif
