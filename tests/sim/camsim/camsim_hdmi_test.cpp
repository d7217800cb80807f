// camsim with a TV on the HDMI cable: the transmitter's hot-plug poll
// posts the plug word and the application's cable handling moves the
// display output from the LCD to HDMI in the best mode the TV takes, so
// the TV receives the AVI and audio InfoFrames (checked by the CEA-861
// checker) and N and CTS of that mode; the monitor's unplug moves it back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/camsim_runner.h"
#include "support/scratch.h"
#include "support/shell.h"

namespace {

const std::string TV = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/hdmi_tv.bin";
constexpr const char *PLUGGED =
    ">>> av_jack_event_handler  last_plugin_flag:0  lcd:0 cs:0 cp:0 hdmi:1 vout_cgd:1";
constexpr const char *UNPLUGGED =
    ">>> av_jack_event_handler  last_plugin_flag:2  lcd:1 cs:0 cp:0 hdmi:0 vout_cgd:1";

// The bytes of one InfoFrame in an `hdmi status` line ("AVI 82 02 0d ..."),
// padded to the checker's 31-byte record.
std::vector<uint8_t> frame_of(const std::string &line, const std::string &name)
{
  std::vector<uint8_t> f;
  size_t at = line.find(", " + name + " ");
  if (at == std::string::npos)
    return f;
  std::istringstream in(line.substr(at + name.size() + 3));
  std::string word;
  while (in >> word && word.size() == 2 && isxdigit(word[0]) && isxdigit(word[1]))
    f.push_back(uint8_t(std::stoul(word, nullptr, 16)));
  if (!f.empty())
    f.resize(31, 0);
  return f;
}

TEST(CamsimHdmi, PlugAndUnplugReachTheApplicationsCableHandling)
{
  std::string script = std::string(TEST_BINARY_DIR) + "/camsim_hdmi_" + std::to_string(getpid()) + ".txt";
  FILE *f = fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("wait 6\nhdmi status\nhdmi unplug\n", f);
  fclose(f);
  camsim::result r = camsim::run("--console-on --for 8 --hdmi " + TV + " --monitor-script " + script +
                                 " 2>&1");
  unlink(script.c_str());
  EXPECT_EQ(r.status, 0) << r.out;
  size_t in = r.out.find(PLUGGED), out = r.out.find(UNPLUGGED);
  ASSERT_NE(in, std::string::npos) << r.out;
  ASSERT_NE(out, std::string::npos) << r.out;
  EXPECT_LT(in, out);
  EXPECT_EQ(r.out.find(">>> av_jack_event_handler", in + 1), out) << "one output change per cable word";
  EXPECT_NE(r.out.find("camsim: hdmi: unplugged"), std::string::npos) << r.out;

  // The TV lists 1080i60 (VIC 5): the display switch gives it that mode,
  // the transmitter sends its InfoFrames and the audio clock of 48 kHz at
  // 74.25/1.001 MHz.
  EXPECT_NE(r.out.find("===>>> app_change_display --- mode:3"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("app_change_display: output"), std::string::npos) << "no refusal: " << r.out;
  size_t st = r.out.find("hdmi: plugged, ");
  ASSERT_NE(st, std::string::npos) << r.out;
  std::string line = r.out.substr(st, r.out.find('\n', st) - st);
  EXPECT_NE(line.find("HDMI 1920x1080i"), std::string::npos) << line;
  std::vector<uint8_t> avi = frame_of(line, "AVI"), audio = frame_of(line, "audio");
  ASSERT_EQ(avi.size(), 31u) << line;
  ASSERT_EQ(audio.size(), 31u) << line;
  EXPECT_EQ(avi[3 + 4], 5) << "VIC 5";
  unsigned n = 0, cts = 0;
  size_t nat = line.find(", N ");
  ASSERT_NE(nat, std::string::npos) << line;
  ASSERT_EQ(sscanf(line.c_str() + nat, ", N %u CTS %u", &n, &cts), 2) << line;
  EXPECT_EQ(128ull * 48000 * cts * 1001, 74250000000ull * n) << n << "/" << cts;
  std::string bin = "/tmp/camsim_hdmi_if_" + std::to_string(getpid()) + ".bin";
  scratch::keep_until_exit(bin);
  {
    std::ofstream o(bin, std::ios::binary);
    o.write(reinterpret_cast<const char *>(avi.data()), std::streamsize(avi.size()));
    o.write(reinterpret_cast<const char *>(audio.data()), std::streamsize(audio.size()));
  }
  std::string check = shell::output("python3 " + std::string(TEST_SOURCE_DIR) +
                                    "/tests/peripheral/infoframe_check.py " + bin + " 2>&1; echo rc=$?");
  EXPECT_NE(check.find("AVI vic 5 "), std::string::npos) << check;
  EXPECT_NE(check.find("audio cc 2 ca 0 ok"), std::string::npos) << check;
  EXPECT_NE(check.find("rc=0"), std::string::npos) << check;

  // Without a cable the poll posts nothing and the output stays the LCD.
  camsim::result none = camsim::run("--console-on --for 3 2>&1");
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(none.out.find("av_jack_event_handler"), std::string::npos) << none.out;
}

// camsim with the TV on the cable and `--cec-log`: the camera's CEC task
// takes logical address 1 once the EDID gave its physical address, and
// answers the TV's frames from the monitor; `cec-ctl --analyze-pin` decodes
// the pin log: the allocation poll (not acknowledged), the broadcast
// Report Physical Address, the acknowledged requests and the answers.
TEST(CamsimHdmi, TheCecPinLogDecodesWithCecCtl)
{
  std::string base = std::string(TEST_BINARY_DIR) + "/camsim_cec_" + std::to_string(getpid());
  std::string script = base + ".txt", pins = base + ".pin";
  FILE *f = fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("wait 8\ncec send 01 83\nwait 1\ncec send 01 46\nwait 1\n", f);
  fclose(f);
  camsim::result r = camsim::run("--console-on --for 11 --hdmi " + TV + " --cec-log " + pins +
                                 " --monitor-script " + script + " 2>&1");
  unlink(script.c_str());
  EXPECT_EQ(r.status, 0) << r.out;
  std::string cec = shell::output("cec-ctl --analyze-pin " + pins + " 2>&1");
  unlink(pins.c_str());
  // In order: the poll of address 1, its broadcast, each request and its answer.
  const char *want[] = {
      "rx 0x11 EOM NACK: Recording Device 1 to Recording Device 1",
      "REPORT_PHYSICAL_ADDR (0x84):\n\tphys-addr: 1.0.0.0\n\tprim-devtype: record (0x01)",
      "rx 0x83 EOM ACK: GIVE_PHYSICAL_ADDR",
      "REPORT_PHYSICAL_ADDR (0x84):\n\tphys-addr: 1.0.0.0\n\tprim-devtype: record (0x01)",
      "rx 0x46 EOM ACK: GIVE_OSD_NAME",
      "Transmit from Recording Device 1 to TV (1 to 0):\nSET_OSD_NAME (0x47):\n\tname: Vexa Cam",
  };
  size_t at = 0;
  for (const char *w : want) {
    size_t next = cec.find(w, at);
    ASSERT_NE(next, std::string::npos) << w << "\n" << cec;
    at = next + 1;
  }
}

}  // namespace
