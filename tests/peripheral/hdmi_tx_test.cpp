// The transmitter driver "VEXA" on the board: a sink plugged through the
// E-DDC and transmitter models, the driver's start, configuration and
// audio set-up through the HDMI registry, and what the sink receives: the
// outcome per EDID fixture, the InfoFrames checked by a CEA-861 checker in
// Python, N and CTS against 128 x fs x CTS = f_TMDS x N, and the hot-plug
// poll's events.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "chip/hdmi.h"
#include "comsvc/idc/idc.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/rct/rct.h"
#include "peripheral/hdmi.h"
#include "peripheral/hdmi_packet.h"
#include "peripheral/vout/vout_dev.h"
#include "peripheral/vout/vout_reg.h"
#include "platform/bus/io.h"
#include "sim/models/eddc_model.h"
#include "sim/models/hdmi_model.h"
#include "support/scratch.h"
#include "support/shell.h"
#include "tests/peripheral/hmi_fixture.h"

namespace {

const std::string FIXTURES = std::string(TEST_SOURCE_DIR) + "/tests/fixtures/edid/";

uint32_t reg(uint32_t off) { return readl(HDMI_BASE + off); }

// Print ring text from a mark on.
struct Printed {
  uint32_t from = printk_ctrl.in_off;
  std::string text() const
  {
    uint32_t to = printk_ctrl.in_off, start = to >= from ? from : 0;
    return std::string(printk_ctrl.ring + start, to - start);
  }
  bool has(const std::string &s) const { return text().find(s) != std::string::npos; }
};

void plug(const std::string &name)
{
  if (name.empty()) {
    eddc_model_unplug();
    hdmi_model_set_rxsense(0);
    hdmi_model_set_hpd(0);
    return;
  }
  ASSERT_EQ(eddc_model_plug_file((FIXTURES + name).c_str()), 0) << name;
  hdmi_model_set_hpd(1);
  hdmi_model_set_rxsense(1);
}

// The driver registered on a board with the event services and I2C.
void on_board(const std::function<void()> &body)
{
  hmi_fixture::Options o;
  o.polls = false;
  EXPECT_EQ(hmi_fixture::run(
                [&] {
                  ASSERT_EQ(idc_init(), 0);
                  rct_set_audio_clk_src(1);  // the audio PLL, as the audio layer leaves it
                  ASSERT_EQ(hdmi_onchip_register(), 0);
                  body();
                  eddc_model_unplug();
                },
                o),
            BOARD_STOP_POWER_OFF);
}

std::vector<int> slot_vics(const hdmi_state_t &s)
{
  std::vector<int> v;
  for (const hdmi_slot_t &sl : s.slots)
    if (sl.h_active)
      v.push_back(sl.vic);
  return v;
}

bool has_vic(const std::vector<int> &v, int vic) { return std::find(v.begin(), v.end(), vic) != v.end(); }

}  // namespace

