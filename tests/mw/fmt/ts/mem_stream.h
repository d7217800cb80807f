// Files and an index in memory behind the stream and index operations, for
// the tests that run the clip information and the muxers without a card.
#pragma once

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mw/mw_index.h"
#include "mw/mw_stream.h"

namespace memstream {

// Files in memory by name, behind the stream operations.
inline std::map<std::u16string, std::vector<uint8_t>> files;
// An open file points at the vector inside the map. Adding other files does not move it, but
// clearing the map leaves it dangling.
struct mem_file {
  std::vector<uint8_t> *data;
  size_t pos;
};
// The low two bits of the stream's tag pick the slot, so tags 0 and 4 share one and the later open
// replaces the earlier.
inline mem_file open_files[4];
inline int fail_writes_after = -1;  // writes that succeed before every write fails

// Only the first mode letter counts. Any letter but r creates a missing file, and a starts at
// position 0 too, so an appender must seek to the end itself.
inline int m_open(ctx_stream_t *h, const uint16_t *path, const uint16_t *mode)
{
  std::u16string n(reinterpret_cast<const char16_t *>(path));
  // Tested with count because indexing the map would create the missing file.
  if (mode[0] == 'r' && !files.count(n))
    return -1;
  if (mode[0] == 'w')
    files[n].clear();
  mem_file *f = &open_files[h->tag & 3];
  *f = {&files[n], 0};
  h->inst = f;
  return 0;
}
// The contents stay in the map, so a test can inspect a file after it is closed.
inline int m_close(ctx_stream_t *h)
{
  h->inst = nullptr;
  return 0;
}
inline int32_t m_read(ctx_stream_t *h, int32_t n, void *buf)
{
  auto *f = static_cast<mem_file *>(h->inst);
  // With 100 bytes and position 90, a read of 20 gives 10; at or past the end it gives 0.
  size_t k = std::min(size_t(n), f->data->size() - std::min(f->pos, f->data->size()));
  memcpy(buf, f->data->data() + f->pos, k);
  f->pos += k;
  return int32_t(k);
}
inline int32_t m_write(ctx_stream_t *h, int32_t n, const void *buf)
{
  // With the counter at 1, one write succeeds and takes it to 0; later ones fail without touching
  // the file until a test resets it.
  if (fail_writes_after == 0)
    return -1;
  if (fail_writes_after > 0)
    fail_writes_after--;
  auto *f = static_cast<mem_file *>(h->inst);
  // The file only grows here: overwriting the middle keeps the tail, and a gap left by seeking
  // past the end is filled with zeros.
  if (f->data->size() < f->pos + size_t(n))
    f->data->resize(f->pos + size_t(n));
  memcpy(f->data->data() + f->pos, buf, size_t(n));
  f->pos += size_t(n);
  return n;
}
// The origin argument is ignored, so offsets count from the start of the file.
inline int64_t m_seek(ctx_stream_t *h, int64_t off, int)
{
  static_cast<mem_file *>(h->inst)->pos = size_t(off);
  return off;
}
inline int64_t m_pos(ctx_stream_t *h) { return int64_t(static_cast<mem_file *>(h->inst)->pos); }
inline int64_t m_len(ctx_stream_t *h) { return int64_t(static_cast<mem_file *>(h->inst)->data->size()); }
inline const mw_stream_ops_t MEM = {nullptr, nullptr, nullptr, m_open, m_close, m_read,
                                    m_write, m_seek,  nullptr, m_pos,  m_len,   nullptr};

// An index in memory.
inline std::vector<uint8_t> index_mem;
// Reading past the end extends the index with zeros, so a new index reads as blank instead of
// failing.
inline int32_t i_read(ctx_index_t *, uint32_t off, uint32_t n, void *buf)
{
  if (index_mem.size() < off + n)
    index_mem.resize(off + n);
  memcpy(buf, index_mem.data() + off, n);
  return int32_t(n);
}
inline int32_t i_write(ctx_index_t *, uint32_t off, uint32_t n, const void *buf)
{
  if (index_mem.size() < off + n)
    index_mem.resize(off + n);
  memcpy(index_mem.data() + off, buf, n);
  return int32_t(n);
}
inline int i_flush(ctx_index_t *) { return 0; }
inline const mw_index_ops_t IDX = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                   i_read,  i_write, i_flush, nullptr};

}  // namespace memstream
