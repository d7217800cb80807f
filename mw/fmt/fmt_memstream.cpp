// The in-memory stream and the memory readers that read through it.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_io.h"

namespace {

// Fills the page that holds file position p from the backing stream, then
// puts the backing stream's position back. The read's result when it
// delivered nothing, else 1.
int32_t load_page(fmt_memstream_t *s, uint32_t p)
{
  uint32_t start = p & ~(FMT_MEM_PAGE - 1);
  int64_t back = s->ops->getpos(s->h);
  s->ops->seek(s->h, int64_t(start), 0);
  int32_t r = s->ops->read(s->h, int32_t(FMT_MEM_PAGE), s->page);
  s->ops->seek(s->h, back, 0);
  if (r < 1) {
    s->page_end = 0;
    return r;
  }
  s->page_start = start;
  s->page_end = start + uint32_t(r);
  return 1;
}

int32_t mem_read(fmt_memstream_t *s, int32_t n, void *buf)
{
  uint8_t *out = static_cast<uint8_t *>(buf);
  if (n <= 0)
    return 0;
  if (s->page == nullptr) {
    uint32_t room = s->cur >= s->base && s->cur < s->limit ? uint32_t(s->limit - s->cur) : 0;
    uint32_t k = uint32_t(n) < room ? uint32_t(n) : room;
    memcpy(out, s->cur, k);
    s->cur += k;
    return int32_t(k);
  }
  int32_t got = 0;
  while (got < n) {
    if (s->cur >= s->limit)
      break;
    uint32_t p = uint32_t(s->cur - s->base);
    bool cached = s->page_end != 0 && p >= s->page_start && p < s->page_start + FMT_MEM_PAGE;
    if (!cached) {
      int32_t r = load_page(s, p);
      if (r < 1)
        return r;
    }
    // A page cut short by the end of the backing file ends the read there.
    if (p >= s->page_end)
      break;
    out[got++] = s->page[p & (FMT_MEM_PAGE - 1)];
    s->cur++;
  }
  return got;
}

int32_t mem_write(fmt_memstream_t *s, int32_t n, const void *src)
{
  if (s->cur < s->base || s->cur >= s->limit) {
    printk("memput_be32: ptr %x out of (%x, %x)", unsigned(reinterpret_cast<uintptr_t>(s->cur)),
           unsigned(reinterpret_cast<uintptr_t>(s->base)), unsigned(reinterpret_cast<uintptr_t>(s->limit)));
    return -1;
  }
  uint32_t room = uint32_t(s->limit - s->cur);
  uint32_t k = n < 0 ? 0 : uint32_t(n) < room ? uint32_t(n) : room;
  memcpy(s->cur, src, k);
  s->cur += k;
  return int32_t(k);
}

int64_t mem_seek(fmt_memstream_t *s, int64_t offset, int whence)
{
  return int64_t(reinterpret_cast<uintptr_t>(fmt_mem_seek(&s->cur, s->base, s->limit, offset, whence)));
}

template <unsigned N>
struct mrd {
  uint8_t b[N] = {};
  explicit mrd(void *h) { fmt_mem_read_ops(h, N, b); }
};

int32_t read_nothing(void *, int32_t, void *) { return 0; }

}  // namespace

const fmt_memstream_ops_t fmt_memstream_ops = {mem_read, mem_write, mem_seek, nullptr, nullptr};

fmt_mem_read_fn fmt_mem_read_ops = read_nothing;

uint8_t *fmt_mem_seek(uint8_t **cur, uint8_t *base, uint8_t *limit, int64_t offset, int whence)
{
  // Computed as addresses, so that an offset past either end clamps
  // instead of forming a pointer outside the buffer.
  int64_t b = int64_t(reinterpret_cast<uintptr_t>(base)), l = int64_t(reinterpret_cast<uintptr_t>(limit));
  int64_t to;
  switch (whence) {
  case 0: to = b + offset; break;
  case 1: to = int64_t(reinterpret_cast<uintptr_t>(*cur)) + offset; break;
  case 2: to = l - offset; break;
  default: to = int64_t(UINTPTR_MAX); break;
  }
  uint8_t *p = to <= b ? base : to >= l ? limit : base + (to - b);
  *cur = p;
  return p;
}

uint32_t fmt_mem_get_byte(void *h) { return mrd<1>(h).b[0]; }
uint32_t fmt_mem_get_le16(void *h) { return get_le16(mrd<2>(h).b); }
uint32_t fmt_mem_get_le32(void *h) { return get_le32(mrd<4>(h).b); }
uint32_t fmt_mem_get_le64(void *h) { return get_le32(mrd<8>(h).b); }
uint32_t fmt_mem_get_be16(void *h) { return get_be16(mrd<2>(h).b); }
uint32_t fmt_mem_get_be32(void *h) { return get_be32(mrd<4>(h).b); }
uint32_t fmt_mem_get_be64(void *h) { return get_be32(mrd<8>(h).b + 4); }
