// Number bitmaps of the AVCHD database.
#include "mw/dmf/avchd/avchd_bitmap.h"

namespace {

bool usable(const avchd_num_bm_t &b) { return b.bits != nullptr && b.len != 0; }

// Position 10 is byte 1, mask 0x20.
bool bit(const avchd_num_bm_t &b, uint32_t p) { return (b.bits[p >> 3] & (0x80u >> (p & 7))) != 0; }

// For the bytes 80 10, positions 0 and 11 are used: mode 0 returns 1, the first gap, and mode 1
// returns 12.
int32_t find(const avchd_num_bm_t &b, int mode)
{
  if (!usable(b) || (mode != 0 && mode != 1))
    return -1;
  uint32_t n = b.len * 8;
  if (mode == 0) {
    // Full bytes are skipped whole, so bits are tested only in a byte known to have a gap.
    for (uint32_t i = 0; i < b.len; i++)
      if (b.bits[i] != 0xff)
        for (uint32_t p = i * 8; p < i * 8 + 8; p++)
          if (!bit(b, p))
            return int32_t(p);
    return -1;
  }
  // Scans down from the end. If the very last position is used the result is -1, even when lower
  // numbers are free.
  for (uint32_t i = b.len; i-- > 0;)
    if (b.bits[i] != 0)
      for (uint32_t p = i * 8 + 8; p-- > i * 8;)
        if (bit(b, p))
          return p + 1 < n ? int32_t(p + 1) : -1;
  return 0;
}

// A number already set is refused, which lets avchd_copy_scene use this call to test whether a
// clip number is taken.
int set(avchd_num_bm_t &b, int32_t k)
{
  if (!usable(b) || k < 0 || uint32_t(k) >= b.len * 8)
    return -1;
  uint8_t mask = uint8_t(0x80u >> (k & 7));
  if (b.bits[k >> 3] & mask)
    return -1;
  b.bits[k >> 3] |= mask;
  return 0;
}

// Clearing a number that is already free succeeds.
int clear(avchd_num_bm_t &b, int32_t k)
{
  if (!usable(b) || k < 0 || uint32_t(k) >= b.len * 8)
    return -1;
  b.bits[k >> 3] &= uint8_t(~(0x80u >> (k & 7)));
  return 0;
}

// Reduces a clip key to its number: 1000300007 gives 7. Negative values pass through for set and
// clear to refuse.
int32_t clip_num(int32_t k) { return k < 0 ? k : k % AVCHD_CLIP_NUMS; }

}  // namespace

int32_t avchd_bm_find_clip_num(const avchd_plist_tbl_t *t, int mode)
{
  return t ? find(t->clip_bm, mode) : -1;
}

int32_t avchd_bm_find_plist_num(const avchd_plist_tbl_t *t, int mode)
{
  return t ? find(t->plist_bm, mode) : -1;
}

int32_t avchd_bm_find_clip(const avchd_plist_tbl_t *t, int32_t g, int mode)
{
  int32_t k = avchd_bm_find_clip_num(t, mode);
  // Playlist 3 and number 7 give the key 1000300007.
  return k < 0 ? -1 : AVCHD_CLIP_KEY_BASE + g * AVCHD_CLIP_NUMS + k;
}

int32_t avchd_bm_find_plist(const avchd_plist_tbl_t *t, int mode) { return avchd_bm_find_plist_num(t, mode); }

int avchd_bm_set_clip(avchd_plist_tbl_t *t, int32_t k) { return t ? set(t->clip_bm, clip_num(k)) : -1; }
int avchd_bm_set_plist(avchd_plist_tbl_t *t, int32_t k) { return t ? set(t->plist_bm, k) : -1; }
int avchd_bm_clear_clip(avchd_plist_tbl_t *t, int32_t k) { return t ? clear(t->clip_bm, clip_num(k)) : -1; }
int avchd_bm_clear_plist(avchd_plist_tbl_t *t, int32_t k) { return t ? clear(t->plist_bm, k) : -1; }
