// AAC decoder: reader, configuration, escape and inverse-quantisation
// limits, IMDCT against a double model, crafted frames, and whole streams
// made by ffmpeg compared with ffmpeg's own decode.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include "audio/aac_common/aac_huff_tables.h"
#include "audio/aacdec/aacdec.h"
#include "audio/aacdec/aacdec_tables.h"

namespace {

struct BitWriter {
  std::vector<uint8_t> b;
  std::vector<int> bit;
  int n = 0;
  void put(uint32_t v, int bits)
  {
    for (int i = bits - 1; i >= 0; i--) {
      if (n % 8 == 0)
        b.push_back(0);
      if ((v >> i) & 1)
        b.back() |= (uint8_t)(0x80 >> (n % 8));
      bit.push_back((v >> i) & 1);
      n++;
    }
  }
  void align()
  {
    while (n % 8)
      put(0, 1);
  }
};

// One LOAS frame: the sync word and length in front of an aligned
// AudioMuxElement.
std::vector<uint8_t> loas_frame_of(const BitWriter &m)
{
  BitWriter f;
  f.put(0x2B7, 11);
  f.put((uint32_t)m.b.size(), 13);
  for (int b : m.bit)
    f.put(b, 1);
  return f.b;
}

TEST(AacdecReader, ReadsAcrossTheRingEndAndSkipsBack)
{
  uint8_t buf[4] = {0x12, 0x34, 0x56, 0x78};
  aacdec_bs_t bs;
  aacdec_bs_open_counted(&bs, buf, 32);
  EXPECT_EQ(aacdec_getbits(&bs, 32), 0x12345678u);
  EXPECT_EQ(aacdec_getbits(&bs, 0), 0u);
  aacdec_skipbits(&bs, -12);
  EXPECT_EQ(aacdec_getbits(&bs, 12), 0x678u);
  // The ring continues at its start.
  EXPECT_EQ(aacdec_getbits(&bs, 8), 0x12u);
  EXPECT_LT(bs.bits_left, 0);
}

// Parsed fields, and whether the frame level takes the configuration (and
// with it the SBR signal). With explicit signalling the object type is the
// core's, the rate the core's and the extension rate the output's.
TEST(AacdecConfig, AudioSpecificConfigCases)
{
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int ret, object_type, rate, ext_rate, ch, flen, bits, taken, signal;
  } cases[] = {
      {"LC, 44.1 kHz, stereo", {0x12, 0x10}, 0, 2, 44100, 0, 2, 1024, 16, 0, 0},
      {"type 23, frameLengthFlag 1",
       {0xB9, 0x8C},
       AAC_DEC_UNSUPPORTED_FORMAT,
       23,
       48000,
       0,
       1,
       480,
       16,
       -1,
       0},
      {"LC, rate index 15", {0x17, 0x80, 0x0F, 0xA0, 0x10}, 0, 2, 8000, 0, 2, 1024, 40, -1, 0},
      // Object type 5, core 24 kHz, extension index 3 (48 kHz), core type 2.
      {"explicit SBR", {0x2B, 0x11, 0x88, 0x00}, 0, 2, 24000, 48000, 2, 1024, 25, 0, 1},
      // The same with frameLengthFlag set: the core's GA fields are read
      // after the extension fields (and 960 samples are refused).
      {"explicit SBR, 960", {0x2B, 0x11, 0x8A, 0x00}, 0, 2, 24000, 48000, 2, 960, 25, -1, 0},
      {"explicit PS", {0xEB, 0x09, 0x88, 0x00}, 0, 2, 24000, 48000, 1, 1024, 25, 0, 2},
      {"extension index 15",
       {0x2B, 0x0F, 0x80, 0x5D, 0xC0, 0x08, 0x00},
       0,
       2,
       24000,
       48000,
       1,
       1024,
       49,
       0,
       1},
      {"reserved extension index", {0x2B, 0x16, 0x88, 0x00}, 0, 2, 24000, -1, 2, 1024, 25, -1, 0},
      {"extension rate equal to the core's",
       {0x29, 0x91, 0x88, 0x00},
       0,
       2,
       48000,
       48000,
       2,
       1024,
       25,
       -1,
       0},
  };
  static aacdec_bs_t dbs;
  static int32_t pcm[2 * 2048];
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    aacdec_bs_t bs;
    aacdec_bs_open_counted(&bs, c.bytes.data(), (int32_t)c.bytes.size() * 8);
    aacdec_asc_t asc{};
    EXPECT_EQ(aacdec_parse_asc(&asc, &bs, nullptr), c.ret);
    EXPECT_EQ(asc.object_type, c.object_type);
    EXPECT_EQ(asc.sample_rate, c.rate);
    EXPECT_EQ(asc.ext_sample_rate, c.ext_rate);
    EXPECT_EQ(asc.channel_config, c.ch);
    EXPECT_EQ(asc.frame_length, c.flen);
    EXPECT_EQ(bs.bits_used, c.bits);
    aacdec_t *d = aacdec_open(AACDEC_FMT_RAW, 0, &dbs, nullptr, pcm);
    EXPECT_EQ(aacdec_set_config(d, &asc), c.taken);
    int32_t rate = -2;
    EXPECT_EQ(aacdec_get_sbr_signal(d, &rate), c.signal);
    EXPECT_EQ(rate, c.signal ? c.ext_rate : 0);
  }
}

TEST(AacdecHuffman, EscapeLimits)
{
  struct Case {
    uint32_t ones;
    int32_t expect;
  } cases[] = {
      {8, 8191},   // N = 12, word 4095: the largest magnitude allowed
      {9, 8192},   // one more prefix bit: out of range
      {40, 8192},  // a prefix past 32 bits must not wrap 2^N
  };
  for (auto &c : cases) {
    BitWriter w;
    for (uint32_t i = 0; i < c.ones; i++)
      w.put(1, 1);
    w.put(0, 1);
    w.put(0xFFF, 12);
    w.put(0, 32);
    aacdec_bs_t bs;
    aacdec_bs_open_counted(&bs, w.b.data(), (int32_t)w.b.size() * 8);
    int32_t v = aacdec_huff_escape(&bs, -16);
    EXPECT_EQ(-v, c.expect) << c.ones;
  }
}

