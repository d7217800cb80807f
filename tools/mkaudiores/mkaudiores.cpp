// Host program: writes the audio resources of the ROMFS into a directory.
//   mkaudiores OUTDIR AACENC AC3ENC
// The beeps: raw 16-bit little-endian mono PCM at 12000, 11025 and 8000 Hz
// ("poweron_12k.pcm" ... "short_shutter_8k.pcm"), one short tone shape per
// sound. The silent frames: digital silence coded by the project's AAC and
// AC-3 encoder programs (AACENC, AC3ENC), one frame of each stream kept:
// AAC mono and stereo at 48, 44.1 and 32 kHz ("1_48k.aac", "2_48k.aac",
// ...), "null.aac" (mono, 48 kHz), AC-3 stereo and mono at 48 kHz
// ("2_48k.ac3", "null.ac3").
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

bool write_file(const std::string &path, const std::vector<uint8_t> &d)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = fwrite(d.data(), 1, d.size(), f) == d.size();
  return fclose(f) == 0 && ok;
}

std::vector<uint8_t> read_file(const std::string &path)
{
  std::vector<uint8_t> d;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return d;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    d.insert(d.end(), buf, buf + n);
  fclose(f);
  return d;
}

void put16(std::vector<uint8_t> &d, uint32_t v)
{
  d.push_back(uint8_t(v));
  d.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &d, uint32_t v)
{
  put16(d, v & 0xffff);
  put16(d, v >> 16);
}

