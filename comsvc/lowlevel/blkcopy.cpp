// 32-byte block copies. On the chip these are load/store-multiple loops of
// eight words; here each block is moved through eight words with the same
// joining and splitting of halfwords and bytes, little-endian as the chip.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/lowlevel/lowlevel.h"

namespace {

constexpr uint32_t BLOCK = 32;
constexpr uint32_t WORDS = BLOCK / 4;

inline uint32_t load_word_from16(const uint8_t *p)
{
  uint16_t lo, hi;
  memcpy(&lo, p, 2);
  memcpy(&hi, p + 2, 2);
  return uint32_t(lo) | uint32_t(hi) << 16;
}

inline void store_word_to16(uint8_t *p, uint32_t w)
{
  uint16_t lo = uint16_t(w), hi = uint16_t(w >> 16);
  memcpy(p, &lo, 2);
  memcpy(p + 2, &hi, 2);
}

// One block: read eight words in the source's form, write them in the
// destination's.
template <uint32_t (*Load)(const uint8_t *), void (*Store)(uint8_t *, uint32_t)>
void copy_blocks(uint8_t *dst, const uint8_t *src, uint32_t len)
{
  for (uint32_t n = len / BLOCK; n > 0; --n) {
    uint32_t w[WORDS];
    for (uint32_t i = 0; i < WORDS; ++i)
      w[i] = Load(src + 4 * i);
    for (uint32_t i = 0; i < WORDS; ++i)
      Store(dst + 4 * i, w[i]);
    src += BLOCK;
    dst += BLOCK;
  }
}

inline uint32_t load_word(const uint8_t *p)
{
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

inline void store_word(uint8_t *p, uint32_t w) { memcpy(p, &w, 4); }

}  // namespace

void memcpy32(void *dst, const void *src, uint32_t len)
{
  copy_blocks<load_word, store_word>(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src), len);
}

void memcpy32_from16(void *dst, const void *src, uint32_t len)
{
  copy_blocks<load_word_from16, store_word>(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src),
                                            len);
}

void memcpy32_from8(void *dst, const void *src, uint32_t len)
{
  copy_blocks<get_le32, store_word>(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src), len);
}

void memcpy32_to16(const void *src, void *dst, uint32_t len)
{
  copy_blocks<load_word, store_word_to16>(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src),
                                          len);
}

void memcpy32_to8(const void *src, void *dst, uint32_t len)
{
  copy_blocks<load_word, put_le32>(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(src), len);
}

void copy_blocks_until(const void *src, void *dst, const void *end)
{
  auto s = reinterpret_cast<uintptr_t>(src);
  auto e = reinterpret_cast<uintptr_t>(end);
  auto d = reinterpret_cast<uintptr_t>(dst);
  while (s < e) {
    copy_blocks<load_word, store_word>(reinterpret_cast<uint8_t *>(d), reinterpret_cast<const uint8_t *>(s),
                                       BLOCK);
    s += BLOCK;
    d += BLOCK;
  }
}
