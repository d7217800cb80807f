// The bit reader: most significant bit first over a caller-owned context,
// so that any number of readers run side by side. The data are bytes, or
// 16- or 32-bit words in host order of which the top 8, 16 or 32 bits
// carry the stream (an 8-bit stream kept in the upper halves of 16-bit
// words reads as units of 2 bytes and 8 bits).
//
// Bounded: a read past the end gives zero bits, moves on all the same and
// sets `overrun`, so a damaged stream can neither make the reader leave
// its buffer nor pass unnoticed. Options:
// - BITREADER_EP: byte streams with emulation prevention; a 0x03 byte
//   after two zero bytes is skipped as it is reached, and positions count
//   the payload without it.
// - BITREADER_RING: the buffer is a ring; a unit beyond its last one is
//   read from its start. The end (bitreader_set_end) may then lie past
//   the buffer's size.
#pragma once

#include <cstdint>

constexpr uint32_t BITREADER_EP = 1u << 0;
constexpr uint32_t BITREADER_RING = 1u << 1;

struct bitreader_t {
  const void *data;    // first unit of the buffer
  uint32_t units;      // units in the buffer
  uint32_t end;        // bit position where the data end
  uint32_t pos;        // bit position of the next bit, skipped bytes included
  uint32_t removed;    // emulation-prevention bytes skipped so far
  uint8_t unit_size;   // bytes per unit: 1, 2 or 4
  uint8_t unit_shift;  // log2 of the bits read from each unit (3, 4 or 5)
  uint8_t flags;       // BITREADER_EP, BITREADER_RING
  uint8_t zeros;       // zero bytes just before the byte at pos (with EP)
  uint8_t overrun;     // a read went past the end
};

namespace bitreader_detail {

inline uint32_t unit(const bitreader_t *r, uint32_t i)
{
  if (r->flags & BITREADER_RING)
    i %= r->units;
  uint32_t drop = 8u * r->unit_size - (1u << r->unit_shift);  // unused low bits
  switch (r->unit_size) {
  case 1: return static_cast<const uint8_t *>(r->data)[i];
  case 2: return uint32_t(static_cast<const uint16_t *>(r->data)[i]) >> drop;
  default: return static_cast<const uint32_t *>(r->data)[i] >> drop;
  }
}

// With EP, on reaching a byte boundary: counts the zero byte just left and
// steps over an emulation-prevention byte.
inline void ep_step(bitreader_t *r)
{
  uint32_t b = r->pos >> 3;
  r->zeros = unit(r, b - 1) == 0 ? uint8_t(r->zeros + 1) : 0;
  if (r->zeros >= 2 && r->pos + 8 <= r->end && unit(r, b) == 3) {
    r->pos += 8;
    r->removed++;
    r->zeros = 0;
  }
}

inline uint32_t advance(uint32_t pos, uint32_t n)
{
  uint64_t p = uint64_t(pos) + n;
  return p > 0xffffffffu ? 0xffffffffu : uint32_t(p);
}

// Any form of reader, unit by unit.
inline uint32_t get_slow(bitreader_t *r, int n)
{
  uint64_t v = 0;
  uint32_t ub = 1u << r->unit_shift;
  while (n > 0) {
    if (r->pos >= r->end) {
      r->overrun = 1;
      r->pos = advance(r->pos, uint32_t(n));
      return uint32_t(v << n);
    }
    uint32_t off = r->pos & (ub - 1);
    uint32_t take = ub - off;
    if (take > uint32_t(n))
      take = uint32_t(n);
    if (take > r->end - r->pos)
      take = r->end - r->pos;
    uint64_t u = unit(r, r->pos >> r->unit_shift);
    v = v << take | ((u >> (ub - off - take)) & ((uint64_t(1) << take) - 1));
    n -= int(take);
    r->pos += take;
    if ((r->flags & BITREADER_EP) && (r->pos & 7) == 0)
      ep_step(r);
  }
  return uint32_t(v);
}

}  // namespace bitreader_detail

