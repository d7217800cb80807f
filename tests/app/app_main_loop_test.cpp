// The main loop's own handling: the mute key's long press, which a running
// recording takes, the USB re-insertion wait and what a lost cable does.
#include "app_fixture.h"

#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

using namespace apptest;

namespace {

constexpr uint32_t MUTE = HMI_EV_KEY_PRESS(HMI_KEY_MUTE), MUTE_UP = HMI_EV_KEY_RELEASE(HMI_KEY_MUTE);

std::vector<uint32_t> seen;
int h_seen(uint32_t w) { return seen.push_back(w), 1; }
const app_msg_entry_t PROBE_MSGS[] = {
    {MUTE_UP, h_seen, "h_seen", 0}, {APP_EV_MUTE_LONG, h_seen, "h_seen", 0}, {0, nullptr, nullptr, 0}};
app_state_t probe_state;
app_desc_t probe = {0, "PROBE", PROBE_MSGS, &probe_state, nullptr, nullptr, nullptr, nullptr};

// Waits until the system clock reads exactly ms after t0.
void wait_ms_after(uint32_t t0, uint32_t ms)
{
  SYSTIM t;
  for (;;) {
    get_tim(&t);
    if (t.ltime - t0 >= ms)
      break;
    (void)dly_tsk(1);
  }
  ASSERT_EQ(t.ltime - t0, ms);
}

TEST(MainLoop, AMuteReleaseThreeSecondsAfterThePressIsTheLongPress)
{
  run([] {
    afw_init();
    probe.flags = 0;
    afw_switch_to(&probe);
    seen.clear();
    // The clock steps in 10 ms ticks: 2990 ms is the last reading below 3000.
    for (uint32_t held : {2990u, 3000u}) {
      app_main_handle(MUTE);
      wait_ms_after(app_main_private.mute_press_ms, held);
      app_main_handle(MUTE_UP);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{MUTE_UP, APP_EV_MUTE_LONG}));
  });
}

// In REC the long press stops a running recording and goes no further; with
// no recording it reaches FORMAT, and FORMAT itself stays.
TEST(MainLoop, TheMuteKeyHeldStopsARecordingWithoutFormattingAndElseOpensFormat)
{
  run([] {
    afw_init();
    afw_ctx.current = AFW_APP(APP_REC);
    rec_app.flags = AFW_F_INIT | AFW_F_STARTED | AFW_F_ACTIVE;
    rec_app_state.mw = {1, 5};
    rec_app_state.started = 1;
    app_main_handle(APP_EV_MUTE_LONG);
    EXPECT_EQ(afw_ctx.current, AFW_APP(APP_REC));
    EXPECT_EQ(rec_app_state.started, 0);
    EXPECT_EQ(app_shared.last_stop, 1u);

    rec_app_state.mw = {5, 1};
    app_main_handle(APP_EV_MUTE_LONG);
    EXPECT_EQ(afw_ctx.current, AFW_APP(APP_FORMAT));
    app_main_handle(APP_EV_MUTE_LONG);
    EXPECT_EQ(afw_ctx.current, AFW_APP(APP_FORMAT));
  });
}

// USB cable out in REC, back after replug_ms (0: never): within 5 s silent;
// after it the USB-loss preference decides.
TEST(MainLoop, TheUsbCableLostForFiveSecondsRecordsPowersOffOrDoesNothing)
{
  struct {
    uint8_t pref;
    uint32_t replug_ms;
    bool record_key, power_off;
    uint16_t minutes;
  } cases[] = {
      {1, 3000, false, false, 0},                          // back in time: silent
      {0, 0, false, false, 0},                             // no choice made: nothing
      {1, 0, true, false, 3},                              // records, 3 minutes to power-off
      {4, 0, true, false, 15},    {5, 0, false, true, 0},  // other values power off
  };
  for (auto c : cases) {
    run([&] {
      afw_init();
      afw_ctx.current = AFW_APP(APP_REC);
      rec_app.flags = AFW_F_INIT | AFW_F_STARTED | AFW_F_ACTIVE;
      rec_app_state.mw = {0, 1};
      afw_ctx.status = AFW_S_READY;
      app_pref_set8(PREF_USB_LOSS_OFF, c.pref);
      app_main_handle(HMI_EV_USB_REMOVED);
      std::vector<uint32_t> got;
      if (c.replug_ms) {
        got = pump(c.replug_ms);
        app_main_handle(HMI_EV_USB_INSERTED);
      }
      std::vector<uint32_t> more = pump(7000 - c.replug_ms);
      got.insert(got.end(), more.begin(), more.end());
      std::string words;
      for (uint32_t w : got)
        words += " " + std::to_string(w);
      EXPECT_EQ(has(got, HMI_EV_KEY_PRESS(HMI_KEY_REC)), c.record_key)
          << int(c.pref) << " " << c.replug_ms << words;
      EXPECT_EQ(has(got, HMI_EV_KEY_PRESS(HMI_KEY_POWER)), c.power_off) << int(c.pref) << " " << c.replug_ms;
      EXPECT_EQ(sys_status.auto_off_minutes, c.minutes) << int(c.pref) << " " << c.replug_ms;
      EXPECT_EQ(app_main_private.usb_waiting, 0);
      EXPECT_EQ(app_timer_groups[1].slot[0] == app_wait_usb_insert, false);
    });
  }
}

TEST(MainLoop, ThePowerKeyWaitsWhileBusyAndThenReachesPoweroff)
{
  run([] {
    afw_init();
    probe.flags = 0;
    afw_switch_to(&probe);
    afw_set_busy(1);
    app_main_handle(HMI_EV_KEY_PRESS(HMI_KEY_POWER));
    EXPECT_EQ(afw_ctx.current, &probe);
    std::vector<uint32_t> got = posted();
    EXPECT_EQ(got, std::vector<uint32_t>{HMI_EV_KEY_PRESS(HMI_KEY_POWER)});
    afw_set_busy(0);
    app_main_handle(HMI_EV_KEY_PRESS(HMI_KEY_POWER));
    EXPECT_EQ(afw_ctx.current, AFW_APP(APP_POWEROFF));
    EXPECT_EQ(posted(), std::vector<uint32_t>{HMI_EV_KEY_RELEASE(HMI_KEY_POWER)});
  });
}

// Power-off's timer stop: every HMI timer, whichever the groups run, falls
// silent; what was queued before stays for the loop.
TEST(MainLoop, PowerOffsTimerStopSilencesEveryHmiTimer)
{
  run([] {
    for (uint32_t n = 0; n < HMI_TIMERS; n++)
      ASSERT_EQ(mw_app_timer_start(n, 10 + int(n)), 0);
    std::vector<uint32_t> before = posted(60);
    for (uint32_t n = 0; n < HMI_TIMERS; n++)
      EXPECT_TRUE(has(before, HMI_EV_TIMER(n))) << n;
    EXPECT_EQ(mw_timer_op(), 0);
    (void)posted(5);
    EXPECT_EQ(posted(100), std::vector<uint32_t>{});
    // A timer started again afterwards runs as before.
    ASSERT_EQ(mw_app_timer_start(5, 10), 0);
    EXPECT_TRUE(has(posted(30), HMI_EV_TIMER(5)));
    (void)mw_timer_op();
  });
}

}  // namespace
