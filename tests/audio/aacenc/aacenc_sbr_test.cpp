// The SBR encoder of the HE-AAC profile: band tables as a decoder derives
// them from the header, the tuning rows, the down-sampler, the payload
// framing (header interval, CRC-10), and streams decoded by ffmpeg and faad
// at the doubled rate with the upper band restored.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "aacenc_fixture.h"
#include "audio/aacdec/aacdec.h"
#include "audio/aacdec/aacdec_sbr_dec.h"
#include "audio/aac_common/aac_ps_huff.h"
#include "audio/aacenc/aacenc_sbr.h"

using namespace aacenc_test;

namespace {

struct he_encoded_t {
  int rc = -1;
  std::vector<uint8_t> stream;
  int32_t xover = 0;  // crossover in Hz
  int32_t stop = 0;   // top of the SBR range in Hz
  std::vector<int> frame_bytes;
};

// Encodes with the SBR profile: 2048 input pairs per frame; `sbr_crc`
// switches the SBR payload to its CRC-10 variant.
he_encoded_t encode_he(const std::vector<int16_t> &pcm, int rate, int channels, int bit_rate,
                       bool sbr_crc = false, int profile = AACENC_PROFILE_SBR, int transport = 1,
                       void (*adjust)(aacenc_sbr_t *) = nullptr)
{
  he_encoded_t e;
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  e.rc = aacenc_open(&mem, rate, channels, bit_rate, profile, 0, 0, 0, transport);
  if (e.rc)
    return e;
  aacenc_sbr_t *s = ((aacenc_t *)mem.instance)->sbr;
  s->hdr_rep.crc = sbr_crc ? 1 : 0;
  if (adjust)
    adjust(s);
  e.xover = s->start_freq_hz;
  e.stop = (s->sbr_rate * s->high[s->n_high] / 64 + 1) >> 1;
  size_t n = pcm.size() / channels;
  size_t frames = (n + 2047) / 2048 + 2;
  for (size_t f = 0; f < frames; f++) {
    std::vector<int16_t> in(4096, 0);
    for (size_t k = 0; k < 2048 && f * 2048 + k < n; k++)
      for (int c = 0; c < channels; c++)
        in[2 * k + c] = pcm[(f * 2048 + k) * channels + c];
    uint8_t out[1536];
    aacenc_out_record_t o = {out, 1536, 0, 0};
    e.rc = aacenc_encode(&mem, in.data(), &o, 0);
    if (e.rc)
      return e;
    e.frame_bytes.push_back((o.end_bit - o.start_bit) / 8);
    e.stream.insert(e.stream.end(), out, out + (o.end_bit - o.start_bit) / 8);
  }
  return e;
}

// Windowed-sinc low-pass (cut-off fc Hz, 127 taps) of one channel, the
// outputs from `from` to `to` only.
std::vector<double> lowpass(const std::vector<int16_t> &x, int ch, int c, int rate, double fc,
                            size_t from = 0, size_t to = ~(size_t)0)
{
  const int taps = 127, mid = taps / 2;
  std::vector<double> h(taps);
  double sum = 0;
  for (int i = 0; i < taps; i++) {
    double m = i - mid,
           w = 0.42 - 0.5 * cos(2 * M_PI * i / (taps - 1)) + 0.08 * cos(4 * M_PI * i / (taps - 1));
    double s = m == 0 ? 2 * fc / rate : sin(2 * M_PI * fc / rate * m) / (M_PI * m);
    h[i] = s * w;
    sum += h[i];
  }
  size_t n = x.size() / ch;
  std::vector<double> y(n, 0.0);
  for (size_t i = from; i < n && i < to; i++) {
    double a = 0;
    for (int k = 0; k < taps; k++) {
      long j = (long)i + mid - k;
      if (j >= 0 && j < (long)n)
        a += h[k] * x[j * ch + c] / sum;
    }
    y[i] = a;
  }
  return y;
}

// Mean power of one channel between lo and hi Hz over half a second from
// second 0.25 on.
double band_power(const std::vector<int16_t> &x, int ch, int c, int rate, double lo, double hi)
{
  size_t from = rate / 4, to = from + rate / 2;
  std::vector<double> a = lowpass(x, ch, c, rate, hi, from, to), b = lowpass(x, ch, c, rate, lo, from, to);
  to = a.size() < to ? a.size() : to;
  double p = 0;
  for (size_t i = from; i < to; i++)
    p += (a[i] - b[i]) * (a[i] - b[i]);
  return p / (double)(to - from > 0 ? to - from : 1);
}

// SNR in dB of `out` against `ref` (one channel each) at the delay of up
// to 8192 samples that fits best.
double snr_at_best_delay(const std::vector<double> &ref, const std::vector<double> &out)
{
  size_t n = ref.size();
  if (n < 16384 || out.size() < n)
    return -100;
  size_t from = n / 3, len = 4096;
  int best = 0;
  double best_c = -1e300;
  for (int d = 0; d <= 8192 && from + len + d < out.size(); d++) {
    double c = 0;
    for (size_t i = from; i < from + len; i++)
      c += ref[i] * out[i + d];
    if (c > best_c) {
      best_c = c;
      best = d;
    }
  }
  double sig = 0, err = 0;
  for (size_t i = 4096; i + 4096 < n && i + best < out.size(); i++) {
    sig += ref[i] * ref[i];
    err += (ref[i] - out[i + best]) * (ref[i] - out[i + best]);
  }
  return 10 * log10(sig / (err > 1e-9 ? err : 1e-9));
}

// A WAV file that faad wrote: rate, channels and samples.
bool read_faad_wav(const std::string &path, int *rate, int *channels, std::vector<int16_t> *s)
{
  std::vector<uint8_t> d = read_file(path);
  if (d.size() < 44)
    return false;
  *channels = d[22] | d[23] << 8;
  *rate = d[24] | d[25] << 8 | d[26] << 16 | d[27] << 24;
  s->resize((d.size() - 44) / 2);
  memcpy(s->data(), d.data() + 44, s->size() * 2);
  return true;
}

TEST(AacEncSbrTables, BandsMatchTheDecodersDerivationFromTheHeader)
{
  static const int32_t rates[] = {32000, 44100, 48000};
  int compared = 0;
  for (int32_t fs : rates)
    for (int start = 0; start < 16; start++)
      for (int stop = 0; stop < 16; stop++)
        for (int scale = 0; scale < 4; scale++)
          for (int alter = 0; alter < 2; alter++)
            for (int nb = 0; nb < 4; nb++) {
              aacenc_sbr_t s = {};
              s.sbr_rate = fs;
              aacenc_sbr_header_t h = {};
              h.start_freq = start;
              h.stop_freq = stop;
              h.freq_scale = scale;
              h.alter_scale = alter;
              h.noise_bands = nb;
              h.rate_mode = 1;
              if (aacenc_sbr_update_freq_tables(&s, &h, 64) != 0)
                continue;
              aacdec_sbr_header_t dh = {};
              dh.start_freq = (uint8_t)start;
              dh.stop_freq = (uint8_t)stop;
              dh.freq_scale = (uint8_t)scale;
              dh.alter_scale = (uint8_t)alter;
              dh.noise_bands = (uint8_t)nb;
              dh.limiter_bands = 2;
              dh.limiter_gains = 2;
              dh.interpol_freq = 1;
              aacdec_sbr_tables_t t = {};
              // Ranges the decoder cannot patch are its own refusal; every
              // header the encoder sends is checked below.
              if (aacdec_sbr_freq_tables(&t, &dh, fs) != 0)
                continue;
              ASSERT_EQ(s.n_high, t.n_high) << fs << " " << start << "/" << stop;
              ASSERT_EQ(s.n_low, t.n_low);
              ASSERT_EQ(s.n_noise, t.n_noise) << fs << " " << start << "/" << stop << " nb " << nb;
              for (int i = 0; i <= s.n_high; i++)
                ASSERT_EQ(s.high[i], t.f_high[i]) << i;
              for (int i = 0; i <= s.n_low; i++)
                ASSERT_EQ(s.low[i], t.f_low[i]) << i;
              for (int i = 0; i <= s.n_noise; i++)
                ASSERT_EQ(s.noise_table[i], t.f_noise[i]) << i;
              compared++;
            }
  EXPECT_GT(compared, 1000);

  // Every tuning the encoder can choose gives tables the decoder accepts.
  static const int32_t in_rates[] = {32000, 44100, 48000};
  for (int32_t fs : in_rates)
    for (int ch = 1; ch <= 2; ch++)
      for (int32_t br = 8000; br <= 256000; br += 1000) {
        aacenc_sbr_config_t c;
        aacenc_sbr_config_defaults(&c, 2, 1024);
        if (!aacenc_sbr_configure(&c, br, ch, fs / 2, 0, 0))
          continue;
        aacenc_sbr_t s = {};
        s.sbr_rate = fs;
        aacenc_sbr_header_t h = {};
        h.start_freq = c.start_freq;
        h.stop_freq = c.stop_freq;
        h.freq_scale = c.freq_scale;
        h.alter_scale = c.alter_scale;
        h.noise_bands = c.noise_bands;
        h.rate_mode = 1;
        ASSERT_EQ(aacenc_sbr_update_freq_tables(&s, &h, 64), 0) << fs << " " << ch << " " << br;
        aacdec_sbr_header_t dh = {};
        dh.start_freq = (uint8_t)c.start_freq;
        dh.stop_freq = (uint8_t)c.stop_freq;
        dh.freq_scale = (uint8_t)c.freq_scale;
        dh.alter_scale = (uint8_t)c.alter_scale;
        dh.noise_bands = (uint8_t)c.noise_bands;
        aacdec_sbr_tables_t t = {};
        ASSERT_EQ(aacdec_sbr_freq_tables(&t, &dh, fs), 0) << fs << " " << ch << " " << br;
        ASSERT_EQ(s.n_high, t.n_high);
        ASSERT_EQ(s.n_noise, t.n_noise);
        for (int i = 0; i <= s.n_high; i++)
          ASSERT_EQ(s.high[i], t.f_high[i]) << i;
      }

  int32_t k0, k2;
  EXPECT_EQ(aacenc_sbr_find_start_stop(48000, 64, 14, 8, 1, &k0, &k2), 0);
  EXPECT_EQ(k0, 27);
  EXPECT_EQ(k2, 41);
  EXPECT_EQ(aacenc_sbr_find_start_stop(44100, 64, 5, 9, 1, &k0, &k2), 0);
  EXPECT_EQ(k0, 14);
  EXPECT_EQ(k2, 47);
  EXPECT_EQ(aacenc_sbr_find_start_stop(48000, 64, 11, 14, 1, &k0, &k2), 0);
  EXPECT_EQ(k2, 40);
  // Too wide an SBR range at 44100 Hz; the same range passes at 32000 Hz.
  EXPECT_EQ(aacenc_sbr_find_start_stop(44100, 64, 0, 13, 1, &k0, &k2), 1);
  EXPECT_EQ(aacenc_sbr_stop_band(22050, 3), -1);
}

TEST(AacEncSbrSetup, TuningRowsAndHeaderPeriod)
{
  int32_t core = 0;
  EXPECT_EQ(aacenc_sbr_supported(64000, 0, 2, 48000, &core), 1);
  EXPECT_EQ(core, 24000);
  EXPECT_EQ(aacenc_sbr_supported(32000, 0, 1, 22050, &core), 0);
  aacenc_sbr_config_t c;
  ASSERT_EQ(aacenc_sbr_config_defaults(&c, 2, 1024), 1);
  ASSERT_EQ(aacenc_sbr_configure(&c, 64000, 2, 24000, 0, 0), 1);
  EXPECT_EQ(c.start_freq, 14);
  EXPECT_EQ(c.stop_freq, 8);
  EXPECT_EQ(c.noise_bands, 3);
  EXPECT_EQ(c.stereo_mode, 1);
  EXPECT_EQ(c.freq_scale, 1);
  ASSERT_EQ(aacenc_sbr_configure(&c, 24000, 1, 16000, 0, 0), 1);
  EXPECT_EQ(c.start_freq, 10);
  EXPECT_EQ(c.stop_freq, 12);
  EXPECT_EQ(aacenc_sbr_configure(&c, 7000, 1, 16000, 0, 0), 0);

  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  ASSERT_EQ(aacenc_open(&mem, 48000, 2, 64000, AACENC_PROFILE_SBR, 0, 0, 0, 1), 0);
  const aacenc_t *enc = (const aacenc_t *)mem.instance;
  ASSERT_NE(enc->sbr, nullptr);
  EXPECT_EQ(enc->sbr->hdr_rep.period, 23);
  EXPECT_EQ(enc->config.sample_rate, 24000);
  EXPECT_EQ(enc->config.bandwidth, enc->sbr->start_freq_hz);
  EXPECT_EQ(enc->input_offset, 321);
  // Re-configuration keeps the profile, the input rate and the crossover.
  EXPECT_EQ(aacenc_reconfigure(&mem, 48000, 2, 48000, AACENC_PROFILE_LC, 0, 0, 0), 6);
  EXPECT_EQ(aacenc_reconfigure(&mem, 44100, 2, 48000, AACENC_PROFILE_SBR, 0, 0, 0), 6);
  int32_t xover = enc->sbr->start_freq_hz;
  EXPECT_EQ(aacenc_reconfigure(&mem, 48000, 2, 48000, AACENC_PROFILE_SBR, 0, 0, 0), 0);
  EXPECT_EQ(enc->config.sample_rate, 24000);
  EXPECT_EQ(enc->config.bit_rate, 48000);
  EXPECT_EQ(enc->config.bandwidth, xover);
}

TEST(AacEncDownsampler, SettlesSaturatesAndChecksRates)
{
  aacenc_downsampler_t d;
  EXPECT_EQ(aacenc_downsampler_init(&d, 48000, 32000), -1);
  EXPECT_EQ(aacenc_downsampler_init(&d, 44100, 22050), 0);
  ASSERT_EQ(aacenc_downsampler_init(&d, 48000, 24000), 0);
  EXPECT_EQ(d.latency, 25);
  std::vector<int16_t> x(256, 1000);
  int32_t n = 0;
  // In place, at stride 2 as the front end runs it.
  std::vector<int16_t> xy(512, 0);
  for (int i = 0; i < 256; i++)
    xy[2 * i] = 1000;
  ASSERT_EQ(aacenc_downsample(&d, xy.data(), 256, 2, xy.data(), &n, 2), 0);
  EXPECT_EQ(n, 128);
  EXPECT_EQ(xy[2 * 127], 1007);
  ASSERT_EQ(aacenc_downsampler_init(&d, 48000, 24000), 0);
  std::vector<int16_t> full(256, 32767), out(128);
  aacenc_downsample(&d, full.data(), 256, 1, out.data(), &n, 1);
  EXPECT_EQ(out[127], 32767);
  std::vector<int16_t> neg(256, -32768);
  aacenc_downsample(&d, neg.data(), 256, 1, out.data(), &n, 1);
  EXPECT_EQ(out[127], -32768);
}

// CRC-10 of x^10 + x^9 + x^5 + x^4 + x + 1 by long division of the message
// bits followed by ten zeros.
uint32_t crc10_by_division(const uint8_t *b, int first, int bits)
{
  std::vector<int> m;
  for (int i = 0; i < bits; i++)
    m.push_back((b[(first + i) >> 3] >> (7 - ((first + i) & 7))) & 1);
  for (int i = 0; i < 10; i++)
    m.push_back(0);
  static const int poly[11] = {1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1};
  for (size_t i = 0; i + 10 < m.size(); i++)
    if (m[i])
      for (int k = 0; k < 11; k++)
        m[i + k] ^= poly[k];
  uint32_t r = 0;
  for (size_t i = m.size() - 10; i < m.size(); i++)
    r = r << 1 | (uint32_t)m[i];
  return r;
}

TEST(AacEncSbrPayload, HeaderIntervalTypeAndCrc)
{
  std::vector<int16_t> noise = make_signal("anoisesrc=d=2.2:c=white:r=48000:a=0.3:seed=3", 48000, 2,
                                           "sbr_payload_noise");
  ASSERT_GE(noise.size(), 2u * 48 * 2048);
  for (int crc = 0; crc < 2; crc++) {
    std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
    aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
    ASSERT_EQ(aacenc_open(&mem, 48000, 2, 64000, AACENC_PROFILE_SBR, 0, 0, 0, 1), 0);
    aacenc_sbr_t *s = ((aacenc_t *)mem.instance)->sbr;
    s->hdr_rep.crc = crc;
    std::vector<int> with_header;
    for (int f = 0; f < 48; f++) {
      uint8_t p[AACENC_SBR_PAYLOAD_BYTES];
      int32_t len = -1;
      ASSERT_EQ(aacenc_sbr_encode_frame(s, noise.data() + f * 4096, 2, &len, p, 0), 0);
      ASSERT_GT(len, 4);
      EXPECT_EQ(p[0] >> 4, crc ? 14 : 13);
      int flag_bit = crc ? 14 : 4;
      if ((p[flag_bit >> 3] >> (7 - (flag_bit & 7))) & 1)
        with_header.push_back(f);
      if (crc) {
        uint32_t field = (uint32_t)((p[0] & 15) << 6 | p[1] >> 2);
        EXPECT_EQ(field, crc10_by_division(p, 14, 8 * len - 14)) << "frame " << f;
      }
    }
    // Headers in the payloads written in frames 0, 23 and 46, each sent one
    // frame late (the first frame's payload goes out twice).
    EXPECT_EQ(with_header, (std::vector<int>{0, 1, 24, 47}));
  }
}

// Every code word of the encoder's parametric-stereo books leads through
// the decoder's tree to its own step, and no shorter prefix ends at a leaf.
TEST(AacEncPs, CodeBooksDecodeThroughTheDecodersTrees)
{
  struct book_t {
    const uint32_t *code;
    const uint8_t *len;
    int offset;
    const int8_t (*tree)[2];
  } books[] = {{aac_ps_iid_df_code, aac_ps_iid_df_len, 14, aacdec_ps_iid_df0},
               {aac_ps_iid_dt_code, aac_ps_iid_dt_len, 14, aacdec_ps_iid_dt0},
               {aac_ps_icc_df_code, aac_ps_icc_df_len, 7, aacdec_ps_icc_df},
               {aac_ps_icc_dt_code, aac_ps_icc_dt_len, 7, aacdec_ps_icc_dt}};
  for (const book_t &bk : books)
    for (int v = -bk.offset; v <= bk.offset; v++) {
      uint32_t code = bk.code[v + bk.offset];
      int len = bk.len[v + bk.offset], node = 0, got = 1000;
      for (int i = len - 1; i >= 0; i--) {
        int e = bk.tree[node][(code >> i) & 1];
        if (e < 0) {
          EXPECT_EQ(i, 0) << "step " << v << " ends early";
          got = e + 64;
          break;
        }
        node = e;
      }
      EXPECT_EQ(got, v) << "offset " << bk.offset;
    }
}

// One frame of QMF slots in which every band of the left channel carries
// `l` and of the right `r` (complex, constant), then the parameters.
void ps_frame(aacenc_ps_t *ps, int64_t l_re, int64_t l_im, int64_t r_re, int64_t r_im)
{
  int64_t a[64], b[64], c[64], d[64];
  for (int k = 0; k < 64; k++) {
    a[k] = l_re;
    b[k] = l_im;
    c[k] = r_re;
    d[k] = r_im;
  }
  for (int slot = 0; slot < 32; slot++)
    aacenc_ps_accumulate(ps, slot, a, b, c, d);
  aacenc_ps_analyse(ps);
}

int32_t ps_write(aacenc_ps_t *ps, int header, uint8_t *area, size_t size)
{
  memset(area, 0, size);
  aacenc_bitbuf_t b;
  aacenc_bitbuf_create(&b, area, (int32_t)size, 0);
  return aacenc_ps_write(ps, &b, header);
}

TEST(AacEncPs, IndicesFollowTheChannelsAndUnchangedFramesAreShort)
{
  struct {
    int64_t l_re, l_im, r_re, r_im;
    int iid, icc;  // of every band
    bool hybrid;   // the hybrid bands (0..7) too
  } cases[] = {
      {30000, 0, 30000, 0, 0, 0, true},    // identical
      {30000, -5000, 0, 0, 7, 0, true},    // hard left
      {0, 0, 20000, 100, -7, 0, true},     // hard right
      {30000, 0, 15000, 0, 3, 0, false},   // 6 dB: index 3, the 7 dB step (5.5 to 8.5 dB)
      {30000, 0, -30000, 0, 0, 7, false},  // opposite phase: coherence -1 in the low bands
  };
  for (const auto &c : cases) {
    aacenc_ps_t ps = {};
    ps.enabled = 1;
    ps.band_mode = 1;
    ps.band_count = 20;
    // The first frame's parameters hold the first half only: a second frame
    // fills both halves.
    ps_frame(&ps, c.l_re, c.l_im, c.r_re, c.r_im);
    ps_frame(&ps, c.l_re, c.l_im, c.r_re, c.r_im);
    // Constant QMF samples sit at the edge of QMF bands 0..2, where some
    // hybrid bands see only their filters' stop-band: there only exact
    // relations (equal, one side silent) keep their indices.
    for (int b = c.hybrid ? 0 : 8; b < 20; b++) {
      EXPECT_EQ(ps.iid[b], c.iid) << "band " << b << " left " << c.l_re << " right " << c.r_re;
      // Opposite phase reads as incoherent where only the magnitude of the
      // cross product counts (bands 12 up).
      int icc = c.icc == 7 && b >= 12 ? 0 : c.icc;
      EXPECT_EQ(ps.icc[b], icc) << "band " << b << " left " << c.l_re << " right " << c.r_re;
    }
    uint8_t area[128];
    EXPECT_GE(ps_write(&ps, 1, area, sizeof area), 9);
    EXPECT_EQ(area[0] & 0xe0, 0xa0) << "identifier 2 and the header";
    // The same parameters again: identifier, no header, frame class and
    // the envelope count 0 (the decoder keeps them).
    EXPECT_EQ(ps_write(&ps, 0, area, sizeof area), 6);
    EXPECT_EQ(area[0], 0x80);
  }
}

TEST(AacEncPs, ChannelsThatStartToDifferForceTheHeader)
{
  aacenc_ps_t ps = {};
  ps.enabled = 1;
  ps.band_mode = 0;
  ps.band_count = 10;
  uint8_t area[128];
  ps_frame(&ps, 20000, 0, 20000, 0);
  EXPECT_EQ(ps_write(&ps, 1, area, sizeof area), 9);
  EXPECT_EQ(area[0], 0xa0);  // 10 1 0 0 0 0 0(1): both parameter kinds off
  ps_frame(&ps, 20000, 0, 2000, 0);
  ps_frame(&ps, 20000, 0, 2000, 0);
  // Not forced, yet the level differences switch on: a header with IID
  // mode 0 (10 bands), then one envelope.
  int32_t bits = ps_write(&ps, 0, area, sizeof area);
  EXPECT_GT(bits, 12);
  EXPECT_EQ(area[0], 0xb0) << "10 1 1 000 0";  // identifier, header, IID on, mode 0, ICC off
  // Unchanged after that: no header, no envelope.
  EXPECT_EQ(ps_write(&ps, 0, area, sizeof area), 6);
  // Level differences back to 0 (but not the previous ones): time steps
  // would be dearer here, and the header switches IID off.
  ps_frame(&ps, 20000, 0, 20000, 0);
  ps_frame(&ps, 20000, 0, 20000, 0);
  EXPECT_EQ(ps_write(&ps, 0, area, sizeof area), 9);
}

// Amplitude of a tone of frequency f in one channel of interleaved samples,
// over samples [from, to).
double tone_amp(const std::vector<int16_t> &x, int channels, int ch, int rate, double f, size_t from,
                size_t to)
{
  double re = 0, im = 0;
  for (size_t i = from; i < to; i++) {
    double w = 2 * M_PI * f * (double)i / rate;
    re += x[i * channels + ch] * cos(w);
    im += x[i * channels + ch] * sin(w);
  }
  return 2 * sqrt(re * re + im * im) / (double)(to - from);
}

// Two tones at different levels in each channel: the channels of ffmpeg,
// faad and the firmware's own decoder show the input's level difference
// per tone within the IID grid's steps.
TEST(AacEncPsStreams, PannedTonesKeepTheirLevelDifferences)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  // Per tone: frequency, left and right amplitude (250 Hz and 1 kHz pass the
  // hybrid split of the lowest QMF bands).
  const double tones[3][3] = {{250, 0.1, 0.3}, {1000, 0.4, 0.1}, {3000, 0.12, 0.4}};
  std::string lavfi = "aevalsrc=";
  for (int c = 1; c <= 2; c++) {
    for (int t = 0; t < 3; t++)
      lavfi += (t ? "+" : "") + std::to_string(tones[t][c]) + "*sin(2*PI*" +
               std::to_string((int)tones[t][0]) + "*t)";
    lavfi += c == 1 ? "|" : ":s=48000:d=1.5";
  }
  for (int rate : {20000, 32000}) {  // 10 and 20 parameter bands
    std::string name = "ps_panned_" + std::to_string(rate);
    std::vector<int16_t> pcm = make_signal(lavfi, 48000, 2, name);
    ASSERT_FALSE(pcm.empty());
    he_encoded_t e = encode_he(pcm, 48000, 2, rate, false, AACENC_PROFILE_SBR_PS);
    ASSERT_EQ(e.rc, 0);
    std::string path = work_dir() + "/" + name + ".aac";
    ASSERT_TRUE(write_file(path, e.stream));
    std::string errors, msgs;
    std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
    EXPECT_EQ(msgs.find("rror"), std::string::npos) << msgs;
    int frate = 0, fch = 0;
    std::vector<int16_t> fdec;
    ASSERT_TRUE(read_faad_wav(path + ".faad.wav", &frate, &fch, &fdec));
    EXPECT_EQ(frate, 48000);
    ASSERT_EQ(fch, 2);
    // And the firmware's own decoder.
    std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
    ASSERT_EQ(run(tool + " " + path + " " + path + ".ours.wav 2>" + path + ".ours.err"), 0);
    int orate = 0, och = 0;
    std::vector<int16_t> odec;
    ASSERT_TRUE(read_faad_wav(path + ".ours.wav", &orate, &och, &odec));
    EXPECT_EQ(orate, 48000);
    ASSERT_EQ(och, 2);
    for (const std::vector<int16_t> *d : {&dec, &fdec, &odec}) {
      const char *who = d == &dec ? "ffmpeg" : d == &fdec ? "faad" : "ours";
      ASSERT_GE(d->size(), pcm.size()) << who;
      size_t from = 12000, to = pcm.size() / 2 - 6000;  // past the start-up
      for (const auto &t : tones) {
        double f = t[0];
        double l = tone_amp(*d, 2, 0, 48000, f, from, to), r = tone_amp(*d, 2, 1, 48000, f, from, to);
        double db = 20 * log10((l + 1e-3) / (r + 1e-3));
        EXPECT_NEAR(db, 20 * log10(t[1] / t[2]), 3.0) << who << " " << f << " Hz at " << rate << " bit/s";
        // The down-mix's power is kept.
        double in = 0.5 * (t[1] * t[1] + t[2] * t[2]) * 32768 * 32768;
        double out = 0.5 * (l * l + r * r);
        EXPECT_NEAR(10 * log10(out / in), 0, 3.0) << who << " " << f << " Hz";
      }
    }
  }
}

