// The adjustment stage: noise entries interpolated by total gain (a gain
// exactly on an entry gives it unchanged, a negative offset freezes or
// keeps), colour matrices by the R/G key (clamped to the first and last
// entries), zero gains refused, and the text form: a whole table round
// trips through its dump order, a short text fills only what it holds.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mw/img/aaa.h"
#include "mw/img/aaa_adj.h"
#include "mw/img/aaa_tune.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"

namespace {

aaa_adj_table_t table()
{
  aaa_adj_table_t t{};
  t.gain_start = 3;  // 1000
  t.low_gain_ref = 6;
  t.last_noise = 4;
  for (int k = 0; k < AAA_ADJ_NOISE; k++) {
    t.noise[k].cfa[0] = uint8_t(10 * k);
    t.noise[k].cfa16 = uint16_t(1000 * k);
    t.noise[k].v10 = int16_t(-100 * k);
  }
  t.color_flags = 3;
  t.last_color = 2;
  const uint16_t keys[3] = {1000, 1500, 2000};
  for (int c = 0; c < 3; c++) {
    t.color[c].key = keys[c];
    t.color[c].matrix[0] = int16_t(1000 + 100 * c);
    t.color[c].chroma[3] = int16_t(-40 * c);
  }
  return t;
}

}  // namespace

TEST(AaaAdj, NoiseEntryByTotalGain)
{
  aaa_adj_table_t t = table();
  struct row {
    int32_t gain, offset;
    int cfa0, cfa16, v10;
  } rows[] = {
      {500, 0, 0, 0, 0},          // below the start: entry 0
      {1000, 0, 0, 0, 0},         // at the start
      {3000, 0, 20, 2000, -200},  // 2000 above the start: entry 2 unchanged
      {2500, 0, 15, 1500, -150},  // half way between 1 and 2
      {2250, 0, 12, 1250, -125},  // a quarter (signed field divided signed)
      {9000, 0, 40, 4000, -400},  // beyond the last entry (4)
      {1500, 1, 10, 1000, -100},  // low gain with an offset: the reference (2000, entry 1)
      {3000, 1, 30, 3000, -300},  // the offset adds a gain unit
      {7000, -1, 0, 0, 0},        // -1 freezes entry 0
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.gain) + " offset " + std::to_string(r.offset));
    aaa_adj_noise_t e{};
    ASSERT_EQ(aaa_adj_noise_at(&t, r.gain, r.offset, &e), 0);
    EXPECT_EQ(e.cfa[0], r.cfa0);
    EXPECT_EQ(e.cfa16, r.cfa16);
    EXPECT_EQ(e.v10, r.v10);
  }
  aaa_adj_noise_t kept{};
  kept.cfa[0] = 77;
  EXPECT_EQ(aaa_adj_noise_at(&t, 3000, -2, &kept), 1);
  EXPECT_EQ(kept.cfa[0], 77) << "another negative offset keeps the previous entry";
}

TEST(AaaAdj, ColourMatrixByTheWhiteBalanceKey)
{
  aaa_adj_table_t t = table();
  struct row {
    uint32_t key;
    int m0, c3;
  } rows[] = {{500, 1000, 0},    {1000, 1000, 0},   {1250, 1050, -20}, {1500, 1100, -40},
              {1750, 1150, -60}, {2000, 1200, -80}, {4000, 1200, -80}};
  for (const row &r : rows) {
    int16_t m[9], c[4];
    aaa_adj_color_at(&t, r.key, m, c);
    EXPECT_EQ(m[0], r.m0) << r.key;
    EXPECT_EQ(c[3], r.c3) << r.key;
  }
  *aaa_adj_table(0, 0) = t;
  EXPECT_EQ(aaa_adj_video_color(1500, 1024, 900, 0), 0);
  EXPECT_EQ(aaa_adj_state.matrix[0], 1100);
  EXPECT_EQ(aaa_adj_video_color(1500, 2048, 900, 0), 0) << "the key is R/G";
  EXPECT_EQ(aaa_adj_state.matrix[0], 1000);
  for (uint32_t z = 0; z < 3; z++) {
    uint32_t g[3] = {1500, 1024, 900};
    g[z] = 0;
    EXPECT_EQ(aaa_adj_video_color(g[0], g[1], g[2], 0), -1);
    EXPECT_EQ(aaa_adj_still_color(g[0], g[1], g[2], 0), -1);
  }
}

TEST(AaaAdj, TextFormFillsTheFieldsInOrder)
{
  // All 291 numbers, each its own index (mod the field's range), in the
  // braces and commas of a C table.
  std::string text = "{";
  for (int i = 0; i < AAA_ADJ_NUMBERS; i++)
    text += std::to_string(i % 200) + (i % 21 == 20 ? "},\r\n{" : ", ");
  text += "}";
  aaa_adj_table_t t;
  memset(&t, 0xee, sizeof t);
  ASSERT_EQ(aaa_adj_parse(text.c_str(), text.size(), &t), AAA_ADJ_NUMBERS);
  EXPECT_EQ(t.noise_flags, 0);
  EXPECT_EQ(t.gain_start, 1);
  EXPECT_EQ(t.last_noise, 3);
  EXPECT_EQ(t.noise[0].cfa[0], 4);
  EXPECT_EQ(t.noise[0].cfa16, 7);
  EXPECT_EQ(t.noise[9].tail[9], (4 + 10 * 21 - 1) % 200);
  EXPECT_EQ(t.color_flags, (4 + 210) % 200);
  EXPECT_EQ(t.color[0].key, (4 + 210 + 2) % 200);
  EXPECT_EQ(t.color[4].chroma[3], (AAA_ADJ_NUMBERS - 1) % 200);
  EXPECT_EQ(t.final_byte, 0xee) << "no number for the final byte";
  // A short text: only the first fields; a negative value in a signed one.
  memset(&t, 0xee, sizeof t);
  const char *shorter = "513 3 6 4 1,2,3 -5";
  ASSERT_EQ(aaa_adj_parse(shorter, strlen(shorter), &t), 8);
  EXPECT_EQ(t.noise_flags, 513);
  EXPECT_EQ(t.noise[0].cfa[2], 3);
  EXPECT_EQ(t.noise[0].cfa16, uint16_t(-5));
  EXPECT_EQ(t.noise[0].v4, 0xee) << "left as it was";
  // Text that stops being numbers ends the fill.
  memset(&t, 0, sizeof t);
  ASSERT_EQ(aaa_adj_parse("7 x 9", 5, &t), 1);
}

