// The GUI's resource files: fonts.bin (2-bit glyph strips in pages that load
// on demand), strings.bin (per-language UTF-16LE string tables, loaded on
// demand, untranslated strings falling back to language 0) and bitmaps.bin
// (run-length coded 8-bit bitmaps, loaded on demand and counted). Every
// header, record, offset and run-length packet is checked against the file
// before it is used; a refused file leaves the resources already loaded.
#pragma once

#include <stdint.h>

// Sources of a resource.
#define GUI_SRC_MEM 1     // tables the caller holds
#define GUI_SRC_FOLDER 3  // the resource folder on a card, through the file API
#define GUI_SRC_ROMFS 4   // the ROMFS partition

#define GUI_MAX_FONTS 8
#define GUI_MAX_PAGES 32
#define GUI_MAX_LANGS 8
#define GUI_MAX_STRINGS 256
#define GUI_MAX_BMP_SETS 8
#define GUI_MAX_BMP_ENTRIES 256

// File layouts (little-endian).
#define GUI_FONTS_MAGIC 0x1234
#define GUI_STRINGS_MAGIC 0x3456
#define GUI_BITMAPS_MAGIC 0x2345
#define GUI_RES_VERSION 0x0100
#define GUI_FONTS_HDR_SIZE 146
#define GUI_FONT_REC_SIZE 48
#define GUI_FONT_PAGE_SIZE 24
#define GUI_STRINGS_HDR_SIZE 32
#define GUI_BITMAPS_HDR_SIZE 32
#define GUI_BMP_ENTRY_SIZE 16
#define GUI_BMP_HDR_SIZE 16
#define GUI_BMP_TRANSPARENT 0x10  // bitmap flag: the transparent index is in force

// A font page as the engine holds it.
typedef struct gui_page {
  uint8_t height;  // glyph rows
  uint8_t loaded;  // the glyph height once the data is in memory, else 0
  uint16_t pitch;  // bytes per strip row
  uint16_t first;  // first and last character of the page
  uint16_t last;
  uint32_t offset;  // of the page data in the file
  uint32_t size;    // of the page data
  uint8_t *data;    // the page data once loaded: advance table, then the strip
  const uint8_t *strip;
  struct gui_page *next;  // the next page of a channel's chain
} gui_page_t;

// A bitmap record in memory: the 16-byte header, then the coded pixels.
typedef struct gui_bmp {
  uint8_t flags;
  uint8_t depth;
  uint16_t width;
  uint16_t height;
  uint16_t pad;
  uint32_t transparent;  // low byte used
  uint32_t coded;        // size of the coded data
} gui_bmp_t;
static_assert(sizeof(gui_bmp_t) == GUI_BMP_HDR_SIZE, "bitmap record header is 16 bytes");

#ifdef __cplusplus
extern "C" {
#endif

// The resource folder, a wide path ending in '\' ("d:\resource\" at start-up).
int gobj_set_resource_folder(const uint16_t *folder);
// Replaces only the folder's drive letter.
int gobj_set_resource_drive(uint16_t letter);
// Forgets every resource and frees what was loaded.
void gobj_res_reset(void);

// Checks of whole file images: 0, or -1 with a message naming the fault.
int gui_fonts_check(const uint8_t *img, uint32_t size);
int gui_strings_check(const uint8_t *img, uint32_t size);
int gui_bitmaps_check(const uint8_t *img, uint32_t size);
// Checks that the coded pixels of a bitmap code exactly width x height pixels,
// no packet crossing a row's end: 0 or -1.
int gui_rle_check(const uint8_t *coded, uint32_t size, uint32_t width, uint32_t height);
// Decodes row y of a checked bitmap into row (width bytes): 0 or -1.
int gui_bmp_row(const gui_bmp_t *bmp, uint32_t y, uint8_t *row);

// Fonts.
int gobj_load_fonts_rom(void);
int gobj_load_fonts_pack(void);
int gobj_load_font_page(int chan, int source, int height, uint16_t replacement);
const uint16_t *gobj_prepare_string(int chan, int index, int height, int source);
const gui_page_t *gobj_page_chain(int chan);
int gobj_page_height(const gui_page_t *page);
// The page of a chain that holds a glyph of c and c's advance width.
const gui_page_t *gobj_glyph(const gui_page_t *chain, uint16_t c, int *advance, int *column);
int gobj_text_width(const gui_page_t *chain, const uint16_t *text, int count);
const uint16_t *gobj_find_line_end(const gui_page_t *chain, const uint16_t *line_start, const uint16_t *pos,
                                   int max_width, int step);
uint16_t gobj_replacement_char(void);
// The first page of the first font of height h whose range holds c and that
// has a page reaching c; null when there is none.
const gui_page_t *gobj_font_chain(int h, uint16_t c);

// Strings.
int gobj_load_strings_rom(void);
int gobj_load_strings_pack(void);
int gobj_load_one_strtable_rom(int lang);
int gobj_load_one_strtable_pack(int lang);
int gobj_set_language(int lang);
int gobj_get_language(void);
int gobj_set_string(int lang, int index, const uint16_t *text);
// String index of the current language; null when there is none.
const uint16_t *gobj_get_string(int index);

// Bitmaps.
int gobj_load_bitmaps_rom(void);
int gobj_load_bitmaps_pack(void);
int gobj_select_bitmap_set(int chan, int set);
// Memory bitmaps: per layout a null-terminated array of bitmap records
// that the caller holds. Every record is checked first; a bad one refuses
// the whole source with -1 and keeps the one in use.
int gobj_set_bitmap_source(const gui_bmp_t *const *const *tables, int count);
// The channel's memory bitmaps are those of layout (set by the layout
// switch); the bitmap of an index, or null past the layout's array.
int gobj_select_memory_bitmaps(int chan, int layout);
const gui_bmp_t *gobj_memory_bmp(int chan, int index);
const gui_bmp_t *gobj_load_one_bmp_rom(int chan, int index);
const gui_bmp_t *gobj_load_one_bmp_pack(int chan, int index);
int gobj_release_one_bmp(int chan, int index);
// The load count of entry index of the channel's set, -1 for a bad index.
int gobj_bmp_load_count(int chan, int index);

#ifdef __cplusplus
}
#endif
