// Number bitmaps of the AVCHD database: which clip and playlist numbers of
// a root are taken. Number k (from 0) is bit position k, most significant
// bit first (byte k >> 3, mask 0x80 >> (k & 7)). The caller holds the lock
// of the table that owns the bitmaps.
#pragma once

#include <stdint.h>

typedef struct avchd_num_bm {
  uint32_t len;   // bytes of bits
  uint8_t *bits;  // null: no bitmap
} avchd_num_bm_t;

// The playlist table of an AVCHD root ends with the two bitmaps, the clip
// pair first; the table's other fields come with the database.
typedef struct avchd_plist_tbl {
  avchd_num_bm_t clip_bm;
  avchd_num_bm_t plist_bm;
} avchd_plist_tbl_t;

#define AVCHD_CLIP_KEY_BASE 1000000000
#define AVCHD_CLIP_NUMS 100000  // clip numbers of a key: the key modulo this

// Mode 0: the lowest free number; mode 1: one more than the highest used
// one (0 when none is used). -1 without a bitmap, for another mode, or when
// the number found lies past the bitmap.
int32_t avchd_bm_find_clip_num(const avchd_plist_tbl_t *t, int mode);
int32_t avchd_bm_find_plist_num(const avchd_plist_tbl_t *t, int mode);
// The clip search, the number k returned as the clip key of playlist g:
// AVCHD_CLIP_KEY_BASE + g * AVCHD_CLIP_NUMS + k.
int32_t avchd_bm_find_clip(const avchd_plist_tbl_t *t, int32_t g, int mode);
int32_t avchd_bm_find_plist(const avchd_plist_tbl_t *t, int mode);
// Set: 0, or -1 when the number was already set (or lies past the bitmap).
// Clear: 0, or -1 past the bitmap. Clip numbers are taken modulo
// AVCHD_CLIP_NUMS, so a clip key may be passed.
int avchd_bm_set_clip(avchd_plist_tbl_t *t, int32_t k);
int avchd_bm_set_plist(avchd_plist_tbl_t *t, int32_t k);
int avchd_bm_clear_clip(avchd_plist_tbl_t *t, int32_t k);
int avchd_bm_clear_plist(avchd_plist_tbl_t *t, int32_t k);
