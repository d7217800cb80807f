// SBR decoding of whole streams: ffmpeg's AAC-LC frames with SBR payloads
// added in fill elements (Debian has no HE-AAC encoder), decoded by the
// tool and by ffmpeg; the low band must match sample by sample up to the
// QMF banks' ripple, the regenerated high band band by band in energy.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "audio/aacdec/aacdec.h"
#include "audio/aacdec/aacdec_sbr.h"
#include "audio/aacdec/aacdec_sbr_dec.h"

namespace {

struct Bits {
  std::vector<uint8_t> b;
  long n = 0;
  void put(uint32_t v, int bits)
  {
    for (int i = bits - 1; i >= 0; i--) {
      if (n % 8 == 0)
        b.push_back(0);
      if ((v >> i) & 1)
        b.back() |= (uint8_t)(0x80 >> (n % 8));
      n++;
    }
  }
};

// Codewords of a decoder tree: value -> (code, length).
std::map<int, std::pair<uint32_t, int>> codes_of(const int8_t (*tree)[2], int node = 0, uint32_t code = 0,
                                                 int len = 0)
{
  std::map<int, std::pair<uint32_t, int>> m;
  for (int bit = 0; bit < 2; bit++) {
    int e = tree[node][bit];
    if (e < 0)
      m[e + 64] = {code << 1 | bit, len + 1};
    else
      for (auto &kv : codes_of(tree, e, code << 1 | bit, len + 1))
        m.insert(kv);
  }
  return m;
}

void put_huff(Bits &w, const int8_t (*tree)[2], int v)
{
  static std::map<const void *, std::map<int, std::pair<uint32_t, int>>> cache;
  auto &m = cache[tree];
  if (m.empty())
    m = codes_of(tree);
  auto c = m.at(v);
  w.put(c.first, c.second);
}

struct SbrParams {
  int start_freq = 7, stop_freq = 9, xover = 0, amp_res = 1;
  int n_env = 2;            // FIXFIX: 1, 2 or 4
  int env = 20, tilt = -1;  // first envelope value and its step per band
  int time_step = 0;        // later envelopes and noise floors in time direction, this step
  int noise = 10;           // noise floor value (2^(6 - noise))
  int invf = 2;
  bool sines = false;
  int channels = 1;
  bool coupling = false;
  bool zero_bal_freq = false;
  bool header = true;
  // Header extras (sent when they differ from the defaults 2, 1, 2 and 2, 2, 1, 1).
  int freq_scale = 2, alter_scale = 1, noise_bands = 2;
  int limiter_bands = 2, limiter_gains = 2, interpol_freq = 1, smoothing_mode = 1;
  bool var_grid = false;
  // Parametric stereo in the extended data (single channel only): IID and
  // ICC modes, envelopes (1 or 2, the second in time steps), an extension byte.
  bool ps = false, ps_header = true, ps_ext = false;
  int iid_mode = 0, icc_mode = 0, ps_env = 1, iid_base = 4;
  int icc_all = -1;  // 0..7: this ICC on every band, IID 0  // VARVAR: borders 1, 5, 13, 17 with the
                     // transient at the third envelope
  int balance = 5;   // balance channel value (12 x 2 is the centre at 1.5 dB, 6 x 2 at 3 dB)
};

// Varying steps that sum to zero, so that many codewords are used.
const int kSteps[6] = {2, -3, 1, -2, 3, -1};
const int kBalSteps[4] = {1, -1, 2, -2};

struct Writer {
  const SbrParams &s;
  const aacdec_sbr_tables_t &t;
  Bits &w;
  int n_env() const { return s.var_grid ? 3 : s.n_env; }
  int amp() const { return n_env() == 1 ? 0 : s.amp_res; }
  void grid()
  {
    if (s.var_grid) {
      w.put(3, 2);  // VARVAR
      w.put(1, 2);
      w.put(1, 2);  // first border 1, last 16 + 1
      w.put(1, 2);
      w.put(1, 2);  // one relative border at each end
      w.put(1, 2);
      w.put(1, 2);  // of 2 x 1 + 2 = 4 slots
      w.put(2, 2);  // bs_pointer 2: the transient starts envelope 3 + 1 - 2 = 2
      for (int l = 0; l < 3; l++)
        w.put(l != 1, 1);
      return;
    }
    w.put(0, 2);  // FIXFIX
    w.put((uint32_t)(s.n_env == 1 ? 0 : s.n_env == 2 ? 1 : 2), 2);
    w.put(1, 1);  // high frequency resolution
  }
  int n_noise() const { return n_env() > 1 ? 2 : 1; }
  int bands(int l) const { return s.var_grid && l == 1 ? t.n_low : t.n_high; }
  void dtdf()
  {
    for (int l = 0; l < n_env(); l++)
      w.put(l > 0 && s.time_step != 0, 1);
    for (int q = 0; q < n_noise(); q++)
      w.put(q > 0 && s.time_step != 0, 1);
  }
  void invf()
  {
    for (int q = 0; q < t.n_noise; q++)
      w.put((uint32_t)s.invf, 2);
  }
  void envelope(bool bal)
  {
    int a = amp();
    const int8_t(*ft)[2] = a ? (bal ? aacdec_sbr_f_bal_30 : aacdec_sbr_f_env_30)
                             : (bal ? aacdec_sbr_f_bal_15 : aacdec_sbr_f_env_15);
    const int8_t(*tt)[2] = a ? (bal ? aacdec_sbr_t_bal_30 : aacdec_sbr_t_env_30)
                             : (bal ? aacdec_sbr_t_bal_15 : aacdec_sbr_t_env_15);
    int unit = a ? 1 : 2;  // steps per 3 dB
    for (int l = 0; l < n_env(); l++) {
      if (l == 0 || s.time_step == 0) {
        if (bal) {
          w.put((uint32_t)(unit * s.balance), (a ? 6 : 7) - 1);
          for (int k = 1; k < bands(l); k++)
            put_huff(w, ft, s.zero_bal_freq ? 0 : kBalSteps[k % 4]);
        } else {
          w.put((uint32_t)(unit * s.env), a ? 6 : 7);
          for (int k = 1; k < bands(l); k++)
            put_huff(w, ft, unit * s.tilt + kSteps[k % 6]);
        }
      } else {
        for (int k = 0; k < bands(l); k++) {
          if (!tt) {
            w.put(0, 1);
            continue;
          }  // a book the decoder does not have
          put_huff(w, tt, bal ? kBalSteps[(k + l) % 4] : unit * s.time_step + kSteps[(k + l) % 6]);
        }
      }
    }
  }
  void noise(bool bal)
  {
    for (int q = 0; q < n_noise(); q++) {
      if (q == 0 || s.time_step == 0) {
        w.put((uint32_t)(bal ? 6 : s.noise), 5);
        for (int k = 1; k < t.n_noise; k++)
          put_huff(w, bal ? aacdec_sbr_f_bal_30 : aacdec_sbr_f_env_30, 0);
      } else {
        for (int k = 0; k < t.n_noise; k++)
          put_huff(w, bal ? aacdec_sbr_t_nbal_30 : aacdec_sbr_t_noise_30, bal ? 0 : -1);
      }
    }
  }
  void sinusoids()
  {
    w.put(s.sines ? 1 : 0, 1);
    if (s.sines)
      for (int k = 0; k < t.n_high; k++)
        w.put(k % 3 == 1, 1);
  }
};

// The IID and ICC indices the PS writer sends for envelope e, band b.
int ps_iid(const SbrParams &s, int e, int b)
{
  if (s.icc_all >= 0)
    return 0;
  int lim = s.iid_mode >= 3 ? 15 : 7, v = s.iid_base + (b % 5) - 2 + e;
  return v > lim ? lim : v < -lim ? -lim : v;
}
int ps_icc(const SbrParams &s, int e, int b) { return s.icc_all >= 0 ? s.icc_all : (b + 3 * e) % 8; }

void ps_data(Bits &w, const SbrParams &s)
{
  static const int bands[6] = {10, 20, 34, 10, 20, 34};
  w.put(s.ps_header, 1);
  if (s.ps_header) {
    w.put(1, 1);
    w.put((uint32_t)s.iid_mode, 3);
    w.put(1, 1);
    w.put((uint32_t)s.icc_mode, 3);
    w.put(s.ps_ext, 1);
  }
  if (s.iid_mode > 5 || s.icc_mode > 5)
    return;                      // nothing more is read
  w.put(0, 1);                   // frame_class
  w.put((uint32_t)s.ps_env, 2);  // 1 or 2 envelopes
  bool fine = s.iid_mode >= 3;
  int ni = bands[s.iid_mode], nc = bands[s.icc_mode];
  for (int e = 0; e < s.ps_env; e++) {
    w.put(e > 0, 1);
    for (int b = 0; b < ni; b++) {
      int d = e > 0 ? ps_iid(s, e, b) - ps_iid(s, e - 1, b) : ps_iid(s, e, b) - (b ? ps_iid(s, e, b - 1) : 0);
      put_huff(w,
               e > 0 ? (fine ? aacdec_ps_iid_dt1 : aacdec_ps_iid_dt0)
                     : (fine ? aacdec_ps_iid_df1 : aacdec_ps_iid_df0),
               d);
    }
  }
  for (int e = 0; e < s.ps_env; e++) {
    w.put(e > 0, 1);
    for (int b = 0; b < nc; b++) {
      int d = e > 0 ? ps_icc(s, e, b) - ps_icc(s, e - 1, b) : ps_icc(s, e, b) - (b ? ps_icc(s, e, b - 1) : 0);
      put_huff(w, e > 0 ? aacdec_ps_icc_dt : aacdec_ps_icc_df, d);
    }
  }
  if (s.ps_ext) {
    w.put(1, 4);
    w.put(0xA5, 8);
  }
}

// One SBR element with a header (single channel, or a channel pair coupled
// or not), the band tables taken from the decoder's own table code (tested
// against a model of its own).
std::vector<uint8_t> sbr_payload(const SbrParams &s, int out_rate, long *bits)
{
  aacdec_sbr_header_t h{};
  h.amp_res = (uint8_t)s.amp_res;
  h.start_freq = (uint8_t)s.start_freq;
  h.stop_freq = (uint8_t)s.stop_freq;
  h.xover_band = (uint8_t)s.xover;
  h.freq_scale = (uint8_t)s.freq_scale;
  h.alter_scale = (uint8_t)s.alter_scale;
  h.noise_bands = (uint8_t)s.noise_bands;
  h.limiter_bands = (uint8_t)s.limiter_bands;
  h.limiter_gains = (uint8_t)s.limiter_gains;
  h.interpol_freq = (uint8_t)s.interpol_freq;
  h.smoothing_mode = (uint8_t)s.smoothing_mode;
  aacdec_sbr_tables_t t{};
  EXPECT_EQ(aacdec_sbr_freq_tables(&t, &h, out_rate), 0);
  Bits w;
  Writer x{s, t, w};
  w.put(s.header, 1);  // bs_header_flag
  if (s.header) {
    w.put((uint32_t)s.amp_res, 1);
    w.put((uint32_t)s.start_freq, 4);
    w.put((uint32_t)s.stop_freq, 4);
    w.put((uint32_t)s.xover, 3);
    w.put(0, 2);
    bool x1 = s.freq_scale != 2 || s.alter_scale != 1 || s.noise_bands != 2;
    bool x2 = s.limiter_bands != 2 || s.limiter_gains != 2 || s.interpol_freq != 1 || s.smoothing_mode != 1;
    w.put(x1, 1);
    w.put(x2, 1);
    if (x1) {
      w.put((uint32_t)s.freq_scale, 2);
      w.put((uint32_t)s.alter_scale, 1);
      w.put((uint32_t)s.noise_bands, 2);
    }
    if (x2) {
      w.put((uint32_t)s.limiter_bands, 2);
      w.put((uint32_t)s.limiter_gains, 2);
      w.put((uint32_t)s.interpol_freq, 1);
      w.put((uint32_t)s.smoothing_mode, 1);
    }
  }
  w.put(0, 1);  // bs_data_extra
  if (s.channels == 1) {
    x.grid();
    x.dtdf();
    x.invf();
    x.envelope(false);
    x.noise(false);
    x.sinusoids();
  } else if (s.coupling) {
    w.put(1, 1);
    x.grid();
    x.dtdf();
    x.dtdf();
    x.invf();
    x.envelope(false);
    x.noise(false);
    x.envelope(true);
    x.noise(true);
    x.sinusoids();
    x.sinusoids();
  } else {
    w.put(0, 1);
    x.grid();
    x.grid();
    x.dtdf();
    x.dtdf();
    x.invf();
    x.invf();
    x.envelope(false);
    x.envelope(false);
    x.noise(false);
    x.noise(false);
    x.sinusoids();
    x.sinusoids();
  }
  if (s.ps && s.channels == 1) {
    Bits p;
    ps_data(p, s);
    long cnt = (p.n + 2 + 7) / 8;
    w.put(1, 1);  // bs_extended_data
    if (cnt < 15)
      w.put((uint32_t)cnt, 4);
    else {
      w.put(15, 4);
      w.put((uint32_t)(cnt - 15), 8);
    }
    w.put(2, 2);  // parametric stereo
    for (long i = 0; i < p.n; i++)
      w.put((p.b[i / 8] >> (7 - i % 8)) & 1, 1);
    for (long i = p.n + 2; i < 8 * cnt; i++)
      w.put(0, 1);
  } else {
    w.put(0, 1);  // bs_extended_data
  }
  *bits = w.n;
  return w.b;
}

// Rewrites each ADTS frame of an LC stream with a fill element carrying the
// SBR payload right after the channel element (before ID_END).
std::vector<uint8_t> add_sbr(const std::vector<uint8_t> &in, const std::vector<uint8_t> &sbr, long sbr_bits)
{
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (pos + 7 <= in.size()) {
    const uint8_t *h = &in[pos];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
      break;
    size_t len = ((h[3] & 3u) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
    int hdr = (h[1] & 1) ? 7 : 9;
    // ID_END is the last set bit of the frame with its two leading ones.
    long last = (long)len * 8 - 1;
    while (last > hdr * 8 && !((h[last / 8] >> (7 - last % 8)) & 1))
      last--;
    long end_pos = last - 2;
    Bits w;
    for (long i = 0; i < end_pos; i++)
      w.put((h[i / 8] >> (7 - i % 8)) & 1, 1);
    // Fill element: id, count, extension type 13 (SBR data) and the payload.
    int count = (int)((sbr_bits + 4 + 7) / 8);
    w.put(6, 3);
    if (count < 15)
      w.put((uint32_t)count, 4);
    else {
      w.put(15, 4);
      w.put((uint32_t)(count - 14), 8);
    }
    w.put(13, 4);
    for (long i = 0; i < sbr_bits; i++)
      w.put((sbr[i / 8] >> (7 - i % 8)) & 1, 1);
    for (long i = sbr_bits + 4; i < 8L * count; i++)
      w.put(0, 1);
    w.put(7, 3);  // ID_END
    while (w.n % 8)
      w.put(0, 1);
    size_t nl = w.b.size();
    w.b[3] = (uint8_t)((w.b[3] & ~3u) | ((nl >> 11) & 3));
    w.b[4] = (uint8_t)(nl >> 3);
    w.b[5] = (uint8_t)((w.b[5] & 0x1F) | ((nl & 7) << 5));
    out.insert(out.end(), w.b.begin(), w.b.end());
    pos += len;
  }
  return out;
}

bool have(const char *tool)
{
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
std::string dir()
{
  std::string d = std::string(TEST_BINARY_DIR) + "/aacdec_sbr_streams";
  system(("mkdir -p " + d).c_str());
  return d;
}
std::vector<uint8_t> read_file(const std::string &p, size_t skip = 0)
{
  std::vector<uint8_t> v;
  FILE *f = fopen(p.c_str(), "rb");
  if (!f)
    return v;
  int c;
  while ((c = fgetc(f)) != EOF)
    v.push_back((uint8_t)c);
  fclose(f);
  if (skip)
    v.erase(v.begin(), v.begin() + (long)std::min(skip, v.size()));
  return v;
}
std::vector<double> samples(const std::vector<uint8_t> &b, int ch, int c)
{
  std::vector<double> v;
  for (size_t i = 2 * (size_t)c; i + 1 < b.size(); i += 2 * (size_t)ch)
    v.push_back((int16_t)(b[i] | b[i + 1] << 8));
  return v;
}

// Energy per band of a 2048-point spectrum (Hann window), bands of 64 bins.
std::vector<double> spectrum(const std::vector<double> &x, size_t from, size_t to)
{
  const int N = 2048;
  std::vector<double> bands(N / 2 / 64, 0.0);
  for (size_t f = from; f + N <= to; f += N / 2) {
    std::vector<double> re(N), im(N, 0.0);
    for (int i = 0; i < N; i++)
      re[i] = x[f + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / N));
    for (int i = 1, j = 0; i < N; i++) {
      int bit = N >> 1;
      for (; j & bit; bit >>= 1)
        j ^= bit;
      j ^= bit;
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (int len = 2; len <= N; len <<= 1)
      for (int i = 0; i < N; i += len)
        for (int k = 0; k < len / 2; k++) {
          double a = -2 * M_PI * k / len, wr = std::cos(a), wi = std::sin(a);
          double xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
          double xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
          re[i + k + len / 2] = re[i + k] - xr;
          im[i + k + len / 2] = im[i + k] - xi;
          re[i + k] += xr;
          im[i + k] += xi;
        }
    for (int k = 0; k < N / 2; k++)
      bands[k / 64] += re[k] * re[k] + im[k] * im[k];
  }
  return bands;
}

// The lag of b against a (b[i + lag] ~ a[i]) with the highest correlation.
int best_lag(const std::vector<double> &a, const std::vector<double> &b, int range)
{
  int best = 0;
  double bv = -1e300;
  for (int lag = -range; lag <= range; lag++) {
    double s = 0;
    for (size_t i = 4096; i + 4096 < a.size(); i += 2) {
      long j = (long)i + lag;
      if (j >= 0 && j < (long)b.size())
        s += a[i] * b[(size_t)j];
    }
    if (s > bv) {
      bv = s;
      best = lag;
    }
  }
  return best;
}

struct Case {
  const char *name;
  int core_rate;
  SbrParams params;
};

TEST(AacdecSbrStreams, LcCoreWithSbrPayloadsAgainstFfmpeg)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  SbrParams clean, two_env, one_env, sines, low_start, time_dir, pair, coupled15, coupled30;
  clean.noise = 30;
  clean.invf = 2;
  clean.n_env = 4;
  clean.tilt = 0;
  one_env.n_env = 1;
  one_env.env = 22;
  sines.sines = true;
  sines.noise = 14;
  sines.invf = 0;
  low_start.start_freq = 3;
  low_start.stop_freq = 12;
  low_start.invf = 3;
  low_start.n_env = 4;
  time_dir.n_env = 4;
  time_dir.time_step = -1;
  time_dir.amp_res = 0;
  time_dir.invf = 1;
  pair.channels = 2;
  pair.time_step = 1;
  coupled15.channels = 2;
  coupled15.coupling = true;
  coupled15.amp_res = 0;
  coupled15.balance = 10;
  // Of the 3 dB balance books only the zero step is known (see the refusal test).
  coupled30.channels = 2;
  coupled30.coupling = true;
  coupled30.balance = 4;
  coupled30.zero_bal_freq = true;
  SbrParams var_smooth, var_lim;
  var_smooth.var_grid = true;
  var_smooth.smoothing_mode = 0;
  var_smooth.interpol_freq = 0;
  var_smooth.limiter_bands = 1;
  var_smooth.limiter_gains = 0;
  var_smooth.time_step = 1;
  var_smooth.noise = 28;
  var_smooth.sines = true;
  var_lim.var_grid = true;
  var_lim.smoothing_mode = 0;
  var_lim.limiter_bands = 3;
  var_lim.limiter_gains = 3;
  var_lim.freq_scale = 1;
  var_lim.alter_scale = 0;
  var_lim.noise_bands = 3;
  var_lim.amp_res = 0;
  var_lim.channels = 2;
  var_lim.tilt = 0;
  SbrParams coupled_time = coupled15;
  coupled_time.n_env = 2;
  coupled_time.time_step = 1;
  const Case cases[] = {
      {"mono22k_clean", 22050, clean},
      {"mono22k_2env", 22050, two_env},
      {"mono22k_1env", 22050, one_env},
      {"mono24k_sines", 24000, sines},
      {"mono16k_4env", 16000, low_start},
      {"mono24k_time", 24000, time_dir},
      {"pair22k", 22050, pair},
      {"coupled24k_15", 24000, coupled15},
      {"coupled22k_30", 22050, coupled30},
      {"coupled22k_time", 22050, coupled_time},
      {"var22k_smooth", 22050, var_smooth},
      {"var24k_limiters", 24000, var_lim},
  };
  for (const auto &c : cases) {
    std::string base = dir() + "/" + c.name;
    int nch = c.params.channels;
    char cmd[1024];
    const char *tone = "0.25*sin(2*PI*600*t)+0.15*sin(2*PI*2100*t)+0.1*sin(2*PI*3300*t)+0.05*(random(0)-0.5)";
    snprintf(cmd, sizeof cmd,
             "ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=%s%s%s:s=%d:d=1' -c:a aac -aac_pns 0 -b:a %s "
             "-f adts %s.lc.aac",
             tone, nch == 2 ? "|0.7*" : "", nch == 2 ? tone : "", c.core_rate, nch == 2 ? "96k" : "48k",
             base.c_str());
    ASSERT_EQ(system(cmd), 0);
    long bits = 0;
    auto payload = sbr_payload(c.params, 2 * c.core_rate, &bits);
    auto he = add_sbr(read_file(base + ".lc.aac"), payload, bits);
    FILE *f = fopen((base + ".aac").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(he.data(), 1, he.size(), f);
    fclose(f);
    std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
    ASSERT_EQ(system((tool + " " + base + ".aac " + base + ".wav 2>" + base + ".err").c_str()), 0) << c.name;
    // ffmpeg gives a mono SBR stream two channels (parametric stereo may follow): take one.
    ASSERT_EQ(system(("ffmpeg -loglevel warning -y -i " + base + ".aac -f s16le -ac " + std::to_string(nch) +
                      " " + base + ".ref 2>" + base + ".ref.log")
                         .c_str()),
              0);
    // The reference must have taken every payload (it warns about values it refuses).
    EXPECT_NE(system(("grep -v 'Estimating duration' " + base + ".ref.log | grep -q .").c_str()), 0)
        << c.name << ": ffmpeg warned, see " << base << ".ref.log";
    auto wav = read_file(base + ".wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 2 * c.core_rate) << c.name << ": output rate";
    EXPECT_EQ(wav[22], nch) << c.name;
    aacdec_sbr_header_t h{};
    h.start_freq = (uint8_t)c.params.start_freq;
    h.stop_freq = (uint8_t)c.params.stop_freq;
    h.xover_band = (uint8_t)c.params.xover;
    h.freq_scale = (uint8_t)c.params.freq_scale;
    h.alter_scale = (uint8_t)c.params.alter_scale;
    h.noise_bands = (uint8_t)c.params.noise_bands;
    h.limiter_bands = (uint8_t)c.params.limiter_bands;
    aacdec_sbr_tables_t t{};
    ASSERT_EQ(aacdec_sbr_freq_tables(&t, &h, 2 * c.core_rate), 0);
    // Spectrum bands of 64 bins of 2048 hold 4 QMF bands each.
    size_t kx_band = t.kx / 4, top_band = (t.kx + t.m + 3) / 4;
    for (int ch = 0; ch < nch; ch++) {
      auto got = samples(std::vector<uint8_t>(wav.begin() + 44, wav.end()), nch, ch);
      auto ref = samples(read_file(base + ".ref"), nch, ch);
      ASSERT_GT(got.size(), 30000u);
      int lag = best_lag(ref, got, 64);
      EXPECT_EQ(lag, 0) << c.name << ": the same delay as ffmpeg's";
      std::vector<double> g2(ref.size()), diff(ref.size());
      for (size_t i = 0; i < ref.size(); i++) {
        long j = (long)i + lag;
        g2[i] = j >= 0 && j < (long)got.size() ? got[(size_t)j] : 0.0;
        diff[i] = ref[i] - g2[i];
      }
      auto se = spectrum(ref, 4096, ref.size() - 4096), ge = spectrum(g2, 4096, ref.size() - 4096);
      auto de = spectrum(diff, 4096, ref.size() - 4096);
      double peak = 10 * std::log10(*std::max_element(se.begin(), se.end()));
      double high = 0, core_margin = 1e9;
      for (size_t b = 0; b < se.size(); b++) {
        double level = 10 * std::log10(se[b] + 1), db = 10 * std::log10((ge[b] + 1e5) / (se[b] + 1e5));
        double err = 10 * std::log10(de[b] + 1);
        std::string at = std::string(c.name) + " channel " + std::to_string(ch) + " band " +
                         std::to_string(b);
        // The core below the SBR range: the same samples up to the QMF banks'
        // ripple and aliasing, which stay 49 dB below the strongest band.
        if (b < kx_band) {
          EXPECT_LT(err, peak - 49) << at;
          core_margin = std::min(core_margin, peak - err);
        }
        // The regenerated range: the same energy (the noise itself differs).
        if (b > kx_band && b < top_band) {
          EXPECT_LT(std::fabs(db), 1.5) << at;
          // Without noise the regenerated band is deterministic: the same waveform.
          if (c.params.noise >= 28) {
            EXPECT_GT(10 * std::log10((se[b] + 1) / (de[b] + 1)), 15) << at;
          }
          high += se[b];
        }
        // Above the SBR range: nothing.
        if (b > top_band) {
          EXPECT_LT(ge[b], 100 * (se[b] + 1e6)) << at;
        }
        (void)level;
      }
      EXPECT_GT(high, 1e9) << c.name << ": the reference regenerated a high band";
      printf("%s channel %d: core band %.1f dB below the strongest band\n", c.name, ch, core_margin);
    }
  }
}

// A header that switches smoothing on and off every five frames (nothing
// else changes, so the decoder keeps its state): a frame with smoothing
// starts from the gains of the previous frame's last four slots, whichever
// mode that frame had. Without noise the high band is deterministic, so
// the waveform follows ffmpeg's.
TEST(AacdecSbrStreams, SmoothingSwitchedMidStreamStartsFromTheLastSlotsGains)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string base = dir() + "/smooth_switch";
  ASSERT_EQ(
      system(("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=0.25*sin(2*PI*600*t)+0.15*sin(2*PI*2100*t)"
              "+0.1*sin(2*PI*3300*t)+0.05*(random(0)-0.5):s=22050:d=1' -c:a aac -aac_pns 0 -b:a 48k "
              "-f adts " +
              base + ".lc.aac")
                 .c_str()),
      0);
  SbrParams off, on;
  off.noise = on.noise = 30;
  off.n_env = on.n_env = 4;
  on.smoothing_mode = 0;
  long off_bits = 0, on_bits = 0;
  auto off_payload = sbr_payload(off, 44100, &off_bits), on_payload = sbr_payload(on, 44100, &on_bits);
  auto lc = read_file(base + ".lc.aac");
  std::vector<uint8_t> he;
  for (size_t pos = 0, k = 0; pos + 7 <= lc.size(); k++) {
    size_t len = ((lc[pos + 3] & 3u) << 11) | ((size_t)lc[pos + 4] << 3) | (lc[pos + 5] >> 5);
    ASSERT_TRUE(len >= 7 && pos + len <= lc.size());
    std::vector<uint8_t> frame(lc.begin() + (long)pos, lc.begin() + (long)(pos + len));
    auto with = (k / 5) % 2 ? add_sbr(frame, on_payload, on_bits) : add_sbr(frame, off_payload, off_bits);
    he.insert(he.end(), with.begin(), with.end());
    pos += len;
  }
  FILE *f = fopen((base + ".aac").c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(he.data(), 1, he.size(), f);
  fclose(f);
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  ASSERT_EQ(system((tool + " " + base + ".aac " + base + ".wav 2>" + base + ".err").c_str()), 0);
  ASSERT_EQ(system(("ffmpeg -loglevel error -y -i " + base + ".aac -f s16le -ac 1 " + base + ".ref").c_str()),
            0);
  auto got = samples(read_file(base + ".wav", 44), 1, 0), ref = samples(read_file(base + ".ref"), 1, 0);
  ASSERT_GT(got.size(), 30000u);
  ASSERT_EQ(best_lag(ref, got, 64), 0);
  double sig = 0, err = 0;
  for (size_t i = 4096; i + 4096 < ref.size() && i < got.size(); i++) {
    sig += ref[i] * ref[i];
    err += (ref[i] - got[i]) * (ref[i] - got[i]);
  }
  double snr = 10 * std::log10(sig / (err + 1));
  printf("smoothing switched every five frames: %.1f dB against ffmpeg\n", snr);
  EXPECT_GT(snr, 50);
}

// Payload bytes as a fill element stores them: the first 4 bits in the low
// nibble of byte 0.
aacdec_sbr_payload_t store_of(const std::vector<uint8_t> &b, long bits, int element)
{
  aacdec_sbr_payload_t st{};
  Bits w;
  w.put(0, 4);
  for (long i = 0; i < bits; i++)
    w.put((b[i / 8] >> (7 - i % 8)) & 1, 1);
  while (w.n % 8)
    w.put(0, 1);
  st.count = 1;
  st.p[0].element_id = element;
  st.p[0].extension_type = 13;
  st.p[0].byte_count = (int32_t)w.b.size();
  memcpy(st.p[0].bytes, w.b.data(), w.b.size());
  return st;
}

int decode_once(const SbrParams &s, int core_rate)
{
  long bits;
  auto b = sbr_payload(s, 2 * core_rate, &bits);
  auto st = store_of(b, bits, s.channels == 2 ? 1 : 0);
  aacdec_sbr_t *d = aacdec_sbr_open(core_rate, 1024, 0, s.channels == 1);
  static int32_t pcm[2 * 2048];
  memset(pcm, 0, sizeof pcm);
  int32_t ch = s.channels;
  return d ? aacdec_sbr_decode(d, &st, pcm, &ch, 0, 0, 1) : -1;
}

// Energy of a channel's output frame (2048 samples from pcm + 2048 c).
double frame_energy(const int32_t *pcm, int c)
{
  double e = 0;
  for (int i = 0; i < 2048; i++)
    e += (double)pcm[2048 * c + i] * pcm[2048 * c + i];
  return e;
}

// Over a silent core the output is the noise floor alone, at the level of
// the envelope (noise value 0: almost all of the energy is noise).
struct NoiseRun {
  aacdec_sbr_t *d;
  int32_t pcm[2 * 2048];
  explicit NoiseRun(int mono) : d(aacdec_sbr_open(22050, 1024, 0, mono)) {}
  int frame(const aacdec_sbr_payload_t &st, int32_t *ch, int valid = 1)
  {
    memset(pcm, 0, sizeof pcm);
    return aacdec_sbr_decode(d, &st, pcm, ch, 0, 0, valid);
  }
};

SbrParams noise_params(int env)
{
  SbrParams s;
  s.noise = 0;
  s.env = env;
  s.tilt = 0;
  return s;
}

aacdec_sbr_payload_t store_for(const SbrParams &s, int element)
{
  long bits;
  auto b = sbr_payload(s, 44100, &bits);
  return store_of(b, bits, element);
}

TEST(AacdecSbrPayloads, HeaderFirstThenConcealmentOfBadPayloads)
{
  NoiseRun r(1);
  ASSERT_TRUE(r.d);
  int32_t ch = 1;
  SbrParams no_header = noise_params(20);
  no_header.header = false;
  EXPECT_EQ(r.frame(store_for(no_header, 0), &ch), 2) << "no header yet: the core plays alone";
  aacdec_sbr_payload_t bad = store_for(noise_params(20), 0);
  EXPECT_EQ(r.frame(bad, &ch, 0), 2) << "a bad frame before SBR runs: the core alone";
  aacdec_sbr_payload_t good = store_for(noise_params(20), 0);
  double e = 0;
  for (int f = 0; f < 4; f++) {
    ch = 1;
    ASSERT_EQ(r.frame(good, &ch), 0);
    e = frame_energy(r.pcm, 0);
  }
  EXPECT_GT(e, 1e10) << "the noise floor of the envelope";
  // Once running, bad payloads are concealed: the last envelope 3 dB down
  // per frame, the output never stopping.
  ch = 1;
  EXPECT_EQ(r.frame(bad, &ch, 0), 0);
  ch = 1;
  EXPECT_EQ(r.frame(bad, &ch, 0), 0);
  double e2 = frame_energy(r.pcm, 0);
  EXPECT_GT(e2 / e, 0.12);
  EXPECT_LT(e2 / e, 0.45) << "about 6 dB down after two concealed frames";
  // A payload without a header after one: the stored tables go on.
  ch = 1;
  SbrParams again = noise_params(20);
  again.header = false;
  for (int f = 0; f < 3; f++)
    EXPECT_EQ(r.frame(store_for(again, 0), &ch), 0);
  EXPECT_GT(frame_energy(r.pcm, 0) / e, 0.7);
}

TEST(AacdecSbrPayloads, PairDataAfterAMonoHeaderForcesANewHeader)
{
  NoiseRun r(0);
  ASSERT_TRUE(r.d);
  int32_t ch = 1;
  for (int f = 0; f < 2; f++)
    ASSERT_EQ(r.frame(store_for(noise_params(20), 0), &ch), 0);
  SbrParams pair = noise_params(20);
  pair.channels = 2;
  pair.header = false;
  ch = 2;
  EXPECT_EQ(r.frame(store_for(pair, 1), &ch), 2) << "pair data under a single-channel header";
  ch = 2;
  EXPECT_EQ(r.frame(store_for(pair, 1), &ch), 2) << "still no header for the pair";
  pair.header = true;
  ch = 2;
  EXPECT_EQ(r.frame(store_for(pair, 1), &ch), 0) << "a pair header: the tables rebuilt";
  EXPECT_EQ(ch, 2);
}

TEST(AacdecSbrPayloads, TwoSingleChannelPayloadsAreTwoChannels)
{
  NoiseRun r(0);
  ASSERT_TRUE(r.d);
  aacdec_sbr_payload_t a = store_for(noise_params(18), 0), b = store_for(noise_params(20), 0);
  aacdec_sbr_payload_t st = a;
  st.count = 2;
  st.p[1] = b.p[0];
  int32_t ch = 2;
  for (int f = 0; f < 4; f++) {
    ch = 2;
    ASSERT_EQ(r.frame(st, &ch), 0);
  }
  EXPECT_EQ(ch, 2);
  double ratio = frame_energy(r.pcm, 1) / frame_energy(r.pcm, 0);
  EXPECT_GT(ratio, 2.5);
  EXPECT_LT(ratio, 6.5) << "two 3 dB steps apart: four times the energy";
}

// A frame that starts elsewhere than the previous one ended (VARVAR from
// slot 1 after FIXFIX, FIXFIX from slot 0 after VARVAR up to slot 17): the first envelope's values are
// corrected by log2(4) - log2(3) octaves, one 1.5 dB step, in the dequantised energies only; the history for
// time-differential coding keeps the coded values.
TEST(AacdecSbrPayloads, FirstBorderBeforeThePreviousEndCorrectsTheFirstEnvelope)
{
  NoiseRun r(1);
  ASSERT_TRUE(r.d);
  SbrParams fix = noise_params(20);
  fix.amp_res = 0;
  fix.n_env = 4;
  SbrParams var = fix;
  var.var_grid = true;
  const struct {
    const SbrParams *p;
    int shift;
    const char *what;
  } seq[] = {
      {&fix, 0, "FIXFIX after the start: borders meet"},
      {&fix, 0, "FIXFIX after FIXFIX"},
      {&var, -1, "VARVAR from slot 1 after an end at 16: log2(4) - log2(5) rounds to -1 step"},
      {&fix, 1, "FIXFIX from slot 0 after an end at 17"},
      {&fix, 0, "FIXFIX after FIXFIX again"},
  };
  for (const auto &f : seq) {
    int32_t ch = 1;
    ASSERT_EQ(r.frame(store_for(*f.p, 0), &ch), 0) << f.what;
    const aacdec_sbr_chdata_t &d = r.d->ch[0].data;
    EXPECT_EQ(d.env0_shift, f.shift) << f.what;
    static aacdec_sbr_pf_t env[AACDEC_SBR_MAX_ENV][64];
    static aacdec_sbr_pf_t noise[2][AACDEC_SBR_MAX_NOISE];
    aacdec_sbr_dequant(r.d, &d, nullptr, env, noise, 0);
    aacdec_sbr_pf_t want = aacdec_sbr_pf_pow2h(d.env[0][0] + f.shift + 12);  // 2^(v / 2) at 1.5 dB
    EXPECT_EQ(env[0][0].m, want.m) << f.what;
    EXPECT_EQ(env[0][0].e, want.e) << f.what;
    aacdec_sbr_pf_t later = aacdec_sbr_pf_pow2h(d.env[1][0] + 12);
    EXPECT_EQ(env[1][0].e, later.e) << "later envelopes unchanged: " << f.what;
    EXPECT_EQ(r.d->ch[0].last_env[0], d.env[d.grid.n_env - 1][0]) << "history uncorrected: " << f.what;
  }
}

TEST(AacdecSbrPayloads, CouplingAt3dBNeedsBooksOnlyPartlyKnown)
{
  SbrParams base;
  base.channels = 2;
  base.coupling = true;
  base.zero_bal_freq = true;
  base.balance = 4;
  EXPECT_EQ(decode_once(base, 22050), 0) << "zero steps of the frequency book";
  SbrParams steps = base;
  steps.zero_bal_freq = false;
  EXPECT_EQ(decode_once(steps, 22050), 2) << "other steps of the frequency book are refused";
  SbrParams time = base;
  time.time_step = 1;
  EXPECT_EQ(decode_once(time, 22050), 2) << "the time book is missing";
  SbrParams at15 = steps;
  at15.amp_res = 0;
  EXPECT_EQ(decode_once(at15, 22050), 0) << "1.5 dB balance books are complete";
}

}  // namespace

namespace {

// The QMF banks alone (no SBR data yet): analysis then synthesis gives the
// core back, at twice its rate or at its own rate when down-sampled, with
// the banks' delay and their ripple and aliasing well below the signal.
TEST(AacdecSbrQmf, BanksWithoutSbrDataGiveTheCoreBack)
{
  for (int down = 0; down < 2; down++) {
    aacdec_sbr_t *s = aacdec_sbr_open(24000, 1024, down, 1);
    ASSERT_TRUE(s);
    const double f1 = 0.0213, f2 = 0.1737,
                 amp = 0.3 * (1 << 30);  // cycles per core sample; 2^30 is full scale
    auto sig = [&](double t) {
      return amp * (0.6 * std::sin(2 * M_PI * f1 * t) + 0.3 * std::sin(2 * M_PI * f2 * t + 1) +
                    0.3 * std::sin(2 * M_PI * 0.0917 * t + 2));
    };
    std::vector<double> out;
    static const aacdec_sbr_pf_t env[AACDEC_SBR_MAX_ENV][64] = {};
    static const aacdec_sbr_pf_t noise[2][AACDEC_SBR_MAX_NOISE] = {};
    int32_t in[1024], o[2048];
    const int frames = 8, n = down ? 1024 : 2048;
    for (int f = 0; f < frames; f++) {
      for (int i = 0; i < 1024; i++)
        in[i] = (int32_t)std::lround(sig(1024.0 * f + i));
      s->downsample = (uint8_t)down;
      aacdec_sbr_process(s, 0, in, o, 0, nullptr, env, noise);
      for (int i = 0; i < n; i++)
        out.push_back(o[i]);
    }
    double r = down ? 1.0 : 2.0;  // output samples per core sample
    double best = 0, best_snr = -1e9;
    for (double d = 400 * r; d < 560 * r; d += 0.5) {
      double e = 0, p = 0;
      for (size_t i = 2048 * (size_t)r; i < out.size(); i++) {
        double ref = sig(((double)i - d) / r);
        e += (out[i] - ref) * (out[i] - ref);
        p += ref * ref;
      }
      double snr = 10 * std::log10(p / (e + 1));
      if (snr > best_snr) {
        best_snr = snr;
        best = d;
      }
    }
    // The prototype's ripple and aliasing keep the chain about 70 dB clean.
    EXPECT_GT(best_snr, 65) << (down ? "down-sampled" : "64 bands");
    // The banks' 578 output samples plus the 6 look-ahead slots of 64 (half
    // of that at the core rate).
    EXPECT_EQ(best, down ? 481.0 : 962.0) << (down ? "down-sampled" : "64 bands");
  }
}

// The banks' gain is flat over the core band: single tones from 0.005 to
// 0.245 cycles a core sample, on the band centres, edges and between, come
// back within 0.01 dB of one another (a prototype whose pass band is not
// power complementary ripples every half band).
TEST(AacdecSbrQmf, GainOverTheCoreBandIsFlat)
{
  static const aacdec_sbr_pf_t env[AACDEC_SBR_MAX_ENV][64] = {};
  static const aacdec_sbr_pf_t noise[2][AACDEC_SBR_MAX_NOISE] = {};
  const double amp = 0.3 * (1 << 30), delay = 962;  // output samples, as found above
  double lo = 1e9, hi = -1e9, f_lo = 0, f_hi = 0;
  for (double f = 0.005; f < 0.246; f += 1.0 / 384) {
    aacdec_sbr_t *s = aacdec_sbr_open(24000, 1024, 0, 1);  // fresh histories for each tone
    ASSERT_TRUE(s);
    std::vector<double> out;
    int32_t in[1024], o[2048];
    for (int fr = 0; fr < 6; fr++) {
      for (int i = 0; i < 1024; i++)
        in[i] = (int32_t)std::lround(amp * std::sin(2 * M_PI * f * (1024.0 * fr + i)));
      aacdec_sbr_process(s, 0, in, o, 0, nullptr, env, noise);
      out.insert(out.end(), o, o + 2048);
    }
    // Least-squares fit of the tone at the banks' delay.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = 4096; i < out.size(); i++) {
      double ph = 2 * M_PI * f * ((double)i - delay) / 2, sn = std::sin(ph), cs = std::cos(ph);
      ss += sn * sn, sc += sn * cs, cc += cs * cs, ys += out[i] * sn, yc += out[i] * cs;
    }
    double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double g = 20 * std::log10(std::hypot(a, b) / amp);
    if (g < lo)
      lo = g, f_lo = f;
    if (g > hi)
      hi = g, f_hi = f;
  }
  printf("QMF chain gain %.4f .. %.4f dB (at %.4f and %.4f cycles a sample)\n", lo, hi, f_lo, f_hi);
  EXPECT_LT(hi - lo, 0.01);
  EXPECT_NEAR(hi, 0.0, 0.05) << "the chain's gain";
}

}  // namespace

namespace {

// The QMF banks against double-precision models of their formulas over the
// same prototype: loud and very quiet input alike (the transforms keep a
// block exponent per slot).
// The banks told which bands they need (analysis) or which are zero
// (synthesis) give the same slots as the full banks: for each count of
// bands, at full scale (no headroom) and quiet, with both delay lines run
// side by side over the same slots.
TEST(AacdecSbrQmf, BandCountsLeaveTheSlotsUnchanged)
{
  static aacdec_sbr_chstate_t full, part;
  for (int amp : {1 << 30, 3 << 15})
    for (int bands : {20, 31, 32, 33, 40, 47, 48, 63}) {
      memset(&full, 0, sizeof full);
      memset(&part, 0, sizeof part);
      uint32_t seed = 11u + static_cast<uint32_t>(bands);
      auto next = [&](int a) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>(static_cast<int64_t>(a) * static_cast<int32_t>(seed >> 16) / 32768);
      };
      for (int slot = 0; slot < 12; slot++) {
        int32_t in[32], re[64] = {}, im[64] = {}, re2[64] = {}, im2[64] = {};
        for (int &v : in)
          v = next(amp);
        aacdec_qmf_analysis(&full, in, re, im);
        aacdec_qmf_analysis(&part, in, re2, im2, bands < 32 ? bands : 32);
        for (int k = 0; k < (bands < 32 ? bands : 32); k++)
          ASSERT_TRUE(re[k] == re2[k] && im[k] == im2[k]) << "analysis band " << k << " of " << bands;
        for (int k = 0; k < 64; k++) {
          re[k] = k < bands ? next(amp) : 0;
          im[k] = k < bands ? next(amp) : 0;
        }
        int32_t out[64], out2[64];
        aacdec_qmf_synthesis(&full, re, im, out);
        aacdec_qmf_synthesis(&part, re, im, out2, bands);
        ASSERT_EQ(0, memcmp(out, out2, sizeof out)) << "synthesis of " << bands << " bands, slot " << slot;
      }
    }
}

TEST(AacdecSbrQmf, BanksMatchTheirFormulas)
{
  const double c31 = 2147483648.0;
  for (double amp : {0.9 * (1 << 30), 3.0 * (1 << 15)}) {  // near full scale; 3 steps of 16-bit PCM
    static aacdec_sbr_chstate_t st;
    memset(&st, 0, sizeof st);
    std::vector<double> xa(320, 0.0), vd(1280, 0.0);
    uint32_t seed = 7;
    double worst_a = 0, peak_a = 0, worst_s = 0, peak_s = 0;
    for (int slot = 0; slot < 24; slot++) {
      int32_t in[32];
      for (int i = 0; i < 32; i++) {
        seed = seed * 1103515245u + 12345u;
        in[i] = (int32_t)(amp * (((seed >> 8) & 0xffff) / 32768.0 - 1.0));
      }
      int32_t re[64] = {}, im[64] = {};
      aacdec_qmf_analysis(&st, in, re, im);
      // Analysis model: the same input scale (2^9 per PCM step).
      for (int n = 319; n >= 32; n--)
        xa[n] = xa[n - 32];
      for (int n = 0; n < 32; n++)
        xa[n] = in[31 - n] / 64.0;
      double u[64];
      for (int n = 0; n < 64; n++) {
        u[n] = 0;
        for (int j = 0; j < 5; j++)
          u[n] += xa[n + 64 * j] * aacdec_sbr_qmf_c[2 * (n + 64 * j)] / c31;
      }
      for (int k = 0; k < 32; k++) {
        double mr = 0, mi = 0;
        for (int n = 0; n < 64; n++) {
          double a = M_PI / 64 * (k + 0.5) * (2 * n - 0.5);
          mr += 2 * u[n] * std::cos(a);
          mi += 2 * u[n] * std::sin(a);
        }
        if (slot >= 10) {
          worst_a = std::max(worst_a, std::max(std::fabs(re[k] - mr), std::fabs(im[k] - mi)));
          peak_a = std::max(peak_a, std::max(std::fabs(mr), std::fabs(mi)));
        }
      }
      // Synthesis of the same slot with the high band filled from the low one.
      for (int k = 32; k < 64; k++) {
        re[k] = re[k - 32] / 2;
        im[k] = -im[k - 32] / 3;
      }
      int32_t out[64];
      aacdec_qmf_synthesis(&st, re, im, out);
      for (int n = 1279; n >= 128; n--)
        vd[n] = vd[n - 128];
      for (int n = 0; n < 128; n++) {
        double acc = 0;
        for (int k = 0; k < 64; k++) {
          double a = M_PI / 128 * (k + 0.5) * (2 * n - 255);
          acc += (re[k] * std::cos(a) - im[k] * std::sin(a)) / 64;
        }
        vd[n] = acc;
      }
      for (int k = 0; k < 64; k++) {
        double o = 0;
        for (int j = 0; j < 5; j++)
          o += vd[256 * j + k] * aacdec_sbr_qmf_c[128 * j + k] / c31 +
               vd[256 * j + 192 + k] * aacdec_sbr_qmf_c[128 * j + 64 + k] / c31;
        o *= 64;  // back to 2^15 per PCM step
        if (slot >= 10) {
          worst_s = std::max(worst_s, std::fabs(out[k] - o));
          peak_s = std::max(peak_s, std::fabs(o));
        }
      }
    }
    EXPECT_LT(worst_a, 1e-5 * peak_a + 4) << "analysis, amplitude " << amp;
    EXPECT_LT(worst_s, 1e-5 * peak_s + 256) << "synthesis, amplitude " << amp << " (256 is 1/128 PCM step)";
    EXPECT_GT(peak_s, amp / 8) << "the model carries the signal";
  }
}

}  // namespace

namespace {

// Parametric-stereo data read from the SBR extended data: the parameters
// the writer sent, on the decoder's 20 bands.
TEST(AacdecPsData, ModesEnvelopesStepsAndHeaderReuse)
{
  struct PsCase {
    const char *what;
    int iid_mode, icc_mode, env;
    bool ext;
  };
  const PsCase cases[] = {
      {"coarse IID on 10 bands, ICC on 20", 0, 1, 1, false},
      {"fine IID on 34 bands, ICC on 34, two envelopes", 5, 2, 2, false},
      {"fine IID on 20 bands, ICC on 10, an extension byte", 4, 3, 2, true},
  };
  for (const auto &c : cases) {
    SbrParams p;
    p.ps = true;
    p.iid_mode = c.iid_mode;
    p.icc_mode = c.icc_mode;
    p.ps_env = c.env;
    p.ps_ext = c.ext;
    aacdec_sbr_t *d = aacdec_sbr_open(22050, 1024, 0, 1);
    ASSERT_TRUE(d);
    auto st = store_for(p, 0);
    static int32_t pcm[2 * 2048];
    int32_t ch = 1;
    ASSERT_EQ(aacdec_sbr_decode(d, &st, pcm, &ch, 0, 0, 1), 0) << c.what << ": the payload's bits all used";
    EXPECT_EQ(d->ext_mode, 4) << c.what;
    ASSERT_EQ(d->ps.present, 1) << c.what;
    ASSERT_EQ(d->ps.num_env, c.env) << c.what;
    static const int bands[6] = {10, 20, 34, 10, 20, 34};
    for (int e = 0; e < c.env; e++) {
      int8_t want_iid[34], want_icc[34], m_iid[20], m_icc[20];
      for (int b = 0; b < 34; b++) {
        want_iid[b] = (int8_t)ps_iid(p, e, b);
        want_icc[b] = (int8_t)ps_icc(p, e, b);
      }
      for (int b = 0; b < bands[c.iid_mode]; b++)
        EXPECT_EQ(d->ps.iid[e][b], want_iid[b]) << c.what << " iid " << b;
      for (int b = 0; b < bands[c.icc_mode]; b++)
        EXPECT_EQ(d->ps.icc[e][b], want_icc[b]) << c.what << " icc " << b;
      // 10 bands stand for pairs of the 20; 34 map by frequency.
      if (bands[c.iid_mode] == 10) {
        for (int b = 0; b < 20; b++)
          m_iid[b] = want_iid[b / 2];
        for (int b = 0; b < 20; b++)
          EXPECT_EQ(d->ps.iid20[e][b], m_iid[b]) << c.what;
      }
      if (bands[c.icc_mode] == 34) {
        EXPECT_EQ(d->ps.icc20[e][0], (2 * want_icc[0] + want_icc[1]) / 3) << c.what;
        EXPECT_EQ(d->ps.icc20[e][18], (want_icc[28] + want_icc[29] + want_icc[30] + want_icc[31]) / 4)
            << c.what;
        (void)m_icc;
      }
    }
  }
  // Without a PS header the last header's modes hold; modes 6 and 7 turn PS
  // off for the frame, and a frame with no PS data leaves no envelopes.
  aacdec_sbr_t *d = aacdec_sbr_open(22050, 1024, 0, 1);
  ASSERT_TRUE(d);
  static int32_t pcm[2 * 2048];
  int32_t ch = 1;
  SbrParams p;
  p.ps = true;
  p.iid_mode = 1;
  p.icc_mode = 0;
  auto st = store_for(p, 0);
  ASSERT_EQ(aacdec_sbr_decode(d, &st, pcm, &ch, 0, 0, 1), 0);
  p.ps_header = false;
  st = store_for(p, 0);
  ASSERT_EQ(aacdec_sbr_decode(d, &st, pcm, &ch, 0, 0, 1), 0);
  EXPECT_EQ(d->ps.present, 1);
  EXPECT_EQ(d->ps.nr_iid, 20) << "the modes of the last header";
  p.ps_header = true;
  p.iid_mode = 6;
  st = store_for(p, 0);
  ASSERT_EQ(aacdec_sbr_decode(d, &st, pcm, &ch, 0, 0, 1), 0);
  EXPECT_EQ(d->ps.present, 0) << "mode 6: no PS in this frame";
  EXPECT_EQ(d->ps.num_env, 0);
  SbrParams plain;
  st = store_for(plain, 0);
  ASSERT_EQ(aacdec_sbr_decode(d, &st, pcm, &ch, 0, 0, 1), 0);
  EXPECT_EQ(d->ps.present, 0);
}

// ffmpeg takes the same PS data without a complaint about its length and
// applies it: the intensity differences sent make the channels differ. Our
// decoder makes the same stereo picture: two channels, the louder one on
// the side of the IID sent. It is a 20-band decoder with the ICC angle
// mixing for every ICC mode; where ffmpeg decodes the same way (10 or 20
// bands, ICC modes 0 to 2) the level difference and the band energies of
// each channel are within a few dB of ffmpeg's.
TEST(AacdecPsData, FfmpegReadsTheSamePsData)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  struct {
    const char *name;
    int iid_mode, icc_mode, env;
    bool same_way;
  } cases[] = {{"ps_coarse", 0, 0, 1, true},
               {"ps_fine20_icc20", 4, 1, 2, true},
               {"ps_fine34", 5, 2, 2, false},
               {"ps_fine20", 4, 4, 2, false}};
  for (const auto &c : cases) {
    double ratio[2], ours[2];
    for (int side = 0; side < 2; side++) {
      SbrParams p;
      p.ps = true;
      p.iid_mode = c.iid_mode;
      p.icc_mode = c.icc_mode;
      p.ps_env = c.env;
      p.iid_base = side ? -5 : 5;
      std::string base = dir() + "/" + c.name + (side ? "_neg" : "_pos");
      ASSERT_EQ(
          system(("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*600*t)+0.2*sin(2*PI*2500*t)"
                  "+0.05*(random(0)-0.5):s=22050:d=0.6' -c:a aac -aac_pns 0 -b:a 40k -f adts " +
                  base + ".lc.aac")
                     .c_str()),
          0);
      long bits = 0;
      auto payload = sbr_payload(p, 44100, &bits);
      auto he = add_sbr(read_file(base + ".lc.aac"), payload, bits);
      FILE *f = fopen((base + ".aac").c_str(), "wb");
      ASSERT_TRUE(f);
      fwrite(he.data(), 1, he.size(), f);
      fclose(f);
      ASSERT_EQ(system(("ffmpeg -loglevel warning -y -i " + base + ".aac -f s16le -ac 2 " + base + ".ref 2>" +
                        base + ".ref.log")
                           .c_str()),
                0);
      EXPECT_NE(system(("grep -v 'Estimating duration' " + base + ".ref.log | grep -q .").c_str()), 0)
          << base << ": ffmpeg warned, see " << base << ".ref.log";
      auto ref = read_file(base + ".ref");
      auto l = samples(ref, 2, 0), r = samples(ref, 2, 1);
      double el = 0, er = 0;
      for (size_t i = 8192; i < l.size(); i++) {
        el += l[i] * l[i];
        er += r[i] * r[i];
      }
      ratio[side] = 10 * std::log10(el / er);
      std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
      EXPECT_EQ(system((tool + " " + base + ".aac " + base + ".wav 2>" + base + ".err").c_str()), 0) << base;
      auto wav = read_file(base + ".wav");
      ASSERT_GT(wav.size(), 44u) << base;
      EXPECT_EQ(wav[22], 2) << base << ": a PS stream decodes to two channels";
      auto data = std::vector<uint8_t>(wav.begin() + 44, wav.end());
      auto ol = samples(data, 2, 0), orr = samples(data, 2, 1);
      ASSERT_GT(ol.size(), 16384u) << base;
      double ol_e = 0, or_e = 0;
      for (size_t i = 8192; i < ol.size(); i++) {
        ol_e += ol[i] * ol[i];
        or_e += orr[i] * orr[i];
      }
      ours[side] = 10 * std::log10(ol_e / or_e);
      if (!c.same_way)
        continue;
      EXPECT_NEAR(ours[side], ratio[side], 1.5) << base << ": level difference of left and right, dB";
      // Band energies per channel (1.4 kHz bands up to 11 kHz), where ffmpeg's carry signal.
      size_t n = std::min(ol.size(), l.size());
      for (int ch = 0; ch < 2; ch++) {
        auto mine = spectrum(ch ? orr : ol, 8192, n), ref_b = spectrum(ch ? r : l, 8192, n);
        double top = *std::max_element(ref_b.begin(), ref_b.end());
        for (size_t b = 0; b < ref_b.size(); b++) {
          if (ref_b[b] < top * 1e-4)
            continue;
          EXPECT_NEAR(10 * std::log10(mine[b] / ref_b[b]), 0, 3)
              << base << " channel " << ch << " band " << b;
        }
      }
    }
    // Intensity differences of one sign, then of the other: the louder
    // channel changes sides.
    EXPECT_GT(ratio[0], 3) << c.name;
    EXPECT_LT(ratio[1], -3) << c.name;
    // (34 bands averaged onto 20 soften the differences a little.)
    EXPECT_GT(ours[0], 2) << c.name;
    EXPECT_LT(ours[1], -2) << c.name;
  }
}

// The coherence sent is the correlation of left and right: 1 for ICC index
// 0, about 0 for index 5 (the decorrelated copy as strong as the signal),
// -1 for index 7; ffmpeg's decode of the same streams as the reference.
TEST(AacdecPsData, CoherenceOfTheChannelsFollowsTheIcc)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string base0 = dir() + "/ps_icc";
  ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*600*t)+0.2*sin(2*PI*2500*t)"
                    "+0.1*(random(0)-0.5):s=22050:d=0.6' -c:a aac -aac_pns 0 -b:a 40k -f adts " +
                    base0 + ".lc.aac")
                       .c_str()),
            0);
  auto core = read_file(base0 + ".lc.aac");
  auto corr = [](const std::vector<double> &l, const std::vector<double> &r) {
    double lr = 0, ll = 0, rr = 0;
    for (size_t i = 8192; i < l.size() && i < r.size(); i++) {
      lr += l[i] * r[i];
      ll += l[i] * l[i];
      rr += r[i] * r[i];
    }
    return lr / std::sqrt(ll * rr + 1e-9);
  };
  struct {
    int icc;
    double lo, hi;
  } cases[] = {{0, 0.95, 1.0}, {5, -0.4, 0.4}, {7, -1.0, -0.95}};
  for (const auto &c : cases) {
    SbrParams p;
    p.ps = true;
    p.icc_all = c.icc;
    long bits = 0;
    auto payload = sbr_payload(p, 44100, &bits);
    auto he = add_sbr(core, payload, bits);
    std::string base = base0 + std::to_string(c.icc);
    FILE *f = fopen((base + ".aac").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(he.data(), 1, he.size(), f);
    fclose(f);
    ASSERT_EQ(
        system(("ffmpeg -loglevel error -y -i " + base + ".aac -f s16le -ac 2 " + base + ".ref").c_str()), 0);
    std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
    ASSERT_EQ(system((tool + " " + base + ".aac " + base + ".wav 2>" + base + ".err").c_str()), 0) << base;
    auto ref = read_file(base + ".ref");
    auto wav = read_file(base + ".wav", 44);
    double mine = corr(samples(wav, 2, 0), samples(wav, 2, 1));
    double theirs = corr(samples(ref, 2, 0), samples(ref, 2, 1));
    EXPECT_GE(mine, c.lo) << "ICC index " << c.icc;
    EXPECT_LE(mine, c.hi) << "ICC index " << c.icc;
    EXPECT_NEAR(mine, theirs, 0.15) << "ICC index " << c.icc << " against ffmpeg";
  }
}