// The control hook runs the stage while the adjustment flag is on: the
// noise entry follows the total gain level of the exposure in force (the
// sensor's gain in milli-EV and the digital gain's), and with the flag off
// the entry stays where it was.
TEST(AaaAdj, ControlHookAdjustsByTheExposureInForceWhileTheFlagIsOn)
{
  aaa_lib_reset();
  ASSERT_EQ(img_aaa_init_hook(), 0);
  EXPECT_EQ(img_param.aaa_flags[3], 1) << "the stage is on from the start";
  *aaa_adj_table(0, 0) = table();
  img_param.aaa_flags[0] = img_param.aaa_flags[1] = img_param.aaa_flags[2] = 0;
  img_config_t cfg{};
  cfg.mode = cfg.next_mode = IMG_MODE_VIDEO;
  aaa_result_t res{};
  struct row {
    uint16_t agc, dgain, fine;  // the record's AGC and digital gain, the sensor's gain (milli-EV)
    uint8_t flag;
    int cfa0;
  } rows[] = {
      {96, 1024, 3000, 1, 0},   // no sensor gain in the record: level 0, the first entry
      {64, 1024, 4000, 1, 30},  // 4 EV: three entries above the start
      {80, 2048, 2000, 1, 20},  // 2 EV of sensor gain and one of digital gain
      {96, 1024, 0, 0, 20},     // the flag off: the last entry stays
      {80, 4096, 2000, 1, 30},  // 2 EV and two of digital gain
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.agc) + " " + std::to_string(r.dgain));
    cfg.ae[0].agc_index = r.agc;
    cfg.ae[0].dgain = r.dgain;
    ov5653_state.gain_ev = r.fine;
    img_param.aaa_flags[3] = r.flag;
    ASSERT_EQ(img_aaa_control_hook(&cfg, &res), 0);
    EXPECT_EQ(aaa_adj_state.noise.cfa[0], r.cfa0);
  }
  // The colour matrix of the white balance in force (1.0 after init).
  EXPECT_EQ(aaa_adj_state.matrix[0], 1004);
  aaa_lib_reset();
  *aaa_adj_table(0, 0) = aaa_tune_adj;
}

// The second pass: the last seven values of the noise entry by the same
// gain rule, except that an offset of -2 keeps entry 0 (where the first
// pass keeps the previous entry); flag bits 9 and 10 publish the first six
// and the seventh.
TEST(AaaAdj, SecondPassTakesTheLastSevenValuesAndPublishesByFlag)
{
  aaa_lib_reset();
  aaa_adj_table_t t = table();
  for (int k = 0; k < AAA_ADJ_NOISE; k++)
    for (int i = 0; i < 10; i++)
      t.noise[k].tail[i] = uint8_t(10 * k + i);
  struct row {
    int32_t gain, offset;
    uint16_t flags;
    uint8_t tail3, tail9;  // the current entry's values after the pass
    uint8_t pub0, pub6;    // published (0: not)
  } rows[] = {
      {3000, 0, 0, 23, 29, 0, 0},                      // entry 2, nothing published
      {2500, 0, 1u << 9, 18, 24, 18, 0},               // half way between 1 and 2: the first six
      {2500, 0, 1u << 10, 18, 24, 0, 24},              // only the seventh
      {5000, -2, (1u << 9) | (1u << 10), 3, 9, 3, 9},  // -2: entry 0
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.gain) + " " + std::to_string(r.offset));
    t.noise_flags = uint16_t(1 | r.flags);
    *aaa_adj_table(0, 0) = t;
    memset(aaa_adj_state.pass2, 0, sizeof aaa_adj_state.pass2);
    aaa_adj_state.offset = 0;
    ASSERT_EQ(aaa_adj_video_noise(9000, 0), 0);  // the first pass at the last entry
    aaa_adj_state.offset = r.offset;
    ASSERT_EQ(aaa_adj_video_noise(r.gain, 0), 0);
    ASSERT_EQ(aaa_adj_video_noise2(r.gain), 0);
    EXPECT_EQ(aaa_adj_state.noise.tail[3], r.tail3);
    EXPECT_EQ(aaa_adj_state.noise.tail[9], r.tail9);
    if (r.offset == -2) {
      EXPECT_EQ(aaa_adj_state.noise.tail[2], 42) << "the first pass kept the previous (last) entry";
    }
    EXPECT_EQ(aaa_adj_state.pass2[0], r.pub0);
    EXPECT_EQ(aaa_adj_state.pass2[6], r.pub6);
  }
  aaa_adj_state.offset = 0;
  *aaa_adj_table(0, 0) = aaa_tune_adj;
}