// Every code word of every book, at every bit offset, followed by other
// bits or ending the data: the decoder's first-level lookup (and the walk
// near the end of the data) gives the word's index and reads exactly its
// bits. The words come from the encoder's lists.
TEST(AacdecHuffman, EveryCodeWordDecodesToItsIndex)
{
  const uint16_t *trees[12] = {aacdec_hcb_sf, aacdec_hcb1, aacdec_hcb2,  aacdec_hcb3,
                               aacdec_hcb4,   aacdec_hcb5, aacdec_hcb6,  aacdec_hcb7,
                               aacdec_hcb8,   aacdec_hcb9, aacdec_hcb10, aacdec_hcb11};
  const uint16_t *luts[12] = {aacdec_hlut_sf, aacdec_hlut1, aacdec_hlut2,  aacdec_hlut3,
                              aacdec_hlut4,   aacdec_hlut5, aacdec_hlut6,  aacdec_hlut7,
                              aacdec_hlut8,   aacdec_hlut9, aacdec_hlut10, aacdec_hlut11};
  uint32_t seed = 3;
  for (int book = 0; book < 12; book++) {
    int entries = book ? aac_huff_books[book].entries : 121;
    for (int i = 0; i < entries; i++) {
      uint32_t code = book ? aac_huff_books[book].code[i] : aac_huff_code_sf[i];
      int len = book ? aac_huff_books[book].len[i] : aac_huff_len_sf[i];
      for (int off = 0; off < 8; off++)
        for (int tail : {24, 0}) {
          BitWriter w;
          for (int k = 0; k < off; k++)
            w.put((seed = seed * 1103515245u + 12345u) >> 31, 1);
          w.put(code, len);
          for (int k = 0; k < tail; k++)
            w.put((seed = seed * 1103515245u + 12345u) >> 31, 1);
          aacdec_bs_t bs;
          aacdec_bs_open_counted(&bs, w.b.data(), w.n);
          aacdec_getbits(&bs, off);
          EXPECT_EQ(aacdec_huff_decode(&bs, trees[book], luts[book]), i) << "book " << book << " word " << i;
          EXPECT_EQ(bs.bits_used, off + len) << "book " << book << " word " << i;
          if (tail) {
            int at = off + len;
            uint32_t next = (uint32_t)(w.b[at / 8] << 8 | w.b[at / 8 + 1]) >> (8 - at % 8) & 0xff;
            EXPECT_EQ(aacdec_getbits(&bs, 8), next) << "the bits after book " << book << " word " << i;
          }
        }
    }
  }
}

TEST(AacdecDequant, ExponentAndValue)
{
  struct Case {
    int q, b, e;
  } cases[] = {{1, 0, 1}, {2, 0, 2}, {8, 0, 5}, {64, 0, 9}, {1000, 0, 14}, {8191, 3, 19}};
  for (auto &c : cases)
    EXPECT_EQ(aacdec_iq_exponent(c.q, c.b), c.e) << c.q;
  EXPECT_EQ(aacdec_iq_exponent(0, 0), -32);
  // 1000^(4/3) = 10000 in Q17.
  double v = aacdec_iq_value(1000, 0, -14) / (double)(1 << 17);
  EXPECT_NEAR(v, 10000.0, 10000.0 * 1e-6);
  // 27^(4/3) x 2^(2/4) = 114.6 needs E = 7, so c = -7.
  double n = aacdec_iq_value(-27, 2, -7) / std::pow(2.0, 24);
  EXPECT_NEAR(n, -81.0 * std::pow(2.0, 0.5), 81.0 * 1e-6);
  // Small values come from a table, larger ones are worked out: both sides
  // of the border carry a normalised mantissa of the right value.
  for (int b = 0; b < 4; b++)
    for (int q = 1; q < 200; q++) {
      int e = aacdec_iq_exponent(q, b);
      int32_t m = aacdec_iq_value(q, b, -e - 1);
      EXPECT_GE(m, 1 << 29) << q << " " << b;
      EXPECT_LT(m, 1 << 30) << q << " " << b;
      double want = std::pow(q, 4.0 / 3) * std::pow(2.0, b / 4.0);
      EXPECT_NEAR(m * std::pow(2.0, e - 30), want, want * 1e-7) << q << " " << b;
    }
}

TEST(AacdecFilterbank, ImdctMatchesDoubleModel)
{
  for (int n : {1024, 128}) {
    std::vector<int32_t> x(n), out(2 * n);
    srand(7);
    for (int i = 0; i < n; i++)
      x[i] = (rand() % 2000001 - 1000000) * (i < n / 4 ? 100 : 1);
    std::vector<int32_t> in = x;
    int sh;
    aacdec_imdct(x.data(), n, out.data(), &sh);
    int N = 2 * n;
    double peak = 0, err = 0;
    for (int k = 0; k < N; k++) {
      double y = 0;
      for (int j = 0; j < n; j++)
        y += in[j] * std::cos(2 * M_PI / N * (k + N / 4.0 + 0.5) * (j + 0.5));
      double got = out[k] * std::pow(2.0, sh);
      peak = std::max(peak, std::fabs(y));
      err = std::max(err, std::fabs(got - y));
    }
    EXPECT_LT(err / peak, 1e-6) << n;
  }
}