// Independent noise in the two channels: low coherence, so the decoders
// decorrelate their outputs (identical ones would come back for full
// coherence).
TEST(AacEncPsStreams, IndependentChannelsComeBackDecorrelated)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  std::string name = "ps_independent";
  std::vector<int16_t> l = make_signal("anoisesrc=d=1.5:c=pink:r=48000:a=0.3:seed=21", 48000, 1, name + "_l");
  std::vector<int16_t> r = make_signal("anoisesrc=d=1.5:c=pink:r=48000:a=0.3:seed=22", 48000, 1, name + "_r");
  ASSERT_FALSE(l.empty());
  ASSERT_EQ(l.size(), r.size());
  std::vector<int16_t> pcm(2 * l.size());
  for (size_t i = 0; i < l.size(); i++) {
    pcm[2 * i] = l[i];
    pcm[2 * i + 1] = r[i];
  }
  he_encoded_t e = encode_he(pcm, 48000, 2, 24000, false, AACENC_PROFILE_SBR_PS);
  ASSERT_EQ(e.rc, 0);
  std::string path = work_dir() + "/" + name + ".aac";
  ASSERT_TRUE(write_file(path, e.stream));
  std::string errors, msgs;
  std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
  int frate = 0, fch = 0;
  std::vector<int16_t> fdec;
  ASSERT_TRUE(read_faad_wav(path + ".faad.wav", &frate, &fch, &fdec));
  ASSERT_EQ(fch, 2);
  for (const std::vector<int16_t> *d : {&dec, &fdec}) {
    ASSERT_GE(d->size(), pcm.size());
    double ll = 0, rr = 0, lr = 0;
    for (size_t i = 12000; i < pcm.size() / 2; i++) {
      double a = (*d)[2 * i], b = (*d)[2 * i + 1];
      ll += a * a;
      rr += b * b;
      lr += a * b;
    }
    // Measured near 0.3; the inputs' own correlation is near 0.
    EXPECT_LT(fabs(lr / sqrt(ll * rr + 1)), 0.6) << (d == &dec ? "ffmpeg" : "faad");
  }
}

