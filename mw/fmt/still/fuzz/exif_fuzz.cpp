// Fuzz target of the EXIF demuxer and the Huffman transcoder: each input is
// a JPEG/EXIF file, parsed and fed three times (full view, thumbnail,
// screennail) into a decoder ring that is a heap block of exactly its size,
// so a write past it is a sanitizer report. A feed answers 0 or -1, a 0
// leaves the write position inside the ring, and a -1 comes with its
// message.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/fmt_impl.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "iav/obj/iavobj.h"
#include "platform/kernel/itron.h"

// ---- The services the two files call, stood in on the host ----------------

namespace {

constexpr uint32_t RING_SIZE = 1u << 20;
constexpr uint32_t RING_OBJ = 7;

std::vector<uint8_t> *ring;
uintptr_t wp;
unsigned prints;

uintptr_t ring_base() { return uintptr_t(ring->data()); }
uintptr_t ring_end() { return ring_base() + ring->size(); }

}  // namespace

extern "C" int printk(const char *, ...)
{
  prints++;
  return 0;
}

void kernel_call_site(const char *, int) {}
BOOL sns_ctx(void) { return 0; }
BOOL sns_loc(void) { return 0; }
ER(loc_mtx)(ID) { return E_OK; }
ER(unl_mtx)(ID) { return E_OK; }

int fmt_impl_start(bool started, const char *, const char *, uint32_t bytes, int16_t *mutex, void **block)
{
  if (started)
    return -1;
  *mutex = 1;
  *block = calloc(1, bytes ? bytes : 1);
  return *block ? 0 : -1;
}

extern "C" int mw_mpl_get(int, void **out, void **raw, uint32_t size)
{
  *out = malloc(size);
  if (raw)
    *raw = *out;
  return *out ? 0 : -1;
}
extern "C" int mw_mpl_rel(int, void *p)
{
  free(p);
  return 0;
}

int iav_buf_alloc(void **out, void **raw_out, uint32_t size)
{
  *out = malloc(size);
  if (raw_out)
    *raw_out = *out;
  return *out ? 0 : -1;
}
int iav_buf_free(void *p)
{
  free(p);
  return 0;
}

uint32_t iavobj_get_bits_wp(uint32_t obj) { return obj == RING_OBJ ? uint32_t(wp) : 0; }
int iavobj_update_bits_wp(uint32_t obj, uint32_t size)
{
  if (obj != RING_OBJ || size > ring_end() - wp)
    abort();  // the demuxer wrote past the ring's room
  wp += size;
  return 0;
}
int fmt_demux_align_bits_fifo(uint32_t obj, uint32_t n)
{
  if (obj != RING_OBJ)
    return -1;
  uintptr_t a = (wp + n - 1) & ~uintptr_t(n - 1);
  if (a > ring_end())
    return -1;
  memset(reinterpret_cast<void *>(wp), 0, a - wp);
  wp = a;
  return 0;
}

// The file information's cache and parse are not fuzzed here.
void *fmt_cache_lookup(int, const uint16_t *) { return nullptr; }
int fmt_parse_media_file(const void *, void *, int32_t, int32_t) { return -1; }

const uint16_t *fmt_get_extension(const uint16_t *name)
{
  const uint16_t *dot = nullptr;
  for (; name && *name; name++)
    if (*name == '.')
      dot = name + 1;
  return dot;
}
bool fmt_ext_equal(const uint16_t *ext, const char *want)
{
  for (; *want; ext++, want++)
    if ((*ext | 0x20) != (uint16_t(uint8_t(*want)) | 0x20))
      return false;
  return *ext == 0;
}

// ---- The file as a stream ---------------------------------------------------

namespace {

const uint8_t *file_data;
size_t file_size, file_pos;

int32_t src_read(ctx_stream_t *, int32_t n, void *buf)
{
  if (n < 0)
    abort();
  size_t k = file_pos >= file_size ? 0
                                   : (size_t(n) < file_size - file_pos ? size_t(n) : file_size - file_pos);
  memcpy(buf, file_data + file_pos, k);
  file_pos += k;
  return int32_t(k);
}
int64_t src_seek(ctx_stream_t *, int64_t off, int)
{
  if (off < 0)
    return -1;
  file_pos = size_t(off);
  return off;
}
int64_t src_length(ctx_stream_t *) { return int64_t(file_size); }
const mw_stream_ops_t src_ops = {nullptr, nullptr,  nullptr, nullptr, nullptr,    src_read,
                                 nullptr, src_seek, nullptr, nullptr, src_length, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static std::vector<uint8_t> block(RING_SIZE);
  static bool started = fmt_exifdemux_init() == 0;
  if (!started)
    abort();
  ring = &block;
  std::vector<uint8_t> copy(data, data + size);
  file_data = copy.data();
  file_size = copy.size();
  for (uint32_t k = 0; k < 3; k++) {
    static fmt_photo_rec_t r;
    memset(&r, 0, sizeof r);
    ctx_stream_t st{0, nullptr};
    r.head.kind = FMT_KIND_PICTURE;
    r.stream_ops = &src_ops;
    r.stream = &st;
    r.bits = RING_OBJ;
    r.ring_base = ring->data();
    r.ring_limit = ring->data() + ring->size();
    file_pos = 0;
    wp = ring_base();
    fmt_handle_t h{FMT_KIND_PICTURE, reinterpret_cast<ctx_format_t *>(&r), nullptr};
    if (fmt_exifdemux_open(&h) != 0)
      abort();
    unsigned before = prints;
    int rc = fmt_exifdemux_process(&h, EXIFDEMUX_FEED_FULL + k, 0, 0);
    if (rc != 0 && rc != -1)
      abort();
    if (rc == 0 && (wp < ring_base() || wp > ring_end()))
      abort();
    if (rc == -1 && prints == before)
      abort();  // a refusal without its message
    if (fmt_exifdemux_close(&h) != 0)
      abort();
  }
  return 0;
}
