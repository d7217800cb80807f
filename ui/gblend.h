// Graphics blending: GUI texts and bitmaps rendered into luma, chroma and
// alpha planes that the video side mixes into the recorded pictures. Each
// blending area has its three planes in two pages, carved from a pool of
// its own on one HEAP block.
#pragma once

#include <stdint.h>

#include "mw/gfx/gobj.h"

#define GBLEND_AREAS 9
#define GBLEND_NONE 0xff

// Configuration word: byte 0 the alpha of drawn pixels, byte 1 the alpha
// of the background, byte 2 the background palette index, byte 3 the
// chroma layout.
#define GBLEND_CHROMA_420 0
#define GBLEND_CHROMA_422 1

typedef struct gb_plane {
  uint8_t *addr;   // first page, 32-byte aligned
  uint8_t *page2;  // second page: addr + pitch x height
  void *raw;       // the pool block
} gb_plane_t;

typedef struct gb_area {
  uint32_t config;
  uint32_t size;  // configured bytes
  uint32_t pitch, height;
  gb_plane_t luma, chroma, alpha;
  uint8_t page;  // 1: the second page holds the last drawing
  uint8_t enabled;
  uint8_t pad[2];
} gb_area_t;

#ifdef __cplusplus
extern "C" {
#endif

// Declared with the graphics manager's entries (mw/gfx/gobj.h), which
// reaches them through its blending commands:
// - gblend_area_create: the table of GBLEND_AREAS records from the HEAP
//   pool, taken at each start of the graphics implementation.
// - gblend_init(size): the blending pool, at least (size + areas x 192 +
//   223) rounded down to 32 bytes.
// - gblend_config(count, configs): frees every enabled area's planes and
//   the drawing planes, then gives each of the first count areas with a
//   size its three planes (a third of the size each); -1 after the
//   shortage report.
// - gblend_draw(id, obj, width, height, fixed): renders a text or bitmap
//   object of channel 0's layout into area id's next page, as large as the
//   text or the bitmap, or width x height when fixed is set (the larger of
//   each otherwise).
// - gblend_area(id): the area record, null for an id outside the table.

// The chroma value of a 2 x 2 block (a top left, b top right, c bottom
// left, d bottom right) in the 4:2:0 layout.
uint8_t gblend_reduce(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

#ifdef __cplusplus
}
#endif
