// Stereo pre-processing of a channel pair: mixing, fixed attenuation and
// the limits on how fast the attenuation moves.
#include <gtest/gtest.h>

#include "aacenc_fixture.h"

namespace {

struct pair_t {
  aacenc_stereo_prepro_t s{};
  aacenc_psy_config_t lc{};
  aacenc_element_t el{AACENC_EL_CPE, 0, 2, {0, 1}};
  int16_t pcm[2 * AACENC_FRAME];
  pair_t()
  {
    lc.band_count = 49;
    lc.active_bands = 40;
    lc.lowpass_line = 640;
    aacenc_stereo_prepro_init(&s, 64000, 48000, &lc);
  }
  void fill(int16_t l, int16_t r)
  {
    for (int i = 0; i < AACENC_FRAME; i++) {
      pcm[2 * i] = l;
      pcm[2 * i + 1] = r;
    }
  }
};

TEST(AacEncStereoPrepro, IdenticalChannelsStayAndAFixedAttenuationMixes)
{
  pair_t p;
  ASSERT_EQ(p.s.active, 1);
  p.s.energy_l = p.s.energy_r = p.s.energy_m = 1 << 20;  // no side signal
  p.fill(1234, 1234);
  aacenc_stereo_prepro_apply(&p.s, 2, &p.el, p.pcm, AACENC_FRAME);
  EXPECT_EQ(p.pcm[0], 1234);
  EXPECT_EQ(p.pcm[1], 1234);

  // 6.02 dB halves the difference: 1000/0 becomes 750/250.
  p.s.fixed_attenuation = 602;
  p.fill(1000, 0);
  aacenc_stereo_prepro_apply(&p.s, 2, &p.el, p.pcm, AACENC_FRAME);
  EXPECT_EQ(p.s.attenuation, 602);
  EXPECT_NEAR(p.pcm[0], 750, 1);
  EXPECT_NEAR(p.pcm[1], 250, 1);

  // A mono element or an inactive state leaves the samples alone.
  aacenc_stereo_prepro_t off{};
  p.fill(1000, 0);
  aacenc_stereo_prepro_apply(&off, 2, &p.el, p.pcm, AACENC_FRAME);
  EXPECT_EQ(p.pcm[1], 0);
}

TEST(AacEncStereoPrepro, AttenuationFallsByAtMostFourFifthsAFrame)
{
  pair_t p;
  p.s.energy_l = p.s.energy_r = 1 << 24;
  p.s.energy_m = 1 << 23;
  p.s.energy_s = 1 << 23;
  p.s.attenuation = 1000;
  p.s.smoothed_pe = 0;  // no PE pressure: the target is 0
  p.fill(100, -100);
  int32_t last = p.s.attenuation;
  for (int f = 0; f < 6; f++) {
    aacenc_stereo_prepro_apply(&p.s, 2, &p.el, p.pcm, AACENC_FRAME);
    EXPECT_GE(p.s.attenuation, last - last * 8 / 10) << f;
    EXPECT_LE(p.s.attenuation, last) << f;
    last = p.s.attenuation;
  }
  EXPECT_LT(last, 1000);
}

}  // namespace