// One single-channel element at 48 kHz: max_sfb bands of codebook 0 and,
// when given, pulse data starting in band `pulse_sfb` with these offsets.
struct Pulse {
  int sfb;
  std::vector<int> offsets;
};
static void put_sce(BitWriter &w, int max_sfb, const Pulse *pulse = nullptr, int tag = 0)
{
  w.put(0, 3);        // ID_SCE
  w.put(tag, 4);      // element_instance_tag
  w.put(100, 8);      // global_gain
  w.put(0, 1);        // ics_reserved_bit
  w.put(0, 2);        // ONLY_LONG
  w.put(0, 1);        // window_shape
  w.put(max_sfb, 6);  // max_sfb
  w.put(0, 1);        // predictor_data_present
  for (int b = 0; b < max_sfb; b += 31) {
    int len = max_sfb - b > 30 ? 31 : max_sfb - b;
    w.put(0, 4);  // sect_cb 0
    w.put(len, 5);
    if (len == 31)
      w.put(0, 5);
  }
  w.put(pulse != nullptr, 1);  // pulse_data_present
  if (pulse) {
    w.put((uint32_t)pulse->offsets.size() - 1, 2);
    w.put(pulse->sfb, 6);
    for (int o : pulse->offsets) {
      w.put(o, 5);
      w.put(1, 4);
    }
  }
  w.put(0, 1);  // tns_data_present
  w.put(0, 1);  // gain_control_data_present
}

static std::vector<uint8_t> finish(BitWriter &w)
{
  w.put(7, 3);  // ID_END
  w.align();
  w.put(0, 32);
  return w.b;
}

static std::vector<uint8_t> sce_block(int max_sfb, const Pulse *pulse = nullptr)
{
  BitWriter w;
  put_sce(w, max_sfb, pulse);
  return finish(w);
}

// The decoder over one buffer of frames (the last 32 bits are slack), with
// the outputs of the last call.
struct Session {
  static inline aacdec_bs_t bs;
  static inline aacdec_sbr_payload_t sbr;
  static inline int32_t pcm[4096];
  std::vector<uint8_t> buf;
  aacdec_t *d;
  int32_t blocks = 0, next = 0, prof = 0, flen = 0, sr = 0, ch = 0, mode = 0;
  int8_t sync;
  Session(int format, std::vector<uint8_t> frames) : buf(std::move(frames))
  {
    d = aacdec_open(format, 0, &bs, &sbr, pcm);
    if (format == AACDEC_FMT_RAW)
      aacdec_set_sample_rate(d, 48000);
    aacdec_bs_open(&bs, buf.data(), (int32_t)buf.size() * 8);
    bs.bits_left = (int32_t)buf.size() * 8 - 32;
    sync = format == AACDEC_FMT_RAW ? AACDEC_SYNC_DECODING : AACDEC_SYNC_SEARCH;
  }
  int decode()
  {
    sbr.count = 0;
    return aacdec_decode_frame(d, &blocks, &sync, &next, &prof, &flen, &sr, &ch, &mode, 1);
  }
  // Runs the synchronisation steps; true when decoding can start.
  bool synchronise()
  {
    for (int i = 0; i < 4 && sync != AACDEC_SYNC_DECODING; i++)
      decode();
    return sync == AACDEC_SYNC_DECODING;
  }
};

static int decode_raw(std::vector<uint8_t> blk, int32_t *channels)
{
  Session s(AACDEC_FMT_RAW, std::move(blk));
  int r = s.decode();
  *channels = s.ch;
  return r;
}

TEST(AacdecFrame, MaxSfbBeyondTheBandTableFailsTheFrame)
{
  int32_t ch = 0;
  EXPECT_EQ(decode_raw(sce_block(49), &ch), AAC_DEC_OK);  // 49 bands at 48 kHz
  EXPECT_EQ(ch, 1);
  EXPECT_EQ(decode_raw(sce_block(63), &ch), AAC_DEC_DECODE_FRAME_ERROR);
}

TEST(AacdecFrame, PulsesMustStayInsideTheSpectrum)
{
  struct Case {
    Pulse p;
    int ret;
  } cases[] = {
      {{0, {0, 3, 31, 2}}, AAC_DEC_OK},
      {{48, {31, 31, 31, 31}}, AAC_DEC_DECODE_FRAME_ERROR},  // 960 + 124 > 1023
      {{49, {0}}, AAC_DEC_DECODE_FRAME_ERROR},               // no band 49 at 48 kHz
  };
  for (auto &c : cases) {
    int32_t ch = 0;
    EXPECT_EQ(decode_raw(sce_block(49, &c.p), &ch), c.ret) << c.p.sfb;
  }
  // Eight short windows read the pulse data but do not apply it: positions
  // that would fall outside a long spectrum do not fail the frame.
  BitWriter w;
  w.put(0, 3);
  w.put(0, 4);    // ID_SCE, tag
  w.put(100, 8);  // global_gain
  w.put(0, 1);
  w.put(2, 2);
  w.put(0, 1);  // ics_info: EIGHT_SHORT, sine
  w.put(0, 4);
  w.put(0x7F, 7);  // max_sfb 0, one group of eight
  w.put(1, 1);
  w.put(3, 2);
  w.put(49, 6);  // pulse_data_present, 4 pulses from band 49
  for (int i = 0; i < 4; i++) {
    w.put(31, 5);
    w.put(1, 4);
  }
  w.put(0, 1);
  w.put(0, 1);  // tns, gain control
  int32_t ch = 0;
  EXPECT_EQ(decode_raw(finish(w), &ch), AAC_DEC_OK);
  EXPECT_EQ(ch, 1);
}

// An empty channel pair without a common window.
static void put_cpe(BitWriter &w)
{
  w.put(1, 3);  // ID_CPE
  w.put(0, 4);
  w.put(0, 1);  // common_window
  for (int c = 0; c < 2; c++) {
    w.put(100, 8);  // global_gain
    w.put(0, 1);
    w.put(0, 2);
    w.put(0, 1);
    w.put(0, 6);  // ics_info, max_sfb 0
    w.put(0, 1);  // predictor_data_present
    w.put(0, 3);  // pulse, tns, gain control
  }
}

