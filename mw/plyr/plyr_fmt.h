// What the pipes share of the format layer: finding the registered format
// that takes a file, the maker-note query over those formats, and the
// colour matrix the DSP converts decoded pictures with.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt.h"

#ifdef __cplusplus
extern "C" {
#endif

// The first of the count format ids (0 = empty slot) whose extension check
// takes the file: its table into *out (the caller gives it back), 1; the
// tables of the others are given back. None: *out = null, 0.
int plyr_find_format(const uint16_t *name, int count, const uint32_t *ids, const fmt_ops_t **out);
// The same over tables already fetched; nothing is given back.
int plyr_find_format_ops(const uint16_t *name, int count, const fmt_ops_t *const *tables,
                         const fmt_ops_t **out);

// The maker-note query: req = {tag, address of the size word, address of
// the word that receives the data's place}. A movie is parsed anew with
// its format told the tag's box; a still answers tag 0x927c (maker note)
// and 0xa40b (device-setting description). The place is the file offset
// the records keep. 0, or -1 (printed) with both words 0 when the record
// is not valid or the tag unknown.
int plyr_get_makernote(const uint16_t *name, int count, const uint32_t *ids, const uint32_t *req,
                       int32_t media_arg);

// The pipes' function codes over their format ids: 0xc000021b with {name,
// address of the table word (null: the table is given back)} and
// 0xc000021a with {name, request}.
int plyr_find_format_func(int32_t arg, int count, const uint32_t *ids);
int plyr_makernote_func(int32_t arg, int count, const uint32_t *ids, int32_t media_arg);

// Programs the colour conversion of decoded pictures: nine coefficients
// (1/1024) and the Y, U and V offsets, packed as the DSP's RGB-to-YUV
// command takes them (a negative coefficient plus 0x2000, a negative Y
// offset plus 0x800, U and V offsets plus 0x200). 0.
int plyr_set_rgb2yuv(const int32_t *w);

#ifdef __cplusplus
}
#endif