// Block energies (128 samples) of one channel's band below or above fc.
std::vector<double> block_energy(const std::vector<int16_t> &x, int ch, int rate, double fc, bool above)
{
  std::vector<double> lo = lowpass(x, ch, 0, rate, fc);
  std::vector<double> e;
  for (size_t i = 0; i + 128 <= lo.size(); i += 128) {
    double s = 0;
    for (size_t k = i; k < i + 128; k++) {
      double v = above ? x[k * ch] - lo[k] : lo[k];
      s += v * v;
    }
    e.push_back(s);
  }
  return e;
}

// First block from `from` on whose energy exceeds a tenth of the largest.
size_t onset(const std::vector<double> &e, size_t from)
{
  double m = 0;
  for (double v : e)
    m = v > m ? v : m;
  for (size_t i = from; i < e.size(); i++)
    if (e[i] > 0.1 * m)
      return i;
  return e.size();
}

TEST(AacEncHeTiming, UpperBandStartsWithTheCore)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  // Noise bursts: on for half a second from 0.5 s and from 1.5 s.
  std::vector<int16_t> pcm = make_signal(
      "anoisesrc=d=2.2:c=white:r=48000:a=0.3:seed=9,volume='if(lt(mod(t+0.5,1),0.5),1,0.01)'"
      ":eval=frame",
      48000, 2, "he_bursts");
  ASSERT_FALSE(pcm.empty());
  he_encoded_t e = encode_he(pcm, 48000, 2, 64000);
  ASSERT_EQ(e.rc, 0);
  std::string path = work_dir() + "/he_bursts.aac";
  ASSERT_TRUE(write_file(path, e.stream));
  std::string errors, msgs;
  std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
  ASSERT_EQ(errors, "");
  ASSERT_EQ(faad_decode(path, &msgs), 0) << msgs;
  int frate, fch;
  std::vector<int16_t> fdec;
  ASSERT_TRUE(read_faad_wav(path + ".faad.wav", &frate, &fch, &fdec));
  for (const std::vector<int16_t> *d : {&dec, &fdec}) {
    std::vector<double> lo = block_energy(*d, 2, 48000, 0.7 * e.xover, false);
    std::vector<double> hi = block_energy(*d, 2, 48000, e.xover + 1500, true);
    // The second burst (from block 562 of the input on, after the decoders'
    // delay): the replicated band must start with the core's, not a frame
    // early or late.
    size_t a = onset(lo, 480), b = onset(hi, 480);
    EXPECT_LE(a < b ? b - a : a - b, 6u)
        << (d == &dec ? "ffmpeg" : "faad") << " core block " << a << ", upper band block " << b;
  }
}