TEST(AacdecFrame, AtMostTwoChannelsPerFrame)
{
  struct Case {
    const char *elems;
    int ret, ch, mode;
  } cases[] = {
      {"s", AAC_DEC_OK, 1, 0},
      {"p", AAC_DEC_OK, 2, 1},
      {"ss", AAC_DEC_OK, 2, 2},                  // two single channels
      {"sp", AAC_DEC_UNSUPPORTED_FORMAT, 1, 0},  // concealed, previous channel count
      {"pp", AAC_DEC_UNSUPPORTED_FORMAT, 1, 0},
  };
  for (auto &c : cases) {
    BitWriter good;
    put_sce(good, 0);
    BitWriter w;
    for (const char *e = c.elems; *e; e++) {
      if (*e == 's')
        put_sce(w, 0);
      else
        put_cpe(w);
    }
    std::vector<uint8_t> frames = finish(good);
    frames.erase(frames.end() - 4, frames.end());  // the first frame: one channel
    auto second = finish(w);
    frames.insert(frames.end(), second.begin(), second.end());
    Session s(AACDEC_FMT_RAW, frames);
    ASSERT_EQ(s.decode(), AAC_DEC_OK);
    int32_t used = s.bs.bits_used;
    aacdec_bs_open(&s.bs, s.buf.data() + used / 8, (int32_t)(s.buf.size() - used / 8) * 8);
    s.bs.bits_left = (int32_t)(s.buf.size() - used / 8) * 8 - 32;
    EXPECT_EQ(s.decode(), c.ret) << c.elems;
    EXPECT_EQ(s.ch, c.ch) << c.elems;
    EXPECT_EQ(s.mode, c.mode) << c.elems;
  }
}

// A program configuration of front elements (all single channels, tags
// 0..) and `cc` coupling entries, followed by one single-channel element.
static std::vector<uint8_t> pce_block(int front, int cc, int sce_tag)
{
  BitWriter w;
  w.put(5, 3);  // ID_PCE
  w.put(0, 4);  // element_instance_tag
  w.put(1, 2);  // object_type LC
  w.put(3, 4);  // 48 kHz
  w.put(front, 4);
  w.put(0, 4);  // side
  w.put(0, 4);  // back
  w.put(0, 2);  // lfe
  w.put(0, 3);  // assoc
  w.put(cc, 4);
  w.put(0, 3);  // no mixdowns
  for (int i = 0; i < front; i++) {
    w.put(0, 1);
    w.put(i, 4);
  }
  for (int i = 0; i < cc; i++) {
    w.put(0, 1);
    w.put(i, 4);
  }
  w.align();
  w.put(0, 8);  // comment_field_bytes
  put_sce(w, 0, nullptr, sce_tag);
  return finish(w);
}

TEST(AacdecFrame, ProgramConfigurationLimits)
{
  struct Case {
    int front, cc, tag, ret, ch;
  } cases[] = {
      {1, 0, 0, AAC_DEC_OK, 1},
      {1, 0, 5, AAC_DEC_OK, 0},                   // tag not in the configuration: dropped
      {9, 0, 0, AAC_DEC_UNSUPPORTED_FORMAT, -1},  // nine front channels
      {1, 9, 0, AAC_DEC_UNSUPPORTED_FORMAT, -1},  // coupling list longer than kept
  };
  for (auto &c : cases) {
    int32_t ch = -1;
    EXPECT_EQ(decode_raw(pce_block(c.front, c.cc, c.tag), &ch), c.ret) << c.front << " " << c.cc;
    if (c.ch >= 0) {
      EXPECT_EQ(ch, c.ch) << c.front << " " << c.cc;
    }
  }
}

// ADTS frames with a CRC: the header's 56 bits and the first 192 bits of
// the single-channel element (zeros past its end) are protected.
static uint16_t crc16(const std::vector<int> &bits)
{
  uint16_t reg = 0xFFFF;
  for (int b : bits) {
    int fb = ((reg >> 15) ^ b) & 1;
    reg = (uint16_t)(reg << 1);
    if (fb)
      reg ^= 0x8005;
  }
  return reg;
}

static std::vector<uint8_t> adts_crc_frame(bool cce_after, uint16_t crc_xor)
{
  BitWriter body;
  put_sce(body, 10);
  int sce_bits = body.n - 3;
  if (cce_after)
    body.put(2, 3);  // ID_CCE
  body.put(7, 3);
  body.align();
  int bytes = 9 + (int)body.b.size();
  BitWriter h;
  h.put(0xFFF, 12);
  h.put(0, 1);
  h.put(0, 2);
  h.put(0, 1);  // protection_absent 0
  h.put(1, 2);  // LC
  h.put(3, 4);  // 48 kHz
  h.put(0, 1);
  h.put(1, 3);
  h.put(0, 2);
  h.put(0, 2);
  h.put(bytes, 13);
  h.put(0x7FF, 11);
  h.put(0, 2);
  std::vector<int> prot(h.bit.begin(), h.bit.end());
  for (int i = 0; i < 192; i++)
    prot.push_back(i < sce_bits ? body.bit[3 + i] : 0);
  h.put(crc16(prot) ^ crc_xor, 16);
  for (int b : body.bit)
    h.put(b, 1);
  h.put(0, 32);
  return h.b;
}

TEST(AacdecFrame, AdtsCrc)
{
  struct Case {
    bool cce;
    uint16_t flip;
    int ret;
  } cases[] = {
      {false, 0, AAC_DEC_OK},
      {false, 0x0100, AAC_DEC_CRC_ERROR},
      {true, 0, AAC_DEC_UNIMPLEMENTED_CCE},  // a matching CRC does not hide the element error
  };
  for (auto &c : cases) {
    Session s(AACDEC_FMT_ADTS, adts_crc_frame(c.cce, c.flip));
    ASSERT_TRUE(s.synchronise());
    EXPECT_EQ(s.decode(), c.ret) << c.cce << " " << c.flip;
    EXPECT_EQ(s.sr, 48000);
  }
}

