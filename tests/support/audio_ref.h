// Helpers of the codec tests: reading and writing whole files, running the
// reference tools, reading their WAV output and comparing PCM.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/byteorder.h"

// Moves audio test data between disk and memory and measures how far two PCM buffers differ. Shell
// commands run the outside tools, files come back as bytes, read_wav turns those bytes into
// interleaved samples, and pcm_compare gives the peak and RMS difference of two sample vectors.
struct wav_pcm_t {
  int channels = 0;
  uint32_t rate = 0;
  std::vector<int16_t> samples;  // interleaved
};

inline std::vector<uint8_t> read_file(const std::string &path)
{
  std::vector<uint8_t> d;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return d;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    d.insert(d.end(), buf, buf + n);
  fclose(f);
  return d;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &d)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = fwrite(d.data(), 1, d.size(), f) == d.size();
  // The close comes first, so the file is closed even after a short write, and a failed flush
  // counts as failure.
  return fclose(f) == 0 && ok;
}

// Reads a 16-bit PCM WAV file (chunks other than fmt and data skipped).
inline bool read_wav(const std::string &path, wav_pcm_t *w)
{
  std::vector<uint8_t> d = read_file(path);
  if (d.size() < 12 || get_be32(&d[0]) != 0x52494646 || get_be32(&d[8]) != 0x57415645)
    return false;
  size_t p = 12;
  bool fmt = false;
  while (p + 8 <= d.size()) {
    uint32_t id = get_be32(&d[p]);
    uint32_t len = get_le32(&d[p + 4]);
    p += 8;
    if (id == 0x666d7420 && len >= 16 && p + 16 <= d.size()) {
      w->channels = get_le16(&d[p + 2]);
      w->rate = get_le32(&d[p + 4]);
      fmt = get_le16(&d[p + 14]) == 16;
    } else if (id == 0x64617461) {
      // p is within the file here, so the subtraction cannot wrap. An oversized length is cut to
      // the bytes present; 7 bytes give 3 samples.
      size_t n = std::min<size_t>(len, d.size() - p) / 2;
      w->samples.resize(n);
      for (size_t i = 0; i < n; i++)
        w->samples[i] = int16_t(get_le16(&d[p + 2 * i]));
      // True only if a 16-bit fmt chunk came before the data.
      return fmt;
    }
    // Chunks are padded to an even length: one of 5 bytes advances p by 6.
    p += len + (len & 1);
  }
  return false;
}

inline bool have_tool(const char *name)
{
  std::string cmd = std::string("command -v ") + name + " > /dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

inline int run_cmd(const std::string &cmd) { return system((cmd + " > /dev/null 2>&1").c_str()); }

inline std::string test_dir(const std::string &name)
{
  std::string d = std::string(TEST_BINARY_DIR) + "/test_media/" + name;
  run_cmd("mkdir -p " + d);
  return d;
}

struct pcm_diff_t {
  int max = 0;
  double rms = 0;
  size_t compared = 0;
};

inline pcm_diff_t pcm_compare(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
  pcm_diff_t r;
  size_t n = std::min(a.size(), b.size());
  double s = 0;
  for (size_t i = 0; i < n; i++) {
    int d = std::abs(int(a[i]) - int(b[i]));
    r.max = std::max(r.max, d);
    // Widened before multiplying, because 65535 squared overflows int.
    s += double(d) * d;
  }
  // The shorter length; callers check it to notice missing samples.
  r.compared = n;
  r.rms = n ? std::sqrt(s / double(n)) : 0;
  return r;
}
