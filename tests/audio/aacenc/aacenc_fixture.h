// Helpers of the encoder tests: test signals made by ffmpeg, our encoder run
// in-process, reference decoders run on the result, and signal measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/aacenc/aacenc.h"
#include "audio/aacenc/aacenc_core.h"
#include "support/audio_ref.h"

namespace aacenc_test {

inline std::string work_dir()
{
  std::string d = std::string(TEST_BINARY_DIR) + "/aacenc_work";
  std::string cmd = "mkdir -p " + d;
  if (system(cmd.c_str()) != 0)
    return "/tmp";
  return d;
}

inline int run(const std::string &cmd) { return system(cmd.c_str()); }

// Interleaved 16-bit samples from an ffmpeg source expression.
inline std::vector<int16_t> make_signal(const std::string &lavfi, int rate, int channels,
                                        const std::string &name)
{
  std::string raw = work_dir() + "/" + name + ".s16";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i \"" + lavfi + "\" -ar " + std::to_string(rate) + " -ac " +
                    std::to_string(channels) + " -f s16le -c:a pcm_s16le " + raw;
  std::vector<int16_t> s;
  if (run(cmd) != 0)
    return s;
  std::vector<uint8_t> d = read_file(raw);
  s.resize(d.size() / 2);
  memcpy(s.data(), d.data(), s.size() * 2);
  return s;
}

struct encoded_t {
  int rc = -1;
  std::vector<uint8_t> stream;
  std::vector<int> frame_bytes;
  int tns_frames = 0;  // frames in which a channel sent a TNS filter
};

// Encodes interleaved samples with our encoder (ADTS, optional CRC and
// TNS; raw frames without a header when asked; quality = scale-factor
// search level 0..3).
inline encoded_t encode(const std::vector<int16_t> &pcm, int rate, int channels, int bit_rate,
                        bool crc = false, bool tns = false, bool raw = false, int quality = 0)
{
  encoded_t e;
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  e.rc = aacenc_open(&mem, rate, channels, bit_rate, 0, 0, tns ? 1 : 0, quality, raw ? 0 : crc ? 3 : 1);
  if (e.rc)
    return e;
  size_t n = pcm.size() / channels;
  size_t frames = (n + 1023) / 1024 + 2;
  for (size_t f = 0; f < frames; f++) {
    int16_t in[2048] = {};
    for (size_t k = 0; k < 1024 && f * 1024 + k < n; k++)
      for (int c = 0; c < channels; c++)
        in[2 * k + c] = pcm[(f * 1024 + k) * channels + c];
    uint8_t out[1536];
    aacenc_out_record_t o = {out, 1536, 0, 0};
    e.rc = aacenc_encode(&mem, in, &o, 0);
    if (e.rc)
      return e;
    const aacenc_core_t *core = ((const aacenc_t *)mem.instance)->core;
    bool tns_sent = false;
    for (int c = 0; c < channels; c++)
      tns_sent |= aacenc_tns_side_bits(&core->psy_out[c].tns, core->psy_out[c].window_sequence) > 0;
    e.tns_frames += tns_sent ? 1 : 0;
    int bytes = (o.end_bit - o.start_bit) / 8;
    e.frame_bytes.push_back(bytes);
    e.stream.insert(e.stream.end(), out, out + bytes);
  }
  return e;
}

// Decodes a file with ffmpeg to interleaved samples; errors go to `errors`.
inline std::vector<int16_t> ffmpeg_decode(const std::string &path, int channels, std::string *errors)
{
  std::string raw = path + ".dec.s16", log = path + ".ffmpeg.log";
  std::string cmd = "ffmpeg -v error -y -i " + path + " -ac " + std::to_string(channels) + " -f s16le " +
                    raw + " 2>" + log;
  std::vector<int16_t> s;
  int rc = run(cmd);
  std::vector<uint8_t> l = read_file(log);
  *errors = std::string(l.begin(), l.end());
  if (rc != 0 && errors->empty())
    *errors = "ffmpeg failed";
  std::vector<uint8_t> d = read_file(raw);
  s.resize(d.size() / 2);
  memcpy(s.data(), d.data(), s.size() * 2);
  return s;
}

// Decodes with faad; returns its exit code and its messages.
inline int faad_decode(const std::string &path, std::string *messages)
{
  std::string log = path + ".faad.log";
  int rc = run("faad -q -o " + path + ".faad.wav " + path + " >" + log + " 2>&1");
  std::vector<uint8_t> l = read_file(log);
  *messages = std::string(l.begin(), l.end());
  return rc;
}

// SNR in dB of `out` against `ref` (both interleaved), at the delay (0..4096
// samples) that fits best; the first and last frames are left out.
inline double snr_db(const std::vector<int16_t> &ref, const std::vector<int16_t> &out, int ch,
                     int *delay_out = nullptr, int seg = 0)
{
  size_t n = ref.size() / ch;
  // The delay: smallest error over a window of 2048 samples, then the SNR
  // over the whole signal at that delay.
  auto err = [&](int d, size_t from, size_t to, double *sig) {
    double s = 0, e = 0;
    for (size_t i = from; i < to; i++)
      for (int c = 0; c < ch; c++) {
        double x = ref[i * ch + c], y = out[(i + d) * ch + c];
        s += x * x;
        e += (x - y) * (x - y);
      }
    *sig = s;
    return e;
  };
  double best_e = 1e300, sig;
  int best_d = 0;
  for (int d = 0; d <= 4096 && out.size() / ch >= n + d; d++) {
    double e = err(d, 4096, 6144 < n ? 6144 : n, &sig);
    if (e < best_e) {
      best_e = e;
      best_d = d;
    }
  }
  double e = err(best_d, 2048, n > 4096 ? n - 2048 : n, &sig);
  double best = 10 * log10(sig / (e > 1e-9 ? e : 1e-9));
  if (delay_out)
    *delay_out = best_d;
  if (!seg)
    return best;
  // Segmental SNR over 1024-sample segments at the best delay, each clamped
  // to -10..60 dB, silent segments skipped.
  double sum = 0;
  int count = 0;
  for (size_t i = 2048; i + 2048 + 1024 < n; i += 1024) {
    double s = 0, e = 0;
    for (size_t k = i; k < i + 1024; k++)
      for (int c = 0; c < ch; c++) {
        double x = ref[k * ch + c], y = out[(k + best_d) * ch + c];
        s += x * x;
        e += (x - y) * (x - y);
      }
    if (s < 1024.0 * ch)
      continue;
    double v = 10 * log10(s / (e > 1e-9 ? e : 1e-9));
    sum += v < -10 ? -10 : v > 60 ? 60 : v;
    count++;
  }
  return count ? sum / count : 0;
}

}  // namespace aacenc_test