// An ADTS frame without CRC around an empty single-channel element, with
// the header fields the synchronisation judges.
struct AdtsHeader {
  int layer = 0, profile = 1, sfi = 3, cc = 1, blocks = 0;
};
static std::vector<uint8_t> adts_frame(const AdtsHeader &a)
{
  BitWriter body;
  put_sce(body, 0);
  body.put(7, 3);
  body.align();
  int bytes = 7 + (int)body.b.size();
  BitWriter h;
  h.put(0xFFF, 12);
  h.put(0, 1);
  h.put(a.layer, 2);
  h.put(1, 1);  // protection_absent
  h.put(a.profile, 2);
  h.put(a.sfi, 4);
  h.put(0, 1);
  h.put(a.cc, 3);
  h.put(0, 2);
  h.put(0, 2);
  h.put(bytes, 13);
  h.put(0, 11);
  h.put(a.blocks, 2);
  for (int b : body.bit)
    h.put(b, 1);
  return h.b;
}

// Headers this decoder cannot play are passed over by the search, which
// synchronises on the next frame it can.
TEST(AacdecFrame, AdtsSearchSkipsHeadersItCannotDecode)
{
  struct Case {
    const char *what;
    AdtsHeader h;
  } cases[] = {
      {"playable", {}},
      {"layer 1", {1, 1, 3, 1, 0}},
      {"Main", {0, 0, 3, 1, 0}},
      {"SSR", {0, 2, 3, 1, 0}},
      {"LTP", {0, 3, 3, 1, 0}},
      {"two raw blocks", {0, 1, 3, 1, 1}},
      {"three channels", {0, 1, 3, 3, 0}},
      {"rate index 12", {0, 1, 12, 1, 0}},
  };
  for (auto &c : cases) {
    std::vector<uint8_t> first = adts_frame(c.h), stream = first;
    std::vector<uint8_t> good = adts_frame({});
    stream.insert(stream.end(), good.begin(), good.end());
    stream.insert(stream.end(), 4, 0);
    Session s(AACDEC_FMT_ADTS, stream);
    ASSERT_TRUE(s.synchronise()) << c.what;
    bool playable = c.h.profile == 1 && c.h.layer == 0 && c.h.sfi == 3 && c.h.cc == 1 && !c.h.blocks;
    EXPECT_EQ(s.bs.bits_used, playable ? 0 : (int32_t)first.size() * 8) << c.what;
    EXPECT_EQ(s.decode(), AAC_DEC_OK) << c.what;
    EXPECT_EQ(s.ch, 1) << c.what;
  }
  // In step, a header of several raw data blocks is refused too.
  std::vector<uint8_t> stream = adts_frame({}), multi = adts_frame({0, 1, 3, 1, 1});
  stream.insert(stream.end(), multi.begin(), multi.end());
  stream.insert(stream.end(), 4, 0);
  Session s(AACDEC_FMT_ADTS, stream);
  ASSERT_TRUE(s.synchronise());
  EXPECT_EQ(s.decode(), AAC_DEC_OK);
  s.blocks = 0;
  EXPECT_EQ(s.decode(), AAC_DEC_ADTS_HEADER);
}

// One LOAS frame carrying its configuration (LC, 48 kHz, mono) with the
// given frameLengthFlag and an empty single-channel element.
static std::vector<uint8_t> loas_frame(int frame_length_flag, int sub_frames = 1)
{
  BitWriter p;
  put_sce(p, 0);
  p.put(7, 3);
  p.align();
  BitWriter m;
  m.put(0, 1);  // useSameStreamMux
  m.put(0, 1);
  m.put(1, 1);  // audioMuxVersion, allStreamsSameTimeFraming
  m.put(sub_frames - 1, 6);
  m.put(0, 4);
  m.put(0, 3);
  m.put(2, 5);
  m.put(3, 4);
  m.put(1, 4);  // AudioSpecificConfig
  m.put(frame_length_flag, 1);
  m.put(0, 1);
  m.put(0, 1);
  m.put(0, 3);
  m.put(0xFF, 8);  // frameLengthType, latmBufferFullness
  m.put(0, 1);
  m.put(0, 1);                     // otherDataPresent, crcCheckPresent
  m.put((uint32_t)p.b.size(), 8);  // PayloadLengthInfo
  for (int b : p.bit)
    m.put(b, 1);
  m.align();
  std::vector<uint8_t> f = loas_frame_of(m);
  f.insert(f.end(), 4, 0);
  return f;
}

TEST(AacdecFrame, LatmFrameLengthOf960IsRefused)
{
  struct Case {
    int flag, ret;
  } cases[] = {{0, AAC_DEC_OK}, {1, AAC_DEC_UNSUPPORTED_FORMAT}};
  for (auto &c : cases) {
    Session s(AACDEC_FMT_LOAS, loas_frame(c.flag));
    ASSERT_TRUE(s.synchronise());
    EXPECT_EQ(s.decode(), c.ret) << c.flag;
    EXPECT_EQ(s.flen, 1024);  // what the filter bank makes
    EXPECT_EQ(s.sr, 48000);
  }
}

// Several subframes per mux element would need several frames of output
// from one call: refused with a status rather than playing the first alone.
TEST(AacdecFrame, LatmSubframesAreRefused)
{
  Session s(AACDEC_FMT_LOAS, loas_frame(0, 2));
  ASSERT_TRUE(s.synchronise());
  EXPECT_EQ(s.decode(), AAC_DEC_UNSUPPORTED_FORMAT);
}