// Sets the end of the data to bit position end_bits from the start (the
// buffer's size at most, unless it is a ring): for streams whose length is
// learned while reading them.
inline void bitreader_set_end(bitreader_t *r, uint32_t end_bits)
{
  uint64_t size = uint64_t(r->units) << r->unit_shift;
  r->end = (r->flags & BITREADER_RING) || end_bits <= size ? end_bits : uint32_t(size);
  if (!r->data || !r->units)
    r->end = 0;
}

// A reader over count units of unit_size bytes (1, 2 or 4), each carrying
// unit_bits (8, 16 or 32, at most 8 x unit_size) stream bits in its top
// bits. EP needs 8-bit units. -1 for a form it cannot read (the reader is
// then empty: every read overruns).
inline int bitreader_init_units(bitreader_t *r, const void *data, uint32_t count, uint32_t unit_size,
                                uint32_t unit_bits, uint32_t flags = 0)
{
  *r = bitreader_t{data, count, 0, 0, 0, 1, 3, uint8_t(flags), 0, 0};
  uint8_t shift = unit_bits == 8 ? 3 : unit_bits == 16 ? 4 : unit_bits == 32 ? 5 : 0;
  bool size_ok = unit_size == 1 || unit_size == 2 || unit_size == 4;
  if (!shift || !size_ok || unit_bits > 8 * unit_size || ((flags & BITREADER_EP) && unit_bits != 8) ||
      uint64_t(count) << shift > 0xffffffffu) {
    r->units = 0;
    return -1;
  }
  r->unit_size = uint8_t(unit_size);
  r->unit_shift = shift;
  bitreader_set_end(r, uint32_t(uint64_t(count) << shift));
  return 0;
}

// A reader over len bytes.
inline int bitreader_init(bitreader_t *r, const void *data, uint32_t len, uint32_t flags = 0)
{
  return bitreader_init_units(r, data, len, 1, 8, flags);
}

// The next n (0..32) bits as an unsigned number, first bit most significant.
inline uint32_t bitreader_get(bitreader_t *r, int n)
{
  if (n <= 0)
    return 0;
  if (n > 32)
    n = 32;
  // Plain bytes within the data: the bytes that hold the bits at once, in
  // 32-bit arithmetic while they fit in four (the decoders' common case).
  if (r->unit_size == 1 && !(r->flags & (BITREADER_EP | BITREADER_RING)) && r->end - r->pos >= uint32_t(n) &&
      r->pos <= r->end) {
    const uint8_t *p = static_cast<const uint8_t *>(r->data) + (r->pos >> 3);
    uint32_t off = r->pos & 7;
    uint32_t bytes = (off + uint32_t(n) + 7) >> 3;
    r->pos += uint32_t(n);
    if (bytes <= 4) {
      uint32_t w = 0;
      for (uint32_t i = 0; i < bytes; i++)
        w = w << 8 | p[i];
      return (w >> (8 * bytes - off - uint32_t(n))) & (0xffffffffu >> (32 - n));
    }
    uint64_t w = 0;
    for (uint32_t i = 0; i < bytes; i++)
      w = w << 8 | p[i];
    return uint32_t((w >> (8 * bytes - off - uint32_t(n))) & ((uint64_t(1) << n) - 1));
  }
  // Whole 16-bit words within the data: the one or two words that hold the bits.
  if (r->unit_size == 2 && r->unit_shift == 4 && !(r->flags & BITREADER_RING) &&
      r->end - r->pos >= uint32_t(n) && r->pos <= r->end && (r->pos & 15) + uint32_t(n) <= 32) {
    const uint16_t *p = static_cast<const uint16_t *>(r->data) + (r->pos >> 4);
    uint32_t off = r->pos & 15;
    uint32_t w = uint32_t(p[0]) << 16 | (off + uint32_t(n) > 16 ? p[1] : 0u);
    r->pos += uint32_t(n);
    return (w << off) >> (32 - n);
  }
  return bitreader_detail::get_slow(r, n);
}

