// Audio input files of the simulated board: WAV and IEC 61937 readers that
// hand their samples to the I2S controller's model.
#include "sim/board/audio_in.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "base/byteorder.h"
#include "sim/models/i2s_model.h"

namespace {

// Loads a whole file into memory, turns its bytes into 16-bit samples and passes them to the I2S
// model as its input. The microphone path first walks the WAV chunks to find the format and the
// sample data; the S/PDIF path takes the file as raw stereo words.
constexpr uint16_t WAVE_PCM = 1;
constexpr uint16_t WAVE_EXTENSIBLE = 0xfffe;

bool read_file(const char *path, std::vector<uint8_t> &out, char *err, size_t errlen)
{
  FILE *f = fopen(path, "rb");
  if (!f) {
    snprintf(err, errlen, "cannot open %s", path);
    return false;
  }
  uint8_t buf[65536];
  size_t n;
  out.clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.insert(out.end(), buf, buf + n);
  fclose(f);
  return true;
}

std::vector<int16_t> samples_of(const uint8_t *p, size_t bytes)
{
  std::vector<int16_t> s(bytes / 2);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = int16_t(get_le16(p + 2 * i));
  return s;
}

}  // namespace

int audio_in_mic(const char *path, char *err, size_t errlen)
{
  std::vector<uint8_t> f;
  if (!read_file(path, f, err, errlen))
    return -1;
  if (f.size() < 12 || memcmp(f.data(), "RIFF", 4) || memcmp(f.data() + 8, "WAVE", 4)) {
    snprintf(err, errlen, "%s is not a WAV file", path);
    return -1;
  }
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t *data = nullptr;
  size_t data_len = 0;
  // Chunks: id, length, body padded to an even length.
  for (size_t off = 12; off + 8 <= f.size();) {
    const uint8_t *c = f.data() + off;
    const size_t len = get_le32(c + 4);
    const size_t body = off + 8;
    // Can't wrap: the loop condition leaves at least the 8 header bytes before the end of the
    // file.
    const size_t avail = f.size() - body;
    if (!memcmp(c, "fmt ", 4) && len >= 16 && avail >= 16) {
      format = get_le16(c + 8);
      channels = get_le16(c + 10);
      rate = get_le32(c + 12);
      bits = get_le16(c + 22);
      // An extensible header keeps the real format code in the first two bytes of its sub-format,
      // 24 bytes into the body, hence c + 32 and the 26-byte minimum.
      if (format == WAVE_EXTENSIBLE && len >= 26 && avail >= 26)
        format = get_le16(c + 32);
    } else if (!memcmp(c, "data", 4)) {
      data = c + 8;
      data_len = len < avail ? len : avail;  // a streamed WAV may leave the length open
      // Chunks after the data are not read, so a fmt chunk must come before it; otherwise format
      // is still 0 and the file is refused.
      break;
    }
    if (len > avail)
      break;
    // A chunk at 12 with length 3 has its body at 20 and the next chunk at 20 + 3 + 1 = 24.
    off = body + len + (len & 1);
  }
  if (format != WAVE_PCM || bits != 16 || (channels != 1 && channels != 2) || rate == 0 || !data) {
    snprintf(err, errlen, "%s: only 16-bit PCM WAV with one or two channels is played", path);
    return -1;
  }
  // Drops an incomplete last frame: 7 bytes of stereo keep 4, one frame of two samples.
  std::vector<int16_t> s = samples_of(data, data_len - data_len % (2u * channels));
  return i2s_model_set_input(s.data(), s.size() / channels, channels, rate, path);
}

int audio_in_spdif(const char *path, char *err, size_t errlen)
{
  std::vector<uint8_t> f;
  if (!read_file(path, f, err, errlen))
    return -1;
  std::vector<int16_t> s = samples_of(f.data(), f.size() - f.size() % 4);
  // The frames carry no rate of their own: they play at the programmed one.
  return i2s_model_set_input(s.data(), s.size() / 2, 2, 0, path);
}

void audio_in_off(void) { (void)i2s_model_set_input(nullptr, 0, 2, 0, nullptr); }
