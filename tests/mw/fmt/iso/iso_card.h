// Movie files on the board's card for the demuxer and player tests: whole
// reads and writes through the file API, the offset of a box by its type,
// and the console text printed since a point.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "mw/aio/aio_fixture.h"

namespace isotest {

// The console text printed since it was made.
struct printk_capture {
  uint32_t at = printk_ctrl.in_off;
  std::string text() const
  {
    std::string all = mwtest::ring();
    return at <= all.size() ? all.substr(at) : all;
  }
  bool contains(const char *s) const { return text().find(s) != std::string::npos; }
};

// The file (at most 8 MB), empty when it cannot be opened.
inline std::vector<uint8_t> read_card(const char *name)
{
  static const uint16_t R[] = {'r', 0};
  std::vector<uint8_t> d(8 * 1024 * 1024);
  ff_file_t *f = ff_fopen(aiotest::w(name).data(), R);
  if (f == nullptr)
    return {};
  d.resize(ff_fread(d.data(), 1, uint32_t(d.size()), f));
  (void)ff_fclose(f);
  return d;
}

inline void write_card(const char *name, const std::vector<uint8_t> &d)
{
  static const uint16_t W[] = {'w', 0};
  ff_file_t *f = ff_fopen(aiotest::w(name).data(), W);
  ASSERT_NE(f, nullptr);
  if (!d.empty())
    (void)ff_fwrite(d.data(), 1, uint32_t(d.size()), f);
  (void)ff_fclose(f);
}

// Offset of the n-th occurrence of a box type (its size word), or 0.
inline size_t box_at(const std::vector<uint8_t> &d, const char *type, int n = 0)
{
  for (size_t i = 4; i + 4 <= d.size(); i++)
    if (memcmp(&d[i], type, 4) == 0 && n-- == 0)
      return i - 4;
  return 0;
}

}  // namespace isotest
