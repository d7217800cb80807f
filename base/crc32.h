// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF) of partition images, package headers and the
// partition table. crc32_update continues a running value: start with 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc32_detail {
struct table_t {
  uint32_t v[256];
};
constexpr table_t make_table()
{
  table_t t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
      c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t.v[i] = c;
  }
  return t;
}
inline constexpr table_t table = make_table();
}  // namespace crc32_detail

// CRC-32 of len bytes after the bytes that gave crc (0 for none).
inline uint32_t crc32_update(uint32_t crc, const void *data, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t c = ~crc;
  for (size_t i = 0; i < len; i++)
    c = crc32_detail::table.v[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return ~c;
}
