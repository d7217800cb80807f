// The board's inputs over a live camsim's monitor socket, in real time: a
// held record key puts its level on ADC channel 2 and a low battery its
// counts on channel 1 (the shell reads both), the battery poll then asks
// for the power-off, and the remote's frames are sent. The key and IR words
// themselves reach the application once it enables its keys (the
// in-process tests of the event services show them).
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "support/camsim_runner.h"

namespace {

TEST(CamsimMonitorInputs, KeysBatteryAndRemoteOverTheSocket)
{
  std::string sock = imgdisk::tmp_name("inputs.sock"), replies = imgdisk::tmp_name("inputs.replies");
  std::string send =
      "(for i in $(seq 50); do [ -S " + sock + " ] && break; sleep 0.1; done; sleep 1; " +
      "printf 'key record hold 20000\\nkey playback\\nir 0xfd807f\\nbattery 700\\n' | timeout 10 socat - "
      "UNIX-CONNECT:" +
      sock + " > " + replies + ") &";
  // The application stays out: its timer groups would keep the board running.
  camsim::result r = camsim::run("--realtime --console-on --cmdline app=disable --monitor " + sock + " 2>&1",
                                 send + " printf 'sleep 4\\nt adc sense\\nsleep 4\\necho end\\n'");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string rep;
  imgdisk::sh("sleep 1; cat " + replies, &rep);
  EXPECT_EQ(
      rep,
      "key: record hold 20000\nkey: playback sent by the remote\nir: 0xfd807f sent\nbattery: 700 counts\n");
  // Channel 2 holds the record key's level, channel 1 the battery.
  EXPECT_NE(r.out.find(" 700 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 25 ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("send power off message....."), std::string::npos) << r.out;
  unlink(replies.c_str());
}

}  // namespace
