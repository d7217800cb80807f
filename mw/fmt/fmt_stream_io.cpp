// Typed readers and writers over a stream, copies between a stream and a
// DSP ring, and positioned reads and writes of a file-API file.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_io.h"

namespace {

// Zero padding comes from this one buffer.
const uint8_t zeros[512] = {};

// The bytes a read left in the buffer; the missing ones stay zero.
template <unsigned N>
struct rd {
  // The read's result is dropped, so a caller cannot tell missing bytes from real zeros: fmt_rb32
  // on a stream with just 0x12 0x34 left gives 0x12340000.
  uint8_t b[N] = {};
  rd(const mw_stream_ops_t *ops, ctx_stream_t *h) { ops->read(h, N, b); }
};

int32_t put(const mw_stream_ops_t *ops, ctx_stream_t *h, const uint8_t *b, int32_t n)
{
  return ops->write(h, n, b);
}

}  // namespace

uint32_t fmt_r8(const mw_stream_ops_t *ops, ctx_stream_t *h) { return rd<1>(ops, h).b[0]; }
// The temporary rd lives until the end of the full expression, so its array is still valid while
// get_le16 reads it. The readers below depend on the same rule.
uint32_t fmt_rl16(const mw_stream_ops_t *ops, ctx_stream_t *h) { return get_le16(rd<2>(ops, h).b); }
uint32_t fmt_rb16(const mw_stream_ops_t *ops, ctx_stream_t *h) { return get_be16(rd<2>(ops, h).b); }
uint32_t fmt_rl32(const mw_stream_ops_t *ops, ctx_stream_t *h) { return get_le32(rd<4>(ops, h).b); }
uint32_t fmt_rb32(const mw_stream_ops_t *ops, ctx_stream_t *h) { return get_be32(rd<4>(ops, h).b); }
uint64_t fmt_rl64(const mw_stream_ops_t *ops, ctx_stream_t *h) { return get_le64(rd<8>(ops, h).b); }
uint64_t fmt_rb64(const mw_stream_ops_t *ops, ctx_stream_t *h) { return get_be64(rd<8>(ops, h).b); }

int32_t fmt_w8(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v)
{
  uint8_t b = uint8_t(v);
  return put(ops, h, &b, 1);
}

int32_t fmt_wl16(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v)
{
  uint8_t b[2];
  put_le16(b, uint16_t(v));
  return put(ops, h, b, 2);
}

int32_t fmt_wb16(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v)
{
  uint8_t b[2];
  put_be16(b, uint16_t(v));
  return put(ops, h, b, 2);
}

int32_t fmt_wl32(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v)
{
  uint8_t b[4];
  put_le32(b, v);
  return put(ops, h, b, 4);
}

int32_t fmt_wb32(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v)
{
  uint8_t b[4];
  put_be32(b, v);
  return put(ops, h, b, 4);
}

int32_t fmt_wl64(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v)
{
  return fmt_wl32(ops, h, v) + put(ops, h, zeros, 4);
}

int32_t fmt_wb64(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v)
{
  return put(ops, h, zeros, 4) + fmt_wb32(ops, h, v);
}

int32_t fmt_wpad(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t count)
{
  int32_t sum = 0;
  while (count > 0) {
    // Cut to the size of the shared zero block: a count of 1200 goes out as 512, 512 and 176. A
    // count of 0 writes nothing and returns 0.
    uint32_t n = count < sizeof zeros ? count : uint32_t(sizeof zeros);
    sum += put(ops, h, zeros, int32_t(n));
    count -= n;
  }
  return sum;
}

uint32_t fmt_bswap32(uint32_t v)
{
  uint8_t b[4];
  // Storing in one byte order and loading in the other swaps on any host: 0x11223344 becomes
  // 0x44332211.
  put_le32(b, v);
  return get_be32(b);
}