// Bursts of decaying noise in near silence, like castanets: the decoded
// upper band before each onset (the pre-echo the envelope spreads there)
// against the burst's first 1024 samples, in dB, averaged over the bursts.
double pre_echo_db(const std::vector<int16_t> &dec, int ch, const std::vector<size_t> &onsets, size_t delay,
                   double fc)
{
  double sum = 0;
  for (size_t p : onsets) {
    size_t q = p + delay;
    std::vector<double> lo = lowpass(dec, ch, 0, 48000, fc, q - 1200, q + 1100);
    double pre = 0, post = 0;
    for (size_t i = q - 1024; i < q - 64; i++)
      pre += std::pow(dec[i * ch] - lo[i], 2) / 960;
    for (size_t i = q; i < q + 1024; i++)
      post += std::pow(dec[i * ch] - lo[i], 2) / 1024;
    sum += 10 * log10((pre + 1e-3) / (post + 1e-3));
  }
  return sum / (double)onsets.size();
}

// The delay (0..6000 samples) at which the decoded core band matches the
// input's best over its first burst.
size_t core_delay(const std::vector<int16_t> &in, const std::vector<int16_t> &dec, int ch, size_t from,
                  double fc)
{
  std::vector<double> a = lowpass(in, ch, 0, 48000, fc, from, from + 4096);
  std::vector<double> b = lowpass(dec, ch, 0, 48000, fc, from, from + 4096 + 6000);
  size_t best = 0;
  double best_c = -1e300;
  for (size_t d = 0; d <= 6000; d++) {
    double c = 0;
    for (size_t i = from; i < from + 4096; i++)
      c += a[i] * b[i + d];
    if (c > best_c) {
      best_c = c;
      best = d;
    }
  }
  return best;
}

