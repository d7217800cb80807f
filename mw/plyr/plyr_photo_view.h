// The photo pipe's view of a shown picture: the rescale request that puts
// the part of the picture around a centre point, at a zoom, into an
// output's window; the limit a pan meets; the cross-fade of a next picture;
// and the thumbnail strips of a still capture from playback.
#pragma once

#include <stdint.h>

typedef struct plyr_photo_view {
  uint32_t pic_w, pic_h;       // the decoded picture
  int32_t centre_x, centre_y;  // the picture's point in the middle of the window
  uint32_t zoom;               // percent; 100: the whole picture fits the window
  uint32_t rotation;           // 0 none, 1 and 2 quarter turns, 3 half, 4 mirrored
  uint32_t disp_w, disp_h;     // the output
  uint32_t win_w, win_h;       // the picture's window on the screen (plyr_calc_window)
  uint32_t step_factor;        // 1/256 (0x100 = 1.0)
  uint32_t window_scale;       // 1/256
  uint32_t window_rounding;    // 1: visible size from the picture, 0 from the window
  uint32_t halign, valign;     // 0 left/top, 1 centre, 2 right/bottom
} plyr_photo_view_t;

// The 32-byte rescale request, fields in order.
typedef struct plyr_rescale_req {
  uint16_t centre_x, centre_y;
  uint16_t offset_x, offset_y;
  uint16_t vis_w, vis_h;
  uint32_t zoom_x, zoom_y;  // 16.16
  uint8_t one, zero[3];
  uint16_t pip[4];
} plyr_rescale_req_t;

// The playback-capture request of the shown picture (0xc0000222): the
// picture's size, its 160 x 120 thumbnail with the letterbox strips and
// their colour, the file's name and the picture's exposure record.
typedef struct plyr_photo_capture_req {
  uint32_t flags;  // 1
  uint16_t main_w, main_h;
  uint16_t thumb_w, thumb_h;
  uint16_t strip_lines, strip_columns;  // at top and bottom, or at each side
  uint8_t strip_y, strip_cb, strip_cr, pad;
  uint32_t zero;
  const uint16_t *name;
  uint32_t limit;    // 0x7fffffff
  const void *exif;  // the still record's exposure record, null when it has none
} plyr_photo_capture_req_t;

#ifdef __cplusplus
static_assert(sizeof(plyr_rescale_req_t) == 32, "a rescale request is 32 bytes");
extern "C" {
#endif

// The rescale request of the view; the centre is clamped (and kept) as
// the picture allows.
void plyr_photo_rescale(plyr_photo_view_t *v, plyr_rescale_req_t *out);
// Reduces the screen moves (dx right, dy down) so that the centre stays in
// the picture's limits: bit 1 a move right, 2 left, 4 down, 8 up was
// reduced to 0.
uint32_t plyr_photo_pan_check(const plyr_photo_view_t *v, int32_t *dx, int32_t *dy);
// Moves the centre by the screen moves as the rotation turns them.
void plyr_photo_pan(plyr_photo_view_t *v, int32_t dx, int32_t dy);

// A cross-fade of duration ms from alpha start on an output of that
// frame-rate code: the frames, their alpha step (at least 1).
void plyr_photo_fade(uint32_t alpha_start, uint32_t duration_ms, uint32_t rate_code, uint32_t *frames,
                     uint32_t *step);

// The letterbox strips of the 160 x 120 capture thumbnail of a picture:
// lines at top and bottom (wider pictures) or columns at each side.
void plyr_photo_capture_strips(uint32_t w, uint32_t h, uint32_t *lines, uint32_t *columns);

#ifdef __cplusplus
}
#endif