// Fill elements hand SBR payloads to the store only behind a single channel
// or a channel pair, at most two of them; everything else is read past and
// the element loop stays in step.
TEST(AacdecFrame, FillElementsFeedTheSbrStore)
{
  struct Case {
    const char *elems;
    int type, bytes, stored, ch;
  } cases[] = {
      {"sf", 13, 3, 1, 1},   {"pf", 14, 3, 1, 2}, {"lf", 13, 3, 0, 1},  // behind an LFE
      {"sff", 13, 3, 1, 1},                                             // behind another fill element
      {"sfsf", 13, 3, 2, 2}, {"sf", 1, 3, 0, 1},                        // fill data
      {"sf", 13, 269, 0, 1},                                            // larger than a stored payload
  };
  for (auto &c : cases) {
    BitWriter w;
    for (const char *e = c.elems; *e; e++) {
      if (*e == 's' || *e == 'l') {
        BitWriter one;
        put_sce(one, 0);
        w.put(*e == 's' ? 0 : 3, 3);  // ID_SCE or ID_LFE, then the body
        for (size_t i = 3; i < one.bit.size(); i++)
          w.put(one.bit[i], 1);
      } else if (*e == 'p') {
        put_cpe(w);
      } else {
        w.put(6, 3);  // ID_FIL
        if (c.bytes >= 15) {
          w.put(15, 4);
          w.put(c.bytes - 14, 8);
        } else {
          w.put(c.bytes, 4);
        }
        w.put(c.type, 4);
        w.put(0xA, 4);  // the bits after the type
        for (int i = 1; i < c.bytes; i++)
          w.put(0x50 + i, 8);
      }
    }
    Session s(AACDEC_FMT_RAW, finish(w));
    EXPECT_EQ(s.decode(), AAC_DEC_OK) << c.elems;
    EXPECT_EQ(s.ch, c.ch) << c.elems;
    ASSERT_EQ(s.sbr.count, c.stored) << c.elems << " " << c.type << " " << c.bytes;
    for (int k = 0; k < c.stored; k++) {
      EXPECT_EQ(s.sbr.p[k].element_id, c.elems[0] == 'p' ? 1 : 0);
      EXPECT_EQ(s.sbr.p[k].extension_type, c.type);
      ASSERT_EQ(s.sbr.p[k].byte_count, c.bytes);
      EXPECT_EQ(s.sbr.p[k].bytes[0], 0xA);
      EXPECT_EQ(s.sbr.p[k].bytes[c.bytes - 1], 0x50 + c.bytes - 1);
    }
  }
}

// A LOAS frame that reuses an earlier configuration (useSameStreamMux 1)
// around an empty single-channel element.
static std::vector<uint8_t> loas_same_mux_frame()
{
  BitWriter p;
  put_sce(p, 0);
  p.put(7, 3);
  p.align();
  BitWriter m;
  m.put(1, 1);                     // useSameStreamMux
  m.put((uint32_t)p.b.size(), 8);  // PayloadLengthInfo
  for (int b : p.bit)
    m.put(b, 1);
  m.align();
  return loas_frame_of(m);
}

// Joining a LOAS stream between configurations: frames that reuse one not
// seen yet are passed over while synchronising (each one's size reported),
// and decoding starts at the frame that carries its configuration.
TEST(AacdecFrame, LoasSynchronisationWaitsForAConfiguration)
{
  std::vector<uint8_t> a = loas_same_mux_frame(), stream = a;
  stream.insert(stream.end(), a.begin(), a.end());
  std::vector<uint8_t> cfg = loas_frame(0);
  stream.insert(stream.end(), cfg.begin(), cfg.end());
  Session s(AACDEC_FMT_LOAS, stream);
  std::vector<int> states;
  for (int i = 0; i < 6 && s.sync != AACDEC_SYNC_DECODING; i++) {
    s.next = 0;
    EXPECT_EQ(s.decode(), AAC_DEC_OK);
    states.push_back(s.sync);
    if (s.sync == AACDEC_SYNC_WAIT_CONFIG && i > 0) {
      EXPECT_EQ(s.next, (int32_t)a.size());
    }
  }
  EXPECT_EQ(states, (std::vector<int>{AACDEC_SYNC_WAIT_CONFIG, AACDEC_SYNC_WAIT_CONFIG,
                                      AACDEC_SYNC_WAIT_CONFIG, AACDEC_SYNC_DECODING}));
  EXPECT_EQ(s.bs.bits_used, (int32_t)(2 * a.size() * 8));  // at the configuration frame
  EXPECT_EQ(s.decode(), AAC_DEC_OK);
  EXPECT_EQ(s.ch, 1);
  EXPECT_EQ(s.sr, 48000);
}

