// The NFTL's tags in the spare of page 0 of a physical block (16-byte spares
// of 512-byte pages): logical block number, generation and the inverted
// sector-usage bitmap and the commit mark. The tag bytes are programmed
// before any data, then the bitmap, and last the commit mark: a copy made
// by a move counts only once its mark is there, so a cut anywhere in the
// move leaves the old copy in force.
#pragma once

#include <stdint.h>

#include "base/byteorder.h"

namespace nftl_tags {

constexpr uint32_t SPARE = 16;
constexpr uint32_t LBN = 0;      // logical block number, 16-bit LE
constexpr uint32_t GEN = 2;      // generation of the copy, 16-bit LE
constexpr uint32_t BITMAP = 11;  // sector bits, 32-bit LE, stored inverted
constexpr uint32_t COMMIT = 15;  // 0x00 once the copy is complete

struct tag {
  uint16_t lbn;
  uint16_t gen;
  uint32_t used;  // 1 = sector written
  bool committed;
};

inline tag parse(const uint8_t *spare)
{
  return {get_le16(spare + LBN), get_le16(spare + GEN), ~get_le32(spare + BITMAP), spare[COMMIT] == 0};
}

// A spare image that programs only the tag (all else 0xff).
inline void put_tag(uint8_t *spare, uint16_t lbn, uint16_t gen)
{
  for (uint32_t i = 0; i < SPARE; i++)
    spare[i] = 0xff;
  put_le16(spare + LBN, lbn);
  put_le16(spare + GEN, gen);
}

// A spare image that programs only the bitmap.
inline void put_bitmap(uint8_t *spare, uint32_t used)
{
  for (uint32_t i = 0; i < SPARE; i++)
    spare[i] = 0xff;
  put_le32(spare + BITMAP, ~used);
}

// A spare image that programs only the commit mark.
inline void put_commit(uint8_t *spare)
{
  for (uint32_t i = 0; i < SPARE; i++)
    spare[i] = 0xff;
  spare[COMMIT] = 0;
}

// Generation a is newer than b (serial-number order of 16-bit values).
inline bool newer(uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) > 0; }

}  // namespace nftl_tags
