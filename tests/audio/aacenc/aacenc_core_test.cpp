// The core frame on its own: ancillary data in a data stream element, the
// extension payload shared by the elements, an LFE element, and frames the
// writer cannot write correctly.
#include <gtest/gtest.h>

#include <algorithm>

#include "aacenc_fixture.h"

using namespace aacenc_test;

namespace {

// A core opened straight on its own memory.
struct core_t {
  std::vector<uint8_t> inst, sa, sb;
  aacenc_core_t *core = nullptr;
  int rc;
  core_t(int32_t rate, int32_t channels, int32_t bit_rate, aacenc_anc_config_t anc = {0, 0, -1},
         int32_t dual_mono = 0, int32_t crc = 0)
      : inst(aacenc_core_bytes()), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES)
  {
    aacenc_config_t c = {};
    c.sample_rate = rate;
    c.bit_rate = bit_rate;
    c.channels_in = c.channels_out = channels;
    c.bandwidth = 15300;
    c.dual_mono = dual_mono;
    c.adts_enable = 1;
    c.crc_enable = crc;
    uint8_t *i = inst.data(), *a = sa.data(), *b = sb.data();
    rc = aacenc_core_open(&core, &c, &anc, &i, &a, &b);
  }
  // One frame of a tone; returns the frame's bytes (empty when it failed).
  std::vector<uint8_t> frame(const uint8_t *fill, int32_t *fill_bytes, int *status = nullptr)
  {
    int16_t pcm[2048];
    for (int k = 0; k < 1024; k++)
      pcm[2 * k] = pcm[2 * k + 1] = (int16_t)(8000 * std::sin(k * 0.07 + t++ * 71.68));
    uint8_t out[1536];
    int32_t bytes = 0;
    int r = aacenc_core_encode_frame(core, pcm, fill, fill_bytes, out, 0, &bytes, 0);
    if (status)
      *status = r;
    return r ? std::vector<uint8_t>() : std::vector<uint8_t>(out, out + bytes);
  }
  int t = 0;
};

// Bit position of a byte string inside a frame at any bit offset, or -1.
int find_bits(const std::vector<uint8_t> &frame, const uint8_t *pat, size_t n, int from = 0)
{
  auto bit = [&](const std::vector<uint8_t> &d, size_t i) { return (d[i / 8] >> (7 - i % 8)) & 1; };
  std::vector<uint8_t> p(pat, pat + n);
  for (size_t at = from; at + 8 * n <= 8 * frame.size(); at++) {
    size_t k = 0;
    while (k < 8 * n && bit(frame, at + k) == bit(p, k))
      k++;
    if (k == 8 * n)
      return (int)at;
  }
  return -1;
}

// n bits of a frame from bit position at, most significant first.
uint32_t bits_at(const std::vector<uint8_t> &frame, int at, int n)
{
  uint32_t v = 0;
  for (int i = 0; i < n; i++)
    v = (v << 1) | ((frame[(size_t)(at + i) / 8] >> (7 - (at + i) % 8)) & 1);
  return v;
}

// The fill element header in front of n payload bytes: ID_FIL, the count
// and, from 15 bytes on, the escape count; as {value, bits}.
std::pair<uint32_t, int> fill_header(int32_t n)
{
  if (n < 15)
    return {(6u << 4) | (uint32_t)n, 7};
  return {(6u << 12) | (15u << 8) | (uint32_t)(n - 14), 15};
}