// --- whole streams against ffmpeg and faad -----------------------------------------
static bool have(const char *tool)
{
  return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
static std::string dir()
{
  std::string d = std::string(TEST_BINARY_DIR) + "/aacdec_streams";
  system(("mkdir -p " + d).c_str());
  return d;
}
static std::vector<int16_t> read_pcm(const std::string &path, size_t skip)
{
  std::vector<int16_t> v;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return v;
  fseek(f, (long)skip, SEEK_SET);
  int16_t s;
  while (fread(&s, 2, 1, f) == 1)
    v.push_back(s);
  fclose(f);
  return v;
}
static int run(const std::string &cmd) { return system(cmd.c_str()); }
static const std::string kTool = std::string(TEST_BINARY_DIR) + "/tools/aacdec/aacdec";

enum { REF_FFMPEG = 1, REF_FAAD = 2 };
enum { CMP_SAMPLES, CMP_ENERGY };
struct StreamCase {
  const char *name;
  int rate, ch;
  const char *bitrate;
  const char *tools;      // encoder switches
  const char *container;  // "adts" or "latm"
  int refs, cmp;
  const char *signal = nullptr;  // aevalsrc expression in place of the default tone and noise
};

// A two-second test signal: a tone with some noise, the right channel a
// shifted copy so that the pair is neither identical nor independent.
static std::string encode_cmd(const StreamCase &c, const std::string &out)
{
  char cmd[1024];
  const char *expr = c.signal    ? c.signal
                     : c.ch == 1 ? "0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)"
                                 : "0.3*sin(2*PI*440*t)+0.1*(random(0)-0.5)|"
                                   "0.2*sin(2*PI*440*t+0.7)+0.1*(random(1)-0.5)";
  snprintf(cmd, sizeof cmd,
           "ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=%s:s=%d:d=2' -c:a aac -b:a %s %s -f %s %s", expr,
           c.rate, c.bitrate, c.tools, c.container, out.c_str());
  return cmd;
}

// Power in 16 equal bands of 1024-point Hann-windowed spectra, summed over
// the signal (one channel of an interleaved buffer).
static std::vector<double> band_energy(const std::vector<int16_t> &pcm, int ch, int c)
{
  const int N = 1024;
  std::vector<double> bands(16, 0.0), re(N), im(N);
  size_t frames = pcm.size() / ch / N;
  for (size_t f = 1; f + 1 < frames; f++) {
    for (int i = 0; i < N; i++) {
      double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / N);
      re[i] = w * pcm[(f * N + i) * ch + c];
      im[i] = 0;
    }
    for (int i = 1, j = 0; i < N; i++) {  // in-place radix-2 FFT
      int bit = N >> 1;
      for (; j & bit; bit >>= 1)
        j ^= bit;
      j ^= bit;
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (int len = 2; len <= N; len <<= 1) {
      double a = -2 * M_PI / len;
      for (int i = 0; i < N; i += len)
        for (int k = 0; k < len / 2; k++) {
          double wr = std::cos(a * k), wi = std::sin(a * k);
          double xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
          double xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
          re[i + k + len / 2] = re[i + k] - xr;
          im[i + k + len / 2] = im[i + k] - xi;
          re[i + k] += xr;
          im[i + k] += xi;
        }
    }
    for (int k = 0; k < N / 2; k++)
      bands[k / 32] += re[k] * re[k] + im[k] * im[k];
  }
  return bands;
}

// Decodes one case with the tool and compares it with each reference;
// faad starts one frame later than ffmpeg and this decoder.
static void check_case(const StreamCase &c)
{
  std::string base = dir() + "/" + c.name, in = base + "." + c.container;
  ASSERT_EQ(run(encode_cmd(c, in)), 0) << c.name;
  ASSERT_EQ(run(kTool + " -f " + c.container + " " + in + " " + base + ".wav 2>" + base + ".err"), 0)
      << c.name << ": frames in error, see " << base << ".err";
  auto got = read_pcm(base + ".wav", 44);
  size_t frame = 1024 * (size_t)c.ch;
  ASSERT_GE(got.size(), (size_t)(2 * c.rate - 1024) * c.ch) << c.name;  // two seconds
  struct Ref {
    int flag;
    std::string cmd, file;
    size_t skip, lead;
  } refs[] = {
      {REF_FFMPEG, "ffmpeg -loglevel error -y -i " + in + " -f s16le " + base + ".ffmpeg", base + ".ffmpeg",
       0, 0},
      {REF_FAAD, "faad -q -o " + base + ".faad.wav " + in, base + ".faad.wav", 44, frame},
  };
  for (auto &r : refs) {
    if (!(c.refs & r.flag))
      continue;
    ASSERT_EQ(run(r.cmd), 0) << c.name << ": " << r.cmd;
    auto ref = read_pcm(r.file, r.skip);
    if (r.flag == REF_FAAD) {
      // faad writes mono as two equal channels, and below 32 kHz it assumes
      // an upsampling extension that is not in these streams: its output
      // rate then differs and there is nothing sample by sample to compare.
      auto hdr = read_pcm(r.file, 0);
      ASSERT_GE(hdr.size(), 22u);
      int fch = hdr[11], frate = (uint16_t)hdr[12] | (uint16_t)hdr[13] << 16;
      if (frate != c.rate)
        continue;
      if (fch == 2 && c.ch == 1) {
        for (size_t i = 0; 2 * i < ref.size(); i++)
          ref[i] = ref[2 * i];
        ref.resize(ref.size() / 2);
      }
    }
    ref.insert(ref.begin(), r.lead, 0);
    size_t n = std::min(got.size(), ref.size());
    ASSERT_GE(n, got.size() - frame) << c.name << " " << r.file;
    if (c.cmp == CMP_SAMPLES) {
      int maxd = 0;
      for (size_t i = frame; i < n; i++)
        maxd = std::max(maxd, std::abs(got[i] - ref[i]));
      EXPECT_LE(maxd, 1) << c.name << " against " << r.file;
    } else {
      got.resize(n);
      ref.resize(n);
      for (int ch = 0; ch < c.ch; ch++) {
        auto eg = band_energy(got, c.ch, ch), er = band_energy(ref, c.ch, ch);
        double total = 0;
        for (double e : er)
          total += e;
        for (int b = 0; b < 16; b++) {
          if (er[b] < total * 1e-4)
            continue;  // bands with next to no energy
          EXPECT_NEAR(10 * std::log10(eg[b] / er[b]), 0.0, 1.0)
              << c.name << " channel " << ch << " band " << b << " against " << r.file;
        }
      }
    }
  }
}

TEST(AacdecStreams, MatchReferenceDecoders)
{
  if (!have("ffmpeg") || !have("faad"))
    GTEST_SKIP() << "ffmpeg or faad not installed";
  const int BOTH = REF_FFMPEG | REF_FAAD;
  // Noise substitution is off except in the energy cases. Intensity stereo
  // is on by default in the encoder: it is switched off where M/S is tested
  // alone, and the case with both is compared with faad only (ffmpeg's
  // decode differs from faad's there; this decoder agrees with faad).
  StreamCase cases[] = {
      {"mono8", 8000, 1, "24k", "-aac_pns 0", "adts", BOTH, CMP_SAMPLES},
      {"mono16low", 16000, 1, "16k", "-aac_pns 0", "adts", BOTH, CMP_SAMPLES},
      {"stereo22", 22050, 2, "64k", "-aac_pns 0 -aac_is 0", "adts", BOTH, CMP_SAMPLES},
      {"mono32tns", 32000, 1, "96k", "-aac_pns 0 -aac_tns 1", "adts", BOTH, CMP_SAMPLES},
      {"stereo44", 44100, 2, "192k", "-aac_pns 0 -aac_is 0", "adts", BOTH, CMP_SAMPLES},
      {"stereo48ms", 48000, 2, "128k", "-aac_pns 0 -aac_is 0 -aac_ms 1", "adts", BOTH, CMP_SAMPLES},
      {"stereo48is", 48000, 2, "96k", "-aac_pns 0 -aac_is 1 -aac_ms 0", "adts", BOTH, CMP_SAMPLES},
      {"stereo48msis", 48000, 2, "96k", "-aac_pns 0 -aac_is 1 -aac_ms 1", "adts", REF_FAAD, CMP_SAMPLES},
      {"stereo96", 96000, 2, "256k", "-aac_pns 0 -aac_is 0", "adts", BOTH, CMP_SAMPLES},
      // Clicks over quiet tones: eight-short windows with grouping and TNS.
      {"clicks44", 44100, 2, "128k", "-aac_pns 0 -aac_is 0", "adts", BOTH, CMP_SAMPLES,
       "0.02*sin(2*PI*300*t)+if(lt(mod(t\\,0.3)\\,0.004)\\,0.8*(random(0)-0.5)\\,0)|"
       "0.02*sin(2*PI*500*t)+if(lt(mod(t+0.1\\,0.3)\\,0.004)\\,0.8*(random(1)-0.5)\\,0)"},
      {"latm44", 44100, 2, "128k", "-aac_pns 0 -aac_is 0", "latm", REF_FFMPEG, CMP_SAMPLES},
      {"latm24mono", 24000, 1, "48k", "-aac_pns 0", "latm", REF_FFMPEG, CMP_SAMPLES},
      // ffmpeg's defaults: the configuration in band every 20 frames.
      {"latm22mono", 22050, 1, "48k", "-aac_pns 0", "latm", REF_FFMPEG, CMP_SAMPLES, "0.3*sin(2*PI*440*t)"},
      {"pns44mono", 44100, 1, "48k", "-aac_pns 1", "adts", BOTH, CMP_ENERGY},
      {"pns48stereo", 48000, 2, "64k", "-aac_pns 1 -aac_is 0", "adts", BOTH, CMP_ENERGY},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    check_case(c);
  }
}

TEST(AacdecStreams, SixChannelStreamIsRefused)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string base = dir() + "/six";
  // One second: long enough for a false sync inside the frames the decoder
  // cannot take.
  ASSERT_EQ(run("ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=1' -ac 6 "
                "-c:a aac " +
                base + ".aac"),
            0);
  int st = run(kTool + " " + base + ".aac " + base + ".wav 2>" + base + ".err");
  EXPECT_NE(st, 0);
  EXPECT_TRUE(read_pcm(base + ".wav", 44).empty());
  FILE *e = fopen((base + ".err").c_str(), "r");
  ASSERT_TRUE(e);
  char line[256] = "";
  fgets(line, sizeof line, e);
  fclose(e);
  EXPECT_NE(std::string(line).find("channel configuration 6 is not decoded"), std::string::npos) << line;
}

