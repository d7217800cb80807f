// Minimal RIFF/WAVE reader for the codec test programs: 16-bit PCM only
// (plain or in the extensible format); chunks other than "fmt " and "data"
// are passed over.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byteorder.h"
#include "tools/common/read_file.h"

struct wav_t {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;   // interleaved
  const char *warning = nullptr;  // what was wrong but could be read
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
    bool is_data = !memcmp(d.data() + pos, "data", 4);
    if (len > avail) {
      if (is_data)
        w->warning = "the data chunk is longer than the file: the samples there are used";
      len = uint32_t(avail);
    }
    if (!memcmp(d.data() + pos, "fmt ", 4) && len >= 16) {
      // WAVE_FORMAT_EXTENSIBLE carries the format in its sub-format's
      // first two bytes.
      uint16_t tag = get_le16(body);
      if (tag == 0xfffe && len >= 40)
        tag = get_le16(body + 24);
      if (tag != 1 || get_le16(body + 14) != 16)
        return false;
      w->channels = get_le16(body + 2);
      w->rate = get_le32(body + 4);
      fmt = true;
    } else if (is_data && fmt) {
      if (len % (2u * (w->channels ? w->channels : 1)) && !w->warning)
        w->warning = "the data chunk ends inside a sample frame: the whole frames are used";
      len -= len % (2u * (w->channels ? w->channels : 1));
      w->samples.resize(len / 2);
      for (size_t i = 0; i < len / 2; i++)
        w->samples[i] = int16_t(get_le16(body + 2 * i));
      return true;
    }
    pos += 8 + size_t(len) + (len & 1);
  }
  return false;
}
