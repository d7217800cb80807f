// PREC's self-timer: the record key starts the countdown, the screen counts
// the seconds down at one-second steps and the record key the countdown
// posts at its end captures; a second record key during the countdown ends
// it at once and captures. (The capture itself is the board's: here the
// recorder is not there, so the capture reports its failure and PREC is
// ready again.)
#include <gtest/gtest.h>

#include "app/app_prec.h"
#include "app_fixture.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint32_t K_REC = HMI_EV_KEY_PRESS(HMI_KEY_REC);

// The console lines that start with what.
std::vector<std::string> lines_with(const std::string &all, const std::string &what)
{
  std::vector<std::string> got;
  for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
    got.push_back(all.substr(at, all.find_first_of("\r\n", at) - at));
  return got;
}

void start_countdown(int seconds_setting)
{
  (void)afw_init();
  sys_status.self_timer = uint8_t(seconds_setting);
  prec_app_state = {};
  prec_app_state.selftimer = PREC_TIMER_IDLE;
  prec_app_state.timer_seconds = uint8_t(seconds_setting == 1 ? 3 : seconds_setting == 2 ? 5 : 10);
  ASSERT_EQ(prec_app_on_snap2(K_REC), 0) << "counting, not yet captured";
  EXPECT_EQ(prec_app_state.selftimer, PREC_TIMER_COUNTING);
}

TEST(PrecSelfTimer, FiveSecondsCountDownThenTheRecordKeyCaptures)
{
  uint64_t key_at = 0, posted_at = 0;
  std::string said;
  apptest::run([&] {
    uint32_t from = printk_ctrl.in_off;
    key_at = hmi_fixture::now_ms();
    start_countdown(2);
    for (uint64_t end = key_at + 7000; hmi_fixture::now_ms() < end && !posted_at;) {
      for (uint32_t w : apptest::pump(50))
        if (w == K_REC)
          posted_at = hmi_fixture::now_ms();
    }
    said = std::string(printk_ctrl.ring + from, printk_ctrl.in_off - from);
  });
  std::vector<std::string> want = {"prec_app: self-timer 4", "prec_app: self-timer 3",
                                   "prec_app: self-timer 2", "prec_app: self-timer 1",
                                   "prec_app: self-timer 0"};
  EXPECT_EQ(lines_with(said, "prec_app: self-timer"), want) << said;
  ASSERT_NE(posted_at, 0u) << said;
  EXPECT_GE(posted_at - key_at, 4900u);
  EXPECT_LE(posted_at - key_at, 5400u);
  EXPECT_EQ(prec_app_state.selftimer, PREC_TIMER_DONE);
}

TEST(PrecSelfTimer, ASecondRecordKeyEndsTheCountdownAndCaptures)
{
  std::string said;
  apptest::run([&] {
    uint32_t from = printk_ctrl.in_off;
    start_countdown(3);
    (void)apptest::pump(1100);
    EXPECT_EQ(prec_app_on_snap2(K_REC), 1);
    // The countdown's end posts no record key of its own: one capture.
    EXPECT_FALSE(apptest::has(apptest::posted(500), K_REC));
    said = std::string(printk_ctrl.ring + from, printk_ctrl.in_off - from);
  });
  std::vector<std::string> want = {"prec_app: self-timer 9", "prec_app: self-timer 0"};
  EXPECT_EQ(lines_with(said, "prec_app: self-timer"), want) << said;
  EXPECT_NE(said.find(">>>>>>>>>> STM_CAPTURE"), std::string::npos) << said;
  EXPECT_EQ(prec_app_state.capture, 0u) << "the failed capture leaves PREC ready";
}

}  // namespace