TEST(AacEncCore, AncillaryRequestsAnswerTheirCodes)
{
  struct row_t {
    aacenc_anc_config_t anc;
    int32_t bit_rate, crc, code, rate, max_bits;
  } rows[] = {
      {{1, 0, -1}, 96000, 0, 0, 9600, 200},  // a tenth of the bit rate
      {{1, 0, 0}, 96000, 0, 0, 0, 0},       {{1, 0, 14400}, 96000, 0, 0, 14400, 304},  // exactly 15 %
      {{1, 0, 14401}, 96000, 0, 1, 0, 0},   {{1, 0, 19200}, 160000, 0, 1, 0, 0},
      {{1, 1, -1}, 96000, 0, 1, 0, 0},                                        // only mode 0
      {{1, 0, -2}, 96000, 0, 1, 0, 0},      {{1, 0, -1}, 96000, 1, 1, 0, 0},  // not with CRC protection
      {{0, 0, -1}, 96000, 1, 0, 0, 0},
  };
  for (const row_t &r : rows) {
    core_t c(48000, 2, r.bit_rate, r.anc, 0, r.crc);
    EXPECT_EQ(c.rc, r.code) << r.anc.rate << " " << r.anc.mode;
    if (c.rc == 0 && r.anc.enable) {
      EXPECT_EQ(c.core->anc.anc_rate, r.rate);
      EXPECT_EQ(c.core->anc.dse_max_bits, r.max_bits);
      EXPECT_EQ(c.core->elements.el[c.core->elements.element_count - 1].type, AACENC_EL_DSE);
    }
    if (c.rc) {
      EXPECT_EQ(c.core, nullptr);
    }
  }
}

TEST(AacEncCore, AncillaryBytesGoOutInADataStreamElementThatDecoders)
{
  // 6400 bit/s of ancillary data at 48 kHz: 17 bytes per frame.
  core_t c(48000, 1, 64000, {1, 0, -1});
  ASSERT_EQ(c.rc, 0);
  ASSERT_EQ(c.core->anc.dse_max_bits, 136);
  std::vector<uint8_t> anc(40);
  for (size_t i = 0; i < anc.size(); i++)
    anc[i] = (uint8_t)(0xa5 ^ (i * 37));
  std::vector<uint8_t> stream;
  int32_t left = (int32_t)anc.size();
  size_t sent = 0;
  for (int f = 0; f < 12; f++) {
    int32_t before = left;
    std::vector<uint8_t> fr = c.frame(left ? anc.data() + sent : nullptr, &left);
    ASSERT_FALSE(fr.empty()) << f;
    int32_t taken = before - left;
    EXPECT_EQ(taken, before < 17 ? before : 17) << f;
    if (taken) {
      // The element's header: ID 4, tag 0, no alignment, the byte count.
      uint8_t head[2] = {(uint8_t)(0x80 | 0), (uint8_t)taken};
      int at = find_bits(fr, head, 2, 56);
      ASSERT_GE(at, 0) << f;
      EXPECT_EQ(find_bits(fr, anc.data() + sent, (size_t)taken, at + 16), at + 16) << f;
    }
    EXPECT_EQ(((fr[3] & 3) << 11) | (fr[4] << 3) | (fr[5] >> 5), (int)fr.size()) << f;
    sent += (size_t)taken;
    stream.insert(stream.end(), fr.begin(), fr.end());
  }
  EXPECT_EQ(sent, anc.size());
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  std::string path = work_dir() + "/anc.aac";
  ASSERT_TRUE(write_file(path, stream));
  std::string errors, msgs;
  std::vector<int16_t> dec = ffmpeg_decode(path, 1, &errors);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(dec.size(), 12u * 1024);
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
}

