// What the recovery and parse fuzz tests of the muxers share: a small
// generator of mutations, the edge values they write into fields, and whole
// files read and written through the file API.
#pragma once

#include <stdint.h>

#include <vector>

#include "fio/ff/ff.h"

namespace mutfuzz {

struct lcg {
  uint32_t s;
  uint32_t next()
  {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

inline constexpr uint32_t EDGES[] = {0,           1,           2,           3,          4,      0x7f,
                                     0x80,        0xff,        0x800,       0x1000,     0xffff, 0x10000,
                                     0x7fffffffu, 0x80000000u, 0xfffffff0u, 0xffffffffu};

inline std::vector<uint8_t> read_all(const uint16_t *path)
{
  std::vector<uint8_t> d;
  static const uint16_t R[] = {'r', 0};
  ff_file_t *f = ff_fopen(path, R);
  if (f == nullptr)
    return d;
  uint8_t buf[4096];
  uint32_t n;
  while ((n = ff_fread(buf, 1, sizeof buf, f)) > 0)
    d.insert(d.end(), buf, buf + n);
  (void)ff_fclose(f);
  return d;
}

inline bool write_all(const uint16_t *path, const std::vector<uint8_t> &d)
{
  static const uint16_t W[] = {'w', 0};
  ff_file_t *f = ff_fopen(path, W);
  if (f == nullptr)
    return false;
  bool ok = d.empty() || ff_fwrite(d.data(), 1, uint32_t(d.size()), f) == d.size();
  return ff_fclose(f) == 0 && ok;
}

}  // namespace mutfuzz