TEST(AacEncHeTransients, BurstsKeepLessPreEchoThanFixedGrids)
{
  if (!have_tool("ffmpeg") || !have_tool("ffprobe") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg, ffprobe and faad are needed";
  const std::vector<size_t> onsets = {9000, 21500, 33850, 47333, 58100, 70777, 83001};
  std::vector<int16_t> pcm(2 * 96000);
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0, 1);
  // The right channel's bursts come 3000 samples later: the channels'
  // grids differ.
  for (size_t i = 0; i < 96000; i++)
    for (int c = 0; c < 2; c++) {
      double v = 20 * g(rng);
      for (size_t p : onsets)
        if (i >= p + 3000 * c && i < p + 3000 * c + 6000)
          v += 7000 * g(rng) * std::exp(-(double)(i - p - 3000 * c) / 1500.0);
      pcm[2 * i + c] = (int16_t)std::max(-32768.0, std::min(32767.0, v));
    }
  struct variant_t {
    const char *name;
    void (*adjust)(aacenc_sbr_t *);
  };
  const variant_t variants[] = {
      {"grid", nullptr},
      {"fixfix2",
       [](aacenc_sbr_t *s) {
         for (aacenc_sbr_channel_t &c : s->ch) {
           c.grid_gen.static_framing = 1;
           c.grid_gen.static_env = 2;
         }
       }},
      {"fixfix4",
       [](aacenc_sbr_t *s) {
         for (aacenc_sbr_channel_t &c : s->ch) {
           c.grid_gen.static_framing = 1;
           c.grid_gen.static_env = 4;
         }
       }},
  };
  double echo[3][2] = {};
  size_t delay[2] = {0, 0};
  for (int v = 0; v < 3; v++) {
    he_encoded_t e = encode_he(pcm, 48000, 2, 64000, false, AACENC_PROFILE_SBR, 1, variants[v].adjust);
    ASSERT_EQ(e.rc, 0);
    std::string path = work_dir() + "/he_bursts_" + variants[v].name + ".aac";
    ASSERT_TRUE(write_file(path, e.stream));
    std::string errors, msgs;
    std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
    ASSERT_EQ(errors, "") << variants[v].name;
    ASSERT_EQ(faad_decode(path, &msgs), 0) << msgs;
    EXPECT_EQ(msgs.find("rror"), std::string::npos) << msgs;
    int frate, fch;
    std::vector<int16_t> fdec;
    ASSERT_TRUE(read_faad_wav(path + ".faad.wav", &frate, &fch, &fdec));
    if (v == 0) {
      // Every frame is there, and the firmware's own decoder takes them.
      ASSERT_EQ(run("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of "
                    "csv=p=0 " +
                    path + " >" + path + ".count"),
                0);
      std::vector<uint8_t> cnt = read_file(path + ".count");
      EXPECT_EQ(atoi(std::string(cnt.begin(), cnt.end()).c_str()), (int)e.frame_bytes.size());
      std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
      EXPECT_EQ(run(tool + " " + path + " " + path + ".ours.wav 2>" + path + ".ours.err"), 0);
      delay[0] = core_delay(pcm, dec, 2, onsets[0] - 1024, 0.7 * e.xover);
      delay[1] = core_delay(pcm, fdec, 2, onsets[0] - 1024, 0.7 * e.xover);
    }
    echo[v][0] = pre_echo_db(dec, 2, onsets, delay[0], e.xover + 1000);
    echo[v][1] = pre_echo_db(fdec, 2, onsets, delay[1], e.xover + 1000);
  }
  for (int d = 0; d < 2; d++) {
    const char *who = d ? "faad" : "ffmpeg";
    printf("pre-echo %s: grid %.1f dB, FIXFIX 2 %.1f dB, FIXFIX 4 %.1f dB\n", who, echo[0][d], echo[1][d],
           echo[2][d]);
    // Measured -20.3 dB against -11.1 and -12.1 dB (other noise draws of
    // the same bursts gave -19.6, -3.7 and -5.8 dB).
    EXPECT_LT(echo[0][d], echo[1][d] - 6) << who;
    EXPECT_LT(echo[0][d], echo[2][d] - 6) << who;
  }
}

