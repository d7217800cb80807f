// The file API over one fuzz input, for the fuzz targets of the editors:
// every file opened for reading reads the input; a file opened for writing
// is marked so that the target can tell the editor's own files from its
// sources. The target's ff_* functions call these.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fio/ff/ff.h"

namespace fuzzfile {

inline const uint8_t *data;
inline size_t size;

struct open_file {
  ff_file_t f;
  size_t pos;  // SIZE_MAX: the slot is free
  bool out;    // opened for writing
};
inline open_file files[4];

inline open_file *of(ff_file_t *f) { return reinterpret_cast<open_file *>(f); }

// Every slot free, the input set.
inline void reset(const uint8_t *d, size_t n)
{
  data = d, size = n;
  for (open_file &f : files)
    f.pos = SIZE_MAX, f.out = false;
}

inline ff_file_t *open(const void *mode)
{
  for (open_file &f : files)
    if (f.pos == SIZE_MAX) {
      f.pos = 0;
      f.out = mode && static_cast<const uint16_t *>(mode)[0] == 'w';
      return &f.f;
    }
  return nullptr;
}

inline int close(ff_file_t *f)
{
  of(f)->pos = SIZE_MAX;
  return 0;
}

inline int seek(ff_file_t *f, int32_t off, int origin)
{
  if (origin != FF_SEEK_SET || off < 0)
    return -1;
  of(f)->pos = size_t(off);
  return 0;
}

inline uint32_t read(void *buf, uint32_t n_size, uint32_t count, ff_file_t *f)
{
  size_t pos = of(f)->pos, want = size_t(n_size) * count;
  size_t n = pos < size ? (size - pos < want ? size - pos : want) : 0;
  if (n)
    memcpy(buf, data + pos, n);
  of(f)->pos += n;
  return uint32_t(n / (n_size ? n_size : 1));
}

}  // namespace fuzzfile
