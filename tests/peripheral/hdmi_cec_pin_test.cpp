// HDMI-CEC with the transmitter driver registered on the board: the CEC
// part woken by interrupt line 26 (hot-plug edge, received frames), the
// address allocation after the driver's start hands it the EDID, the
// answers to a TV, and the model's pin log of all of it decoded by
// cec-ctl --analyze-pin: every frame on the bus, with its acknowledgement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "comsvc/idc/idc.h"
#include "peripheral/hdmi.h"
#include "peripheral/hdmi_cec.h"
#include "peripheral/vout/vout_reg.h"
#include "sim/models/eddc_model.h"
#include "sim/models/hdmi_model.h"
#include "support/scratch.h"
#include "support/shell.h"
#include "tests/peripheral/hmi_fixture.h"

namespace {

using Frame = std::vector<uint8_t>;

size_t count(const std::string &s, const std::string &what)
{
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
    n++;
  return n;
}

}  // namespace

TEST(HdmiCecPin, PinLogOfAllocationAndAnswersDecodesWithCecCtl)
{
  ASSERT_EQ(shell::run("command -v cec-ctl >/dev/null"), 0) << "cec-ctl (Debian package v4l-utils)";
  std::string log = "/tmp/hdmi_cec_pin_" + std::to_string(getpid()) + ".txt";
  scratch::keep_until_exit(log);
  size_t frames = 0;
  uint32_t la = 0;
  hmi_fixture::Options o;
  o.polls = false;
  EXPECT_EQ(hmi_fixture::run(
                [&] {
                  ASSERT_EQ(hdmi_model_cec_log(log.c_str()), 0);
                  ASSERT_EQ(idc_init(), 0);
                  ASSERT_EQ(hdmi_onchip_register(), 0);
                  hdmi_model_cec_take(1);  // another recorder owns 1
                  ASSERT_EQ(eddc_model_plug_file(
                                (std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/hdmi_tv.bin").c_str()),
                            0);
                  hdmi_model_set_hpd(1);
                  hdmi_model_set_rxsense(1);
                  dly_tsk(100);
                  hdmi_dev_t *d = hdmi_get_device(0);
                  ASSERT_EQ(d->start_output(d, 0, 0), 0);
                  dly_tsk(1000);
                  la = cec_logical_addr();
                  const Frame from_tv[] = {{0x02, 0x83},       {0x02, 0x46},       {0x02, 0x8f},
                                           {0x02, 0x1a, 0x01}, {0x02, 0x09, 0x03}, {0x0f, 0x85}};
                  for (const Frame &f : from_tv) {
                    ASSERT_EQ(hdmi_model_cec_receive(f), 0);
                    dly_tsk(300);
                  }
                  frames = hdmi_model_cec_sent().size() + std::size(from_tv);
                  hdmi_model_cec_log(nullptr);
                  eddc_model_unplug();
                },
                o),
            BOARD_STOP_POWER_OFF);
  EXPECT_EQ(la, 2u);
  std::string out = shell::output("cec-ctl --analyze-pin " + log + " 2>&1");
  SCOPED_TRACE(out);
  // Every frame decoded whole: one EOM each, no bit the analyser rejects.
  EXPECT_EQ(count(out, " EOM "), frames);
  EXPECT_EQ(count(out, "warn"), 0u);
  // The allocation: 1 answers its poll, 2 is free.
  EXPECT_NE(out.find("rx 0x11 EOM ACK"), std::string::npos);
  EXPECT_NE(out.find("rx 0x22 EOM NACK"), std::string::npos);
  for (const char *s : {"REPORT_PHYSICAL_ADDR", "phys-addr: 1.0.0.0", "prim-devtype: record", "SET_OSD_NAME",
                        "Vexa Cam", "REPORT_POWER_STATUS", "DECK_STATUS", "RECORD_STATUS", "ACTIVE_SOURCE",
                        "GIVE_PHYSICAL_ADDR", "GIVE_OSD_NAME", "GIVE_DEVICE_POWER_STATUS", "GIVE_DECK_STATUS",
                        "RECORD_ON", "REQUEST_ACTIVE_SOURCE"})
    EXPECT_NE(out.find(s), std::string::npos) << s;
  // The TV's frames to the camera carry the camera's acknowledgement.
  EXPECT_NE(out.find("rx 0x02 ACK"), std::string::npos);
}