// Raw blocks taken out of an ADTS stream decode, with the configuration
// given to the tool or behind an ADIF header, to the same samples as the
// ADTS stream itself.
TEST(AacdecStreams, RawAndAdifBlocks)
{
  if (!have("ffmpeg"))
    GTEST_SKIP() << "ffmpeg not installed";
  std::string base = dir() + "/raw";
  ASSERT_EQ(
      run("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=32000:d=1' "
          "-c:a aac -b:a 96k -aac_pns 0 " +
          base + ".aac"),
      0);
  FILE *f = fopen((base + ".aac").c_str(), "rb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> adts;
  int c;
  while ((c = fgetc(f)) != EOF)
    adts.push_back((uint8_t)c);
  fclose(f);
  std::vector<uint8_t> raw;
  int sfi = -1, chcfg = -1, frames = 0;
  for (size_t p = 0; p + 7 <= adts.size();) {
    const uint8_t *h = &adts[p];
    ASSERT_TRUE(h[0] == 0xFF && (h[1] & 0xF0) == 0xF0);
    size_t len = ((h[3] & 3u) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
    size_t hl = (h[1] & 1) ? 7 : 9;
    sfi = (h[2] >> 2) & 15;
    chcfg = ((h[2] & 1) << 2) | (h[3] >> 6);
    ASSERT_LE(p + len, adts.size());
    raw.insert(raw.end(), h + hl, h + len);
    p += len;
    frames++;
  }
  ASSERT_GT(frames, 20);
  f = fopen((base + ".raw").c_str(), "wb");
  fwrite(raw.data(), 1, raw.size(), f);
  fclose(f);
  char asc[8];
  snprintf(asc, sizeof asc, "%02x%02x", 2 << 3 | sfi >> 1, (sfi & 1) << 7 | chcfg << 3);
  ASSERT_EQ(run(kTool + " " + base + ".aac " + base + ".adts.wav"), 0);
  ASSERT_EQ(run(kTool + " -f raw -c " + asc + " " + base + ".raw " + base + ".raw.wav"), 0);
  auto a = read_pcm(base + ".adts.wav", 0), b = read_pcm(base + ".raw.wav", 0);
  EXPECT_EQ(a.size(), (size_t)(frames * 1024 * 2 + 22));
  EXPECT_TRUE(a == b);
  // The same blocks behind an ADIF header with one program configuration.
  BitWriter h;
  for (char ch : std::string("ADIF"))
    h.put((uint8_t)ch, 8);
  h.put(0, 3);  // no copyright id, original_copy, home
  h.put(1, 1);  // bitstream_type: variable rate
  h.put(96000, 23);
  h.put(0, 4);  // one program configuration
  h.put(0, 4);
  h.put(1, 2);
  h.put(sfi, 4);
  h.put(1, 4);
  h.put(0, 4);
  h.put(0, 4);
  h.put(0, 2);
  h.put(0, 3);
  h.put(0, 4);
  h.put(0, 3);
  h.put(chcfg == 2, 1);
  h.put(0, 4);  // the front element, tag 0
  h.align();
  h.put(0, 8);  // comment_field_bytes
  h.b.insert(h.b.end(), raw.begin(), raw.end());
  f = fopen((base + ".adif").c_str(), "wb");
  fwrite(h.b.data(), 1, h.b.size(), f);
  fclose(f);
  ASSERT_EQ(run(kTool + " -f adif " + base + ".adif " + base + ".adif.wav"), 0);
  EXPECT_TRUE(read_pcm(base + ".adif.wav", 0) == a);
}

}  // namespace
