// The display switch of the applications: for each output, the mode asked
// for and the sink's capability mask, the mode the output is given, its
// parameter, and the device that shows it (printed by the refusal line:
// no display manager runs here); the codec outputs that follow the output.
#include "app_fixture.h"

#include "app/app_device.h"
#include "app/app_display.h"
#include "app/app_prefs.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/mw.h"
#include "chip/aic31.h"
#include "comsvc/idc/idc.h"
#include "peripheral/vout/vout_reg.h"
#include "sim/models/aic31_model.h"

using namespace apptest;

namespace {

constexpr uint8_t LCD = 0, TV = 1, HDMI = 2, NONE = 0xff;
uint32_t bits(std::initializer_list<int> modes)
{
  uint32_t m = 0;
  for (int b : modes)
    m |= 1u << b;
  return m;
}

TEST(AppDisplay, EachOutputTakesTheNearestModeItCanShow)
{
  const struct {
    const char *what;
    uint8_t standard, tv_system, output, component;
    uint32_t cap, asked;
    uint32_t applied, param, device;  // the device's mode is the applied one
    bool fallback_message;
  } rows[] = {
      {"LCD whatever is asked", 0, 0, LCD, 0, 0, 3, 0x26, 1, LCD, false},
      {"LCD of the second standard", 1, 0, LCD, 0, 0, 3, 0x25, 2, LCD, false},
      {"HDMI: the first HD id is the second", 0, 0, HDMI, 0, bits({1, 2, 3, 5}), 0, 3, 2, HDMI, false},
      {"HDMI without 1080i: 720p", 0, 0, HDMI, 0, bits({1, 2, 5}), 3, 1, 2, HDMI, false},
      {"HDMI with 480p only", 0, 0, HDMI, 0, bits({2}), 0, 2, 2, HDMI, false},
      {"HDMI with the default id only", 0, 0, HDMI, 0, bits({5}), 3, 5, 1, HDMI, false},
      {"HDMI taking none: the LCD", 0, 0, HDMI, 0, 0, 3, 0x26, 1, LCD, true},
      {"HDMI: a mode outside the chain is kept", 0, 0, HDMI, 0, bits({12}), 12, 12, 2, HDMI, false},
      {"HDMI, TV system 1: 1080i50", 0, 1, HDMI, 0, bits({4, 6, 7, 8}), 9, 8, 2, HDMI, false},
      {"HDMI, TV system 1 without HD: 576p", 0, 1, HDMI, 0, bits({4, 6}), 9, 4, 2, HDMI, false},
      {"composite: the default id", 0, 0, TV, 0, 0, 3, 5, 1, TV, false},
      {"composite, TV system 1", 0, 1, TV, 0, 0, 3, 6, 1, TV, false},
      {"component keeps an HD id", 0, 0, TV, 1, 0, 0, 3, 2, TV, false},
      {"component: the LCD id is the default id", 0, 0, TV, 1, 0, 0x26, 5, 1, TV, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    run([&] {
      sys_status.video_standard = r.standard;
      sys_status.tv_system = r.tv_system;
      app_display_ids_setup();
      sys_status.display_output = r.output;
      sys_status.component = r.component;
      sys_status.hdmi_cap = r.cap;
      size_t from = ring().size();
      EXPECT_LT(app_change_display(r.asked), 0) << "no display manager";
      std::string said = ring().substr(from);
      EXPECT_EQ(sys_status.display_mode, r.asked);
      EXPECT_EQ(sys_status.display_mode_applied, r.applied);
      EXPECT_EQ(sys_status.display_param, r.param);
      std::string device = "app_change_display: output " + std::to_string(r.device) + " mode " +
                           std::to_string(r.applied) + " ";
      EXPECT_NE(said.find(device), std::string::npos) << said;
      EXPECT_NE(said.find("===>>> app_change_display --- mode:" + std::to_string(r.asked)),
                std::string::npos);
      EXPECT_EQ(said.find("HDMI capability does not meet requirement, use LCD") != std::string::npos,
                r.fallback_message)
          << said;
    });
  }
  // No output: nothing is configured.
  run([] {
    app_display_ids_setup();
    sys_status.display_output = NONE;
    size_t from = ring().size();
    EXPECT_EQ(app_change_display(3), 0);
    EXPECT_EQ(ring().find("set_device", from), std::string::npos);
  });
}

// The cables move the codec's outputs with the display: the loudspeaker's
// pair for the LCD, the line pair for a TV, neither for HDMI.
TEST(AppDisplay, TheAudioRouteFollowsTheCables)
{
  const struct {
    uint32_t word;
    uint8_t route;
  } steps[] = {{0x120000u, 4}, {0x12000au, 0}, {0x12000bu, 4}, {0x120001u, 1}};
  run([&] {
    ASSERT_EQ(idc_init(), 0);
    afw_init();
    afw_ctx.status = AFW_S_READY;
    app_display_ids_setup();
    sys_status.lcd = 1;
    for (const auto &s : steps) {
      app_main_handle(s.word);
      EXPECT_EQ(sys_status.speaker_route, s.route) << std::hex << s.word;
      EXPECT_EQ(aic31_model_reg(AIC31_HPR_OUT) & 9, s.route & 1 ? 9 : 0) << std::hex << s.word;
      EXPECT_EQ(aic31_model_reg(AIC31_LEFT_LOP) & 9, s.route & 4 ? 9 : 0) << std::hex << s.word;
      EXPECT_EQ(aic31_model_reg(AIC31_RIGHT_LOP) & 9, s.route & 4 ? 9 : 0) << std::hex << s.word;
    }
  });
}

// The panel as the display switch leaves it: a stand-in panel driver in the
// LCD slot records its calls. Whenever the LCD is the device shown (the LCD
// output, or HDMI falling back to it) the panel is powered on and given the
// three adjustments of sys_status; a TV or HDMI output leaves it alone.
std::vector<std::string> panel_calls;
int panel_call(const char *what, uint32_t v)
{
  panel_calls.push_back(std::string(what) + " " + std::to_string(v));
  return 0;
}

TEST(AppDisplay, TheLcdSwitchPowersThePanelOnWithItsAdjustments)
{
  lcd_dev_t d{};
  d.set_panel_reg = [](lcd_dev_t *, uint32_t v) { return panel_call("power", v); };
  d.adjust_a = [](lcd_dev_t *, uint32_t v) { return panel_call("a", v); };
  d.adjust_b = [](lcd_dev_t *, uint32_t v) { return panel_call("b", v); };
  d.adjust_c = [](lcd_dev_t *, uint32_t v) { return panel_call("c", v); };
  const struct {
    const char *what;
    uint8_t output;
    uint32_t cap;
    bool panel;
  } rows[] = {
      {"the LCD", LCD, 0, true},
      {"HDMI that takes a mode", HDMI, bits({1, 2, 3, 5}), false},
      {"HDMI that takes none: the LCD", HDMI, 0, true},
      {"a TV", TV, 0, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    run([&] {
      ASSERT_EQ(lcd_register_device(0, &d), 0);
      app_display_ids_setup();
      sys_status.display_output = r.output;
      sys_status.hdmi_cap = r.cap;
      sys_status.panel_adj[APP_LCD_ADJ_B] = 0x30;
      sys_status.panel_adj[APP_LCD_ADJ_A] = 0x41;
      sys_status.panel_adj[APP_LCD_ADJ_C] = 0x7d;
      panel_calls.clear();
      (void)app_change_display(3);
      std::vector<std::string> want;
      if (r.panel)
        want = {"power 1", "a 65", "b 48", "c 125"};
      EXPECT_EQ(panel_calls, want);
    });
  }
  // The start-up defaults: to the panel (b, a, c), the preferences and
  // sys_status.
  run([&] {
    ASSERT_EQ(lcd_register_device(0, &d), 0);
    app_pref_set8(PREF_LCD_ADJ, 0);
    panel_calls.clear();
    app_lcd_defaults();
    EXPECT_EQ(panel_calls, (std::vector<std::string>{"b 65", "a 65", "c 125"}));
    EXPECT_EQ(app_pref_get8(PREF_LCD_ADJ), 0x41);
    EXPECT_EQ(app_pref_get8(PREF_LCD_ADJ + 2), 0x7d);
    EXPECT_EQ(sys_status.panel_adj[APP_LCD_ADJ_C], 0x7d);
    ASSERT_EQ(lcd_unregister_device(0), 0);
  });
}

// The display mode REC asks for, by the sensor display mode and the TV
// system: the second HD id for the sensor's own modes, the default id for
// modes 11 and 12, the fourth id for the project modes 0x64 and 0x74, the
// last asked mode for 0x65.
TEST(AppDisplay, RecsDisplayModeFollowsTheSensorDisplayMode)
{
  const struct {
    uint8_t tv_system, vin;
    uint32_t want;
  } rows[] = {{0, 1, 3},  {0, 3, 3},    {1, 6, 8},    {0, 11, 5},
              {1, 12, 6}, {0, 0x64, 2}, {1, 0x74, 4}, {0, 0x65, 0x26}};
  for (const auto &r : rows) {
    run([&] {
      sys_status.tv_system = r.tv_system;
      app_display_ids_setup();
      sys_status.vin_mode = r.vin;
      sys_status.display_mode = 0x26;
      EXPECT_EQ(app_display_mode_for_rec_mode(), r.want) << int(r.tv_system) << " " << int(r.vin);
    });
  }
}

// A display manager that prints the layer records' windows and the device
// configurations it is given, in the console's order.
int layers_display(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_DISP_SET_WINDOW) {
    const auto *q = mw_cmd_ptr<const display_win_req_t>(uint32_t(p1));
    printk("fake: window %u/%u of %u: %u,%u %ux%u", unsigned(q->win), unsigned(q->selector),
           unsigned(q->cfg->mode), q->rect->x, q->rect->y, q->rect->w, q->rect->h);
  } else if (cmd == MW_DISP_REMOVE_WINDOW) {
    const auto *q = mw_cmd_ptr<const display_win_del_t>(uint32_t(p1));
    printk("fake: default %u/%u of %u", unsigned(q->win), unsigned(q->selector), unsigned(q->cfg->mode));
  } else if (cmd == MW_DISP_CONFIG_DEVICE) {
    printk("fake: device %u", unsigned(mw_cmd_ptr<const vout_dev_cfg_t>(uint32_t(p2))->mode));
  } else if (cmd == MW_DISP_SET_OSD_SIZE) {
    const auto *q = mw_cmd_ptr<const display_osd_size_req_t>(uint32_t(p2));
    printk("fake: osd of %u: %ux%u", unsigned(q->cfg->mode), unsigned(q->w), unsigned(q->h));
  }
  return 0;
}
const mw_ops7_t layers_fake = {nullptr, {}, layers_display, nullptr};

// The lines of the ring from `from` on that start with one of the marks.
std::vector<std::string> lines_since(size_t from, std::initializer_list<const char *> marks)
{
  std::vector<std::string> out;
  std::string r = ring().substr(from);
  for (size_t at = 0; at < r.size();) {
    size_t end = r.find('\n', at);
    std::string line = r.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    for (const char *m : marks) {
      size_t p = line.find(m);
      if (p != std::string::npos) {
        out.push_back(line.substr(p));
        break;
      }
    }
    if (end == std::string::npos)
      break;
    at = end + 1;
  }
  return out;
}

// The four layer records (480i 5, 576i 6, 480p 2, 576p 4) take the
// recording mode's window: a 4:3 mode's 640 x 480 in the middle of the
// 720 pixels (and of the 576 lines); a wide mode, an HD mode and an
// external-input mode give them their full pictures back. The default
// windows: all four for the sensor's display modes, the two main ones for
// the others, none for mode 23.
TEST(AppDisplay, TheLayerRecordsTakeTheWindowsOfTheRecordingMode)
{
  const std::vector<std::string> WIN_43 = {
      "fake: window 0/1 of 5: 40,0 640x480", "fake: window 0/1 of 6: 40,48 640x480",
      "fake: window 0/1 of 2: 40,0 640x480", "fake: window 0/1 of 4: 40,48 640x480"};
  const std::vector<std::string> FULL = {"fake: default 0/1 of 5", "fake: default 0/1 of 6",
                                         "fake: default 0/1 of 2", "fake: default 0/1 of 4"};
  const struct {
    uint32_t mode;
    const std::vector<std::string> &want;
  } rows[] = {{14, WIN_43}, {11, WIN_43}, {15, WIN_43}, {25, WIN_43}, {27, WIN_43},
              {12, FULL},   {13, FULL},   {2, FULL},    {20, FULL},   {10, FULL}};
  for (const auto &r : rows) {
    run([&] {
      mw_ctx.display = &layers_fake;
      app_pref_set32(PREF_MODE, r.mode);
      size_t from = ring().size();
      app_vout_layers_for_mode();
      EXPECT_EQ(lines_since(from, {"fake: "}), r.want) << "mode " << r.mode;
      mw_ctx.display = nullptr;
    });
  }
  const struct {
    uint8_t vin;
    size_t records;
  } defaults[] = {{1, 4}, {19, 4}, {100, 2}, {0, 2}, {23, 0}};
  for (const auto &d : defaults) {
    run([&] {
      mw_ctx.display = &layers_fake;
      sys_status.vin_mode = d.vin;
      size_t from = ring().size();
      app_display_layers_default();
      std::vector<std::string> want(FULL.begin(), FULL.begin() + long(d.records));
      EXPECT_EQ(lines_since(from, {"fake: "}), want) << "sensor display mode " << int(d.vin);
      mw_ctx.display = nullptr;
    });
  }
}

// A change of the recording mode sets the display up in the order of the
// two modes' size classes: towards the larger picture the windows first,
// then the display and the video source; towards the smaller one the video
// source first; between two small pictures the default windows, the video
// source and the display.
TEST(AppDisplay, AModeChangeOrdersTheWindowsTheDisplayAndTheVideoSource)
{
  const struct {
    uint32_t from, to;
    std::vector<std::string> order;
  } rows[] = {
      {14, 2, {"window", "device", "source"}},
      {2, 14, {"source", "window", "device"}},
      {14, 15, {"default", "source", "device"}},
  };
  for (const auto &r : rows) {
    run([&] {
      mw_ctx.display = &layers_fake;
      app_display_ids_setup();
      sys_status.display_output = 0;
      app_pref_set32(PREF_MODE, r.to);
      size_t from = ring().size();
      EXPECT_EQ(app_mode_change(r.from, r.to), 0);
      std::vector<std::string> seen;
      for (const std::string &l : lines_since(
               from, {"fake: window", "fake: default", "fake: device", ">>>> app_select_video_source"})) {
        std::string kind = l.find("window") != std::string::npos    ? "window"
                           : l.find("default") != std::string::npos ? "default"
                           : l.find("device") != std::string::npos  ? "device"
                                                                    : "source";
        if (seen.empty() || seen.back() != kind)
          seen.push_back(kind);
      }
      // A mode without windows of its own gives the records their full
      // pictures back: "default" lines stand for the windows then.
      if (r.to == 2)
        for (auto &k : seen)
          if (k == "default")
            k = "window";
      EXPECT_EQ(seen, r.order) << r.from << " -> " << r.to;
      mw_ctx.display = nullptr;
    });
  }
}

// The main records' OSD (480i 5 and 576i 6) through the TV-system set-up and
// the display switch: the set-up sizes them 720 x 480 for the small
// pictures (modes 11-15, 25-27) in either TV system; a composite TV of the
// second TV system sizes them 720 x 576, or 720 x 480 when REC asks for a
// new mode; the first TV system, a component TV, the LCD, HDMI and the
// large pictures leave them alone.
TEST(AppDisplay, TheSmallPicturesSizeTheMainRecordsOsdForTheTvSystem)
{
  const std::vector<std::string> S480 = {"fake: osd of 5: 720x480", "fake: osd of 6: 720x480"};
  const std::vector<std::string> S576 = {"fake: osd of 5: 720x576", "fake: osd of 6: 720x576"};
  const std::vector<std::string> NONE_ = {};
  const struct {
    uint32_t mode;
    uint8_t tv_system;
    const std::vector<std::string> &setup;
  } systems[] = {{14, 0, S480}, {25, 1, S480},  {11, 1, S480},  {27, 0, S480},
                 {2, 1, NONE_}, {10, 1, NONE_}, {16, 0, NONE_}, {24, 1, NONE_}};
  for (const auto &r : systems) {
    run([&] {
      mw_ctx.display = &layers_fake;
      app_pref_set32(PREF_MODE, r.mode);
      sys_status.tv_system = r.tv_system;
      size_t from = ring().size();
      app_tv_system_setup();
      EXPECT_EQ(lines_since(from, {"fake: osd"}), r.setup) << "mode " << r.mode;
      EXPECT_EQ(app_display_ids[APP_DID_DEFAULT], r.tv_system ? 6u : 5u);
      mw_ctx.display = nullptr;
    });
  }
  const struct {
    const char *what;
    uint32_t mode;
    uint8_t tv_system, output, component;
    bool in_rec, new_mode;
    const std::vector<std::string> &want;
  } rows[] = {
      {"composite, second system, VGA", 14, 1, TV, 0, false, true, S576},
      {"the same in REC, the mode asked again", 14, 1, TV, 0, true, false, S576},
      {"REC asks for a new mode", 15, 1, TV, 0, true, true, S480},
      {"QVGA 240 fps in REC, new mode", 27, 1, TV, 0, true, true, S480},
      {"first system", 14, 0, TV, 0, true, true, NONE_},
      {"component", 14, 1, TV, 1, true, true, NONE_},
      {"a large picture", 2, 1, TV, 0, true, true, NONE_},
      {"the LCD", 14, 1, LCD, 0, true, true, NONE_},
      {"HDMI", 14, 1, HDMI, 0, true, true, NONE_},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    run([&] {
      mw_ctx.display = &layers_fake;
      sys_status.tv_system = r.tv_system;
      app_display_ids_setup();
      app_pref_set32(PREF_MODE, r.mode);
      sys_status.display_output = r.output;
      sys_status.component = r.component;
      sys_status.hdmi_cap = bits({1, 2, 3, 4, 5, 6, 7, 8, 9});
      if (r.in_rec)
        afw_ctx.current = AFW_APP(APP_REC);
      sys_status.display_mode = r.new_mode ? 0 : 3;
      size_t from = ring().size();
      (void)app_change_display(3);
      EXPECT_EQ(lines_since(from, {"fake: osd"}), r.want);
      afw_ctx.current = nullptr;
      mw_ctx.display = nullptr;
    });
  }
}

}  // namespace