TEST(AacEncCore, EveryPayloadByteIsSentOnceWithTwoElements)
{
  // Dual mono: two single channel elements share an odd payload; the first
  // takes the odd byte, and both halves go out in order.
  core_t c(48000, 2, 128000, {0, 0, -1}, 1);
  ASSERT_EQ(c.rc, 0);
  ASSERT_EQ(c.core->elements.element_count, 2);
  for (int32_t n : {1, 29, 41, 255}) {
    std::vector<uint8_t> pay((size_t)n);
    for (int32_t i = 0; i < n; i++)
      pay[(size_t)i] = (uint8_t)(i * 91 + 7);
    int32_t count = n;
    std::vector<uint8_t> fr = c.frame(pay.data(), &count);
    ASSERT_FALSE(fr.empty()) << n;
    int32_t first = n - n / 2, second = n / 2;
    auto bits_of = [](int32_t bytes) { return bytes ? 7 + 8 * bytes + (bytes >= 15 ? 8 : 0) : 0; };
    EXPECT_EQ(c.core->qc_out.elem[0].payload_bits, bits_of(first)) << n;
    EXPECT_EQ(c.core->qc_out.elem[1].payload_bits, bits_of(second)) << n;
    // Each share in a fill element of its own, the second right behind the
    // first.
    int at = find_bits(fr, pay.data(), (size_t)first, 56);
    ASSERT_GE(at, 0) << n;
    auto h1 = fill_header(first);
    EXPECT_EQ(bits_at(fr, at - h1.second, h1.second), h1.first) << n;
    if (second) {
      auto h2 = fill_header(second);
      int at2 = at + 8 * first + h2.second;
      EXPECT_EQ(bits_at(fr, at + 8 * first, h2.second), h2.first) << n;
      EXPECT_EQ(find_bits(fr, pay.data() + first, (size_t)second, at2), at2) << n;
    }
  }
}

TEST(AacEncCore, AnLfeElementIsWrittenUpToTheEnd)
{
  core_t c(48000, 1, 64000);
  ASSERT_EQ(c.rc, 0);
  c.core->elements.el[0].type = AACENC_EL_LFE;
  int32_t none = 0;
  for (int f = 0; f < 3; f++) {
    std::vector<uint8_t> fr = c.frame(nullptr, &none);
    ASSERT_FALSE(fr.empty());
    EXPECT_EQ(fr[7] >> 5, AACENC_EL_LFE);  // first element behind the header
    EXPECT_EQ(((fr[3] & 3) << 11) | (fr[4] << 3) | (fr[5] >> 5), (int)fr.size());
  }
}

TEST(AacEncCore, AFrameTheWriterCannotWriteCorrectlyFails)
{
  // The stages are run once; the writer is then called again on damaged
  // plans and must refuse them.
  core_t c(48000, 1, 64000);
  ASSERT_EQ(c.rc, 0);
  int32_t none = 0;
  ASSERT_FALSE(c.frame(nullptr, &none).empty());
  ASSERT_FALSE(c.frame(nullptr, &none).empty());
  aacenc_core_t *k = c.core;
  uint8_t out[1536];
  auto rewrite = [&]() {
    aacenc_bitbuf_create(&k->bitbuf, out, AACENC_OUT_BYTES, 0);
    return aacenc_write_raw_block(k, nullptr);
  };
  ASSERT_EQ(rewrite(), 0);
  aacenc_qc_out_ch_t *q = &k->qc_out.ch[0];
  struct damage_t {
    const char *what;
    int32_t *field;
    int32_t by;
  } damages[] = {
      {"section bits", &q->section.side_bits, 1},      {"scale-factor bits", &q->section.scf_bits, -1},
      {"spectral bits", &q->section.spectral_bits, 2}, {"global gain above 8 bits", &q->global_gain, 300},
      {"alignment", &k->qc_out.align_bits, 8},
  };
  for (const damage_t &d : damages) {
    *d.field += d.by;
    EXPECT_EQ(rewrite(), -1) << d.what;
    *d.field -= d.by;
    EXPECT_EQ(rewrite(), 0) << d.what;
  }
  k->elements.el[0].type = 2;  // a coupling element is not written
  EXPECT_EQ(rewrite(), 1);
  k->elements.el[0].type = AACENC_EL_SCE;
  // A frame longer than the buffer fails instead of wrapping to its start.
  aacenc_bitbuf_create(&k->bitbuf, out, 40, 0);
  EXPECT_EQ(aacenc_write_raw_block(k, nullptr), -1);
  EXPECT_EQ(k->bitbuf.overflow, 1);
}

}  // namespace