// An HE-AAC v2 stream from the encoder of a signal whose channels are the
// same carries equal-level, fully coherent parameters: it decodes to two
// equal channels, at ffmpeg's level.
TEST(AacdecPsData, EncoderHev2StreamDecodesToTwoEqualChannels)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string enc = std::string(TEST_BINARY_DIR) + "/tools/aacenc/aacenc";
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  std::string base = dir() + "/ps_hev2";
  ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*600*t)+0.2*sin(2*PI*2500*t)"
                    "+0.05*(random(0)-0.5):s=44100:d=0.8' -ac 2 " +
                    base + ".in.wav")
                       .c_str()),
            0);
  ASSERT_EQ(system((enc + " -b 32000 -p hev2 " + base + ".in.wav " + base + ".aac").c_str()), 0);
  ASSERT_EQ(system((tool + " " + base + ".aac " + base + ".wav 2>" + base + ".err").c_str()), 0) << base;
  ASSERT_EQ(system(("ffmpeg -loglevel error -y -i " + base + ".aac -f s16le -ac 2 " + base + ".ref").c_str()),
            0);
  auto wav = read_file(base + ".wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav[22], 2) << "two channels";
  auto data = std::vector<uint8_t>(wav.begin() + 44, wav.end());
  auto l = samples(data, 2, 0), r = samples(data, 2, 1);
  auto ref = read_file(base + ".ref");
  auto fl = samples(ref, 2, 0);
  ASSERT_GT(l.size(), 16384u);
  double worst = 0, el = 0, ef = 0;
  for (size_t i = 0; i < l.size(); i++)
    worst = std::max(worst, std::fabs(l[i] - r[i]));
  for (size_t i = 8192; i < l.size() && i < fl.size(); i++) {
    el += l[i] * l[i];
    ef += fl[i] * fl[i];
  }
  EXPECT_EQ(worst, 0) << "identical channels in, left and right alike out";
  EXPECT_GT(el, 0);
  EXPECT_NEAR(10 * std::log10(el / ef), 0, 1) << "level against ffmpeg, dB";
}

}  // namespace

