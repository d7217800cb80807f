// The CRCs of the system, each with one constexpr table:
// - CRC-32, reflected (polynomial 0xEDB88320): partition images, package
//   headers, the partition table, the non-volatile store, the shell's sums.
// - CRC-32/MPEG-2 (polynomial 0x04C11DB7, most significant bit first):
//   sections of transport-stream tables.
// - CRC-16 of polynomial 0x8005 (x^16 + x^15 + x^2 + 1, most significant
//   bit first): AC-3 frames and ADTS headers, over bytes, 16-bit words or
//   single bits, and run backwards by the AC-3 encoder.
// The *_run functions step the bare register: the caller gives the initial
// value and applies any final inversion, so each format keeps its own form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc_detail {

template <typename T>
struct table_t {
  T v[256];
};

constexpr table_t<uint32_t> make_crc32_reflected(uint32_t poly)
{
  table_t<uint32_t> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? poly ^ (c >> 1) : c >> 1;
    t.v[i] = c;
  }
  return t;
}

// Most significant bit first, for a register of T's width.
template <typename T>
constexpr table_t<T> make_crc_msb(T poly)
{
  constexpr int shift = 8 * sizeof(T) - 8;
  constexpr T top = T(1) << (8 * sizeof(T) - 1);
  table_t<T> t{};
  for (uint32_t i = 0; i < 256; i++) {
    T c = T(i << shift);
    for (int k = 0; k < 8; k++)
      c = (c & top) ? T(T(c << 1) ^ poly) : T(c << 1);
    t.v[i] = c;
  }
  return t;
}

// The backward step's table: indexed by the low byte of the later register
// (the forward table's low bytes are all different for an odd polynomial).
constexpr table_t<uint16_t> make_crc16_reverse(const table_t<uint16_t> &fwd)
{
  table_t<uint16_t> t{};
  for (uint32_t i = 0; i < 256; i++)
    t.v[fwd.v[i] & 0xff] = uint16_t(i << 8 | fwd.v[i] >> 8);
  return t;
}

}  // namespace crc_detail

constexpr uint32_t CRC32_POLY_REFLECTED = 0xedb88320u;
constexpr uint32_t CRC32_MPEG2_POLY = 0x04c11db7u;
constexpr uint32_t CRC32_MPEG2_INIT = 0xffffffffu;
constexpr uint16_t CRC16_POLY = 0x8005;

inline constexpr crc_detail::table_t<uint32_t> crc32_table = crc_detail::make_crc32_reflected(
    CRC32_POLY_REFLECTED);
inline constexpr crc_detail::table_t<uint32_t> crc32_mpeg2_table = crc_detail::make_crc_msb<uint32_t>(
    CRC32_MPEG2_POLY);
inline constexpr crc_detail::table_t<uint16_t> crc16_table = crc_detail::make_crc_msb<uint16_t>(CRC16_POLY);
inline constexpr crc_detail::table_t<uint16_t> crc16_reverse_table = crc_detail::make_crc16_reverse(
    crc16_table);

static_assert(crc32_table.v[1] == 0x77073096u && crc32_table.v[255] == 0x2d02ef8du);
static_assert(crc32_mpeg2_table.v[1] == 0x04c11db7u);
static_assert(crc16_table.v[1] == 0x8005 && crc16_reverse_table.v[1] == 0x7f81 &&
              crc16_reverse_table.v[2] == 0xff02 && crc16_reverse_table.v[3] == 0x8083);

// ---- CRC-32, reflected ----------------------------------------------------------------------

// The register after len more bytes (no inversion on either side).
inline uint32_t crc32_run(uint32_t reg, const void *data, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < len; i++)
    reg = crc32_table.v[(reg ^ p[i]) & 0xff] ^ (reg >> 8);
  return reg;
}

// The standard CRC-32 (initial value and final XOR 0xFFFFFFFF) of len bytes
// after the bytes that gave crc: start with 0.
inline uint32_t crc32_update(uint32_t crc, const void *data, size_t len)
{
  return ~crc32_run(~crc, data, len);
}

// ---- CRC-32/MPEG-2 --------------------------------------------------------------------------

// The register after len more bytes; start with CRC32_MPEG2_INIT, no final XOR.
inline uint32_t crc32_mpeg2_run(uint32_t reg, const void *data, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < len; i++)
    reg = (reg << 8) ^ crc32_mpeg2_table.v[((reg >> 24) ^ p[i]) & 0xff];
  return reg;
}

// ---- CRC-16, polynomial 0x8005 --------------------------------------------------------------

// The register after one more byte.
inline uint16_t crc16_byte(uint16_t reg, uint8_t byte)
{
  return uint16_t((reg << 8) ^ crc16_table.v[((reg >> 8) ^ byte) & 0xff]);
}

// The register after len more bytes.
inline uint16_t crc16_run(uint16_t reg, const void *data, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < len; i++)
    reg = crc16_byte(reg, p[i]);
  return reg;
}

// The register after count more 16-bit words, each fed high byte first.
inline uint16_t crc16_run_words(uint16_t reg, const uint16_t *words, size_t count)
{
  for (size_t i = 0; i < count; i++) {
    reg = crc16_byte(reg, uint8_t(words[i] >> 8));
    reg = crc16_byte(reg, uint8_t(words[i]));
  }
  return reg;
}

// The register after the n (0..32) low bits of v, most significant first:
// for fields that do not fill whole bytes.
inline uint16_t crc16_run_bits(uint16_t reg, uint32_t v, int n)
{
  for (int i = n - 1; i >= 0; i--) {
    uint32_t bit = ((reg >> 15) ^ (v >> i)) & 1;
    reg = uint16_t(reg << 1);
    if (bit)
      reg ^= CRC16_POLY;
  }
  return reg;
}

// The register before byte, given the register after it: crc16_byte undone.
inline uint16_t crc16_unbyte(uint16_t reg, uint8_t byte)
{
  return uint16_t((reg >> 8) ^ crc16_reverse_table.v[reg & 0xff] ^ (uint16_t(byte) << 8));
}

// The register before count 16-bit words (high byte first), given the one
// after them. From 0 this gives the register from which the words' CRC
// ends in 0.
inline uint16_t crc16_unrun_words(uint16_t reg, const uint16_t *words, size_t count)
{
  for (size_t i = count; i-- > 0;) {
    reg = crc16_unbyte(reg, uint8_t(words[i]));
    reg = crc16_unbyte(reg, uint8_t(words[i] >> 8));
  }
  return reg;
}
