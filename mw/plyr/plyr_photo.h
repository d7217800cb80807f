// The photo player's function codes that callers use beside the public
// ones, the post-processing steps it runs on a decoded picture, and the
// memory copy it keeps of the shown picture.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

// Function codes of the photo player (mw_plyr_cmd with its player id).
constexpr mw_cmd_t PLYR_PHOTO_WAIT_VOUT_RESET = 0xc0000200u;  // until no output change is pending
constexpr mw_cmd_t PLYR_PHOTO_PAN_CHECK = 0xc0000202u;  // {s32 dx, s32 dy} clamped in place: reduced bits
constexpr mw_cmd_t PLYR_PHOTO_SET_STEP_FACTOR = 0xc0000204u;    // 1/256
constexpr mw_cmd_t PLYR_PHOTO_SET_COPY_MODE = 0xc000020du;      // 0 off, 1 copy with a frame, else copy
constexpr mw_cmd_t PLYR_PHOTO_SET_COPY_PLACE = 0xc000020eu;     // 1 top left, 2 bottom right, else centred
constexpr mw_cmd_t PLYR_PHOTO_GET_COPY_GEOMETRY = 0xc000020fu;  // 8 words: plyr_photo_copy_geom_t
constexpr mw_cmd_t PLYR_PHOTO_REGISTER_STEP = 0xc0000212u;      // plyr_postproc_step_t: its slot
constexpr mw_cmd_t PLYR_PHOTO_ENABLE_STEP = 0xc0000213u;        // slot
constexpr mw_cmd_t PLYR_PHOTO_DISABLE_STEP = 0xc0000214u;       // slot
constexpr mw_cmd_t PLYR_PHOTO_SET_COLOUR = 0xc0000215u;         // {use default, 12 x s32}
constexpr mw_cmd_t PLYR_PHOTO_CAPTURE_ENTER = 0xc0000220u;
constexpr mw_cmd_t PLYR_PHOTO_CAPTURE_LEAVE = 0xc0000221u;
constexpr mw_cmd_t PLYR_PHOTO_CAPTURE_REQUEST = 0xc0000222u;  // plyr_photo_capture_req_t
constexpr mw_cmd_t PLYR_PHOTO_SET_FRAME = 0xc0000223u;     // bytes 3..0: on, colour index, spare, thickness
constexpr mw_cmd_t PLYR_PHOTO_SET_ALIGN = 0xc0000225u;     // bits 0-1 horizontal, 4-5 vertical
constexpr mw_cmd_t PLYR_PHOTO_SET_ROUNDING = 0xc0000226u;  // window rounding 0 or 1
constexpr mw_cmd_t PLYR_PHOTO_SET_FILL = 0xc0000229u;      // fill flag of the window fit
// The event of a memory copy made anew.
constexpr uint32_t PLYR_PHOTO_EVT_COPY = 0x4004000bu;

#define PLYR_POSTPROC_SLOTS 5

#ifdef __cplusplus
extern "C" {
#endif

// A picture as the DSP left it: 4:2:2, chroma pairs interleaved.
typedef struct plyr_postproc_pic {
  uint32_t y, uv;  // addresses
  uint32_t pitch, width, height;
} plyr_postproc_pic_t;

// What a post-processing step gets: the decoded picture and the rescaled
// picture of output 0 (twice: the picture to change and the one to show).
typedef struct plyr_postproc_req {
  uint32_t unused[25];  // 0xffffffff
  uint32_t exif;        // the still record's EXIF word
  plyr_postproc_pic_t decoded;
  uint32_t format;  // 0x21
  plyr_postproc_pic_t rescaled, shown;
} plyr_postproc_req_t;

// A registered step: negative on failure.
typedef struct plyr_postproc_step {
  int (*run)(const plyr_postproc_req_t *req);
} plyr_postproc_step_t;

// The geometry of the Y plane of output 0's copy: the rescaled picture's
// region and where it lies in the copy (display width x height).
typedef struct plyr_photo_copy_geom {
  uint32_t src_x, src_y, src_w, src_h;
  uint32_t dst_x, dst_y, dst_w, dst_h;
} plyr_photo_copy_geom_t;

// Output 0's memory copy: the Y plane then the UV plane in one block.
typedef struct plyr_photo_copy {
  uint8_t *y, *uv;
  void *raw;  // the block's release address, null without a buffer
  uint32_t width, height;
  plyr_photo_copy_geom_t geom;
} plyr_photo_copy_t;

// The copy's settings: mode, placement and the frame bytes (on, colour
// index, spare, thickness).
typedef struct plyr_photo_copy_cfg {
  uint32_t mode, place;
  uint8_t frame[4];
} plyr_photo_copy_cfg_t;

// The enabled steps run in slot order on the picture just decoded: 0, or
// the last failing step's result (each failure printed).
int plyr_photo_postproc(const plyr_postproc_step_t *const *steps, const uint32_t *enabled, uint32_t exif);

// Output 0's copy of the rescaled picture (display_w x display_h), the
// buffer taken on first use: the picture placed as the setting says, the
// rest background, and with mode 1 and the frame on, a frame around it.
// 0, or -1 (printed) without the picture or a buffer.
int plyr_photo_mem_copy(plyr_photo_copy_t *copy, const plyr_photo_copy_cfg_t *cfg, uint32_t display_w,
                        uint32_t display_h);
// The copy's buffer given back.
void plyr_photo_copy_release(plyr_photo_copy_t *copy);
// Fills a rectangle of a copy with one colour (x and w made even).
void plyr_photo_fill_rect(plyr_photo_copy_t *copy, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t cy,
                          uint8_t cb, uint8_t cr);

#ifdef __cplusplus
}
#endif
