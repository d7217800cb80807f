// Bounded writers into memory buffers and ring-buffer position arithmetic.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_io.h"

namespace {

// Stores values and blocks through a caller-held cursor and does the wrap arithmetic for ring
// buffers. The fixed-width writers of two bytes and more encode into a small local array, then
// pass it to one shared helper that checks the cursor, copies what fits and moves the cursor on.
// The ring functions hold no state: they take a position and return the next one, or
// FMT_RING_FAIL. In both halves base lies inside the range and limit just outside it.
unsigned u(const void *p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

// Checks the cursor, then writes at most limit - cursor of the n bytes.
int32_t put_bounded(const char *who, uint8_t **cur, const uint8_t *base, const uint8_t *limit,
                    const void *src, uint32_t n)
{
  uint8_t *c = *cur;
  // A cursor equal to limit is refused, so room is at least 1 below, and even a zero-byte request
  // at the end of the buffer gives -1.
  if (c < base || c >= limit) {
    printk("%s: ptr %x out of (%x, %x)", who, u(c), u(base), u(limit));
    return -1;
  }
  uint32_t room = uint32_t(limit - c);
  // A write that does not fit is cut, not refused: with 3 bytes left a 4-byte value stores 3,
  // returns 3 and leaves the cursor at limit. Nothing is printed, so only the count tells.
  if (n > room)
    n = room;
  if (src)
    memcpy(c, src, n);
  else
    memset(c, 0, n);
  *cur = c + n;
  return int32_t(n);
}

// A 64-bit writer: two 4-byte halves, each checked; -1 when either fails.
int32_t put_halves(const char *who, uint8_t **cur, const uint8_t *base, const uint8_t *limit,
                   const uint8_t *first, const uint8_t *second)
{
  int32_t a = put_bounded(who, cur, base, limit, first, 4);
  if (a < 0)
    return -1;
  // Starts where the first half left the cursor. With exactly 4 bytes left this half fails, and
  // the first stays written with the cursor moved.
  int32_t b = put_bounded(who, cur, base, limit, second, 4);
  return b < 0 ? -1 : a + b;
}

const uint8_t zero4[4] = {};

bool in_ring(uintptr_t pos, uintptr_t base, uintptr_t limit)
{
  if (pos >= base && pos < limit)
    return true;
  printk("FMT: ptr %x out of (%x, %x)", unsigned(pos), unsigned(base), unsigned(limit));
  return false;
}

}  // namespace

int32_t memput_byte(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v)
{
  uint8_t *c = *cur;
  if (c < base || c > limit) {
    printk("memput_byte: ptr %x out of (%x, %x)", u(c), u(base), u(limit));
    return -1;
  }
  if (c + 1 > limit) {
    printk("memput_byte: ptr %x + %d >= limit %x", u(c), 1, u(limit));
    return -1;
  }
  *c = uint8_t(v);
  *cur = c + 1;
  return 1;
}

int32_t memput_le16(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v)
{
  uint8_t b[2];
  put_le16(b, uint16_t(v));
  return put_bounded("memput_le16", cur, base, limit, b, 2);
}

int32_t memput_le32(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v)
{
  uint8_t b[4];
  put_le32(b, v);
  return put_bounded("memput_le32", cur, base, limit, b, 4);
}

int32_t memput_le64(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v)
{
  uint8_t b[4];
  put_le32(b, v);
  return put_halves("memput_le32", cur, base, limit, b, zero4);
}

int32_t memput_be16(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v)
{
  uint8_t b[2];
  put_be16(b, uint16_t(v));
  return put_bounded("memput_be16", cur, base, limit, b, 2);
}

int32_t memput_be32(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v)
{
  uint8_t b[4];
  put_be32(b, v);
  return put_bounded("memput_be32", cur, base, limit, b, 4);
}

int32_t memput_be64(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v)
{
  uint8_t b[4];
  put_be32(b, v);
  return put_halves("memput_be32", cur, base, limit, zero4, b);
}

int32_t memput_padding(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t count)
{
  return put_bounded("memput_padding", cur, base, limit, nullptr, count);
}

int32_t memput_buffer(uint8_t **cur, const uint8_t *base, const uint8_t *limit, const void *src,
                      uint32_t count)
{
  return put_bounded("memput_be32", cur, base, limit, src, count);
}

uintptr_t fmt_ring_ptr_advance(uint32_t n, uintptr_t pos, uintptr_t base, uintptr_t limit)
{
  if (!in_ring(pos, base, limit))
    return FMT_RING_FAIL;
  uintptr_t room = limit - pos;
  // In a ring 0x100 to 0x200, 0x20 bytes on from 0x1f0 leaves room 0x10 and gives 0x110. Only one
  // wrap is undone, so n may be at most the ring's size.
  uintptr_t r = n < room ? pos + n : base + (n - room);
  return r == limit ? base : r;
}

uintptr_t fmt_ring_ptr_back(uint32_t n, uintptr_t pos, uintptr_t base, uintptr_t limit)
{
  if (!in_ring(pos, base, limit))
    return FMT_RING_FAIL;
  uintptr_t behind = pos - base;
  // From base + 0x10, going back 0x30 lands on limit - 0x20. Here too n must not exceed the ring's
  // size.
  return n <= behind ? pos - n : limit - (n - behind);
}

uintptr_t fmt_ring_write(const void *src, uint32_t n, uintptr_t pos, uintptr_t base, uintptr_t limit)
{
  if (!in_ring(pos, base, limit) || n > limit - base) {
    if (n > limit - base)
      printk("FMT: %x bytes do not fit the ring (%x, %x)", unsigned(n), unsigned(base), unsigned(limit));
    return FMT_RING_FAIL;
  }
  const uint8_t *s = static_cast<const uint8_t *>(src);
  uint32_t first = pos + n <= limit ? n : uint32_t(limit - pos);
  memcpy(reinterpret_cast<void *>(pos), s, first);
  memcpy(reinterpret_cast<void *>(base), s + first, n - first);
  uintptr_t end = first == n ? pos + n : base + (n - first);
  // The limit itself is turned into base, because in_ring would refuse it as the next position.
  return end == limit ? base : end;
}
