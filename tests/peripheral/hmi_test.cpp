// The application's event words from the board's inputs: the keys on the
// ADC ladders and GPIO lines, the battery, USB power and the cable, through
// the key poll, the button task and its filter into the event queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hmi_fixture.h"
#include "tests/comsvc/util/print_capture.h"

namespace {

using hmi_fixture::receive_for;
using words = std::vector<uint32_t>;

struct InputCase {
  const char *name;
  std::function<void()> before_boot;
  std::function<void()> drive;  // the outside world, in the application's task
  uint32_t settle_ms;           // then the application receives this long
  bool battery;                 // whether the battery word counts
  words expect;
  std::vector<std::string> lines;
  std::vector<std::string> absent;
};

void ladder(int ch, uint32_t counts, uint32_t ms)
{
  adc_model_set_input(ch, counts);
  dly_tsk(ms);
}

const InputCase CASES[] = {
    {"record key 150 ms then idle",
     nullptr,
     [] {
       ladder(2, 40, 150);
       ladder(2, 1000, 0);
     },
     300,
     false,
     {0xfffe000c, 0xfffea00c},
     {"Press: REC", "Release: REC"},
     {}},
    {"mode", nullptr, [] { ladder(2, 600, 200); }, 100, false, {0xfffe000f}, {"Press: MODE"}, {}},
    {"menu", nullptr, [] { ladder(2, 400, 200); }, 100, false, {0xfffe0010}, {"Press: MENU"}, {}},
    {"between the windows", nullptr, [] { ladder(2, 100, 400); }, 100, false, {}, {}, {"Press:"}},
    {"up 120 ms",
     nullptr,
     [] {
       ladder(0, 380, 125);
       ladder(0, 1000, 0);
     },
     200,
     false,
     {0xfffe0000, 0xfffea000},
     {"Press: UP", "Release: UP"},
     {}},
    {"up 90 ms is not a press",
     nullptr,
     [] {
       ladder(0, 380, 85);
       ladder(0, 1000, 0);
     },
     200,
     false,
     {},
     {},
     {"Press: UP"}},
    {"power held at start-up, let go, then held 1500 ms",
     [] { gpio_model_set_input(KEYS_GPIO_POWER, 1); },
     [] {
       dly_tsk(300);
       gpio_model_set_input(KEYS_GPIO_POWER, 0);
       dly_tsk(300);
       gpio_model_set_input(KEYS_GPIO_POWER, 1);
       dly_tsk(1400);
       EXPECT_FALSE(print_capture::has_line("Press: Pwr")) << "before 1500 ms";
       dly_tsk(200);
       gpio_model_set_input(KEYS_GPIO_POWER, 0);
     },
     200,
     false,
     {0xfffea00a, 0xfffe000a, 0xfffea00a},
     {"Release: Pwr", "Press: Pwr"},
     {}},
    {"mute on its low line",
     nullptr,
     [] { keys_model_hold("mute", 0); },
     400,
     false,
     {0xfffe0065, 0xfffea065},
     {"Press: MUTE", "Release: MUTE"},
     {}},
};

class KeyInputs : public testing::TestWithParam<InputCase> {};

TEST_P(KeyInputs, GiveTheirWordsAndLines)
{
  const InputCase &c = GetParam();
  words got;
  hmi_fixture::Options opt;
  opt.before_boot = c.before_boot;
  int code = hmi_fixture::run(
      [&] {
        // The first scan reports the power key as let go (it is taken as
        // held at power-on), unless it is held.
        EXPECT_EQ(receive_for(100), c.before_boot ? words{} : words{0xfffea00a});
        c.drive();
        got = receive_for(c.settle_ms, c.battery);
      },
      opt);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(got, c.expect);
  for (const std::string &l : c.lines)
    EXPECT_TRUE(print_capture::has_line(l)) << l << "\n" << print_capture::text();
  for (const std::string &l : c.absent)
    EXPECT_EQ(print_capture::text().find(l), std::string::npos) << l;
}

INSTANTIATE_TEST_SUITE_P(Board, KeyInputs, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<InputCase> &i) {
                           std::string n;
                           for (const char *p = i.param.name; *p; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST(KeyPoll, StopsScanningWhileFourKeyWordsWaitForTheApplication)
{
  words got, later;
  int code = hmi_fixture::run([&] {
    receive_for(100);
    // Five changes: press and release of SET, press and release of UP,
    // press of MENU; nobody confirms them.
    ladder(0, 185, 150);
    ladder(0, 1023, 60);
    ladder(0, 380, 150);
    ladder(0, 1023, 60);
    ladder(2, 380, 150);
    got = receive_for(100, false, false);
    // The application confirms: scanning resumes and the held MENU key
    // is seen.
    for (int i = 0; i < 4; i++)
      hmi_key_event_done();
    later = receive_for(300, false, false);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(got, (words{0xfffe0011, 0xfffea011, 0xfffe0000, 0xfffea000}));
  EXPECT_EQ(later, (words{0xfffe0010}));
}

TEST(BatteryPoll, AveragesGiveLevelsADropIsPostedAndTheLastThresholdRequestsPowerOff)
{
  struct step {
    uint32_t counts;
    uint16_t level;
    words expect;
  };
  const step steps[] = {
      {760, 3, {HMI_EV_BATTERY}},  // the first measurement is always posted
      {740, 2, {HMI_EV_BATTERY}},
      {765, 3, {}},  // a rising level is stored silently
      {700, 3, {0xfffe000a, 0xfffea00a}},
  };
  int code = hmi_fixture::run([&] {
    EXPECT_EQ(receive_for(100), words{0xfffea00a});
    for (const step &s : steps) {
      SCOPED_TRACE(s.counts);
      keys_model_battery(s.counts);
      // Ten samples, one every 60 ms, after the last average.
      words got = receive_for(620, true);
      EXPECT_EQ(got, s.expect);
      EXPECT_EQ(app_status.battery_level, s.level);
      // The next average starts clean.
      receive_for(600 - 20, true);
    }
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_TRUE(print_capture::has_line("send power off message....."));
}

TEST(BatteryPoll, TakesNoSamplesWhileUsbPowerIsPresent)
{
  words got;
  int code = hmi_fixture::run([&] {
    keys_model_usb(1);
    keys_model_battery(600);  // would request power-off
    got = receive_for(2000, true);
    got.erase(std::remove(got.begin(), got.end(), 0xfffea00au), got.end());
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(got, (words{HMI_EV_USB_POWER}));
  EXPECT_EQ(app_status.battery_level, 0);
}

TEST(UsbPowerLine, AGapBelow300MsIsIgnoredAndA300MsOneRemovesTheCableAndOpensTheGate)
{
  words first, second;
  int code = hmi_fixture::run([&] {
    keys_model_usb(1);
    receive_for(100);
    gpio_model_set_input(KEYS_GPIO_USB_POWER, 1);
    dly_tsk(255);
    gpio_model_set_input(KEYS_GPIO_USB_POWER, 0);
    first = receive_for(200);
    gpio_model_set_input(KEYS_GPIO_USB_POWER, 1);
    second = receive_for(400);
    // The gate is open now: the application's own cable word goes through.
    EXPECT_EQ(hmi_post_event(HMI_EV_USB_INSERTED), E_OK);
    second.push_back(receive_for(50).at(0));
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(first, words{});
  EXPECT_EQ(second, (words{HMI_EV_USB_REMOVED, HMI_EV_USB_INSERTED}));
}

TEST(CablePoll, PlugAndUnplugCallTheEmittersOnceTheGateIsOpen)
{
  words closed, open;
  hmi_fixture::Options opt;
  opt.polls = false;
  opt.cable_poll = true;
  int code = hmi_fixture::run(
      [&] {
        keys_model_usb(1);
        closed = receive_for(400);  // the gate drops the cable word
        keys_model_usb(0);
        receive_for(400);
        hmi_enable_usb_events();
        keys_model_usb(1);
        dly_tsk(400);
        keys_model_usb(0);
        open = receive_for(400);
      },
      opt);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(closed, words{});
  EXPECT_EQ(open, (words{HMI_EV_USB_INSERTED, HMI_EV_USB_REMOVED}));
  EXPECT_EQ(print_capture::count("usb cable is inserted"), 2);
  EXPECT_EQ(print_capture::count("usb cable is removed"), 2);
}

TEST(EventQueue, KeepsTheNewest128WordsAndGatesOnlyTheCableWords)
{
  words got;
  hmi_fixture::Options opt;
  opt.polls = false;
  int code = hmi_fixture::run(
      [&] {
        for (uint32_t i = 1; i <= 129; i++)
          EXPECT_EQ(hmi_post_event(0x00500000u + i), E_OK);
        got = receive_for(10);
        EXPECT_EQ(hmi_post_event(HMI_EV_USB_INSERTED), 0);
        EXPECT_EQ(hmi_post_event(0x00030002u), E_OK);
        EXPECT_EQ(hmi_post_event(0x00010301u), E_OK);  // the application's own words pass unchanged
        EXPECT_EQ(receive_for(10), (words{0x00030002u, 0x00010301u}));
      },
      opt);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  ASSERT_EQ(got.size(), 128u);
  for (uint32_t i = 0; i < 128; i++)
    ASSERT_EQ(got[i], 0x00500000u + i + 2);
}

TEST(EventQueue, TimerThreeTicksEveryPeriodAndARestartReplacesIt)
{
  hmi_fixture::Options opt;
  opt.polls = false;
  int code = hmi_fixture::run(
      [&] {
        ASSERT_EQ(hmi_timer_start(3, 500), 0);
        uint64_t t0 = hmi_fixture::now_ms();
        std::vector<uint64_t> at;
        for (int i = 0; i < 3; i++) {
          uint32_t w = 0;
          ASSERT_EQ(hmi_receive_event(&w), E_OK);
          EXPECT_EQ(w, HMI_EV_TIMER(3));
          at.push_back(hmi_fixture::now_ms() - t0);
        }
        // One period after the start (the kernel rounds up to its tick),
        // then every period.
        EXPECT_GE(at[0], 500u);
        EXPECT_LE(at[0], 501u);
        EXPECT_EQ(at[1] - at[0], 500u);
        EXPECT_EQ(at[2] - at[1], 500u);
        ASSERT_EQ(hmi_timer_start(3, 200), 0);
        EXPECT_EQ(receive_for(1000).size(), 5u);
        EXPECT_EQ(hmi_timer_stop(3), 0);
        EXPECT_EQ(hmi_timer_stop(3), 0);
        EXPECT_EQ(receive_for(600), words{});
        EXPECT_EQ(hmi_timer_start(8, 100), -1);
        EXPECT_EQ(hmi_timer_stop(8), -1);
      },
      opt);
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace

namespace {

// The backlight line follows the switch; off also asks the display to
// release its output (with no middleware running, that call just fails).
TEST(BoardOutputs, TheBacklightLineFollowsTheSwitch)
{
  std::vector<int> latch;
  int code = hmi_fixture::run(
      [&] {
        (void)gpio_config(49, GPIO_MODE_OUTPUT);
        for (int on : {1, 0, 1}) {
          board_lcd_backlight_set(on);
          gpio_model_pin_t p{};
          ASSERT_EQ(gpio_model_pin_state(49, &p), 0);
          latch.push_back(p.latch);
        }
      },
      {false});
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(latch, (std::vector<int>{1, 0, 1}));
}

}  // namespace
