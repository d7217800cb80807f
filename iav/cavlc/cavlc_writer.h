// The CAVLC encoder's output writer: bits are put below those already
// held, whole bytes go out most significant first into a byte ring, each
// through H.264's emulation prevention (a 0x03 before a byte below 4 that
// follows two zero bytes). The writer never stores more than `room` bytes:
// a picture that would need more sets `full` and stops storing.
#pragma once

#include <stdint.h>

struct cavlc_writer_t {
  uint32_t acc;           // bits not yet stored, left-aligned
  uint32_t free;          // bits free below them (1..32)
  uint32_t zeros;         // zero bytes just stored (emulation prevention)
  uint8_t *wp;            // next byte of the ring
  uint8_t *base, *limit;  // first and last byte of the ring
  uint32_t written;       // bytes stored since the writer was started
  uint32_t room;          // bytes it may store
  uintptr_t fast_end;     // the last wp at which a whole word fits before the ring's end and in the room
  uint8_t full;           // a byte did not fit
};

// Sets fast_end for the current wp (0: no whole word fits).
inline void cavlc_writer_rearm(cavlc_writer_t *w)
{
  uintptr_t p = uintptr_t(w->wp), ring = uintptr_t(w->limit) - p, left = w->room - w->written;
  uintptr_t n = ring < left ? ring : left;  // bytes that fit from wp on, short of the last
  w->fast_end = n >= 4 ? p + n - 4 : 0;
}

inline void cavlc_writer_start(cavlc_writer_t *w, uint8_t *base, uint8_t *limit, uint8_t *wp, uint32_t room)
{
  w->acc = 0;
  w->free = 32;
  w->zeros = 0;
  w->wp = wp;
  w->base = base;
  w->limit = limit;
  w->written = 0;
  w->room = room;
  w->full = 0;
  cavlc_writer_rearm(w);
}

// Stores one byte as it is, with no emulation prevention.
inline void cavlc_writer_raw(cavlc_writer_t *w, uint8_t b)
{
  if (w->written >= w->room) {
    w->full = 1;
    return;
  }
  *w->wp = b;
  w->wp = w->wp == w->limit ? w->base : w->wp + 1;
  w->written += 1;
  cavlc_writer_rearm(w);
}

inline void cavlc_writer_byte(cavlc_writer_t *w, uint8_t b)
{
  if (w->zeros >= 2 && b < 4) {
    cavlc_writer_raw(w, 3);
    w->zeros = 0;
  }
  cavlc_writer_raw(w, b);
  w->zeros = b ? 0 : w->zeros + 1;
}

// Stores one word byte by byte, each through emulation prevention.
__attribute__((noinline)) inline void cavlc_writer_word_bytes(cavlc_writer_t *w, uint32_t v)
{
  cavlc_writer_byte(w, uint8_t(v >> 24));
  cavlc_writer_byte(w, uint8_t(v >> 16));
  cavlc_writer_byte(w, uint8_t(v >> 8));
  cavlc_writer_byte(w, uint8_t(v));
}

// Stores one word of bits, most significant byte first. The four bytes go
// straight to the ring when none of them can need emulation prevention (no
// zero byte among them and fewer than two zero bytes before) and they fit
// before its end and in the room.
inline void cavlc_writer_word(cavlc_writer_t *w, uint32_t v)
{
  uint8_t *p = w->wp;
  bool no_zero = ((v - 0x01010101u) & ~v & 0x80808080u) == 0;
  if (no_zero && w->zeros < 2 && uintptr_t(p) <= w->fast_end) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    w->wp = p + 4;
    w->written += 4;
    w->zeros = 0;
    return;
  }
  cavlc_writer_word_bytes(w, v);
}

// Puts n bits (n = 1..32) of a value that has no bits above them: the
// coder's own codes. Always inlined: it runs for every code of a picture,
// and a call costs more than the put itself. The whole word goes out of
// line: a call there is rare.
__attribute__((noinline)) inline void cavlc_writer_word_out(cavlc_writer_t *w, uint32_t v)
{
  cavlc_writer_word(w, v);
}
__attribute__((always_inline)) inline void cavlc_put_bits(cavlc_writer_t *w, uint32_t n, uint32_t v)
{
  uint32_t free = w->free;
  if (n < free) {
    free -= n;
    w->free = free;
    w->acc |= v << free;
    return;
  }
  uint32_t rest = n - free;
  cavlc_writer_word_out(w, w->acc | v >> rest);
  w->free = 32 - rest;
  w->acc = rest ? v << (32 - rest) : 0;
}

// Puts the low n bits of v (n = 0..32).
__attribute__((always_inline)) inline void cavlc_put(cavlc_writer_t *w, uint32_t n, uint32_t v)
{
  if (n)
    cavlc_put_bits(w, n, v & (0xffffffffu >> (32 - n)));
}

// Puts a code of the tables ((length << 16) | code).
inline void cavlc_put_code(cavlc_writer_t *w, uint32_t code)
{
  cavlc_put_bits(w, code >> 16, code & 0xffffu);
}

// ue(v) and se(v).
inline void cavlc_put_ue(cavlc_writer_t *w, uint32_t v)
{
  uint32_t x = v + 1;
  uint32_t len = 32 - uint32_t(__builtin_clz(x));
  if (len <= 16) {
    cavlc_put_bits(w, 2 * len - 1, x);
  } else {
    cavlc_put(w, len - 1, 0);
    cavlc_put_bits(w, len, x);
  }
}
inline void cavlc_put_se(cavlc_writer_t *w, int32_t v)
{
  cavlc_put_ue(w, v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v)));
}

// Bits put since the start: bytes stored (emulation prevention included)
// and those still held.
inline uint32_t cavlc_writer_bits(const cavlc_writer_t *w) { return w->written * 8 + 32 - w->free; }

// Stores every whole byte held (the end of a picture).
inline void cavlc_writer_drain(cavlc_writer_t *w)
{
  while (w->free <= 24) {
    cavlc_writer_byte(w, uint8_t(w->acc >> 24));
    w->acc <<= 8;
    w->free += 8;
  }
}
