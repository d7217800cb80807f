// Minimal RIFF/WAVE reader for the codec test programs: 16-bit PCM only;
// chunks other than "fmt " and "data" are passed over.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteorder.h"
#include "tools/common/read_file.h"

struct wav_t {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

inline bool read_wav(const char *path, wav_t *w)
{
  std::vector<uint8_t> d;
  if (!read_whole_file(path, &d) || d.size() < 12 || memcmp(d.data(), "RIFF", 4) ||
      memcmp(d.data() + 8, "WAVE", 4))
    return false;
  size_t pos = 12;
  bool fmt = false;
  while (pos + 8 <= d.size()) {
    uint32_t len = get_le32(d.data() + pos + 4);
    const uint8_t *body = d.data() + pos + 8;
    size_t avail = d.size() - pos - 8;
    if (len > avail)
      len = uint32_t(avail);
    if (!memcmp(d.data() + pos, "fmt ", 4) && len >= 16) {
      if (get_le16(body) != 1 || get_le16(body + 14) != 16)
        return false;
      w->channels = get_le16(body + 2);
      w->rate = get_le32(body + 4);
      fmt = true;
    } else if (!memcmp(d.data() + pos, "data", 4) && fmt) {
      w->samples.resize(len / 2);
      for (size_t i = 0; i < len / 2; i++)
        w->samples[i] = int16_t(get_le16(body + 2 * i));
      return true;
    }
    pos += 8 + size_t(len) + (len & 1);
  }
  return false;
}