TEST(AacEncHeExtremes, SilenceAndFullScaleSquareDecode)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  std::vector<int16_t> silence(2 * 48000, 0), square(2 * 48000);
  for (size_t i = 0; i < square.size() / 2; i++)
    square[2 * i] = square[2 * i + 1] = (i / 40) % 2 ? 32767 : -32768;
  for (const std::vector<int16_t> *x : {&silence, &square}) {
    he_encoded_t e = encode_he(*x, 48000, 2, 64000);
    ASSERT_EQ(e.rc, 0);
    std::string path = work_dir() + (x == &silence ? "/he_silence.aac" : "/he_square.aac");
    ASSERT_TRUE(write_file(path, e.stream));
    std::string errors, msgs;
    std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_GE(dec.size(), x->size());
    EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
    double hi = band_power(dec, 2, 0, 48000, e.xover + 400, e.stop - 400);
    if (x == &silence)
      EXPECT_LT(hi, 1.0);
    else  // the square's odd harmonics above the crossover come back
      EXPECT_GT(10 * log10(hi / band_power(*x, 2, 0, 48000, e.xover + 400, e.stop - 400)), -6);
  }
}

TEST(AacEncHeReconfigure, RateChangeMidStreamDecodes)
{
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  std::vector<int16_t> pcm = make_signal("anoisesrc=d=2:c=pink:r=48000:a=0.3:seed=21", 48000, 2, "he_reconf");
  ASSERT_FALSE(pcm.empty());
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  ASSERT_EQ(aacenc_open(&mem, 48000, 2, 64000, AACENC_PROFILE_SBR, 0, 0, 0, 1), 0);
  std::vector<uint8_t> stream;
  long bytes[2] = {0, 0};
  size_t frames = pcm.size() / 4096;
  for (size_t f = 0; f < frames; f++) {
    if (f == frames / 2) {
      ASSERT_EQ(aacenc_reconfigure(&mem, 48000, 2, 40000, AACENC_PROFILE_SBR, 0, 0, 0), 0);
    }
    uint8_t out[1536];
    aacenc_out_record_t o = {out, 1536, 0, 0};
    ASSERT_EQ(aacenc_encode(&mem, pcm.data() + f * 4096, &o, 0), 0);
    int n = (o.end_bit - o.start_bit) / 8;
    bytes[f >= frames / 2] += n;
    stream.insert(stream.end(), out, out + n);
  }
  // 64 and 40 kbit/s over frames of 2048 samples at 48 kHz.
  EXPECT_NEAR(bytes[0] / (double)(frames / 2), 64000 * 2048 / 48000 / 8.0, 40);
  EXPECT_NEAR(bytes[1] / (double)(frames - frames / 2), 40000 * 2048 / 48000 / 8.0, 40);
  std::string path = work_dir() + "/he_reconf.aac";
  ASSERT_TRUE(write_file(path, stream));
  std::string errors, msgs;
  std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
  EXPECT_EQ(msgs.find("rror"), std::string::npos) << msgs;
}

