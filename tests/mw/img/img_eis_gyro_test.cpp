// The gyro stabiliser on the board with the gyro model fitted and shaken:
// the debug copy of each frame's raw samples (into the debug buffers and an
// attached log, which ends when full; off, nothing more is copied), and the
// power and enable lines of a gyro that has them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "chip/adc.h"
#include "chip/gpio.h"

#include "mw/img/img_eis.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_eis_gyro.h"
#include "peripheral/adc.h"
#include "peripheral/gyro.h"
#include "peripheral/hmi_fixture.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"
#include "sim/models/gpio_model.h"
#include "sim/models/gyro_model.h"

TEST(EisGyroDebug, TheRawSamplesOfEachFrameAreCopiedAndLogged)
{
  gyro_model_set_fitted(1);
  hmi_fixture::Options o;
  o.polls = false;
  int code = hmi_fixture::run(
      [] {
        gyro_probe();
        img_eis_init(GYRO_KIND_GYRO);
        ov5653_state.cur_mode = 1, ov5653_state.cur_fps = 30;
        ASSERT_EQ(img_eis_enable(), 0);
        ASSERT_EQ(img_eis_start(), 0);
        ASSERT_EQ(gyro_model_shake(10, 5, 5), 0);
        (void)dly_tsk(600);  // the gyro settles
        static uint16_t log[2 * 40];
        eis_gyro_debug(1, log, 40);
        for (int f = 0; f < 10; f++)
          eis_gyro_step();
        const uint16_t *x = nullptr, *y = nullptr;
        uint32_t n = eis_gyro_debug_frame(&x, &y);
        EXPECT_EQ(n, eis_run.samples);
        EXPECT_EQ(eis_gyro_debug_count(), 40u) << "the log ends when full";
        // The samples follow the shake: 10 and 5 deg/s at 8 counts each
        // around the zero-rate level.
        int lo[2] = {4096, 4096}, hi[2] = {0, 0};
        for (uint32_t k = 0; k < 40; k++)
          for (int a = 0; a < 2; a++) {
            lo[a] = std::min(lo[a], int(log[2 * k + a]));
            hi[a] = std::max(hi[a], int(log[2 * k + a]));
          }
        EXPECT_GT(hi[0] - lo[0], 40);
        EXPECT_LE(hi[0], GYRO_MODEL_ZERO_COUNTS + 81);
        EXPECT_GT(hi[1] - lo[1], 20);
        EXPECT_LE(hi[1], GYRO_MODEL_ZERO_COUNTS + 41);
        eis_gyro_debug(0, nullptr, 0);
        eis_gyro_step();
        EXPECT_EQ(eis_gyro_debug_count(), 0u);
        (void)img_eis_disable();
        gyro_model_still();
        img_eis_init(GYRO_KIND_NONE);
        ov5653_state.cur_mode = 0, ov5653_state.cur_fps = 0;
      },
      o);
  gyro_model_set_fitted(0);
  gyro_set_fitted(0);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

namespace {

// The levels pin took, oldest first, as the GPIO model traced them.
std::vector<int> levels_of(int pin)
{
  std::vector<int> v;
  gpio_model_change_t c{};
  for (int i = 0; i < gpio_model_trace_count(); i++)
    if (gpio_model_trace_get(i, &c) == 0 && c.pin == pin)
      v.push_back(c.level);
  return v;
}

}  // namespace

// A board whose gyro is switched by power and enable lines (its strap
// high): the probe finds the gyro although its outputs read 0, the
// settings carry option bits 0 and 1 with the two pins, the stabiliser's
// init drives both lines high (the outputs come up and follow the shake),
// and a zoom step restarts the gyro: the enable line low (the outputs at
// the zero-rate level) until it has settled again, then high.
TEST(EisGyroLines, TheStabiliserPowersTheGyroAndRestartsItOnAZoomStep)
{
  gyro_model_set_lines(1);
  hmi_fixture::Options o;
  o.polls = false;
  int code = hmi_fixture::run(
      [] {
        uint32_t off = 77;
        adc_read_channel(ADC_GYRO_X_CH, &off);
        EXPECT_EQ(off, 0u) << "unpowered, the gyro's outputs read 0";
        gyro_probe();
        gyro_config_t cfg{};
        gyro_default_config(&cfg);
        EXPECT_EQ(cfg.enable, GYRO_KIND_GYRO) << "the strap names the gyro";
        EXPECT_EQ(cfg.option & (GYRO_OPT_POWER | GYRO_OPT_ENABLE), GYRO_OPT_POWER | GYRO_OPT_ENABLE);
        EXPECT_EQ(cfg.power_pin, GPIO_GYRO_POWER);
        EXPECT_EQ(cfg.enable_pin, GPIO_GYRO_ENABLE);
        gpio_model_trace_clear();
        img_eis_init(GYRO_KIND_GYRO);
        gpio_model_pin_t p{}, e{};
        ASSERT_EQ(gpio_model_pin_state(GPIO_GYRO_POWER, &p), 0);
        ASSERT_EQ(gpio_model_pin_state(GPIO_GYRO_ENABLE, &e), 0);
        EXPECT_EQ(p.mode, GPIO_MODEL_OUTPUT);
        EXPECT_EQ(p.level, 1);
        EXPECT_EQ(e.level, 1);
        ov5653_state.cur_mode = 1, ov5653_state.cur_fps = 30;
        ASSERT_EQ(img_eis_enable(), 0);
        ASSERT_EQ(img_eis_start(), 0);
        ASSERT_EQ(gyro_model_shake(10, 5, 5), 0);
        (void)dly_tsk(600);  // five settle times after power-up
        static uint16_t log[2 * 200];
        auto spread = [&](uint32_t frames) {
          eis_gyro_debug(1, log, 200);
          for (uint32_t f = 0; f < frames; f++)
            eis_gyro_step();
          uint32_t n = eis_gyro_debug_count();
          int lo = 4096, hi = 0;
          for (uint32_t k = 0; k < n; k++) {
            lo = std::min(lo, int(log[2 * k]));
            hi = std::max(hi, int(log[2 * k]));
          }
          eis_gyro_debug(0, nullptr, 0);
          return n ? hi - lo : -1;
        };
        EXPECT_GT(spread(10), 40) << "powered and enabled, the rate reaches the samples";
        // A zoom step: the run restarts and the gyro with it.
        for (int i = 0; i < 4; i++)
          dzoom_state.window[i] = eis_gyro.zoom[i];
        dzoom_state.window[0] = uint16_t(dzoom_state.window[0] + 2);
        eis_gyro_step();
        ASSERT_EQ(gpio_model_pin_state(GPIO_GYRO_ENABLE, &e), 0);
        EXPECT_EQ(e.level, 0) << "restarting, the enable line is low";
        uint32_t held = 77;
        adc_read_channel(ADC_GYRO_X_CH, &held);
        EXPECT_EQ(held, uint32_t(GYRO_MODEL_ZERO_COUNTS)) << "no rate while not enabled";
        (void)dly_tsk(150);  // one settle time
        eis_gyro_step();
        ASSERT_EQ(gpio_model_pin_state(GPIO_GYRO_ENABLE, &e), 0);
        EXPECT_EQ(e.level, 1) << "settled again, the enable line is high";
        EXPECT_GT(spread(10), 40);
        EXPECT_EQ(levels_of(GPIO_GYRO_ENABLE), (std::vector<int>{1, 0, 1}));
        EXPECT_EQ(levels_of(GPIO_GYRO_POWER), (std::vector<int>{1}));
        (void)img_eis_disable();
        gyro_model_still();
        img_eis_init(GYRO_KIND_NONE);
        ov5653_state.cur_mode = 0, ov5653_state.cur_fps = 0;
        for (uint16_t &w : dzoom_state.window)
          w = 0;
      },
      o);
  gyro_model_set_lines(0);
  gyro_model_set_fitted(0);
  gyro_set_fitted(0);
  gyro_set_lines(0);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}
