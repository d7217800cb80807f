// The gyro's calibration on the board with the gyro model fitted: at rest
// the zero-rate levels (the model's 553 counts) and no noise, on the shaker
// each axis's sensitivity (Q8 counts a degree a second), a record
// that the gyro parameters accept; a wrong shaker frequency, a zero
// amplitude and a gyro at rest on the shaker fail with their texts and the
// result code in the area's first byte, the descriptor whole. The gyro site
// of the calibration manager reports its values and status bits, refuses
// the rest run before the sensitivity and answers "no gyro" on a board
// without one.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "mw/img/calib_proc.h"
#include "mw/img/calib_script.h"
#include "mw/img/gyro_cal.h"
#include "mw/img/img_eis.h"
#include "peripheral/gyro.h"
#include "peripheral/hmi_fixture.h"
#include "sim/models/gyro_model.h"
#include "support/board_services.h"

namespace {

uint32_t word(const uint8_t *area, int i)
{
  uint32_t v;
  memcpy(&v, area + 4 * i, sizeof v);
  return v;
}

hmi_fixture::Options no_polls()
{
  hmi_fixture::Options o;
  o.polls = false;
  return o;
}

}  // namespace

TEST(GyroCal, MeasuresLevelsAndSensitivityAndRefusesABadShake)
{
  gyro_model_set_fitted(1);
  int code = hmi_fixture::run(
      [] {
        // The board finds its gyro on the ADC: a gyro stabiliser on
        // channels 4 and 5.
        gyro_probe();
        gyro_config_t cfg{};
        gyro_default_config(&cfg);
        ASSERT_EQ(cfg.enable, GYRO_KIND_GYRO);
        ASSERT_EQ(GYRO_OPT_CH_X(cfg.option), 4u);
        ASSERT_EQ(GYRO_OPT_CH_Y(cfg.option), 5u);
        static uint8_t area[GYRO_CAL_AREA];
        calib_desc_t d = {GYRO_CAL_AREA, uint32_t(reinterpret_cast<uintptr_t>(area))};
        EXPECT_EQ(gyro_cal(0, nullptr), -1);
        EXPECT_EQ(gyro_cal(2, &d), -1);
        area[GYRO_CAL_DURATION] = 1;
        gyro_model_still();
        ASSERT_EQ(gyro_cal(GYRO_CAL_REST, &d), 0);
        EXPECT_EQ(word(area, 1), uint32_t(GYRO_MODEL_ZERO_COUNTS * 256));
        EXPECT_EQ(word(area, 2), uint32_t(GYRO_MODEL_ZERO_COUNTS * 256));
        EXPECT_EQ(word(area, 3), 0u);
        EXPECT_EQ(word(area, 4), 0u);
        // A 10 and a 5 deg/s shake at 5 Hz, the user's amplitude 10.
        ASSERT_EQ(gyro_model_shake(10, 5, 5), 0);
        area[GYRO_CAL_FREQ] = 5;
        area[GYRO_CAL_AMP] = 10;
        ASSERT_EQ(gyro_cal(GYRO_CAL_SHAKER, &d), 0);
        const double sense = GYRO_MODEL_COUNTS_PER_DPS * 256;
        EXPECT_NEAR(double(word(area, 5)), sense, sense * 0.05);
        EXPECT_NEAR(double(word(area, 6)), sense / 2, sense / 2 * 0.05);
        uint32_t sum = 0;
        for (int i = 1; i <= 6; i++)
          sum += word(area, i);
        EXPECT_EQ(word(area, 0), 6u);
        EXPECT_EQ(word(area, 7), sum);
        gyro_cal_t cal;
        memcpy(&cal, area, sizeof cal);
        EXPECT_EQ(init_gyro_params(GYRO_MODE_MEAN, &cal), 0) << "the gyro parameters take the record";
        gyro_params_t p;
        gyro_get_params(&p);
        EXPECT_EQ(p.mean_x, uint32_t(GYRO_MODEL_ZERO_COUNTS * 256));

        struct bad {
          const char *what;
          uint8_t freq, amp;
          bool still;
          const char *text;
        } rows[] = {
            {"the shaker at 8 Hz", 8, 10, false,
             "ERROR: freq is too low OR shaker's freq is not the same as user's input freq!!!"},
            {"no amplitude", 5, 0, false, "ERROR: amplitude is not correct!!!"},
            {"the gyro at rest", 5, 10, true,
             "ERROR: freq is too low OR shaker's freq is not the same as user's input freq!!!"},
        };
        for (const bad &b : rows) {
          SCOPED_TRACE(b.what);
          if (b.still)
            gyro_model_still();
          area[0] = 0;
          area[GYRO_CAL_FREQ] = b.freq;
          area[GYRO_CAL_AMP] = b.amp;
          calib_desc_t before = d;
          size_t from = boardsvc::ring_text().size();
          EXPECT_EQ(gyro_cal(GYRO_CAL_SHAKER, &d), -1);
          EXPECT_NE(boardsvc::ring_text().find(b.text, from), std::string::npos);
          EXPECT_EQ(area[0], 1) << "the result code";
          EXPECT_EQ(memcmp(&before, &d, sizeof d), 0) << "the descriptor stays whole";
        }

        // The site: no gyro; the rest run first; then the shaker and the
        // rest run with their values and status bits.
        int16_t shaker[CALIB_PARAMS] = {0, 0, 1, 5, 10}, rest[CALIB_PARAMS] = {1, 0, 1, 5, 10};
        calib_result_t r{};
        img_eis_init(0xff);
        EXPECT_EQ(cal_gyro(shaker, &r), -1);
        EXPECT_EQ(r.code, CALIB_ERR_NO_GYRO);
        img_eis_init(1);
        r = {};
        size_t from = boardsvc::ring_text().size();
        EXPECT_EQ(cal_gyro(rest, &r), -1);
        EXPECT_NE(boardsvc::ring_text().find("Gyro shake calibration isn't done!!!", from),
                  std::string::npos);
        ASSERT_EQ(gyro_model_shake(10, 10, 5), 0);
        r = {};
        ASSERT_EQ(cal_gyro(shaker, &r), 0);
        EXPECT_EQ(r.status, 0x02);
        EXPECT_EQ(r.count, 2);
        EXPECT_NEAR(double(r.value[1]), GYRO_MODEL_COUNTS_PER_DPS * 256,
                    GYRO_MODEL_COUNTS_PER_DPS * 256 * 0.05);
        gyro_model_still();
        from = boardsvc::ring_text().size();
        ASSERT_EQ(cal_gyro(rest, &r), 0);
        EXPECT_EQ(r.status, 0x07);
        EXPECT_EQ(r.count, 4);
        EXPECT_EQ(r.value[0], GYRO_MODEL_ZERO_COUNTS * 256);
        EXPECT_NE(boardsvc::ring_text().find(
                      "[OK]Gyro Calibration: Mean_X:141568, Mean_Y:141568, Std_X:0, Std_Y:0", from),
                  std::string::npos);
        img_eis_init(0xff);
        gyro_set_fitted(0);
      },
      no_polls());
  gyro_model_set_fitted(0);
  gyro_model_still();
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}
