// The ADC sampler on the board's converter model: watchers see only fast
// changes (reported through the peripheral task with the channels in
// order), captures fill their rings and wake their waiter, and the period
// change that stops sampling powers the converter off.
#include <gtest/gtest.h>

#include <vector>

#include "hmi_fixture.h"
#include "sim/models/adc_model.h"
#include "tests/comsvc/util/print_capture.h"

namespace {

struct report {
  uint32_t mask, v[4];
};
std::vector<report> reports;

void watcher(uint32_t mask, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3)
{
  reports.push_back({mask, {v0, v1, v2, v3}});
}

hmi_fixture::Options no_polls()
{
  hmi_fixture::Options o;
  o.polls = false;
  return o;
}

TEST(AdcSampler, AWatcherSeesAStepWithinOnePeriodButNotASlowRamp)
{
  reports.clear();
  int code = hmi_fixture::run(
      [] {
        adc_model_set_input(0, 400);
        adc_model_set_input(3, 7);
        adc_start_sampling();
        dly_tsk(100);
        adc_watch_t w = {watcher, {50, 0, 0, 0}};
        adc_watch_add(&w);
        adc_model_set_input(0, 460);  // one step of 60
        dly_tsk(100);
        for (uint32_t v : {480u, 500u, 520u}) {  // 20 a period
          adc_model_set_input(0, v);
          dly_tsk(30);
        }
        dly_tsk(100);
        adc_watch_remove(&w);
        adc_model_set_input(0, 100);
        dly_tsk(100);
        adc_status_t s;
        adc_get_status(&s);
        EXPECT_EQ(s.watch_count, 0u);
        EXPECT_EQ(s.watch_events, 1u);
      },
      no_polls());
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].mask, 1u);
  EXPECT_EQ(reports[0].v[0], 460u);
  EXPECT_EQ(reports[0].v[1], KEYS_BATTERY_FULL);
  EXPECT_EQ(reports[0].v[3], 7u);
}

TEST(AdcSampler, ACaptureOfTenSamplesWakesItsWaiterEveryThreeHundredMs)
{
  int code = hmi_fixture::run(
      [] {
        static uint16_t ring[16];
        adc_capture_t c{};
        c.ch[2] = {ring, 16, 0};
        adc_model_set_input(2, 321);
        adc_start_sampling();
        adc_capture_add(&c);
        uint64_t t0 = hmi_fixture::now_ms();
        EXPECT_EQ(adc_capture_wait(&c, 10), E_OK);
        uint64_t first = hmi_fixture::now_ms() - t0;
        EXPECT_EQ(adc_capture_wait(&c, 10), E_OK);
        uint64_t second = hmi_fixture::now_ms() - t0;
        EXPECT_GE(first, 270u);
        EXPECT_LE(first, 310u);
        EXPECT_GE(second - first, 290u);
        EXPECT_LE(second - first, 310u);
        EXPECT_EQ(ring[0], 321);
        adc_capture_t other{};
        EXPECT_EQ(adc_capture_wait(&other, 1), -1);
        adc_capture_remove(&c);
        EXPECT_EQ(adc_capture_wait(&c, 1), -1);
        // Period 0 stops sampling and powers the converter off; a new
        // period does not start it again.
        adc_set_sample_period(0);
        EXPECT_EQ(adc_model_power(), 0u);
        adc_set_sample_period(20);
        adc_status_t s;
        adc_get_status(&s);
        EXPECT_EQ(s.sampling, 0u);
        uint32_t n = s.samples;
        dly_tsk(200);
        adc_get_status(&s);
        EXPECT_EQ(s.samples, n);
      },
      no_polls());
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST(PeriTask, FortyThreeIrCodesWithTheTaskBlockedGiveFortyTwoAndOneOverflow)
{
  static std::vector<uint32_t> codes;
  codes.clear();
  int code = hmi_fixture::run(
      [] {
        {
          dispatch_guard hold;  // the task cannot run meanwhile
          int refused = 0;
          for (uint32_t i = 0; i < 43; i++)
            refused += peri_task_dispatch_ir([](uint32_t c) { codes.push_back(c); }, i) != 0;
          EXPECT_EQ(refused, 1);
        }
        dly_tsk(10);
      },
      no_polls());
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(codes.size(), 42u);
  EXPECT_TRUE(print_capture::has_line("peri_task_dispatch_ir() queue overflow!"));
}

}  // namespace