namespace {

// Mono output of a stereo SBR stream: one channel at the doubled rate.
// Below the SBR range it is the core's down-mix, so its band energies
// follow ffmpeg's stereo decode mixed to (L + R) / 2; in the SBR range the
// two channels' envelopes are averaged as energies, which is the down-mix's
// energy for equal channels and up to 3 dB above it for unlike ones: there
// the mean of ffmpeg's two channels' energies is the reference. Streams:
// the encoder's, whose channels differ in tone, in high-band level (a
// shared noise, 5 times louder on the right) and in a burst on the left
// only, so that their time grids differ; and hand-built coupled (level and
// balance) payloads panned to one side over ffmpeg's LC core of two alike
// channels.
TEST(AacdecSbrMonoOutput, StereoStreamsDecodeToOneChannelAtTheDownmixLevel)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string enc = std::string(TEST_BINARY_DIR) + "/tools/aacenc/aacenc";
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  SbrParams coupled;
  coupled.channels = 2;
  coupled.coupling = true;
  coupled.amp_res = 0;
  coupled.balance = 10;
  aacdec_sbr_header_t h{};
  h.start_freq = (uint8_t)coupled.start_freq, h.stop_freq = (uint8_t)coupled.stop_freq;
  h.freq_scale = (uint8_t)coupled.freq_scale, h.alter_scale = (uint8_t)coupled.alter_scale;
  h.noise_bands = (uint8_t)coupled.noise_bands, h.limiter_bands = (uint8_t)coupled.limiter_bands;
  aacdec_sbr_tables_t t{};
  ASSERT_EQ(aacdec_sbr_freq_tables(&t, &h, 48000), 0);
  struct {
    const char *name;
    int rate;
    size_t core_last, sbr_first, sbr_last;  // spectrum bands of rate / 32 Hz
  } cases[] = {
      // The encoder's crossover at 48 kbit/s lies near 8 kHz: bands 0-4 (up
      // to 6.9 kHz) are the core's, 7-11 (9.6-16.5 kHz) regenerated.
      {"mono_of_stereo", 44100, 4, 7, 11},
      // Spectrum bands of 64 bins hold 4 QMF bands each.
      {"mono_of_coupled", 48000, (size_t)t.kx / 4 - 1, (size_t)t.kx / 4 + 1, (size_t)(t.kx + t.m) / 4 - 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = dir() + "/" + c.name;
    if (c.rate == 44100) {
      ASSERT_EQ(
          system(
              ("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc="
               "0.25*sin(2*PI*500*t)+0.03*(random(0)-0.5)+0.3*(random(1)-0.5)*between(mod(t\\,0.25)\\,0.1\\,0.105)|"
               "0.2*sin(2*PI*1300*t)+0.15*(random(0)-0.5):s=44100:d=1.2' " +
               base + ".in.wav")
                  .c_str()),
          0);
      ASSERT_EQ(system((enc + " -b 48000 -p he " + base + ".in.wav " + base + ".aac").c_str()), 0);
    } else {
      ASSERT_EQ(
          system(
              ("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=0.25*sin(2*PI*600*t)+0.15*sin(2*PI*2100*t)+0.05*(random(0)-0.5)|"
               "0.7*(0.25*sin(2*PI*600*t)+0.15*sin(2*PI*2100*t)+0.05*(random(0)-0.5)):s=24000:d=1' -c:a aac -aac_pns 0 -b:a 96k "
               "-f adts " +
               base + ".lc.aac")
                  .c_str()),
          0);
      long bits = 0;
      auto payload = sbr_payload(coupled, 48000, &bits);
      auto he = add_sbr(read_file(base + ".lc.aac"), payload, bits);
      FILE *f = fopen((base + ".aac").c_str(), "wb");
      ASSERT_TRUE(f);
      fwrite(he.data(), 1, he.size(), f);
      fclose(f);
    }
    ASSERT_EQ(system((tool + " -m " + base + ".aac " + base + ".wav 2>" + base + ".err").c_str()), 0) << base;
    ASSERT_EQ(
        system(("ffmpeg -loglevel error -y -i " + base + ".aac -f s16le -ac 2 " + base + ".ref").c_str()), 0);
    auto wav = read_file(base + ".wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav[22], 1) << "one channel";
    EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, c.rate) << "the doubled rate";
    auto got = samples(std::vector<uint8_t>(wav.begin() + 44, wav.end()), 1, 0);
    auto ref = read_file(base + ".ref");
    auto l = samples(ref, 2, 0), r = samples(ref, 2, 1);
    std::vector<double> mix(l.size());
    for (size_t i = 0; i < l.size(); i++)
      mix[i] = (l[i] + r[i]) / 2;
    ASSERT_GT(got.size(), 40000u);
    EXPECT_EQ(best_lag(mix, got, 64), 0) << "ffmpeg's delay";
    size_t end = std::min(got.size(), mix.size()) - 2048;
    auto g = spectrum(got, 4096, end), m = spectrum(mix, 4096, end);
    auto el = spectrum(l, 4096, end), er = spectrum(r, 4096, end);
    double tg = 0, tm = 0, lr = 0, sg = 0, smean = 0;
    for (size_t b = 0; b < g.size(); b++) {
      tg += g[b];
      tm += m[b];
      double to_mix = 10 * std::log10(g[b] / m[b]), to_mean = 10 * std::log10(2 * g[b] / (el[b] + er[b]));
      if (b <= c.core_last) {
        EXPECT_LT(std::fabs(to_mix), 0.5) << "core band " << b << " against ffmpeg's down-mix, dB";
      }
      if (b >= c.sbr_first && b <= c.sbr_last) {
        // 2 dB per band: the bands are patched from the down-mixed core,
        // whose spectrum is neither channel's, so the limiter shapes single
        // bands a little differently; the whole range is held closer below.
        EXPECT_LT(std::fabs(to_mean), 2.0)
            << "SBR band " << b << " against the mean of ffmpeg's channels, dB";
        EXPECT_GT(to_mix, -2.0) << "SBR band " << b << " against ffmpeg's down-mix, dB";
        EXPECT_LT(to_mix, 3.0 + 2.0) << "SBR band " << b << " against ffmpeg's down-mix, dB";
        lr += std::fabs(10 * std::log10(el[b] / er[b]));
        sg += g[b];
        smean += (el[b] + er[b]) / 2;
      }
    }
    EXPECT_LT(std::fabs(10 * std::log10(tg / tm)), 0.5) << "level against ffmpeg's down-mix, dB";
    EXPECT_LT(std::fabs(10 * std::log10(sg / smean)), 1.0)
        << "SBR range against the mean of ffmpeg's channels, dB";
    EXPECT_GT(lr / (double)(c.sbr_last - c.sbr_first + 1), 6) << "channels whose high bands differ, dB";
  }
}

}  // namespace

