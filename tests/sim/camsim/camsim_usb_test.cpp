// camsim's --usb and --usb-speed: the cable and a host from power-on at the
// port's speed, as the monitor's usb status reports it; a bad speed is an
// option error.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/audio_ref.h"
#include "support/camsim_runner.h"

namespace {

TEST(CamsimUsb, TheCableAndAHostFromPowerOnAtThePortsSpeed)
{
  std::string dir = test_dir("camsim_usb");
  std::ofstream(dir + "/status.txt") << "wait 0.5\nusb status\n";
  struct row {
    const char *args;
    const char *status;
  };
  const row rows[] = {
      {"--usb", "usb: host, high speed"},
      {"--usb --usb-speed full", "usb: host, full speed"},
      {"", "usb: detached"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    camsim::result res = camsim::run(
        std::string(r.args) + " --for 1 --cmdline app=disable --monitor-script " + dir + "/status.txt 2>&1");
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_NE(res.out.find(r.status), std::string::npos) << res.out;
  }
  camsim::result bad = camsim::run("--usb-speed slow 2>&1");
  EXPECT_EQ(bad.status, 2) << bad.out;
  EXPECT_NE(bad.out.find("--usb-speed takes full or high"), std::string::npos) << bad.out;
}

}  // namespace