inline uint32_t bitreader_get1(bitreader_t *r)
{
  if (r->unit_size == 1 && !(r->flags & (BITREADER_EP | BITREADER_RING)) && r->pos < r->end) {
    uint32_t b = static_cast<const uint8_t *>(r->data)[r->pos >> 3] >> (7 - (r->pos & 7));
    r->pos++;
    return b & 1;
  }
  return bitreader_detail::get_slow(r, 1);
}

// The next n (0..32) bits without moving on.
inline uint32_t bitreader_peek(const bitreader_t *r, int n)
{
  bitreader_t c = *r;
  return bitreader_get(&c, n);
}

// Moves on by n bits.
inline void bitreader_skip(bitreader_t *r, uint32_t n)
{
  if (!(r->flags & BITREADER_EP)) {
    if (n > r->end - r->pos || r->pos > r->end)
      r->overrun = 1;
    r->pos = bitreader_detail::advance(r->pos, n);
    return;
  }
  for (; n > 32; n -= 32)
    bitreader_get(r, 32);
  bitreader_get(r, int(n));
}

// Moves to bit position pos of the buffer (skipped bytes included); a
// reader with EP starts counting zero bytes afresh there.
inline void bitreader_seek(bitreader_t *r, uint32_t pos)
{
  r->pos = pos;
  r->zeros = 0;
}

// Bits read since the start, emulation-prevention bytes not counted.
inline uint32_t bitreader_pos(const bitreader_t *r) { return r->pos - 8 * r->removed; }

// Bits left before the end (emulation-prevention bytes still in them); 0
// at and past it.
inline uint32_t bitreader_left(const bitreader_t *r) { return r->pos < r->end ? r->end - r->pos : 0; }

// Whole bytes left before the end.
inline uint32_t bitreader_bytes_left(const bitreader_t *r) { return bitreader_left(r) >> 3; }

inline bool bitreader_aligned(const bitreader_t *r) { return (r->pos & 7) == 0; }

// Moves on to the next byte boundary (none when on one).
inline void bitreader_align(bitreader_t *r) { bitreader_skip(r, (8 - (r->pos & 7)) & 7); }

// 1 once a read went past the end.
inline int bitreader_overrun(const bitreader_t *r) { return r->overrun; }

// An unsigned Exp-Golomb code ue(v): k zero bits, a one, k more bits b give
// 2^k - 1 + b. More than 31 zeros (past the data or a corrupt code) give
// 0xFFFFFFFF.
inline uint32_t bitreader_ue(bitreader_t *r)
{
  int zeros = 0;
  while (bitreader_get1(r) == 0) {
    if (++zeros > 31)
      return 0xffffffffu;
  }
  if (zeros == 0)
    return 0;
  return ((1u << zeros) - 1u) + bitreader_get(r, zeros);
}

// A signed Exp-Golomb code se(v): code k is (k + 1) / 2, negative for an
// even k.
inline int32_t bitreader_se(bitreader_t *r)
{
  uint32_t k = bitreader_ue(r);
  int32_t mag = int32_t((k + 1u) / 2u);
  return (k & 1u) ? mag : -mag;
}

// A field of a register held most significant bit first, numbered from the
// register's last bit: width (0..32) bits whose lowest is bit start. Bits
// beyond the register's top read as 0. The reader's position moves.
inline uint32_t bitreader_field(bitreader_t *r, int start, int width)
{
  uint32_t size = r->end;
  if (start < 0 || width <= 0 || uint32_t(start) >= size)
    return 0;
  if (uint32_t(width) > size - uint32_t(start))
    width = int(size - uint32_t(start));
  bitreader_seek(r, size - uint32_t(start) - uint32_t(width));
  return bitreader_get(r, width);
}
