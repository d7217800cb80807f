// The monitor's HDMI sink controls: a plugged sink serves its EDID over
// E-DDC and raises hot plug and receiver sense, which the status reports;
// receiver sense alone; the cable out; a CEC frame from the TV and another
// device's address; wrong arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chip/hdmi.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "sim/board/monitor.h"
#include "sim/models/board_fixture.h"
#include "sim/models/adv7403_model.h"
#include "sim/models/eddc_model.h"
#include "sim/models/hdmi_model.h"

namespace {

std::vector<std::string> replies;
void capture(void *, const char *line) { replies.push_back(line); }

// Waits until n replies have come, for up to 3000 rounds. usleep gives other host threads time to
// work, and dly_tsk lets the board's virtual clock move on, which a plain host sleep would not do.
bool wait_for(size_t n)
{
  for (int i = 0; i < 3000 && replies.size() < n; i++) {
    usleep(1000);
    (void)dly_tsk(1);
  }
  return replies.size() >= n;
}

}  // namespace

// Runs the commands on a booted board and compares the complete list of replies at the end, so an
// extra, missing or reordered reply fails the test.
TEST(MonitorHdmi, PlugStatusRxsenseAndUnplug)
{
  const std::string edid = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/hdmi_tv.bin";
  replies.clear();
  std::vector<uint32_t> status;
  int code = board_fixture::run([&] {
    const std::string lines[] = {
        "hdmi plug " + edid, "hdmi status", "hdmi rxsense off",          "hdmi status",
        "hdmi unplug",       "hdmi status", "hdmi plug /nonexistent.bin"};
    for (const std::string &l : lines) {
      // The count before the command is the mark to wait from: the reply may come after
      // monitor_command has returned, and the register is read once it is there.
      size_t before = replies.size();
      (void)monitor_command(l.c_str(), capture, nullptr);
      EXPECT_TRUE(wait_for(before + 1)) << l;
      // One entry per command, so entry 0 belongs to the plug, 2 to receiver sense off and 4 to
      // the unplug.
      status.push_back(readl(HDMI_BASE + HDMI_STATUS) & (HDMI_STATUS_HPD | HDMI_STATUS_RXSENSE));
    }
    // Wrong arguments are refused by the call itself with -1, so there is nothing to wait for.
    EXPECT_EQ(monitor_command("hdmi rxsense maybe", capture, nullptr), -1);
    EXPECT_EQ(monitor_command("hdmi", capture, nullptr), -1);
    for (const char *l : {"cec device 3", "cec send 01 83"}) {
      size_t before = replies.size();
      (void)monitor_command(l, capture, nullptr);
      EXPECT_TRUE(wait_for(before + 1)) << l;
    }
    // A frame that the TV sends must not be counted among those the camera sent.
    EXPECT_EQ(hdmi_model_cec_sent().size(), 0u);
    // The two bytes 01 83 stand at the top of the 32-bit word, the first one highest, with zeros
    // behind them.
    EXPECT_EQ(hdmi_model_peek(CEC_RX_DATA), 0x01830000u);  // the frame waits for the camera
    // No bytes, a value above ff, a word that is not hex, an address above 14, no address, and 17
    // bytes where 16 are the limit.
    for (const char *l : {"cec send", "cec send 1ff", "cec send 01 83 x", "cec device 15", "cec device",
                          "cec send 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"})
      EXPECT_EQ(monitor_command(l, capture, nullptr), -1) << l;
    eddc_model_unplug();
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  std::vector<std::string> want = {
      "hdmi: plugged, 2 EDID blocks",
      "hdmi: plugged, 2 EDID blocks, hot plug 1, receiver sense 1, off, AVI none, audio none, N 0 CTS 0",
      "hdmi: receiver sense off",
      "hdmi: plugged, 2 EDID blocks, hot plug 1, receiver sense 0, off, AVI none, audio none, N 0 CTS 0",
      "hdmi: unplugged",
      "hdmi: unplugged, 0 EDID blocks, hot plug 0, receiver sense 0, off, AVI none, audio none, N 0 CTS 0",
      "error: cannot read /nonexistent.bin",
      "error: hdmi plug EDID.bin | hdmi unplug | hdmi rxsense on|off | hdmi status",
      "error: hdmi plug EDID.bin | hdmi unplug | hdmi rxsense on|off | hdmi status",
      "cec: a device owns logical address 3",
      "cec: sent 2 bytes",
  };
  // resize fills the new places with copies of the usage line, one for each of the six refused cec
  // commands.
  want.resize(want.size() + 6, "error: cec send HEX... (1-16 bytes) | cec device LA (1-14)");
  EXPECT_EQ(replies, want);
  EXPECT_EQ(status[0], HDMI_STATUS_HPD | HDMI_STATUS_RXSENSE);
  // Turning receiver sense off leaves hot plug raised; the two bits are independent.
  EXPECT_EQ(status[2], HDMI_STATUS_HPD);
  EXPECT_EQ(status[4], 0u);
}

// The video decoder's input signal: each choice reaches the decoder's
// model; wrong arguments give the usage.
TEST(MonitorAvin, EachSignalAndWrongArguments)
{
  replies.clear();
  std::vector<int> signals;
  int code = board_fixture::run([&] {
    // The doubled blank before 1080i60 is deliberate: the command is still accepted, and its reply
    // has a single blank.
    for (const char *l :
         {"avin ntsc", "avin pal", "avin component 720p60", "avin component  1080i60", "avin off"}) {
      size_t before = replies.size();
      (void)monitor_command(l, capture, nullptr);
      EXPECT_TRUE(wait_for(before + 1)) << l;
      signals.push_back(adv7403_model_signal());
    }
    for (const char *l :
         {"avin", "avin secam", "avin component", "avin component 720p50", "avin ntsc a.y4m extra"})
      EXPECT_EQ(monitor_command(l, capture, nullptr), -1) << l;
    // A file that cannot be read keeps the signal as it was.
    size_t before = replies.size();
    (void)monitor_command("avin pal /nonexistent/in.y4m", capture, nullptr);
    // An unreadable file is reported through a reply to wait for, unlike the usage errors above.
    EXPECT_TRUE(wait_for(before + 1));
    signals.push_back(adv7403_model_signal());
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  std::vector<std::string> want = {"avin: ntsc", "avin: pal", "avin: component 720p60",
                                   "avin: component 1080i60", "avin: off"};
  want.resize(want.size() + 5, "error: avin off|ntsc|pal|component 720p60|component 1080i60 [FILE.y4m]");
  want.push_back("error: avin: cannot use /nonexistent/in.y4m as the video input");
  EXPECT_EQ(replies, want);
  // The last two entries are both OFF: the first from "avin off", the second read after the failed
  // "avin pal" with a file, which must not have switched to PAL.
  EXPECT_EQ(signals, (std::vector<int>{ADV7403_SIG_NTSC, ADV7403_SIG_PAL, ADV7403_SIG_720P60,
                                       ADV7403_SIG_1080I60, ADV7403_SIG_OFF, ADV7403_SIG_OFF}));
}