// Start and configuration per sink: no cable, a DVI monitor, EDID 1.2,
// VICs 4 and 5 only, the modes the configuration refuses, 33 timings.
TEST(HdmiTx, StartAndConfigurationPerSink)
{
  struct Case {
    const char *fixture;  // "" no cable
    int start;
    uint8_t edid_status, cable_status;
    uint32_t cap_mask, cap;  // video_cap & mask == cap
    uint32_t mode;
    int config;
    const char *lines[3];
  };
  const Case cases[] = {
      {"",
       -1,
       EDID_NOT_READ,
       HDMI_CABLE_UNPLUGGED,
       ~0u,
       0,
       1,
       -2,
       {"Hot plug detection failed", "Cable unplug\r\nEDID read corrupted", "DVI mode = 720p60 (0x01)"}},
      {"dvi_cea.bin",
       -1,
       EDID_NO_HDMI_OUI,
       HDMI_CABLE_DVI,
       0,
       0,
       1,
       -2,
       {"No HDMI signature", "DVI mode = 720p60 (0x01)", "Enable TX"}},
      {"edid12.bin",
       -1,
       EDID_BAD_VERSION,
       HDMI_CABLE_DVI,
       0x14,
       0x14,
       2,
       -2,
       {"EDID-861B ver not support", "Force set video format = 0x00000014", "DVI mode = 480p (0x02)"}},
      {"vic4_5.bin",
       0,
       EDID_OK,
       HDMI_CABLE_HDMI,
       ~0u,
       0x2a,
       1,
       0,
       {"Video capability = 0x0000002a", "HDMI mode = 720p60 (0x01)", ""}},
      {"hdmi_tv.bin",
       0,
       EDID_OK,
       HDMI_CABLE_HDMI,
       0,
       0,
       0,
       -1,
       {"HDMI mode = Unknown format (0x00)", "", ""}},
      {"hdmi_tv.bin",
       0,
       EDID_OK,
       HDMI_CABLE_HDMI,
       0,
       0,
       9,
       -1,
       {"HDMI mode = Unknown format (0x09)", "", ""}},
      {"hdmi_tv.bin",
       0,
       EDID_OK,
       HDMI_CABLE_HDMI,
       0,
       0,
       10,
       -1,
       {"HDMI mode = Unknown format (0x0a)", "", ""}},
      {"timings33.bin", 0, EDID_OK, HDMI_CABLE_HDMI, 0, 0, 8, 0, {"HDMI mode = 1080i50 (0x08)", "", ""}},
  };
  on_board([&] {
    hdmi_dev_t *d = hdmi_get_device(0);
    ASSERT_NE(d, nullptr);
    ASSERT_STREQ(d->name, "VEXA");
    hdmi_state_t *s = hdmi_get_state();
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string("fixture '") + c.fixture + "' mode " + std::to_string(c.mode));
      plug(c.fixture);
      Printed p;
      EXPECT_EQ(d->start_output(d, 0, 0), c.start);
      EXPECT_EQ(s->edid_status, c.edid_status);
      EXPECT_EQ(s->cable_status, c.cable_status);
      EXPECT_EQ(s->audio_info.video_cap & c.cap_mask, c.cap) << std::hex << s->audio_info.video_cap;
      EXPECT_EQ(d->config(d, c.mode, 1), c.config);
      for (const char *l : c.lines)
        EXPECT_TRUE(p.has(l)) << l << "\n" << p.text();
      std::vector<int> vics = slot_vics(*s);
      hdmi_model_sink sink = hdmi_model_sink_view();
      if (c.config == -2) {
        // DVI: the transmitter runs in DVI mode and no InfoFrame goes out.
        EXPECT_TRUE(sink.tx_on);
        EXPECT_FALSE(sink.hdmi_mode);
        EXPECT_TRUE(sink.avi.empty());
      }
      if (!strcmp(c.fixture, "edid12.bin")) {
        EXPECT_TRUE(has_vic(vics, 2));
        EXPECT_TRUE(has_vic(vics, 17));
      }
      if (!strcmp(c.fixture, "timings33.bin")) {
        EXPECT_EQ(vics.size(), size_t(HDMI_SLOTS));  // the 33rd timing is dropped
        uint16_t cur = s->cur_format;                // a packed field
        EXPECT_EQ(cur, 14);                          // nothing ran past the slots
      }
      EXPECT_EQ(d->shutdown(d), 0);
      EXPECT_EQ(s->edid_status, EDID_NOT_READ);
      EXPECT_EQ(reg(HDMI_CLK_ENABLE) & HDMI_CLK_ON, 0u);
    }
  });
}

