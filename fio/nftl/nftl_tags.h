// The NFTL's tags in the spares of a physical block: logical block number,
// generation, the inverted sector-usage bitmap and the commit mark. The tag
// bytes are programmed before any data, then the bitmap, and last the
// commit mark: a copy made by a move counts only once its mark is there, so
// a cut anywhere in the move leaves the old copy in force.
//
// Two spare layouts (bad-block markers and the controller's ECC bytes are
// left alone in both):
// - 1, 512-byte pages with 16-byte spares, 32 sectors a block: in page 0's
//   spare the number at 0-1, the generation at 2-3, the bitmap at 11-14
//   (one word) and the commit mark at 15;
// - 2, 2048-byte pages with 64-byte spares (four 16-byte slices, one a
//   sector), 256 sectors a block: in slice 0 of page 0 the number at 2-3,
//   the commit mark at 4 and the generation at 6-7; bitmap word k (of
//   eight) in page k / 4, slice k % 4, bytes 5, 13, 14 and 15.
#pragma once

#include <stdint.h>
#include <string.h>

#include "base/byteorder.h"

namespace nftl_tags {

constexpr uint32_t MAX_SECTORS = 256;
constexpr uint32_t MAX_SPARES = 2 * 64;  // the spares a tag spans (pages 0 and 1)

// Sectors of a block, one bit each (1 = written).
struct smap {
  uint32_t w[MAX_SECTORS / 32];

  static smap none() { return smap{}; }
  // Sectors first .. first + n - 1.
  static smap range(uint32_t first, uint32_t n)
  {
    smap m{};
    for (uint32_t k = first; k < first + n && k < MAX_SECTORS; k++)
      m.set(k);
    return m;
  }
  bool test(uint32_t k) const { return (w[k >> 5] >> (k & 31)) & 1u; }
  void set(uint32_t k) { w[k >> 5] |= 1u << (k & 31); }
  bool any() const
  {
    for (uint32_t v : w)
      if (v)
        return true;
    return false;
  }
  bool meets(const smap &o) const
  {
    for (uint32_t i = 0; i < MAX_SECTORS / 32; i++)
      if (w[i] & o.w[i])
        return true;
    return false;
  }
  smap operator|(const smap &o) const
  {
    smap m = *this;
    for (uint32_t i = 0; i < MAX_SECTORS / 32; i++)
      m.w[i] |= o.w[i];
    return m;
  }
  smap without(const smap &o) const
  {
    smap m = *this;
    for (uint32_t i = 0; i < MAX_SECTORS / 32; i++)
      m.w[i] &= ~o.w[i];
    return m;
  }
};

struct tag {
  uint16_t lbn;
  uint16_t gen;
  smap used;
  bool committed;
};

// The layout of a chip (0: the NFTL keeps no tags there).
inline int layout_of(uint32_t main_size, uint32_t spare_size, uint32_t pages_per_block)
{
  if (main_size == 512 && spare_size == 16 && pages_per_block == 32)
    return 1;
  if (main_size == 2048 && spare_size == 64 && pages_per_block == 64)
    return 2;
  return 0;
}

inline uint32_t spare_of(int layout) { return layout == 2 ? 64 : 16; }
// Pages whose spares hold the bitmap.
inline uint32_t bitmap_pages(int layout) { return layout == 2 ? 2 : 1; }
inline uint32_t words_of(int layout) { return layout == 2 ? 8 : 1; }

namespace at {
constexpr uint32_t L1_LBN = 0, L1_GEN = 2, L1_BITMAP = 11, L1_COMMIT = 15;
constexpr uint32_t L2_LBN = 2, L2_COMMIT = 4, L2_GEN = 6;
constexpr uint32_t L2_BITMAP[4] = {5, 13, 14, 15};  // bits 0-7, 8-15, 16-23, 24-31 of a word
// Byte of bitmap word k of layout 2 in the spares of pages 0 and 1.
inline uint32_t l2_word(uint32_t k) { return (k / 4) * 64 + (k % 4) * 16; }
}  // namespace at

// The tag in the spares of pages 0 .. bitmap_pages - 1, read in a row.
inline tag parse(int layout, const uint8_t *spares)
{
  tag t{};
  if (layout == 2) {
    t.lbn = get_le16(spares + at::L2_LBN);
    t.gen = get_le16(spares + at::L2_GEN);
    t.committed = spares[at::L2_COMMIT] == 0;
    for (uint32_t k = 0; k < 8; k++) {
      const uint8_t *s = spares + at::l2_word(k);
      uint32_t v = 0;
      for (uint32_t i = 0; i < 4; i++)
        v |= uint32_t(s[at::L2_BITMAP[i]]) << (8 * i);
      t.used.w[k] = ~v;
    }
    return t;
  }
  t.lbn = get_le16(spares + at::L1_LBN);
  t.gen = get_le16(spares + at::L1_GEN);
  t.committed = spares[at::L1_COMMIT] == 0;
  t.used.w[0] = ~get_le32(spares + at::L1_BITMAP);
  return t;
}

// Spare images of pages 0 .. bitmap_pages - 1 that program only one part
// of the tag (all other bytes 0xff).
inline void put_tag(int layout, uint8_t *spares, uint16_t lbn, uint16_t gen)
{
  memset(spares, 0xff, MAX_SPARES);
  put_le16(spares + (layout == 2 ? at::L2_LBN : at::L1_LBN), lbn);
  put_le16(spares + (layout == 2 ? at::L2_GEN : at::L1_GEN), gen);
}

inline void put_bitmap(int layout, uint8_t *spares, const smap &used)
{
  memset(spares, 0xff, MAX_SPARES);
  if (layout == 2) {
    for (uint32_t k = 0; k < 8; k++) {
      uint8_t *s = spares + at::l2_word(k);
      for (uint32_t i = 0; i < 4; i++)
        s[at::L2_BITMAP[i]] = uint8_t(~used.w[k] >> (8 * i));
    }
    return;
  }
  put_le32(spares + at::L1_BITMAP, ~used.w[0]);
}

inline void put_commit(int layout, uint8_t *spares)
{
  memset(spares, 0xff, MAX_SPARES);
  spares[layout == 2 ? at::L2_COMMIT : at::L1_COMMIT] = 0;
}

// Generation a is newer than b (serial-number order of 16-bit values).
inline bool newer(uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) > 0; }

}  // namespace nftl_tags
