// The CRCs of base/crc.h: the standard check values, CRC-32 against zlib,
// the table-driven forms against bit-at-a-time references, and the CRC-16's
// word, bit and backward forms against its byte form.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "base/crc.h"

namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return v;
}

// Bit at a time, most significant first, straight from the polynomial.
uint32_t crc_msb_reference(uint32_t reg, const std::vector<uint8_t> &d, int width, uint32_t poly)
{
  uint32_t top = 1u << (width - 1);
  uint32_t mask = width == 32 ? 0xffffffffu : (1u << width) - 1;
  for (uint8_t byte : d) {
    for (int i = 7; i >= 0; i--) {
      bool bit = ((reg & top) != 0) != (((byte >> i) & 1) != 0);
      reg = (reg << 1) & mask;
      if (bit)
        reg ^= poly;
    }
  }
  return reg;
}

const char CHECK[] = "123456789";

}  // namespace

TEST(Crc, StandardCheckValues)
{
  // CRC-32 (zlib), CRC-32/MPEG-2, CRC-16/UMTS (init 0) and CRC-16/CMS (init
  // 0xFFFF, as ADTS starts), all over "123456789".
  EXPECT_EQ(crc32_update(0, CHECK, 9), 0xcbf43926u);
  EXPECT_EQ(~crc32_run(0xffffffffu, CHECK, 9), 0xcbf43926u);
  EXPECT_EQ(crc32_mpeg2_run(CRC32_MPEG2_INIT, CHECK, 9), 0x0376e6e7u);
  EXPECT_EQ(crc16_run(0, CHECK, 9), 0xfee8);
  EXPECT_EQ(crc16_run(0xffff, CHECK, 9), 0xaee7);
}

TEST(Crc, Crc32EqualsZlibOnAnyLengthAndInPieces)
{
  std::vector<uint8_t> v = noise(5000, 7);
  for (size_t n : {0u, 1u, 3u, 255u, 256u, 4999u, 5000u})
    EXPECT_EQ(crc32_update(0, v.data(), n), uint32_t(crc32(0, v.data(), uInt(n)))) << n;
  uint32_t c = crc32_update(crc32_update(0, v.data(), 1234), v.data() + 1234, 3766);
  EXPECT_EQ(c, uint32_t(crc32(0, v.data(), 5000)));
}

TEST(Crc, TablesAgreeWithTheBitAtATimeReference)
{
  for (size_t n : {1u, 2u, 17u, 1000u}) {
    std::vector<uint8_t> v = noise(n, uint32_t(n));
    EXPECT_EQ(crc32_mpeg2_run(0xffffffffu, v.data(), n),
              crc_msb_reference(0xffffffffu, v, 32, CRC32_MPEG2_POLY))
        << n;
    for (uint16_t init : {uint16_t(0), uint16_t(0xffff), uint16_t(0x1234)})
      EXPECT_EQ(crc16_run(init, v.data(), n), crc_msb_reference(init, v, 16, CRC16_POLY)) << n << " " << init;
  }
}

TEST(Crc, Crc16OverWordsAndBitsEqualsTheByteForm)
{
  std::vector<uint8_t> v = noise(64, 3);
  std::vector<uint16_t> words(32);
  for (size_t i = 0; i < words.size(); i++)
    words[i] = uint16_t(v[2 * i] << 8 | v[2 * i + 1]);  // high byte first
  EXPECT_EQ(crc16_run_words(0x55aa, words.data(), words.size()), crc16_run(0x55aa, v.data(), v.size()));

  // The same bytes fed in pieces of 1 to 13 bits.
  uint16_t by_bits = 0xffff;
  size_t bit = 0, total = 8 * v.size();
  for (int n = 1; bit < total; n = n % 13 + 1) {
    int take = int(std::min<size_t>(size_t(n), total - bit));
    uint32_t x = 0;
    for (int i = 0; i < take; i++, bit++)
      x = x << 1 | ((v[bit / 8] >> (7 - bit % 8)) & 1);
    by_bits = crc16_run_bits(by_bits, x, take);
  }
  EXPECT_EQ(by_bits, crc16_run(0xffff, v.data(), v.size()));
  EXPECT_EQ(crc16_run_bits(0x1234, 0, 0), 0x1234);
}

TEST(Crc, Crc16BackwardUndoesForward)
{
  for (uint32_t reg = 0; reg < 0x10000; reg += 97)
    for (uint32_t b : {0u, 1u, 0x5au, 0xffu})
      ASSERT_EQ(crc16_unbyte(crc16_byte(uint16_t(reg), uint8_t(b)), uint8_t(b)), reg) << reg << " " << b;

  // From 0 backwards over words: the register from which the words' CRC
  // ends in 0 (as the AC-3 encoder places its CRC words).
  std::vector<uint8_t> v = noise(40, 11);
  std::vector<uint16_t> words(20);
  for (size_t i = 0; i < words.size(); i++)
    words[i] = uint16_t(v[2 * i] << 8 | v[2 * i + 1]);
  uint16_t lead = crc16_unrun_words(0, words.data(), words.size());
  EXPECT_EQ(crc16_run_words(lead, words.data(), words.size()), 0);
  EXPECT_NE(crc16_run_words(lead, words.data(), words.size() - 1), 0);
  EXPECT_NE(crc16_run_words(uint16_t(lead ^ 1), words.data(), words.size()), 0);
}