namespace {

TEST(AacEncCore, ReconfigurationChangesTheRateAndKeepsTheHistory)
{
  std::vector<uint8_t> inst(AACENC_INSTANCE_BYTES), sa(AACENC_SCRATCH_A_BYTES), sb(AACENC_SCRATCH_B_BYTES);
  aacenc_mem_record_t mem = {sa.data(), sb.data(), inst.data()};
  ASSERT_EQ(aacenc_open(&mem, 48000, 2, 128000, 0, 0, 1, 0, 1), 0);
  aacenc_core_t *core = ((aacenc_t *)mem.instance)->core;
  int32_t lowpass = core->psy_long.lowpass_line, tns_active = core->tns_long.active;
  std::vector<uint8_t> stream;
  std::vector<int> sizes;
  int t = 0;
  auto frames = [&](int n) {
    for (int f = 0; f < n; f++) {
      int16_t pcm[2048];
      for (int k = 0; k < 1024; k++, t++) {
        pcm[2 * k] = (int16_t)(7000 * std::sin(t * 0.031) + 2000 * std::sin(t * 0.57));
        pcm[2 * k + 1] = (int16_t)(6000 * std::sin(t * 0.043));
      }
      uint8_t out[1536];
      aacenc_out_record_t o = {out, 1536, 0, 0};
      ASSERT_EQ(aacenc_encode(&mem, pcm, &o, 0), 0);
      int bytes = (o.end_bit - o.start_bit) / 8;
      sizes.push_back(bytes);
      stream.insert(stream.end(), out, out + bytes);
    }
  };
  frames(20);
  std::vector<int16_t> delay(core->psy[0].delay, core->psy[0].delay + AACENC_DELAY);
  aacenc_block_switch_t bs = core->psy[0].bs;

  // Refused: another sample rate or channel count, a bit rate out of range.
  EXPECT_EQ(aacenc_reconfigure(&mem, 44100, 2, 96000, 0, 0, 1, 0), 6);
  EXPECT_EQ(aacenc_reconfigure(&mem, 48000, 1, 96000, 0, 0, 1, 0), 6);
  EXPECT_EQ(aacenc_reconfigure(&mem, 48000, 2, 320001, 0, 0, 1, 0), 5);
  EXPECT_EQ(aacenc_reconfigure(&mem, 48000, 2, 64000, 0, 0, 1, 4), 6);
  ASSERT_EQ(aacenc_reconfigure(&mem, 48000, 2, 64000, 0, 0, 1, 2), 0);
  EXPECT_EQ(core, ((aacenc_t *)mem.instance)->core);
  EXPECT_EQ(core->config.bit_rate, 64000);
  EXPECT_EQ(core->qc.scf_search_level, 2);
  EXPECT_EQ(core->qc.element_bits[0].reservoir_level, core->qc.element_bits[0].reservoir_max);
  // Band layout, lowpass line, TNS switches and the signal history stay.
  EXPECT_EQ(core->psy_long.lowpass_line, lowpass);
  EXPECT_EQ(core->tns_long.active, tns_active);
  EXPECT_TRUE(std::equal(delay.begin(), delay.end(), core->psy[0].delay));
  EXPECT_EQ(core->psy[0].bs.window_sequence, bs.window_sequence);
  EXPECT_EQ(core->elements.element_count, 1);
  frames(40);

  // The second part spends the new rate (its mean within the reservoir it
  // starts with), and the stream decodes across the change.
  long late = 0;
  for (size_t f = 30; f < sizes.size(); f++)
    late += sizes[f];
  double kbit = late * 8.0 * 48000 / 1024 / (sizes.size() - 30) / 1000;
  EXPECT_NEAR(kbit, 64.0, 8.0);
  if (!have_tool("ffmpeg") || !have_tool("faad"))
    GTEST_SKIP() << "ffmpeg and faad are needed";
  std::string path = work_dir() + "/reconf.aac";
  ASSERT_TRUE(write_file(path, stream));
  std::string errors, msgs;
  std::vector<int16_t> dec = ffmpeg_decode(path, 2, &errors);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(dec.size(), 60u * 1024 * 2);
  EXPECT_EQ(faad_decode(path, &msgs), 0) << msgs;
}

}  // namespace
