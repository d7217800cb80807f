// The gyro stand-in through the ADC sampler: channels 4 and 5 read 0 with no
// gyro fitted and the zero-rate level while still; under a shake the
// captured samples follow the sine (amplitude per axis, sign, frequency).
// The shake comes through the board monitor's rows, which check their
// numbers where they arrive.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "chip/adc.h"
#include "hmi_fixture.h"
#include "mw/img/img_eis_gyro.h"
#include "sim/board/monitor.h"
#include "sim/models/gyro_model.h"

namespace {

constexpr uint32_t N = 200;  // one second of 5 ms samples

struct series {
  uint16_t x[N], y[N];
};

// Captures N samples of both gyro channels at a 5 ms period.
void capture(series &s)
{
  adc_capture_t c{};
  c.ch[ADC_GYRO_X_CH] = {s.x, N, 0};
  c.ch[ADC_GYRO_Y_CH] = {s.y, N, 0};
  adc_set_sample_period(5);
  adc_start_sampling();
  adc_capture_add(&c);
  EXPECT_EQ(adc_capture_wait(&c, N), E_OK);
  adc_capture_remove(&c);
  adc_stop_sampling();
}

hmi_fixture::Options no_polls()
{
  hmi_fixture::Options o;
  o.polls = false;
  return o;
}

TEST(GyroModel, SamplesFollowTheShakeOnChannelsFourAndFive)
{
  static series still, shake, none;
  gyro_model_set_fitted(1);
  int code = hmi_fixture::run(
      [] {
        gyro_model_still();
        capture(still);
        std::string said;
        auto reply = [](void *ctx, const char *t) { *static_cast<std::string *>(ctx) += t; };
        ASSERT_EQ(monitor_command("gyro shake 10 -4 5", reply, &said), 0);
        dly_tsk(10);  // the row runs in the board's context
        EXPECT_NE(said.find("gyro: shake 10 -4 dps at 5 Hz"), std::string::npos) << said;
        capture(shake);
        for (const char *bad : {"gyro shake 10 4", "gyro shake 10 4 60", "gyro shake 201 4 5",
                                "gyro shake x 4 5", "gyro shake 10 4 5 6", "gyro stil"}) {
          said.clear();
          EXPECT_EQ(monitor_command(bad, reply, &said), -1) << bad;
          EXPECT_NE(said.find("error: gyro shake DPS_X DPS_Y HZ"), std::string::npos) << bad << ": " << said;
        }
        EXPECT_EQ(gyro_model_shake(10, 4, 60), -1);           // refused, the shake kept
        EXPECT_NEAR(gyro_model_rate(0, 50000000), 10, 1e-9);  // a quarter period of 5 Hz
        gyro_model_set_fitted(0);
        capture(none);
        uint32_t keys[4];
        adc_read_all(keys);
        EXPECT_EQ(keys[0], ADC_MAX_COUNT);  // the key ladder stays idle
      },
      no_polls());
  gyro_model_set_fitted(0);
  gyro_model_still();
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  const int zero = GYRO_MODEL_ZERO_COUNTS;
  for (uint32_t i = 0; i < N; i++) {
    ASSERT_EQ(still.x[i], zero) << i;
    ASSERT_EQ(still.y[i], zero) << i;
    ASSERT_EQ(none.x[i], 0) << i;
    ASSERT_EQ(none.y[i], 0) << i;
  }
  int min_x = 1024, max_x = 0, min_y = 1024, max_y = 0, crossings = 0;
  for (uint32_t i = 0; i < N; i++) {
    int x = shake.x[i] - zero, y = shake.y[i] - zero;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
    // Y shakes against X at 0.4 of its rate (rounding to counts aside).
    EXPECT_NEAR(y, -0.4 * x, 1.0) << i;
    if (i && (shake.x[i - 1] >= zero) != (shake.x[i] >= zero))
      crossings++;
  }
  // 10 dps and 4 dps at the gyro's counts a dps.
  const int k = GYRO_MODEL_COUNTS_PER_DPS;
  EXPECT_NEAR(max_x, 10 * k, 1);
  EXPECT_NEAR(min_x, -10 * k, 1);
  EXPECT_NEAR(max_y, 4 * k, 1);
  EXPECT_NEAR(min_y, -4 * k, 1);
  // 5 Hz over one second: ten zero crossings (one either side at the edges).
  EXPECT_GE(crossings, 9);
  EXPECT_LE(crossings, 11);
}

// The stabiliser's frame rates from the same channels: 0 while still with
// the zero-rate level as the mean, the shake's sign and size at a quarter
// period (a 10 dps peak in Q8 counts), refusals of a bad count.
TEST(GyroModel, TheStabilisersFrameRatesFollowTheShake)
{
  gyro_model_set_fitted(1);
  int code = hmi_fixture::run(
      [] {
        const int32_t mean[2] = {GYRO_MODEL_ZERO_COUNTS * 256, GYRO_MODEL_ZERO_COUNTS * 256};
        int32_t rate[2] = {1, 1};
        EXPECT_EQ(eis_gyro_rates(6, mean, rate), -1);  // before the set-up
        ASSERT_EQ(eis_gyro_setup(), 0);
        adc_set_sample_period(1);
        adc_start_sampling();
        gyro_model_still();
        ASSERT_EQ(eis_gyro_rates(6, mean, rate), 0);
        EXPECT_EQ(rate[0], 0);
        EXPECT_EQ(rate[1], 0);
        EXPECT_EQ(eis_gyro_rates(0, mean, rate), -1);
        EXPECT_EQ(eis_gyro_rates(EIS_GYRO_SAMPLES + 1, mean, rate), -1);
        // 1 Hz: the rate barely moves over the 6 ms of samples, so the
        // average at the peak is the peak.
        ASSERT_EQ(gyro_model_shake(10, -5, 1), 0);
        (void)dly_tsk(RELTIM((1244 - hmi_fixture::now_ms() % 1000) % 1000));
        ASSERT_EQ(eis_gyro_rates(6, mean, rate), 0);
        EXPECT_NEAR(rate[0], 10 * GYRO_MODEL_COUNTS_PER_DPS * 256, 64 * GYRO_MODEL_COUNTS_PER_DPS);
        EXPECT_NEAR(rate[1], -5 * GYRO_MODEL_COUNTS_PER_DPS * 256, 64 * GYRO_MODEL_COUNTS_PER_DPS);
        adc_stop_sampling();
      },
      no_polls());
  gyro_model_set_fitted(0);
  gyro_model_still();
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
