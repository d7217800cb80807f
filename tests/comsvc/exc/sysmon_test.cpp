/*
 * Runs the software watchdog monitor against the hardware watchdog model. A dog that is added and
 * enabled has to bark within its limit, counted in 5 ms ticks; as long as it does, the monitor
 * keeps restarting the hardware watchdog, and once it falls silent the restarts stop and the board
 * resets. The stop code tells the two outcomes apart, and the remaining checks cover statistics,
 * slot handling and limits.
 */
#include <gtest/gtest.h>

#include "comsvc/exc/sysmon.h"
#include "exc_fixture.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/wdt_model.h"
#include "chip/wdt.h"

namespace {

using exc_fixture::printed;

// The watchdog model attached in its reset state, sysmon cleared.
int run(std::function<void()> body)
{
  return exc_fixture::run([&] {
    // Attaches the model only if nothing sits at the address yet, since it may still be there from
    // an earlier run.
    if (!bus_model_at(WDT_BASE)) {
      ASSERT_EQ(wdt_model_attach(), 0);
    }
    wdt_model_set_reset_hook(nullptr);
    sysmon_init();
    body();
  });
}

TEST(Sysmon, SilentDogIsReportedAndTheHardwareWatchdogResetsTheBoard)
{
  int code = run([] {
    ASSERT_EQ(sysmon_dog_add(10), 0);
    ASSERT_EQ(sysmon_dog_enable(0, 1), 0);
    ASSERT_EQ(sysmon_enable(1), 0);
    // The reset has to end the run during this sleep, so the line below is reached only on
    // failure.
    dly_tsk(1000);
    ADD_FAILURE() << "no reset";
  });
  EXPECT_EQ(code, BOARD_STOP_RESET);
  // Eleven ticks of 5 ms without a bark, then the 10 ms the hardware
  // watchdog had left.
  EXPECT_TRUE(printed("dog 0 silent (11 > 10)!")) << print_capture::text();
  EXPECT_GE(vcpu_now(), 60 * VTIME_MS);
  EXPECT_LE(vcpu_now(), 62 * VTIME_MS);
}

TEST(Sysmon, BarkingDogsAndASecondEnableKeepTheBoardRunning)
{
  int code = run([] {
    ASSERT_EQ(sysmon_dog_add(10), 0);
    ASSERT_EQ(sysmon_dog_enable(0, 1), 0);
    ASSERT_EQ(sysmon_enable(1), 0);
    vtime_t start = vcpu_now();
    for (int i = 0; i < 20; i++) {
      // 20 ms are 4 ticks, well under the limit of 10, so the dog is never late.
      dly_tsk(20);
      sysmon_dog_bark(0);
      if (i == 5) {
        ASSERT_EQ(sysmon_enable(1), 0);  // already on: keeps running
      }
    }
    sysmon_stat_t st;
    ASSERT_EQ(sysmon_get_stat(&st), 0);
    EXPECT_EQ(st.enabled, 1u);
    EXPECT_EQ(st.period, 10u);
    // One restart every 5 ms all along.
    uint32_t ticks = uint32_t((vcpu_now() - start) / (5 * VTIME_MS));
    // About 400 ms pass, which is 80 ticks, so 79 or 80 restarts are accepted.
    EXPECT_GE(st.wdtsets + 1, ticks);
    EXPECT_LE(st.wdtsets, ticks);
    // If the second enable had cleared the statistics, only the 14 barks after it would be left.
    EXPECT_EQ(st.dog[0].barks, 20u);
    EXPECT_EQ(wdt_model_control(), uint32_t(WDT_CONTROL_MODE0));

    ASSERT_EQ(sysmon_enable(0), 0);
    EXPECT_EQ(wdt_model_control(), 0u);
    // Far longer than both the dog's 50 ms and the hardware watchdog's period, so a watchdog left
    // running would show.
    dly_tsk(200);  // nothing watches and nothing resets
    ASSERT_EQ(sysmon_get_stat(&st), 0);
    EXPECT_EQ(st.enabled, 0u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_FALSE(printed("silent"));
}

TEST(Sysmon, DogSlotsAndLimits)
{
  int code = run([] {
    ASSERT_EQ(sysmon_dog_add(3), 0);
    sysmon_stat_t st;
    ASSERT_EQ(sysmon_get_stat(&st), 0);
    EXPECT_EQ(st.dog[0].limit, 10u);  // at least 10
    EXPECT_EQ(st.dog[0].active, 1);
    EXPECT_EQ(st.dog[0].enabled, 0);
    for (int i = 1; i < SYSMON_DOGS; i++)
      EXPECT_EQ(sysmon_dog_add(100), i);
    EXPECT_EQ(sysmon_dog_add(100), -1);
    EXPECT_EQ(sysmon_dog_del(4), 0);
    EXPECT_EQ(sysmon_dog_del(4), -1);
    EXPECT_EQ(sysmon_dog_enable(4, 1), -1);
    // Slot 4 is the only free one, so the new dog has to land there.
    EXPECT_EQ(sysmon_dog_add(20), 4);
    EXPECT_EQ(sysmon_dog_enable(SYSMON_DOGS, 1), -1);
    EXPECT_EQ(sysmon_dog_del(-1), -1);
    sysmon_dog_bark(SYSMON_DOGS);  // ignored
    EXPECT_EQ(sysmon_get_stat(nullptr), -1);
    sysmon_set_period(3);
    ASSERT_EQ(sysmon_get_stat(&st), 0);
    EXPECT_EQ(st.period, 10u);
    EXPECT_EQ(st.dog[4].limit, 20u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