// A WAV of frames of digital silence.
std::vector<uint8_t> silent_wav(uint32_t rate, int channels, uint32_t frames)
{
  std::vector<uint8_t> d;
  uint32_t data = frames * 2u * uint32_t(channels);
  d.insert(d.end(), {'R', 'I', 'F', 'F'});
  put32(d, 36 + data);
  d.insert(d.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(d, 16);
  put16(d, 1);                               // PCM
  put16(d, uint32_t(channels));              // channels
  put32(d, rate);                            // sample rate
  put32(d, rate * 2u * uint32_t(channels));  // byte rate
  put16(d, 2u * uint32_t(channels));         // block align
  put16(d, 16);                              // bits per sample
  d.insert(d.end(), {'d', 'a', 't', 'a'});
  put32(d, data);
  d.resize(d.size() + data, 0);
  return d;
}

// One tone shape: a sum of segments (frequency in Hz, length in ms, level),
// each faded in and out over 2 ms so that it does not click.
struct seg {
  double hz, ms, level;
};
std::vector<uint8_t> beep(uint32_t rate, const std::vector<seg> &shape)
{
  std::vector<uint8_t> d;
  for (const seg &s : shape) {
    uint32_t n = uint32_t(s.ms * rate / 1000.0);
    uint32_t fade = rate / 500;
    for (uint32_t i = 0; i < n; i++) {
      double env = 1.0;
      if (i < fade)
        env = double(i) / fade;
      else if (n - i < fade)
        env = double(n - i) / fade;
      double v = s.hz > 0 ? s.level * env * sin(2 * M_PI * s.hz * i / rate) : 0;
      put16(d, uint16_t(int16_t(lrint(v * 32767))));
    }
  }
  return d;
}

int run(const std::string &cmd)
{
  int rc = system(cmd.c_str());
  if (rc != 0)
    fprintf(stderr, "mkaudiores: \"%s\" failed\n", cmd.c_str());
  return rc;
}

// The first ADTS frame of an AAC stream (its length from the header).
std::vector<uint8_t> first_adts(const std::vector<uint8_t> &s)
{
  if (s.size() < 7 || s[0] != 0xff || (s[1] & 0xf0) != 0xf0)
    return {};
  size_t len = size_t(s[3] & 3) << 11 | size_t(s[4]) << 3 | s[5] >> 5;
  return len <= s.size() ? std::vector<uint8_t>(s.begin(), s.begin() + long(len)) : std::vector<uint8_t>{};
}

// The first AC-3 frame of a 48 kHz stream at kbps (4 bytes per kbit/s).
std::vector<uint8_t> first_ac3(const std::vector<uint8_t> &s, uint32_t kbps)
{
  size_t len = kbps * 4u;
  if (s.size() < len || s[0] != 0x0b || s[1] != 0x77)
    return {};
  return std::vector<uint8_t>(s.begin(), s.begin() + long(len));
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 4) {
    fprintf(stderr, "usage: mkaudiores OUTDIR AACENC AC3ENC\n");
    return 2;
  }
  std::string out = argv[1], aacenc = argv[2], ac3enc = argv[3];
  std::string tmp = out + "/.mkaudiores";
  if (run("mkdir -p '" + tmp + "'") != 0)
    return 1;

  // Beeps, by sound, at the three rates.
  const char *names[6] = {"poweron", "poweroff", "optone", "shutter", "error", "short_shutter"};
  const std::vector<seg> shapes[6] = {
      {{880, 80, 0.5}, {1320, 120, 0.5}},              // rising two tones
      {{1320, 80, 0.5}, {880, 120, 0.5}},              // falling two tones
      {{2000, 40, 0.4}},                               // short blip
      {{3000, 20, 0.6}, {0, 30, 0}, {2200, 40, 0.5}},  // two clicks
      {{440, 100, 0.5}, {0, 50, 0}, {440, 100, 0.5}},  // two low buzzes
      {{3000, 15, 0.6}, {0, 15, 0}, {2200, 20, 0.5}},  // shorter clicks
  };
  const uint32_t rates[3] = {12000, 11025, 8000};
  const char *suffix[3] = {"_12k.pcm", "_11k.pcm", "_8k.pcm"};
  for (int t = 0; t < 6; t++)
    for (int r = 0; r < 3; r++)
      if (!write_file(out + "/" + names[t] + suffix[r], beep(rates[r], shapes[t]))) {
        fprintf(stderr, "mkaudiores: cannot write into %s\n", out.c_str());
        return 1;
      }

  // Silent frames.
  struct aac_item {
    const char *name;
    uint32_t rate;
    int channels;
  };
  const aac_item aac[7] = {{"1_48k.aac", 48000, 1}, {"2_48k.aac", 48000, 2}, {"1_44k.aac", 44100, 1},
                           {"2_44k.aac", 44100, 2}, {"1_32k.aac", 32000, 1}, {"2_32k.aac", 32000, 2},
                           {"null.aac", 48000, 1}};
  for (const aac_item &a : aac) {
    std::string wav = tmp + "/s.wav", enc = tmp + "/s.aac";
    if (!write_file(wav, silent_wav(a.rate, a.channels, 4096)) ||
        run("'" + aacenc + "' -b " + std::to_string(64000 * a.channels) + " '" + wav + "' '" + enc + "'") !=
            0)
      return 1;
    std::vector<uint8_t> f = first_adts(read_file(enc));
    if (f.empty() || !write_file(out + "/" + a.name, f)) {
      fprintf(stderr, "mkaudiores: no AAC frame for %s\n", a.name);
      return 1;
    }
  }
  struct ac3_item {
    const char *name;
    int channels;
    uint32_t kbps;
  };
  const ac3_item ac3[2] = {{"2_48k.ac3", 2, 192}, {"null.ac3", 1, 96}};
  for (const ac3_item &a : ac3) {
    std::string wav = tmp + "/s.wav", enc = tmp + "/s.ac3";
    if (!write_file(wav, silent_wav(48000, a.channels, 4608)) ||
        run("'" + ac3enc + "' -b " + std::to_string(a.kbps) + " '" + wav + "' '" + enc + "'") != 0)
      return 1;
    std::vector<uint8_t> f = first_ac3(read_file(enc), a.kbps);
    if (f.empty() || !write_file(out + "/" + a.name, f)) {
      fprintf(stderr, "mkaudiores: no AC-3 frame for %s\n", a.name);
      return 1;
    }
  }
  return run("rm -rf '" + tmp + "'") == 0 ? 0 : 1;
}