// A second start reports the stored outcome: 0 at once (the EDID handed
// to the CEC part again) after a good one, -1 after a failed one until a
// shutdown lets the next start read again.
TEST(HdmiTx, SecondStartKeepsTheOutcomeUntilShutdown)
{
  on_board([&] {
    hdmi_dev_t *d = hdmi_get_device(0);
    plug("hdmi_tv.bin");
    EXPECT_EQ(d->start_output(d, 0, 0), 0);
    Printed p;
    EXPECT_EQ(d->start_output(d, 0, 0), 0);
    EXPECT_TRUE(p.has("Send EDID down to CEC"));
    EXPECT_FALSE(p.has("Status Value")) << "no second read";
    d->shutdown(d);
    plug("dvi_cea.bin");
    EXPECT_EQ(d->start_output(d, 0, 0), -1);
    plug("hdmi_tv.bin");
    EXPECT_EQ(d->start_output(d, 0, 0), -1);  // the failed outcome stays
    d->shutdown(d);
    EXPECT_EQ(d->start_output(d, 0, 0), 0);
  });
}

// An HDMI TV through the display's HDMI set-up: per mode and sample rate
// the InfoFrames the sink receives pass the Python checker, and N and CTS
// satisfy 128 x fs x CTS = f_TMDS x N for the mode's TMDS clock.
TEST(HdmiTx, SinkReceivesValidInfoFramesAndExactAudioClock)
{
  ASSERT_EQ(shell::run("command -v python3 >/dev/null"), 0);
  struct Case {
    uint32_t mode, format;
    uint64_t clk_num, clk_den;  // TMDS clock in Hz as a fraction
    uint32_t rate;
    uint32_t vic, width, lines;
  };
  const Case cases[] = {
      {1, 2, 74250000000ull, 1001, 48000, 4, 1280, 720},
      {7, 2, 74250000, 1, 48000, 19, 1280, 720},
      {2, 2, 27000000, 1, 48000, 3, 720, 480},
      {4, 1, 27000000, 1, 44100, 17, 720, 576},
      {3, 2, 74250000000ull, 1001, 32000, 5, 1920, 540},
      {8, 2, 74250000, 1, 96000, 20, 1920, 540},
      {5, 1, 27000000, 1, 48000, 6, 1440, 240},
      {11, 2, 74250000, 1, 48000, 33, 1920, 1080},
      {12, 2, 74250000000ull, 1001, 48000, 34, 1920, 1080},
  };
  std::vector<uint8_t> all;
  on_board([&] {
    hdmi_dev_t *d = hdmi_get_device(0);
    plug("hdmi_tv.bin");
    ASSERT_EQ(d->start_output(d, 0, 0), 0);
    for (const Case &c : cases) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + " rate " + std::to_string(c.rate));
      Printed p;
      ASSERT_EQ(hdmi_vout_config(0, c.mode, c.format), 0) << p.text();
      if (c.rate != 48000) {
        ASSERT_EQ(hdmi_op_audio_setup(0, 0, c.rate), 0);
      }
      hdmi_model_sink sink = hdmi_model_sink_view();
      EXPECT_TRUE(sink.tx_on && sink.hdmi_mode);
      EXPECT_FALSE(sink.av_mute);
      EXPECT_EQ(sink.width, c.width);
      EXPECT_EQ(sink.lines, c.lines);
      ASSERT_EQ(sink.avi.size(), 31u);
      ASSERT_EQ(sink.audio.size(), 31u);
      EXPECT_EQ(sink.avi[3 + 4], c.vic);
      EXPECT_EQ(sink.audio[3 + 1], 1) << "two channels";
      EXPECT_EQ(sink.audio[3 + 4], 0) << "allocation 0";
      EXPECT_EQ(128 * uint64_t(c.rate) * sink.cts * c.clk_den, c.clk_num * sink.n)
          << sink.n << "/" << sink.cts;
      // The audio clock is 12.288 MHz: 44.1 kHz has no over-sampling code
      // and leaves the audio path as it was; the InfoFrame still goes out.
      EXPECT_EQ(p.has("Unknown audio sample rate"), c.rate == 44100);
      if (c.rate != 44100) {
        EXPECT_EQ(reg(HDMI_I2S_LINES) & 7, 1u) << "I2S line 0";
        EXPECT_EQ(reg(HDMI_AUD_PATH), HDMI_AUD_PATH_RUN);
        EXPECT_EQ(reg(HDMI_AUD_OVERSAMPLE), c.rate == 96000 ? 0u : c.rate == 32000 ? 2u : 1u);
        uint32_t fs = c.rate == 48000 ? 2 : c.rate == 32000 ? 3 : 0;
        EXPECT_EQ(reg(HDMI_CH_STATUS) >> 24 & 0xf, fs);
      }
      EXPECT_EQ(p.has("32 kHz, 44.1 kHz and 48 kHz only"), c.rate == 96000) << "the rate warning";
      all.insert(all.end(), sink.avi.begin(), sink.avi.end());
      all.insert(all.end(), sink.audio.begin(), sink.audio.end());
    }
    // 48 kHz at 74.176 MHz: the values a sink expects.
    ASSERT_EQ(hdmi_vout_config(0, 1, 2), 0);
    EXPECT_EQ(hdmi_model_sink_view().n, 11648u);
    EXPECT_EQ(hdmi_model_sink_view().cts, 140625u);
    // The monitor's `hdmi status` text of the same.
    std::string text = hdmi_model_sink_text();
    for (const char *part : {"HDMI 1280x720p", ", AVI 82 02 0d ", ", audio 84 01 0a ", "N 11648 CTS 140625"})
      EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  });
  std::string path = "/tmp/hdmi_tx_if_" + std::to_string(getpid()) + ".bin";
  scratch::keep_until_exit(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(all.data()), std::streamsize(all.size()));
  std::string out = shell::output("python3 " + std::string(TEST_SOURCE_DIR) +
                                  "/tests/peripheral/infoframe_check.py " + path + " 2>&1; echo rc=$?");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("bad"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * 9 + 1) << out;
}

