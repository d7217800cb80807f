// Host program: writes the audio resources of the ROMFS into a directory.
//   mkaudiores OUTDIR AACENC AC3ENC
// The beeps: raw 16-bit little-endian mono PCM at 12000, 11025 and 8000 Hz
// ("poweron_12k.pcm" ... "short_shutter_8k.pcm"), one short tone shape per
// sound. The silent frames: digital silence coded by the project's AAC and
// AC-3 encoder programs (AACENC, AC3ENC), one frame of each stream kept:
// AAC mono and stereo at 48, 44.1 and 32 kHz ("1_48k.aac", "2_48k.aac",
// ...), "null.aac" (mono, 48 kHz), AC-3 stereo and mono at 48 kHz
// ("2_48k.ac3", "null.ac3"). The AC-3 5.1 frame ("6_48k.ac3", 448 kbit/s)
// is written here directly: a frame whose exponents are all large and
// whose bit allocation gives every mantissa 0 bits is digital silence.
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

// Bits written most significant first.
struct bit_writer {
  std::vector<uint8_t> d;
  size_t bit = 0;
  explicit bit_writer(size_t bytes) : d(bytes, 0) {}
  void put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; i--, bit++)
      if (v >> i & 1)
        d[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
  }
};

// The frame check of an AC-3 stream: x^16 + x^15 + x^2 + 1, most
// significant bit first, from 0; a checked part ends with a zero remainder.
uint16_t ac3_crc(const uint8_t *p, size_t n)
{
  uint16_t crc = 0;
  for (size_t i = 0; i < n; i++) {
    crc ^= uint16_t(p[i] << 8);
    for (int b = 0; b < 8; b++)
      crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// One AC-3 frame of digital silence at 48 kHz in 3/2 with the LFE channel
// (acmod 7, lfeon 1) at kbps. Block 0 sends new exponents and bit
// allocation, blocks 1-5 reuse them. Every exponent climbs from 15 (the
// largest absolute start) to 24 (the smallest coefficients); the SNR
// offsets are all 0, which gives every mantissa 0 bits, and dither is off,
// so every coefficient is 0. Nothing follows the blocks but zero padding.
std::vector<uint8_t> silent_ac3_51(uint32_t kbps)
{
  static constexpr uint32_t rates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                         192, 224, 256, 320, 384, 448, 512, 576, 640};
  int code = -1;
  for (int i = 0; i < 19; i++)
    if (rates[i] == kbps)
      code = 2 * i;
  if (code < 0)
    return {};
  const size_t bytes = kbps * 4u;  // 48 kHz: 2 words per kbit/s
  const int fbw = 5;               // full-bandwidth channels of acmod 7
  bit_writer w(bytes);
  // syncinfo
  w.put(0x0b77, 16);  // syncword
  w.put(0, 16);       // crc1, below
  w.put(0, 2);        // fscod: 48 kHz
  w.put(uint32_t(code), 6);
  // bsi
  w.put(8, 5);   // bsid
  w.put(0, 3);   // bsmod: complete main
  w.put(7, 3);   // acmod: L, C, R, Ls, Rs
  w.put(0, 2);   // cmixlev: -3 dB
  w.put(0, 2);   // surmixlev: -3 dB
  w.put(1, 1);   // lfeon
  w.put(31, 5);  // dialnorm: -31 dB
  w.put(0, 1);   // compre
  w.put(0, 1);   // langcode
  w.put(0, 1);   // audprodie
  w.put(0, 1);   // copyrightb
  w.put(1, 1);   // origbs
  w.put(0, 1);   // timecod1e
  w.put(0, 1);   // timecod2e
  w.put(0, 1);   // addbsie
  // Exponent deltas (+2, +2, +2), (+2, +1, 0), then 0: a group of three
  // deltas d is 25 (d0 + 2) + 5 (d1 + 2) + (d2 + 2).
  static constexpr uint32_t fbw_groups[6] = {124, 117, 62, 62, 62, 62};  // D45, 73 coefficients
  static constexpr uint32_t lfe_groups[2] = {124, 117};                  // D15, 7 coefficients
  for (int blk = 0; blk < 6; blk++) {
    const bool first = blk == 0;
    for (int c = 0; c < fbw; c++)
      w.put(0, 1);  // blksw: long blocks
    for (int c = 0; c < fbw; c++)
      w.put(0, 1);    // dithflag: no dither on 0-bit mantissas
    w.put(0, 1);      // dynrnge
    w.put(first, 1);  // cplstre
    if (first)
      w.put(0, 1);  // cplinu: no coupling
    for (int c = 0; c < fbw; c++)
      w.put(first ? 3 : 0, 2);  // chexpstr: D45, then reuse
    w.put(first, 1);            // lfeexpstr: D15, then reuse
    if (first) {
      for (int c = 0; c < fbw; c++)
        w.put(0, 6);  // chbwcod: 73 coefficients
      for (int c = 0; c < fbw; c++) {
        w.put(15, 4);  // absolute first exponent
        for (uint32_t g : fbw_groups)
          w.put(g, 7);
        w.put(0, 2);  // gainrng
      }
      w.put(15, 4);
      for (uint32_t g : lfe_groups)
        w.put(g, 7);
    }
    w.put(first, 1);  // baie
    if (first) {
      w.put(2, 2);  // sdcycod
      w.put(1, 2);  // fdcycod
      w.put(1, 2);  // sgaincod
      w.put(2, 2);  // dbpbcod
      w.put(7, 3);  // floorcod
    }
    w.put(first, 1);  // snroffste
    if (first) {
      w.put(0, 6);  // csnroffst
      for (int c = 0; c <= fbw; c++) {
        w.put(0, 4);  // fsnroffst (the last one the LFE's)
        w.put(4, 3);  // fgaincod
      }
    }
    w.put(0, 1);  // deltbaie
    w.put(0, 1);  // skiple
    // No mantissas: every one has 0 bits.
  }
  // auxdatae, crcrsv: 0 in the padding. crc2 makes the last 3/8 check to 0.
  const size_t five8 = 2 * ((bytes / 2 >> 1) + (bytes / 2 >> 3));
  if (w.bit + 18 > bytes * 8)
    return {};
  uint16_t crc2 = ac3_crc(&w.d[five8], bytes - five8 - 2);
  w.d[bytes - 2] = uint8_t(crc2 >> 8);
  w.d[bytes - 1] = uint8_t(crc2);
  // crc1 sits at the start of the first 5/8: the value that checks to 0.
  for (uint32_t v = 0; v <= 0xffff; v++) {
    w.d[2] = uint8_t(v >> 8);
    w.d[3] = uint8_t(v);
    if (ac3_crc(&w.d[2], five8 - 2) == 0)
      return w.d;
  }
  return {};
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
  std::vector<uint8_t> f = silent_ac3_51(448);
  if (f.empty() || !write_file(out + "/6_48k.ac3", f)) {
    fprintf(stderr, "mkaudiores: no AC-3 frame for 6_48k.ac3\n");
    return 1;
  }
  return run("rm -rf '" + tmp + "'") == 0 ? 0 : 1;
}
