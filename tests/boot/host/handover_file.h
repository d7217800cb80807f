// Reading the boot programs' files in tests: whole files, and a region of
// the hand-over file that a jump writes (header "VXHO", then per region its
// address, length, CRC-32 and bytes).
#pragma once

#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> read_whole(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline uint32_t handover_le32(const uint8_t *p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes of the hand-over file's region at addr (empty when none, or
// when the file is damaged).
inline std::vector<uint8_t> handover_region(const std::string &path, uint32_t addr)
{
  std::vector<uint8_t> h = read_whole(path);
  if (h.size() < 32 || memcmp(h.data(), "VXHO", 4) != 0)
    return {};
  size_t off = 32;
  for (uint32_t i = 0, n = handover_le32(&h[24]); i < n && off + 12 <= h.size(); i++) {
    uint32_t a = handover_le32(&h[off]), len = handover_le32(&h[off + 4]);
    if (off + 12 + len > h.size())
      return {};
    if (a == addr)
      return std::vector<uint8_t>(h.begin() + long(off + 12), h.begin() + long(off + 12 + len));
    off += 12 + len;
  }
  return {};
}