// A mode the sink does not list gives -2 for that call only: the next
// listed mode is HDMI again, with its InfoFrames.
TEST(HdmiTx, AnUnlistedModeLeavesTheSinkHdmi)
{
  on_board([&] {
    hdmi_dev_t *d = hdmi_get_device(0);
    plug("vic4_5.bin");
    ASSERT_EQ(d->start_output(d, 0, 0), 0);
    EXPECT_EQ(hdmi_vout_config(0, 8, 2), -2);  // 1080i50: not listed
    EXPECT_EQ(hdmi_vout_config(0, 1, 2), 0);
    hdmi_model_sink sink = hdmi_model_sink_view();
    EXPECT_TRUE(sink.hdmi_mode);
    ASSERT_EQ(sink.avi.size(), 31u);
    EXPECT_EQ(sink.avi[3 + 4], 4);
    EXPECT_EQ(hdmi_get_state()->cable_status, HDMI_CABLE_HDMI);
  });
}

// The hot-plug poll: a plug is posted after 30 stable samples of hot plug
// and receiver sense (not while only hot plug is up), an unplug at once.
TEST(HdmiTx, HotPlugPollPostsPlugAndUnplug)
{
  on_board([&] {
    EXPECT_TRUE(hmi_fixture::receive_for(200).empty());
    hdmi_model_set_hpd(1);
    EXPECT_TRUE(hmi_fixture::receive_for(1200).empty()) << "no receiver sense yet";
    hdmi_model_set_rxsense(1);
    uint64_t t0 = hmi_fixture::now_ms();
    uint32_t w = 0;
    ASSERT_EQ(hmi_receive_event_timeout(&w, 2000), E_OK);
    EXPECT_EQ(w, 0x0012000au);
    EXPECT_GE(hmi_fixture::now_ms() - t0, 30u * 29u);
    hdmi_model_set_hpd(0);
    t0 = hmi_fixture::now_ms();
    ASSERT_EQ(hmi_receive_event_timeout(&w, 500), E_OK);
    EXPECT_EQ(w, 0x0012000bu);
    EXPECT_LE(hmi_fixture::now_ms() - t0, 90u);
  });
}
