// camsim with a TV on the HDMI cable: the transmitter's hot-plug poll
// posts the plug word and the application's cable handling moves the
// display output from the LCD to HDMI; the monitor's unplug moves it back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/camsim_runner.h"

namespace {

const std::string TV = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/hdmi_tv.bin";
constexpr const char *PLUGGED =
    ">>> av_jack_event_handler  last_plugin_flag:0  lcd:0 cs:0 cp:0 hdmi:1 vout_cgd:1";
constexpr const char *UNPLUGGED =
    ">>> av_jack_event_handler  last_plugin_flag:2  lcd:1 cs:0 cp:0 hdmi:0 vout_cgd:1";

TEST(CamsimHdmi, PlugAndUnplugReachTheApplicationsCableHandling)
{
  std::string script = std::string(TEST_BINARY_DIR) + "/camsim_hdmi_" + std::to_string(getpid()) + ".txt";
  FILE *f = fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("wait 2\nhdmi unplug\n", f);
  fclose(f);
  camsim::result r = camsim::run("--console-on --for 4 --hdmi " + TV + " --monitor-script " + script +
                                 " 2>&1");
  unlink(script.c_str());
  EXPECT_EQ(r.status, 0) << r.out;
  size_t in = r.out.find(PLUGGED), out = r.out.find(UNPLUGGED);
  ASSERT_NE(in, std::string::npos) << r.out;
  ASSERT_NE(out, std::string::npos) << r.out;
  EXPECT_LT(in, out);
  EXPECT_EQ(r.out.find(">>> av_jack_event_handler", in + 1), out) << "one output change per cable word";
  EXPECT_NE(r.out.find("camsim: hdmi: unplugged"), std::string::npos) << r.out;

  // Without a cable the poll posts nothing and the output stays the LCD.
  camsim::result none = camsim::run("--console-on --for 3 2>&1");
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(none.out.find("av_jack_event_handler"), std::string::npos) << none.out;
}

}  // namespace
