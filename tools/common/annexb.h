// H.264 Annex B helpers for the host programs and tests: a bit writer for
// parameter sets and slice headers, and the split of a stream into pictures.
#pragma once

#include <cstdint>
#include <vector>

namespace annexb {

using bytes = std::vector<uint8_t>;

// Writes fixed-length fields and Exp-Golomb codes, most significant bit first.
struct bitw {
  bytes b;
  uint32_t n = 0;
  void put(uint32_t len, uint32_t v)
  {
    for (uint32_t i = len; i-- > 0;) {
      if (n % 8 == 0)
        b.push_back(0);
      if (v >> i & 1)
        b.back() |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
  }
  void ue(uint32_t v)
  {
    uint32_t x = v + 1, len = 32 - uint32_t(__builtin_clz(x));
    put(len - 1, 0);
    put(len, x);
  }
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
  void trailing()
  {
    put(1, 1);
    while (n % 8)
      put(1, 0);
  }
};

// The pictures of a stream with one slice per picture: each holds the NAL
// units up to and including its slice, with 4-byte start codes and the
// trailing zero bytes of each unit dropped.
inline std::vector<bytes> pictures(const bytes &s)
{
  std::vector<bytes> out(1);
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size();) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 3;
    } else {
      ++i;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0)
      --end;
    out.back().insert(out.back().end(), {0, 0, 0, 1});
    out.back().insert(out.back().end(), s.begin() + long(starts[k]), s.begin() + long(end));
    uint32_t type = s[starts[k]] & 31;
    if (type == 1 || type == 5)
      out.emplace_back();
  }
  out.pop_back();
  return out;
}

}  // namespace annexb