namespace {

// The encoder's 32 kHz mono rows of 44-64 kbit/s start the SBR range at
// QMF band 32, where the 16 kHz core's band ends: the whole core band is
// kept and the range above it regenerated, as ffmpeg decodes it.
TEST(AacdecSbrStreams, SbrRangeStartingWhereTheCoreBandEnds)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string enc = std::string(TEST_BINARY_DIR) + "/tools/aacenc/aacenc";
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  std::string base = dir() + "/kx32_mono32k";
  ASSERT_EQ(
      system(("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=0.25*sin(2*PI*700*t)+0.1*sin(2*PI*5100*t)"
              "+0.1*(random(0)-0.5):s=32000:d=1' " +
              base + ".in.wav")
                 .c_str()),
      0);
  ASSERT_EQ(system((enc + " -b 48000 -p he " + base + ".in.wav " + base + ".aac").c_str()), 0);
  ASSERT_EQ(system((tool + " " + base + ".aac " + base + ".wav 2>" + base + ".err").c_str()), 0) << base;
  ASSERT_EQ(system(("ffmpeg -loglevel error -y -i " + base + ".aac -f s16le -ac 1 " + base + ".ref").c_str()),
            0);
  auto wav = read_file(base + ".wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 32000);
  auto got = samples(std::vector<uint8_t>(wav.begin() + 44, wav.end()), 1, 0);
  auto ref = samples(read_file(base + ".ref"), 1, 0);
  ASSERT_GT(got.size(), 25000u);
  EXPECT_EQ(best_lag(ref, got, 64), 0) << "ffmpeg's delay";
  size_t end = std::min(got.size(), ref.size()) - 2048;
  auto g = spectrum(got, 4096, end), r = spectrum(ref, 4096, end);
  // Bands of 1 kHz: the core up to 8 kHz (bands 0-6 compared, band 7 holds
  // the crossover); the SBR range above in pairs of bands, as the
  // envelope's bands are wider than one.
  for (size_t b = 0; b < 7; b++) {
    EXPECT_LT(std::fabs(10 * std::log10((g[b] + 1e5) / (r[b] + 1e5))), 0.5) << "core band " << b << ", dB";
  }
  double high = 0;
  for (size_t b = 8; b + 1 < g.size(); b += 2) {
    double db = 10 * std::log10((g[b] + g[b + 1] + 1e5) / (r[b] + r[b + 1] + 1e5));
    EXPECT_LT(std::fabs(db), 1.0) << "SBR bands " << b << "-" << b + 1 << " against ffmpeg, dB";
    high += r[b] + r[b + 1];
  }
  EXPECT_GT(high, 1e9) << "ffmpeg regenerated the range above the core";
}

}  // namespace

