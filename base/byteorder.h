// Loads and stores of little- and big-endian fields in byte buffers. Every
// on-medium, on-wire and in-register byte layout is read and written through
// these, whatever the host's own byte order.
#pragma once

#include <cstdint>

constexpr uint16_t get_le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
constexpr uint32_t get_le32(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
constexpr uint64_t get_le64(const uint8_t *p) { return get_le32(p) | uint64_t(get_le32(p + 4)) << 32; }

constexpr uint16_t get_be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
constexpr uint32_t get_be32(const uint8_t *p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
constexpr uint64_t get_be64(const uint8_t *p) { return uint64_t(get_be32(p)) << 32 | get_be32(p + 4); }

constexpr void put_le16(uint8_t *p, uint16_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
constexpr void put_le32(uint8_t *p, uint32_t v)
{
  put_le16(p, uint16_t(v));
  put_le16(p + 2, uint16_t(v >> 16));
}
constexpr void put_le64(uint8_t *p, uint64_t v)
{
  put_le32(p, uint32_t(v));
  put_le32(p + 4, uint32_t(v >> 32));
}

constexpr void put_be16(uint8_t *p, uint16_t v)
{
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
constexpr void put_be32(uint8_t *p, uint32_t v)
{
  put_be16(p, uint16_t(v >> 16));
  put_be16(p + 2, uint16_t(v));
}
constexpr void put_be64(uint8_t *p, uint64_t v)
{
  put_be32(p, uint32_t(v >> 32));
  put_be32(p + 4, uint32_t(v));
}
