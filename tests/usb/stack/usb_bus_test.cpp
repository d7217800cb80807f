// The monitor's usb commands on the controller model: power with and
// without a host, suspend, reset and the link's state; malformed forms are
// refused with the usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/monitor.h"
#include "tests/usb/stack/usb_fixture.h"

namespace {

// The capture callback ignores its context pointer, so the replies pass through this global. Each
// say clears it first, and the string it returns holds the lines of one command.
std::vector<std::string> replies;
void capture(void *, const char *line) { replies.push_back(line); }

std::string say(const char *line)
{
  replies.clear();
  int rc = monitor_command(line, capture, nullptr);
  // Lines that arrive during this delay still count, because replies is joined after it.
  dly_tsk(20);
  // A failure puts its code in front, as in "rc=-1 error: ...", so comparing one string checks
  // both the return code and the text.
  std::string all = rc == 0 ? "" : "rc=" + std::to_string(rc) + " ";
  for (auto &r : replies)
    all += r + "\n";
  return all;
}

TEST(MonitorUsb, PlugWithAndWithoutAHostSuspendResetAndStatus)
{
  usbfix::run([] {
    say("usb unplug");
    EXPECT_EQ(say("usb status"), "usb: detached\n");
    EXPECT_EQ(say("usb plug charger"), "usb: plugged (charger)\n");
    EXPECT_EQ(keys_model_usb_plugged(), 1);
    EXPECT_EQ(say("usb status"), "usb: powered, no host (charger)\n");
    EXPECT_EQ(say("usb plug"), "usb: plugged\n");
    // The host's reset reached the controller.
    std::vector<int> ev = usbfix::service();
    EXPECT_NE(std::find(ev.begin(), ev.end(), UDC_EV_BUS_RESET), ev.end());
    EXPECT_EQ(say("usb status"), "usb: host, high speed, address 0, configuration 0\n");
    say("usb suspend");
    EXPECT_EQ(say("usb status"), "usb: host, high speed, address 0, configuration 0, suspended\n");
    say("usb resume");
    EXPECT_EQ(say("usb status"), "usb: host, high speed, address 0, configuration 0\n");
    EXPECT_EQ(say("usb reset"), "usb: reset\n");
    EXPECT_EQ(say("usb unplug"), "usb: unplugged\n");
    EXPECT_EQ(keys_model_usb_plugged(), 0);
    // Four wrong forms: no verb, an unknown argument, an unknown verb and a word too many. The
    // rfind from position 0 is a prefix test, so the rest of the usage may grow.
    for (const char *bad : {"usb", "usb plug printer", "usb on", "usb status now"})
      EXPECT_EQ(say(bad).rfind("rc=-1 error: usb plug [host|charger]", 0), 0u) << bad;
  });
}

}  // namespace

namespace {

TEST(MonitorUsb, InjectedFaultsStallResetAndDetachAtTheirTime)
{
  usbfix::run([] {
    EXPECT_EQ(say("usb plug"), "usb: plugged\n");
    // Takes the events of the plug, so that the searches below can find no reset but the injected
    // one.
    usbfix::service();
    EXPECT_EQ(say("usb fault stall-next 0x81"), "usb: fault stall-next 0x81\n");
    uint8_t b[64];
    // 0x81 is the IN direction bit 0x80 with endpoint number 1; the model takes the bare number.
    EXPECT_EQ(udc_model_in(1, b, sizeof b), UDC_MODEL_STALL);
    // The delay in say uses up 20 of the 30, so the first look must find no reset; another 20
    // makes 40, past the time.
    EXPECT_EQ(say("usb fault reset-in 30"), "usb: fault reset-in 30\n");
    std::vector<int> early = usbfix::service();
    EXPECT_EQ(std::find(early.begin(), early.end(), UDC_EV_BUS_RESET), early.end());
    dly_tsk(20);
    std::vector<int> ev = usbfix::service();
    EXPECT_NE(std::find(ev.begin(), ev.end(), UDC_EV_BUS_RESET), ev.end());
    // The 10 run out within the delay of say, so the cable is already out on the next line.
    EXPECT_EQ(say("usb fault detach-in 10"), "usb: fault detach-in 10\n");
    EXPECT_EQ(keys_model_usb_plugged(), 0);
    for (const char *bad : {"usb fault spark 1", "usb fault nak-in", "usb fault nak-in x"})
      EXPECT_EQ(say(bad).rfind("rc=-1 error: usb plug", 0), 0u) << bad;
  });
}

}  // namespace
