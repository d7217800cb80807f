// Images and packages for the boot images' tests: a header in front of
// bytes, and a package of several such images behind its image table.
#pragma once

#include <string.h>
#include <zlib.h>

#include <vector>

#include "base/byteorder.h"
#include "boot/fwfmt/part_header.h"

inline std::vector<uint8_t> boot_pattern(size_t n, uint32_t seed)
{
  std::vector<uint8_t> v(n);
  for (auto &b : v)
    b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  return v;
}

// Header and image, as a package carries them.
inline std::vector<uint8_t> boot_image(const std::vector<uint8_t> &data, uint32_t mem_addr, uint32_t flag = 0)
{
  part_header_t h;
  part_header_make(&h, data.data(), uint32_t(data.size()), 0x00010003, 2012u << 16 | 3 << 8 | 8, mem_addr,
                   flag);
  std::vector<uint8_t> v(PART_HEADER_SIZE + data.size());
  part_header_write(&h, v.data());
  memcpy(v.data() + PART_HEADER_SIZE, data.data(), data.size());
  return v;
}

inline std::vector<uint8_t> boot_gzip(const std::vector<uint8_t> &data)
{
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 64);
  z.next_in = const_cast<Bytef *>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A package: the image table in the first 56 bytes (slots bst, bld, pba,
// pri, rmd, rom, dsp), each image on a 2048-byte boundary.
inline std::vector<uint8_t> boot_package(const std::vector<uint8_t> *images[7])
{
  std::vector<uint8_t> pkg(2048, 0);
  for (int i = 0; i < 7; i++) {
    if (!images[i])
      continue;
    uint32_t start = uint32_t(pkg.size());
    pkg.insert(pkg.end(), images[i]->begin(), images[i]->end());
    put_le32(pkg.data() + 8 * i, start);
    put_le32(pkg.data() + 8 * i + 4, uint32_t(pkg.size()));
    pkg.resize((pkg.size() + 2047) / 2048 * 2048, 0);
  }
  return pkg;
}
