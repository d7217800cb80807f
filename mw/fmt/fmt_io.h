// Byte I/O that every format shares: typed readers and writers over a
// stream, bounded writers into memory, ring-buffer positions and copies
// between a stream and a DSP ring, positioned file reads and writes, and a
// small in-memory stream.
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stream readers (r8, rl = little-endian, rb = big-endian). A short read is
// not checked here: the value is built from what the buffer held (zeros for
// the missing bytes).
uint32_t fmt_r8(const mw_stream_ops_t *ops, ctx_stream_t *h);
uint32_t fmt_rl16(const mw_stream_ops_t *ops, ctx_stream_t *h);
uint32_t fmt_rb16(const mw_stream_ops_t *ops, ctx_stream_t *h);
uint32_t fmt_rl32(const mw_stream_ops_t *ops, ctx_stream_t *h);
uint32_t fmt_rb32(const mw_stream_ops_t *ops, ctx_stream_t *h);
uint64_t fmt_rl64(const mw_stream_ops_t *ops, ctx_stream_t *h);
uint64_t fmt_rb64(const mw_stream_ops_t *ops, ctx_stream_t *h);

// Stream writers (w8, wl, wb, wpad = zero bytes): the sum of what the write
// slot answered.
int32_t fmt_w8(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v);
int32_t fmt_wl16(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v);
int32_t fmt_wb16(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v);
int32_t fmt_wl32(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v);
int32_t fmt_wb32(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v);
int32_t fmt_wl64(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v);  // v, then 4 zeros
int32_t fmt_wb64(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t v);  // 4 zeros, then v
int32_t fmt_wpad(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t count);
uint32_t fmt_bswap32(uint32_t v);

// Memory writers into [base, limit): -1 with a message when the cursor is
// outside; else at most limit - cursor bytes, the cursor advanced, the count
// returned. The 64-bit writers write v as the low half, zeros as the high.
int32_t memput_byte(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v);
int32_t memput_le16(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v);
int32_t memput_le32(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v);
int32_t memput_le64(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v);
int32_t memput_be16(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v);
int32_t memput_be32(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v);
int32_t memput_be64(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t v);
int32_t memput_padding(uint8_t **cur, const uint8_t *base, const uint8_t *limit, uint32_t count);
int32_t memput_buffer(uint8_t **cur, const uint8_t *base, const uint8_t *limit, const void *src,
                      uint32_t count);

// Ring positions in [base, limit); a position equal to the limit becomes
// the base. Each answers FMT_RING_FAIL (all ones) after printing when the
// position is outside the ring or the transfer failed.
#define FMT_RING_FAIL UINTPTR_MAX
uintptr_t fmt_ring_ptr_advance(uint32_t n, uintptr_t pos, uintptr_t base, uintptr_t limit);
uintptr_t fmt_ring_ptr_back(uint32_t n, uintptr_t pos, uintptr_t base, uintptr_t limit);
uintptr_t fmt_ring_write(const void *src, uint32_t n, uintptr_t pos, uintptr_t base, uintptr_t limit);
// n bytes of a ring to the stream, in at most two writes: 0, or -1.
int fmt_write_stream(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n, uintptr_t pos, uintptr_t base,
                     uintptr_t limit);
// n bytes of the stream into a ring: the new position, or FMT_RING_FAIL.
uintptr_t fmt_read_stream(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n, uintptr_t pos,
                          uintptr_t base, uintptr_t limit);

// Seek to a 32-bit offset, then read n bytes: the read's result, or the
// failing seek's.
int32_t fmt_idx_seek_read(const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n, uint32_t offset,
                          void *buf);

// Positioned access to a file of the file API: 0 when all n bytes moved,
// -1 (printed) when the seek failed or the transfer came back short.
int fmt_file_write_at(ff_file_t *f, uint32_t offset, uint32_t n, const void *buf);
int fmt_file_read_at(ff_file_t *f, uint32_t offset, uint32_t n, void *buf);

// The in-memory stream. Without a page buffer it reads and writes the
// memory [base, limit). With one, it reads the backing stream through a
// cached 256-byte page, the cursor standing for base + file position.
#define FMT_MEM_PAGE 256u
typedef struct fmt_memstream {
  uint8_t *cur;
  uint8_t *base;
  uint8_t *limit;
  uint8_t *page;  // null = plain memory
  uint32_t page_start;
  uint32_t page_end;           // page_start + bytes cached, 0 = none
  const mw_stream_ops_t *ops;  // backing stream
  ctx_stream_t *h;
} fmt_memstream_t;

typedef struct fmt_memstream_ops {
  int32_t (*read)(fmt_memstream_t *s, int32_t n, void *buf);
  int32_t (*write)(fmt_memstream_t *s, int32_t n, const void *src);
  int64_t (*seek)(fmt_memstream_t *s, int64_t offset, int whence);
  int64_t (*getpos)(fmt_memstream_t *s);
  int (*eos)(fmt_memstream_t *s);
} fmt_memstream_ops_t;
extern const fmt_memstream_ops_t fmt_memstream_ops;

// The cursor computation of the in-memory seek, for a bare cursor: the new
// cursor, clamped to [base, limit].
uint8_t *fmt_mem_seek(uint8_t **cur, uint8_t *base, uint8_t *limit, int64_t offset, int whence);

// The read operation the memory readers go through; demuxers that parse a
// header in memory install the in-memory stream's read here.
typedef int32_t (*fmt_mem_read_fn)(void *h, int32_t n, void *buf);
extern fmt_mem_read_fn fmt_mem_read_ops;
uint32_t fmt_mem_get_byte(void *h);
uint32_t fmt_mem_get_le16(void *h);
uint32_t fmt_mem_get_le32(void *h);
uint32_t fmt_mem_get_le64(void *h);
uint32_t fmt_mem_get_be16(void *h);
uint32_t fmt_mem_get_be32(void *h);
uint32_t fmt_mem_get_be64(void *h);

#ifdef __cplusplus
}
#endif