int fmt_write_stream(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n, uintptr_t pos, uintptr_t base,
                     uintptr_t limit)
{
  // Checked before anything is written. n may equal the ring's size, which sends the whole ring
  // once.
  if (pos < base || pos >= limit || n > limit - base) {
    printk("FMT: ptr %x out of (%x, %x)", unsigned(pos), unsigned(base), unsigned(limit));
    return -1;
  }
  // Data that ends exactly at limit counts as one piece, so the split below has at least one byte
  // in its second part.
  if (pos + n <= limit) {
    int32_t r = ops->write(h, int32_t(n), reinterpret_cast<const void *>(pos));
    if (r != int32_t(n)) {
      printk("fmt_write_stream(): detect writing error, size %x, r %x", unsigned(n), unsigned(r));
      return -1;
    }
    return 0;
  }
  // In a ring 0x1000 to 0x2000, 0x300 bytes from 0x1f00 go out as 0x100 from there and 0x200 from
  // base.
  uint32_t first = uint32_t(limit - pos);
  const uint32_t sizes[2] = {first, n - first};
  const uintptr_t from[2] = {pos, base};
  for (int i = 0; i < 2; ++i) {
    int32_t r = ops->write(h, int32_t(sizes[i]), reinterpret_cast<const void *>(from[i]));
    // When the second piece fails, the first is already in the stream, so -1 does not mean that
    // nothing was written.
    if (r != int32_t(sizes[i])) {
      printk("fmt_write_stream(): Detect writing error, size %x, r %x", unsigned(sizes[i]), unsigned(r));
      return -1;
    }
  }
  return 0;
}

uintptr_t fmt_read_stream(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n, uintptr_t pos,
                          uintptr_t base, uintptr_t limit)
{
  if (pos < base || pos >= limit || n > limit - base) {
    printk("FMT: ptr %x out of (%x, %x)", unsigned(pos), unsigned(base), unsigned(limit));
    return FMT_RING_FAIL;
  }
  uint32_t first = pos + n <= limit ? n : uint32_t(limit - pos);
  const uint32_t sizes[2] = {first, n - first};
  const uintptr_t to[2] = {pos, base};
  // This start value is the answer for n 0, where the loop does not run and the position comes
  // back unchanged.
  uintptr_t end = pos + first;
  // Stopping at an empty second piece matters: running it would set end to base although the data
  // did not wrap.
  for (int i = 0; i < 2 && sizes[i] > 0; ++i) {
    int32_t r = ops->read(h, int32_t(sizes[i]), reinterpret_cast<void *>(to[i]));
    if (r != int32_t(sizes[i])) {
      // A short read is a failure, never a ring position.
      printk("fmt_read_stream(): Detect reading error, size %x, r %x", unsigned(sizes[i]), unsigned(r));
      return FMT_RING_FAIL;
    }
    end = to[i] + sizes[i];
  }
  // Never hands out limit, which the check at the top would refuse on the next call.
  return end == limit ? base : end;
}

int32_t fmt_idx_seek_read(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n, uint32_t offset, void *buf)
{
  int64_t s = ops->seek(h, int64_t(offset), 0);
  if (s < 0) {
    printk("fmt_isodemux_fw_load_v() p_idx->seek fail %d", int(s));
    return int32_t(s);
  }
  // Fewer bytes than asked for is not an error here; the count is returned and the caller has to
  // compare it with n.
  int32_t r = ops->read(h, int32_t(n), buf);
  if (r < 0)
    printk("fmt_isodemux_load_v() p_idx->read fail %d", int(r));
  return r;
}

int fmt_file_write_at(ff_file_t *f, uint32_t offset, uint32_t n, const void *buf)
{
  // The seek moves the file's own position and nothing puts it back, so the next plain access
  // carries on from after this block.
  if (ff_fseek(f, int32_t(offset), 0) < 0) {
    printk("fmt_file_write_at(): seek to %x failed", unsigned(offset));
    return -1;
  }
  // With an element size of 1 the result counts bytes, so a partial write shows up as r below n.
  uint32_t r = ff_fwrite(buf, 1, n, f);
  if (r != n) {
    printk("fmt_file_write_at(): wrote %x of %x bytes at %x", unsigned(r), unsigned(n), unsigned(offset));
    return -1;
  }
  return 0;
}

int fmt_file_read_at(ff_file_t *f, uint32_t offset, uint32_t n, void *buf)
{
  if (ff_fseek(f, int32_t(offset), 0) < 0) {
    printk("fmt_file_read_at(): seek to %x failed", unsigned(offset));
    return -1;
  }
  uint32_t r = ff_fread(buf, 1, n, f);
  // Unlike fmt_idx_seek_read, a short read is a failure here, including one caused by the end of
  // the file. The buffer may then be partly filled.
  if (r != n) {
    printk("fmt_file_read_at(): read %x of %x bytes at %x", unsigned(r), unsigned(n), unsigned(offset));
    return -1;
  }
  return 0;
}
