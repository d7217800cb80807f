// The GUI graphics-object engine as the graphics implementation sees it:
// the object record, a channel's state and the engine's routines. The
// engine lives above the middleware (ui/); this header declares the entries
// the graphics implementation calls.
#pragma once

#include <stdint.h>

#define GOBJ_LAYERS 8
#define GOBJ_SLOTS 128
#define GOBJ_SAVE_SLOTS 6
#define GOBJ_MAX_LINES 1088

#define GOBJ_KIND_MASK 0xf000u
#define GOBJ_KIND_TEXT 0x2000u
#define GOBJ_KIND_BITMAP 0x4000u
#define GOBJ_LAYER_SHIFT 8
#define GOBJ_STYLE_MASK 0x00f0u
#define GOBJ_SUBKIND_MASK 0x000fu

// A graphics object.
typedef struct gobj {
  uint16_t header;  // bits 12-15 kind, 8-11 layer, 4-7 style, 0-3 sub-kind
  uint16_t colour;  // foreground << 8 | background
  uint32_t value;   // string id of a text object, bitmap id of a bitmap object
  uint16_t x, y, w, h;
  uint16_t shown;  // bit 2 + channel: shown on that channel
  uint16_t pad;
  uint32_t attr;
} gobj_t;

// A layout: its objects indexed by object id; object 0 gives the layout's
// width and height.
typedef struct gfx_layout {
  uint32_t count;
  gobj_t *const *objs;
} gfx_layout_t;

typedef struct gobj_layer {
  uint8_t visible;
  uint8_t pad;
  uint16_t count;
  int16_t id[GOBJ_SLOTS];  // object ids in the order added; -1 free
} gobj_layer_t;

// One GUI channel: a display output's canvas over its OSD buffers.
typedef struct gobj_channel {
  uint16_t width, height;  // canvas
  uint32_t pitch;
  uint8_t *lines[2][GOBJ_MAX_LINES];  // line pointers of buffer A and buffer B
  uint8_t has_b;
  uint8_t set_up;
  int16_t layout;           // current layout index, -1 none
  const gfx_layout_t *cur;  // its objects
  gobj_layer_t layer[GOBJ_LAYERS];
  uint32_t draws;  // redraw counter
} gobj_channel_t;

#ifdef __cplusplus
extern "C" {
#endif

void gobj_engine_init(const gfx_layout_t *layouts, uint32_t count);
int gobj_display_init(void);
gobj_channel_t *gobj_get_channel(int ch);
int gobj_channel_enabled(int ch);
int gobj_set_layout(int ch, int layout);
int gobj_update_channel(int ch, int a, int b);
int gobj_update_object(int ch, int id, int layer, int pos);
int gobj_layer_find(int ch, int layer, int id);
int gobj_layer_add(int ch, int layer, int id);
int gobj_layer_remove(int ch, int layer, int id);
int gobj_layers_clear(int ch);
int gobj_layers_save(int ch, int slot);
int gobj_layers_restore(int ch, int slot);
int gobj_find_largest_layout(int *index, int *width, int *height);
int gobj_find_smallest_layout(int *index, int *width, int *height);
int gobj_vout_sw_scale(int kind, int a, int width, int height);
int gobj_vout_update(int ch);
// The buffer the engine draws into now: 0 buffer A, 1 buffer B.
int gobj_draw_buffer(int ch);
// The language switch: the strings of language lang, the fonts of every
// channel's layout again and a redraw; 0 or -1.
int gobj_switch_language(int lang);
// The resource files of the ROM file system and of the pack file in the
// resource folder: fonts, strings and bitmaps; 0 or -1 each.
int gobj_load_fonts_rom(void);
int gobj_load_strings_rom(void);
int gobj_load_bitmaps_rom(void);
int gobj_load_fonts_pack(void);
int gobj_load_strings_pack(void);
int gobj_load_bitmaps_pack(void);
// Writes text (cut to the stored string's length) over string index of
// language lang; 0 or -1.
int gobj_set_string(int lang, int index, const uint16_t *text);
// The width in pixels of the first line of string index: selector 0 or 1 a
// channel, above 1 a font height; -1 when no font has that height.
int gobj_get_string_width(int index, int selector);

// Graphics blending (the GUI engine's, ui/gblend.h): an area's
// configuration, the area table, the pool, the configuration of the areas'
// planes and the drawing of one object into an area; 0 or -1 each.
typedef struct gb_config {
  uint32_t word;
  uint32_t size;
} gb_config_t;
struct gb_area;
int gblend_area_create(void);
int gblend_init(uint32_t size);
int gblend_config(int count, const gb_config_t *configs);
int gblend_draw(int id, const gobj_t *obj, int width, int height, int fixed);
const struct gb_area *gblend_area(int id);

#ifdef __cplusplus
}
#endif