TEST(AacEncHeFirmwareDecoder, CoreFramesPassTheCrcAndCarryTheSbrPayload)
{
  std::vector<int16_t> pcm(48000);
  for (size_t i = 0; i < pcm.size(); i++)
    pcm[i] = (int16_t)(9000 * std::sin(i * 0.05) * std::sin(i * 0.0007) + 2000 * std::sin(i * 1.9));
  he_encoded_t e = encode_he(pcm, 48000, 1, 32000, false, AACENC_PROFILE_SBR, 3);
  ASSERT_EQ(e.rc, 0);
  static aacdec_bs_t bs;
  static aacdec_sbr_payload_t sbr;
  static int32_t out[4096];
  std::vector<uint8_t> buf(e.stream);
  buf.resize(buf.size() + 16);
  aacdec_t *d = aacdec_open(AACDEC_FMT_ADTS, 0, &bs, &sbr, out);
  ASSERT_NE(d, nullptr);
  int8_t sync = AACDEC_SYNC_SEARCH;
  int32_t blocks = 0, next = 0, prof = 0, flen = 0, sr = 0, ch = 0, mode = 0;
  size_t pos = 0;
  int decoded = 0;
  for (size_t f = 0; f < e.frame_bytes.size(); f++) {
    for (int call = 0; call < 4; call++) {
      aacdec_bs_open(&bs, buf.data() + pos, (int32_t)(buf.size() - pos) * 8);
      bs.bits_left = (int32_t)(e.stream.size() - pos) * 8;
      blocks = 0;
      sbr.count = 0;
      int8_t before = sync;
      int r = aacdec_decode_frame(d, &blocks, &sync, &next, &prof, &flen, &sr, &ch, &mode, 1);
      if (before == AACDEC_SYNC_DECODING) {
        EXPECT_EQ(r, AAC_DEC_OK) << "frame " << f;
        EXPECT_EQ(sr, 24000);
        ASSERT_EQ(sbr.count, 1) << "frame " << f;
        EXPECT_EQ(sbr.p[0].extension_type, 13);
        EXPECT_GT(sbr.p[0].byte_count, 2);
        decoded++;
        break;
      }
    }
    pos += (size_t)e.frame_bytes[f];
  }
  EXPECT_EQ(decoded, (int)e.frame_bytes.size());
}

struct he_case_t {
  int rate, channels, bit_rate;
  const char *signal;
  double min_snr;  // dB, of the band below the crossover
  bool crc;
  double band_db;  // largest deviation of the SBR band's level (tones come
                   // back as the decoders' sinusoids)
  int profile = AACENC_PROFILE_SBR;
};

void PrintTo(const he_case_t &c, std::ostream *os)
{
  *os << c.rate << " Hz, " << c.channels << " ch, " << c.bit_rate << " bit/s" << (c.crc ? ", CRC" : "")
      << (c.profile == AACENC_PROFILE_SBR_PS ? ", parametric stereo" : "");
}

