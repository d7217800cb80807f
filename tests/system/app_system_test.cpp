// The whole camcorder on camsim, driven through the board monitor: the
// G-sensor on the bus, the mute key's format of the card and the power key's
// power-off, each checked on the card or in the board's output.
#define _FILE_OFFSET_BITS 64
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/camsim_runner.h"

namespace {

// camsim's console alone, its stderr (the monitor's replies) into a file of
// its own: the shell's redirections come after the program's own, so the
// status is taken before they apply.
std::string console_only(const std::string &args, const std::string &err = "/dev/null")
{
  return args + " </dev/null 2>" + err + "; exit $?";
}

// What a file holds.
std::string slurp(const std::string &path)
{
  std::stringstream all;
  all << std::ifstream(path).rdbuf();
  return all.str();
}

// The G-sensor's task finds the sensor on the board's I2C bus at start-up;
// the monitor's knock is taken, a malformed one refused with the usage.
// (The shock sensitivities are off by default, so the knock posts nothing
// here; the event's way to REC is shown in the application's tests.)
TEST(AppSystem, TheGSensorIsFoundOnTheBusAndTheMonitorKnocksOnIt)
{
  std::string img = imgdisk::tmp_name("card.img"), script = imgdisk::tmp_name("shock.mon"), out;
  std::string err = imgdisk::tmp_name("shock.err");
  ASSERT_EQ(imgdisk::sh("truncate -s 1G " + img + " && mkfs.fat -F 32 " + img + " >/dev/null", &out), 0)
      << out;
  std::ofstream(script) << "wait 6\ngsensor shock 1500\ngsensor shock 3000 100\nwait 2\n";
  camsim::result r = camsim::run(
      console_only("--sd " + img + " --monitor-script " + script + " --console-on --for 10", err));
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  size_t id = r.out.find("Identification register:");
  ASSERT_NE(id, std::string::npos) << r.out.substr(0, 6000);
  EXPECT_NE(r.out.find("\t0x10", id), std::string::npos) << r.out.substr(id, 1000);
  EXPECT_NE(r.out.find("\t0x00    Set to:0x83", id), std::string::npos) << r.out.substr(id, 1000);
  std::string replies = slurp(err);
  EXPECT_NE(replies.find("error: gsensor X Y Z (mg) | gsensor shock MG MS"), std::string::npos) << replies;
  EXPECT_NE(replies.find("gsensor: shock 3000 mg for 100 ms"), std::string::npos) << replies;
  for (const std::string &f : {img, script, err})
    unlink(f.c_str());
}

}  // namespace

namespace {

// The power key in REC opens POWEROFF, which writes the drives out and then
// switches the board off: the monitor's later line is never reached, and
// the card passes fsck.fat.
TEST(AppSystem, ThePowerKeyPowersTheBoardOffThroughPoweroff)
{
  std::string img = imgdisk::tmp_name("card.img"), script = imgdisk::tmp_name("power.mon"), out;
  std::string err = imgdisk::tmp_name("power.err");
  ASSERT_EQ(imgdisk::sh("truncate -s 256M " + img + " && mkfs.fat -F 32 " + img + " >/dev/null", &out), 0)
      << out;
  std::ofstream(script) << "wait 6\nkey power tap\nwait 20\nkey record tap\n";
  camsim::result r = camsim::run(
      console_only("--sd " + img + " --monitor-script " + script + " --console-on --for 40", err));
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  EXPECT_NE(r.out.find("[App=POWEROFF] - poweroff"), std::string::npos)
      << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  std::string replies = slurp(err);
  EXPECT_NE(replies.find("key: power tap"), std::string::npos) << replies;
  EXPECT_EQ(replies.find("key: record tap"), std::string::npos) << "off before the monitor's last line";
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img + " 2>&1", &out), 0) << out;
  for (const std::string &f : {img, script, err})
    unlink(f.c_str());
}

}  // namespace

namespace {


// The monitor's A/V cable reaches the main loop as the cable's words: in,
// the composite output is chosen over the LCD; out, the LCD again. A jack
// the board does not have is refused with the usage.
TEST(AppSystem, TheMonitorsAvCablePlugsTheCompositeOutputInAndOut)
{
  std::string script = imgdisk::tmp_name("jack.mon"), err = imgdisk::tmp_name("jack.err");
  // The cable goes in once REC's preview runs (the keys and the panel line
  // are polled again): a first boot also writes the calibration's data.
  std::ofstream(script) << "wait 7\njack av in\nwait 1\njack av out\nwait 1\njack tv in\njack hdmi in\n";
  camsim::result r = camsim::run(console_only("--monitor-script " + script + " --console-on --for 11", err));
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  size_t in = r.out.find(">>> av_jack_event_handler  last_plugin_flag:0  lcd:0 cs:1 cp:0 hdmi:0 vout_cgd:1");
  ASSERT_NE(in, std::string::npos) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  EXPECT_NE(
      r.out.find(">>> av_jack_event_handler  last_plugin_flag:1  lcd:1 cs:0 cp:0 hdmi:0 vout_cgd:1", in),
      std::string::npos);
  std::string replies = slurp(err);
  EXPECT_NE(replies.find("error: jack av|hdmi|charger in|out"), std::string::npos) << replies;
  EXPECT_NE(replies.find("jack: hdmi in"), std::string::npos) << replies;
  unlink(script.c_str());
  unlink(err.c_str());
}

}  // namespace
