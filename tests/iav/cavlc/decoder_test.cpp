// The CAVLC decoder library against x264: Baseline pictures transcoded to
// macroblock records and re-coded by the DSP stand-in come out as the same
// bytes, and libavcodec decodes them to the same pictures; what the record
// form cannot carry is refused with nothing written.
#include <gtest/gtest.h>

#include "cavlc_fixture.h"
#include "sim/dsp/dsp_cavld.h"

using namespace cavlc_test;

namespace {

struct stream_case {
  const char *name;
  int w, h, frames, qp, refs;
  bool escapes;  // levels beyond 10 bits occur
};

class DecoderRoundTrip : public ::testing::TestWithParam<stream_case> {};

TEST_P(DecoderRoundTrip, RecodedSliceDataEqualsX264AndDecodesToTheSamePictures)
{
  const stream_case &sc = GetParam();
  bytes s = x264_stream(sc.name, sc.w, sc.h, sc.frames, sc.qp, sc.refs);
  if (s.empty())
    GTEST_SKIP() << "ffmpeg with libx264 is not installed";
  auto aus = access_units(split_nals(s));
  ASSERT_EQ(aus.size(), size_t(sc.frames));
  decoder dec;
  dspsim::cavld_recoder rec;
  dspsim::cavld_recoder_reset(rec);
  bytes recoded_all;
  for (size_t i = 0; i < aus.size(); ++i) {
    bytes priv, recoded;
    ASSERT_EQ(dec.decode(join(aus[i]), &priv), 0) << "picture " << i << " error " << cavld_ctx()->error;
    ASSERT_EQ(priv.size() % 32, 0u);
    ASSERT_EQ(dspsim::cavld_recode(rec, priv.data(), priv.size(), recoded), 0) << "picture " << i;
    bytes want = join(aus[i], {7, 8, 1, 5});
    ASSERT_EQ(recoded.size(), want.size()) << "picture " << i;
    size_t first = 0;
    while (first < want.size() && recoded[first] == want[first])
      ++first;
    ASSERT_EQ(first, want.size()) << "picture " << i << " differs at byte " << first;
    recoded_all.insert(recoded_all.end(), recoded.begin(), recoded.end());
  }
  EXPECT_EQ(cavld_ctx()->picture_count, uint32_t(sc.frames));
  EXPECT_EQ(cavld_ctx()->error, 0u);
  if (sc.escapes) {
    EXPECT_GT(rec.escapes, 0u);
  }
  std::string orig = tmp_dir() + "/" + sc.name + ".264", again = tmp_dir() + "/" + sc.name + "_recoded.264";
  write_file(again, recoded_all);
  std::string a = framemd5(orig), b = framemd5(again);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(X264Baseline, DecoderRoundTrip,
                         ::testing::Values(stream_case{"qvga_q40_r1", 320, 240, 12, 40, 1, false},
                                           stream_case{"qvga_q2_r2", 320, 240, 8, 2, 2, true},
                                           stream_case{"sd_q30_r2", 720, 480, 6, 30, 2, false},
                                           stream_case{"sd_q4_r1", 720, 480, 4, 4, 1, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

const uint32_t *out_words() { return cavld_ctx()->out_buf; }
size_t out_count() { return size_t(cavld_ctx()->out_pos - cavld_ctx()->out_buf); }

TEST(CavlcDecoder, RefusesPartitionsAndSizesWithoutARecordFormWritingNothing)
{
  bytes p8 = x264_stream("qvga_p8x8", 320, 240, 6, 26, 1, "p8x8,i4x4");
  bytes big = x264_stream("svga_800x608", 800, 608, 1, 30, 1);
  if (p8.empty() || big.empty())
    GTEST_SKIP() << "ffmpeg with libx264 is not installed";
  decoder dec;
  int refused = 0;
  for (const auto &au : access_units(split_nals(p8))) {
    int res = dec.decode(join(au), nullptr);
    if (res < 0) {
      ++refused;
      EXPECT_EQ(out_count(), 0u);
      EXPECT_EQ(cavld_ctx()->out_size, 0u);
      EXPECT_TRUE(cavld_ctx()->error & CAVLD_ERR_UNSUPPORTED);
    }
  }
  EXPECT_GT(refused, 0) << "x264 made no 16x8, 8x16 or sub-8x8 partitions";

  decoder dec2;
  auto aus = access_units(split_nals(big));
  ASSERT_FALSE(aus.empty());
  EXPECT_EQ(dec2.decode(join(aus[0]), nullptr), -1);
  EXPECT_EQ(out_count(), 0u);
  EXPECT_EQ(cavld_ctx()->error, uint32_t(CAVLD_ERR_UNSUPPORTED));
  EXPECT_EQ(cavld_ctx()->picture_count, 0u);
}

TEST(CavlcDecoder, APicturesFailureIsDecidedByTheBitsItSet)
{
  // Three references: every P slice sets bit 8 and is still transcoded;
  // the IDR pictures after it, with their parameter sets, too.
  bytes s = x264_stream("qvga_r3_k4", 320, 240, 9, 30, 3, "i4x4", "testsrc2",
                        ":keyint=4:min-keyint=4:scenecut=0");
  if (s.empty())
    GTEST_SKIP() << "ffmpeg with libx264 is not installed";
  decoder dec;
  auto aus = access_units(split_nals(s));
  for (size_t i = 0; i < aus.size(); ++i)
    EXPECT_EQ(dec.decode(join(aus[i]), nullptr), 0) << "picture " << i;
  EXPECT_EQ(cavld_ctx()->error, uint32_t(CAVLD_ERR_REFS));
  EXPECT_EQ(cavld_ctx()->picture_count, uint32_t(aus.size()));
}

TEST(CavlcDecoder, SkippedPictureEndOfSequenceAndStartCodes)
{
  bytes s = x264_stream("qvga_still", 320, 240, 3, 30, 1, "i4x4", "color=c=gray");
  if (s.empty())
    GTEST_SKIP() << "ffmpeg with libx264 is not installed";
  auto aus = access_units(split_nals(s));
  ASSERT_EQ(aus.size(), 3u);
  decoder dec;
  bytes priv;
  ASSERT_EQ(dec.decode(join(aus[0]), &priv), 0);
  // A P picture of a still scene: every macroblock one word, bits 31 and
  // 30 set, the last with bit 28; then the end-of-sequence trailer.
  bytes p = join(aus[1]);
  p.insert(p.end(), {0, 0, 0, 1, 0x0a});
  ASSERT_EQ(dec.decode(p, &priv), 0);
  const uint32_t *w = out_words();
  size_t n = out_count(), mbs = 20 * 15;
  // Private NAL unit: the macroblock data starts at a multiple of 32 bytes.
  size_t k = 0;
  while (k < n && !(w[k] == 1 && (w[k + 1] >> 24) == 0x3b))
    ++k;
  ASSERT_LT(k + 3, n);
  uint32_t l = (w[k + 1] & 0xffffff) << 8 | w[k + 2] >> 24;
  uint32_t v = (w[k + 2] & 0xffffff) << 8 | w[k + 3] >> 24;
  size_t data = k + 1 + (9 + v) / 4;
  EXPECT_EQ(data % 8, 0u);
  EXPECT_EQ(l % 32, 0u);
  EXPECT_EQ(l, (mbs * 4 + 31) / 32 * 32);
  for (size_t i = 0; i < mbs; ++i) {
    uint32_t want = 0xc0000000u | (i + 1 == mbs ? 1u << 28 : 0) | (i % 20 == 0 ? 1u << 15 : 0) |
                    (i < 20 ? 1u << 14 : 0);
    ASSERT_EQ(w[data + i], want) << "macroblock " << i;
  }
  size_t t = data + l / 4;
  ASSERT_EQ(n, t + 16);
  EXPECT_EQ(w[t], 1u);
  EXPECT_EQ(w[t + 1], 0x0a000000u);
  for (size_t i = 2; i < 14; ++i)
    EXPECT_EQ(w[t + i], 0u);
  EXPECT_EQ(w[t + 14], 1u);
  EXPECT_EQ(w[t + 15], 0u);
  // Without it: 14 zero words.
  ASSERT_EQ(dec.decode(join(aus[2]), &priv), 0);
  EXPECT_EQ(out_words()[out_count() - 2], 1u);
  EXPECT_EQ(out_words()[out_count() - 16], 0u);
  // A three-byte start code at the picture start: bit 1, nothing written.
  bytes whole = join(aus[2]);
  bytes three(whole.begin() + 1, whole.end());
  EXPECT_EQ(dec.decode(three, nullptr), -1);
  EXPECT_EQ(out_count(), 0u);
  EXPECT_TRUE(cavld_ctx()->error & CAVLD_ERR_START_CODE);
}

// A Baseline sequence parameter set with pic_order_cnt_type 1 and a cycle
// of n reference frames, or a picture parameter set with slice groups.
bytes sps_poc1(uint32_t cycle)
{
  bitw w;
  w.put(8, 0x67);
  w.put(8, 66);
  w.put(8, 0);
  w.put(8, 30);
  w.ue(0);
  w.ue(0);
  w.ue(1);  // pic_order_cnt_type
  w.put(1, 0);
  w.se(0);
  w.se(0);
  w.ue(cycle);
  for (uint32_t i = 0; i < cycle; ++i)
    w.se(1);
  w.ue(1);
  w.put(1, 0);
  w.ue(19);
  w.ue(14);
  w.put(1, 1);
  w.put(1, 1);
  w.put(1, 0);
  w.put(1, 0);
  w.trailing();
  bytes b = {0, 0, 0, 1};
  b.insert(b.end(), w.b.begin(), w.b.end());
  return b;
}

bytes pps_groups(uint32_t groups_minus1)
{
  bitw w;
  w.put(8, 0x68);
  w.ue(0);
  w.ue(0);
  w.put(1, 0);
  w.put(1, 0);
  w.ue(groups_minus1);
  w.ue(0);  // slice_group_map_type 0
  for (uint32_t i = 0; i <= groups_minus1; ++i)
    w.ue(3);
  w.ue(0);
  w.ue(0);
  w.put(1, 0);
  w.put(2, 0);
  w.se(0);
  w.se(0);
  w.se(0);
  w.put(1, 1);
  w.put(1, 0);
  w.put(1, 0);
  w.trailing();
  bytes b = {0, 0, 0, 1};
  b.insert(b.end(), w.b.begin(), w.b.end());
  return b;
}

TEST(CavlcDecoder, RefusesParameterSetsItCannotHold)
{
  struct tcase {
    const char *what;
    bytes pic;
    int want;
    uint32_t error;
  } cases[] = {
      {"255 offsets", sps_poc1(255), -1, CAVLD_ERR_DAMAGED},  // parsed; no slice follows
      {"256 offsets", sps_poc1(256), -1, CAVLD_ERR_PARAM_SET},
      {"1000 offsets", sps_poc1(1000), -1, CAVLD_ERR_PARAM_SET},
      {"two slice groups", pps_groups(1), -1, CAVLD_ERR_PARAM_SET},
      {"eight slice groups", pps_groups(7), -1, CAVLD_ERR_PARAM_SET},
  };
  for (const tcase &c : cases) {
    decoder dec;
    EXPECT_EQ(dec.decode(c.pic, nullptr), c.want) << c.what;
    EXPECT_EQ(cavld_ctx()->error, c.error) << c.what;
    EXPECT_EQ(out_count(), 0u) << c.what;
  }
}

// An IDR picture of one Intra 4x4 macroblock whose first 4x4 block alone is
// coded: two trailing ones with ten zeros among and below them, the run of
// zeros below the higher one given by its run_before code.
bytes one_block_picture(uint32_t run_len, uint32_t run_bits)
{
  bytes s = annexb::baseline_parameter_sets(1, 1, 30);
  bitw sl;
  sl.ue(0);
  sl.ue(7);
  sl.ue(0);
  sl.put(4, 0);  // frame_num
  sl.ue(0);      // idr_pic_id
  sl.put(2, 0);
  sl.se(0);
  sl.ue(0);  // mb_type: Intra 4x4
  for (int i = 0; i < 16; ++i)
    sl.put(1, 1);
  sl.ue(0);   // intra_chroma_pred_mode
  sl.ue(29);  // coded_block_pattern 1: the first 8x8 block
  sl.se(0);
  sl.put(3, 1);  // coeff_token: two coefficients, both trailing ones
  sl.put(2, 0);  // their signs
  sl.put(5, 2);  // total_zeros 10
  sl.put(run_len, run_bits);
  sl.put(2, 3);  // the other three blocks: none (nC 2, 2 and 0)
  sl.put(2, 3);
  sl.put(1, 1);
  sl.trailing();
  annexb::put_nal(s, 0x65, sl);
  return s;
}

TEST(CavlcDecoder, RefusesARunOfZerosLongerThanTheZerosLeft)
{
  struct tcase {
    const char *what;
    uint32_t len, bits;
    int want;
  } cases[] = {
      {"run 10 of 10", 7, 1, 0},
      {"run 11 of 10 (an 8-bit code)", 8, 1, -1},
      {"run 12 of 10 (a 9-bit code)", 9, 1, -1},
  };
  for (const tcase &c : cases) {
    decoder dec;
    EXPECT_EQ(dec.decode(one_block_picture(c.len, c.bits), nullptr), c.want) << c.what;
    if (c.want < 0) {
      EXPECT_EQ(out_count(), 0u) << c.what;
      EXPECT_TRUE(cavld_ctx()->error & CAVLD_ERR_UNSUPPORTED) << c.what;
    } else {
      EXPECT_GT(out_count(), 0u) << c.what;
      EXPECT_EQ(cavld_ctx()->error, 0u) << c.what;
    }
  }
}

}  // namespace