class AacEncHeRef : public ::testing::TestWithParam<he_case_t> {};

TEST_P(AacEncHeRef, DecodesAtTheDoubledRateWithTheUpperBand)
{
  if (!have_tool("ffmpeg") || !have_tool("ffprobe") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg, ffprobe and faad are needed";
  const he_case_t &c = GetParam();
  std::string name = "he_" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" +
                     std::to_string(c.bit_rate) + (c.crc ? "_crc" : "") +
                     (c.profile == AACENC_PROFILE_SBR_PS ? "_ps" : "");
  std::vector<int16_t> pcm = make_signal(c.signal, c.rate, c.channels, name);
  ASSERT_FALSE(pcm.empty());
  he_encoded_t e = encode_he(pcm, c.rate, c.channels, c.bit_rate, c.crc, c.profile);
  ASSERT_EQ(e.rc, 0);
  std::string path = work_dir() + "/" + name + ".aac";
  ASSERT_TRUE(write_file(path, e.stream));

  std::string probe = path + ".probe";
  ASSERT_EQ(run("ffprobe -v error -show_entries stream=profile,sample_rate,channels -of "
                "default=noprint_wrappers=1 " +
                path + " >" + probe),
            0);
  std::vector<uint8_t> pb = read_file(probe);
  std::string ps(pb.begin(), pb.end());
  EXPECT_NE(ps.find(c.profile == AACENC_PROFILE_SBR_PS ? "profile=HE-AACv2" : "profile=HE-AAC"),
            std::string::npos)
      << ps;
  EXPECT_NE(ps.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << ps;
  // ffmpeg opens a mono stream with SBR as stereo (parametric stereo might
  // follow); the decoded channels are the same then.
  EXPECT_NE(ps.find(c.channels == 2 ? "channels=2" : "channels="), std::string::npos) << ps;

  std::string errors;
  std::vector<int16_t> dec = ffmpeg_decode(path, c.channels, &errors);
  EXPECT_EQ(errors, "");
  ASSERT_GE(dec.size(), pcm.size());
  std::string msgs;
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
  EXPECT_EQ(msgs.find("rror"), std::string::npos) << msgs;
  int frate = 0, fch = 0;
  std::vector<int16_t> fdec;
  ASSERT_TRUE(read_faad_wav(path + ".faad.wav", &frate, &fch, &fdec));
  EXPECT_EQ(frate, c.rate);
  // faad, like ffmpeg, opens mono with SBR as stereo.
  EXPECT_EQ(fch, 2);
  // The firmware's own decoder.
  std::vector<const std::vector<int16_t> *> decoders = {&dec, &fdec};
  std::vector<int16_t> odec;
  int orate = 0, och = 0;
  {
    std::string tool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";
    ASSERT_EQ(run(tool + " " + path + " " + path + ".ours.wav 2>" + path + ".ours.err"), 0);
    ASSERT_TRUE(read_faad_wav(path + ".ours.wav", &orate, &och, &odec));
    EXPECT_EQ(orate, c.rate) << "the firmware's decoder doubles the core's rate";
    EXPECT_EQ(och, c.channels);
    decoders.push_back(&odec);
  }
  auto name_of = [&](const std::vector<int16_t> *d) {
    return d == &dec ? "ffmpeg" : d == &fdec ? "faad" : "ours";
  };
  auto channels_of = [&](const std::vector<int16_t> *d) {
    return d == &dec ? c.channels : d == &fdec ? fch : och;
  };

  // The core's band against the input below the crossover.
  double fc = 0.8 * e.xover;
  for (int ch = 0; ch < c.channels; ch++) {
    std::vector<double> ref = lowpass(pcm, c.channels, ch, c.rate, fc);
    for (const std::vector<int16_t> *d : decoders) {
      double snr = snr_at_best_delay(ref, lowpass(*d, channels_of(d), ch, c.rate, fc));
      // The firmware's QMF bank uses a generated prototype filter, which
      // bounds its core band's agreement near 39 dB.
      double min_snr = d == &odec ? std::min(c.min_snr, 35.0) : c.min_snr;
      EXPECT_GT(snr, min_snr) << name_of(d) << " channel " << ch;
    }
  }
  // The SBR band: present at the input's level within a few dB, for both
  // decoders.
  double lo = e.xover + 400, hi = e.stop - 400;
  for (int ch = 0; ch < c.channels; ch++) {
    double in = band_power(pcm, c.channels, ch, c.rate, lo, hi);
    for (const std::vector<int16_t> *d : decoders) {
      double out = band_power(*d, channels_of(d), ch, c.rate, lo, hi);
      double db = 10 * log10((out + 1e-9) / (in + 1e-9));
      EXPECT_GT(db, -c.band_db) << name_of(d) << " " << lo << "-" << hi << " Hz";
      EXPECT_LT(db, c.band_db) << name_of(d) << " " << lo << "-" << hi << " Hz";
    }
  }
}

const char *kWhite = "anoisesrc=d=1.5:c=white:r=48000:a=0.25:seed=11";
const char *kPink = "anoisesrc=d=1.5:c=pink:r=48000:a=0.4:seed=12";
const char *kTones = "aevalsrc=0.2*sin(2*PI*440*t)+0.1*sin(2*PI*3100*t)+0.06*sin(2*PI*12500*t)"
                     "+0.04*sin(2*PI*14100*t):s=48000:d=1.5";

INSTANTIATE_TEST_SUITE_P(
    Streams, AacEncHeRef,
    // Core-band SNRs measured 11.8, 15.5, 45.7, 12.1, 14.7, 44.7, 9.2 and
    // 36 dB.
    ::testing::Values(
        he_case_t{48000, 2, 64000, kWhite, 9, false, 3}, he_case_t{48000, 2, 64000, kPink, 12, true, 3},
        he_case_t{48000, 2, 40000, kTones, 38, false, 3}, he_case_t{48000, 1, 32000, kPink, 10, false, 3},
        he_case_t{44100, 2, 48000, kPink, 12, false, 3}, he_case_t{32000, 1, 24000, kTones, 38, false, 3},
        // Parametric stereo of a centred source: both outputs
        // carry the down-mix.
        he_case_t{48000, 2, 20000, kPink, 7, false, 3, AACENC_PROFILE_SBR_PS},
        he_case_t{48000, 2, 32000, kTones, 30, true, 3, AACENC_PROFILE_SBR_PS}));

}  // namespace
