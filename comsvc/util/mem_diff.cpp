// Memory comparison with a report, and bit counting.
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"

namespace {

// The byte at index i, or 0 for a neighbour outside the buffer.
uint8_t byte_at(const uint8_t *p, uint32_t len, int64_t i)
{
  // The signed 64-bit index lets the caller pass -1 before the first byte and len after the last
  // without wrapping, even for the largest len.
  return i >= 0 && i < static_cast<int64_t>(len) ? p[i] : 0;
}

}  // namespace

int mem_diff_count(const void *a, const void *b, uint32_t len)
{
  const uint8_t *pa = static_cast<const uint8_t *>(a);
  const uint8_t *pb = static_cast<const uint8_t *>(b);
  int count = 0;
  for (uint32_t i = 0; i < len; i++) {
    if (pa[i] != pb[i])
      count++;
  }
  // Equal buffers, and a len of 0, print nothing here, whereas mem_diff_dump prints its count even
  // when it is 0.
  if (count)
    printk("(data error byte counts %d)", count);
  return count;
}

int mem_diff_dump(const void *a, const void *b, uint32_t len)
{
  const uint8_t *pa = static_cast<const uint8_t *>(a);
  const uint8_t *pb = static_cast<const uint8_t *>(b);
  int count = 0;
  for (uint32_t i = 0; i < len; i++) {
    if (pa[i] == pb[i])
      continue;
    count++;
    // Addresses are cut to their low 32 bits to suit the format.
    printk_no_crlf(
        "\nsrc 0x%.2x: 0x%.2x [0x%.2x] 0x%.2x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pa + i)),
        byte_at(pa, len, static_cast<int64_t>(i) - 1), pa[i], byte_at(pa, len, static_cast<int64_t>(i) + 1));
    printk_no_crlf(
        "\ndst 0x%.2x: 0x%.2x [0x%.2x] 0x%.2x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pb + i)),
        byte_at(pb, len, static_cast<int64_t>(i) - 1), pb[i], byte_at(pb, len, static_cast<int64_t>(i) + 1));
  }
  printk("(data error byte counts %d)", count);
  return count;
}

uint8_t bit_count_zero(const uint32_t *words, uint8_t bits)
{
  uint8_t zeros = 0;
  for (unsigned n = 0; n < bits; n++) {
    // Bit 37, for example, is bit 5 of word 1. At most 255 bits are looked at, so the 8-bit count
    // can't overflow, and words is not read when bits is 0.
    if (!(words[n / 32] & (1u << (n % 32))))
      zeros++;
  }
  return zeros;
}