namespace {

// The frames of an ADTS stream without their headers, with the header's
// rate index and channel configuration.
struct RawFrames {
  std::vector<uint8_t> data;
  std::vector<size_t> sizes;
  int sf_index = -1, channel_config = -1, frames = 0;
};

RawFrames strip_adts(const std::vector<uint8_t> &adts)
{
  RawFrames r;
  for (size_t p = 0; p + 7 <= adts.size();) {
    const uint8_t *h = &adts[p];
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
      return RawFrames{};
    size_t len = ((h[3] & 3u) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
    size_t hl = (h[1] & 1) ? 7 : 9;
    if (len < hl || p + len > adts.size())
      return RawFrames{};
    r.sf_index = (h[2] >> 2) & 15;
    r.channel_config = ((h[2] & 1) << 2) | (h[3] >> 6);
    r.data.insert(r.data.end(), h + hl, h + len);
    r.sizes.push_back(len - hl);
    p += len;
    r.frames++;
  }
  return r;
}

// An explicit-signalling configuration: object type 5 or 29, the core's
// rate index and channels, the extension (output) rate index, core type 2
// (LC) and its GA fields, all 0.
void put_explicit_asc(Bits &w, int type, int sf_index, int channel_config, int ext_index)
{
  w.put((uint32_t)type, 5);
  w.put((uint32_t)sf_index, 4);
  w.put((uint32_t)channel_config, 4);
  w.put((uint32_t)ext_index, 4);
  w.put(2, 5);
  w.put(0, 3);
}

std::string explicit_asc(int type, int sf_index, int channel_config, int ext_index)
{
  Bits w;
  put_explicit_asc(w, type, sf_index, channel_config, ext_index);
  std::string hex;
  char x[3];
  for (uint8_t b : w.b) {
    snprintf(x, sizeof x, "%02x", b);
    hex += x;
  }
  return hex;
}

// The frames in LOAS/LATM, one per audio mux element, each carrying the
// stream mux configuration with that configuration.
std::vector<uint8_t> make_loas(const RawFrames &raw, int type, int ext_index)
{
  std::vector<uint8_t> out;
  size_t pos = 0;
  for (size_t len : raw.sizes) {
    Bits m;
    m.put(0, 1);  // useSameStreamMux
    m.put(0, 1);  // audioMuxVersion
    m.put(1, 1);  // allStreamsSameTimeFraming
    m.put(0, 6);  // one sub-frame
    m.put(0, 4);  // one program
    m.put(0, 3);  // one layer
    put_explicit_asc(m, type, raw.sf_index, raw.channel_config, ext_index);
    m.put(0, 3);     // frameLengthType 0
    m.put(0xFF, 8);  // latmBufferFullness
    m.put(0, 1);     // no other data
    m.put(0, 1);     // no CRC
    for (size_t n = len;; n -= 255) {
      m.put(n >= 255 ? 255 : (uint32_t)n, 8);
      if (n < 255)
        break;
    }
    for (size_t i = 0; i < len; i++)
      m.put(raw.data[pos + i], 8);
    pos += len;
    out.push_back(0x56);
    out.push_back((uint8_t)(0xE0 | m.b.size() >> 8));
    out.push_back((uint8_t)m.b.size());
    out.insert(out.end(), m.b.begin(), m.b.end());
  }
  return out;
}

int wav_rate(const std::vector<uint8_t> &wav) { return wav[24] | wav[25] << 8 | wav[26] << 16; }

// Raw frames of the encoder's HE-AAC and HE-AAC v2 streams, given with an
// explicit-signalling configuration, decode to the ADTS stream's own
// samples at the doubled rate (stereo for parametric stereo) from the
// first frame. An LC stream without any SBR data, given an explicit SBR
// configuration, still plays at the doubled rate from the first frame: the
// core through the SBR decoder's banks, at the LC decode's level.
TEST(AacdecSbrStreams, ExplicitSignallingInTheConfiguration)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string enc = std::string(TEST_BINARY_DIR) + "/tools/aacenc/aacenc";
  std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
  struct {
    const char *name;
    const char *profile;  // encoder profile, or null for ffmpeg's LC
    int in_rate, bit_rate, type, out_channels;
  } cases[] = {
      {"explicit_he", "he", 44100, 48000, 5, 2},
      {"explicit_hev2", "hev2", 44100, 32000, 29, 2},
      {"explicit_on_lc", nullptr, 24000, 48000, 5, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = dir() + "/" + c.name;
    std::string sig = "aevalsrc=0.25*sin(2*PI*500*t)+0.1*sin(2*PI*3300*t)+0.05*(random(0)-0.5)|"
                      "0.2*sin(2*PI*900*t)+0.05*(random(1)-0.5):s=" +
                      std::to_string(c.in_rate) + ":d=0.6";
    if (c.profile) {
      ASSERT_EQ(system(("ffmpeg -loglevel error -y -f lavfi -i '" + sig + "' " + base + ".in.wav").c_str()),
                0);
      ASSERT_EQ(system((enc + " -b " + std::to_string(c.bit_rate) + " -p " + c.profile + " " + base +
                        ".in.wav " + base + ".aac")
                           .c_str()),
                0);
    } else {
      ASSERT_EQ(
          system(("ffmpeg -loglevel error -y -f lavfi -i '" + sig + "' -ac 1 -c:a aac -aac_pns 0 -b:a " +
                  std::to_string(c.bit_rate) + " -f adts " + base + ".aac")
                     .c_str()),
          0);
    }
    RawFrames raw = strip_adts(read_file(base + ".aac"));
    ASSERT_GT(raw.frames, 10);
    FILE *f = fopen((base + ".raw").c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(raw.data.data(), 1, raw.data.size(), f);
    fclose(f);
    std::string asc = explicit_asc(c.type, raw.sf_index, raw.channel_config, raw.sf_index - 3);
    ASSERT_EQ(system((tool + " " + base + ".aac " + base + ".adts.wav 2>" + base + ".err").c_str()), 0);
    ASSERT_EQ(
        system((tool + " -f raw -c " + asc + " " + base + ".raw " + base + ".raw.wav 2>>" + base + ".err")
                   .c_str()),
        0)
        << asc;
    auto a = read_file(base + ".adts.wav"), b = read_file(base + ".raw.wav");
    ASSERT_GT(a.size(), 44u);
    ASSERT_GT(b.size(), 44u);
    int core_rate = wav_rate(a) / (c.profile ? 2 : 1);
    EXPECT_EQ(wav_rate(b), 2 * core_rate) << "the extension rate";
    EXPECT_EQ(b[22], c.out_channels);
    EXPECT_EQ(b.size() - 44, (size_t)raw.frames * 2048 * 2 * c.out_channels)
        << "2048 samples from the first frame";
    if (c.profile) {
      EXPECT_TRUE(a == b) << "the ADTS stream's samples";
      // The same frames in LATM with the configuration in band; ffmpeg reads
      // that configuration too and decodes the frames as it decodes the
      // ADTS stream.
      auto loas = make_loas(raw, c.type, raw.sf_index - 3);
      f = fopen((base + ".loas").c_str(), "wb");
      ASSERT_TRUE(f);
      fwrite(loas.data(), 1, loas.size(), f);
      fclose(f);
      ASSERT_EQ(
          system((tool + " -f latm " + base + ".loas " + base + ".latm.wav 2>>" + base + ".err").c_str()), 0);
      EXPECT_TRUE(read_file(base + ".latm.wav") == a) << "LATM against the ADTS stream's samples";
      ASSERT_EQ(system(("ffmpeg -loglevel error -y -i " + base + ".aac " + base + ".ff.wav").c_str()), 0);
      ASSERT_EQ(
          system(("ffmpeg -loglevel error -y -f loas -i " + base + ".loas " + base + ".ffl.wav").c_str()), 0);
      auto fa = read_file(base + ".ff.wav"), fl = read_file(base + ".ffl.wav");
      ASSERT_GT(fl.size(), 44u);
      EXPECT_EQ(wav_rate(fl), 2 * core_rate);
      EXPECT_EQ(fl[22], c.out_channels);
      EXPECT_TRUE(fa == fl) << "ffmpeg: LATM against ADTS";
    } else {
      auto x = samples(std::vector<uint8_t>(a.begin() + 44, a.end()), 1, 0);
      auto y = samples(std::vector<uint8_t>(b.begin() + 44, b.end()), 1, 0);
      double ex = 0, ey = 0;
      for (size_t i = x.size() / 4; i < x.size(); i++)
        ex += x[i] * x[i];
      for (size_t i = y.size() / 4; i < y.size(); i++)
        ey += y[i] * y[i];
      EXPECT_NEAR(10 * std::log10(ey / 2 / ex), 0, 0.5) << "level against the LC decode, dB";
    }
  }
}

}  // namespace
