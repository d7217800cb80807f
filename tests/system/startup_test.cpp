// The application's start-up on the whole firmware: its messages in their
// order, the codec's route and volume, the "demoapp" choices' messages and
// the power-off of a battery too weak to start.
#include <gtest/gtest.h>

#include <string>

#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "chip/aic31.h"
#include "sim/models/aic31_model.h"
#include "sim/models/keys_model.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

// Each step found after the one before it: "" or what went missing.
std::string in_order(const std::string &ring, std::initializer_list<const char *> steps)
{
  size_t at = 0;
  for (const char *step : steps) {
    size_t next = ring.find(step, at);
    if (next == std::string::npos)
      return std::string("missing after offset ") + std::to_string(at) + ": " + step;
    at = next;
  }
  return "";
}

// The value of the last write of reg in the codec's trace at or before
// index end (exclusive), -1 when none.
int last_write(uint8_t reg, int end)
{
  int v = -1;
  for (int i = 0; i < end; i++) {
    aic31_model_write_t w;
    if (aic31_model_trace_get(i, &w) == 0 && w.reg == reg)
      v = w.value;
  }
  return v;
}

}  // namespace

TEST(Startup, TheStartUpPrintsItsStepsInOrderAndSetsTheCodecsRouteAndVolume)
{
  board b("64M");
  std::string ring;
  int route_hp = -1, route_lop = -1, volume = -1;
  uint8_t thumb = 0, by_menu = 0xff, mic = 0xff;
  std::string log = b.boot([&] {
    ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
    ring = ring_since(0);
    thumb = sys_status.thumb_mode;
    by_menu = app_pref_get8(PREF_MODE_BY_MENU);
    mic = sys_status.mic_gain;
    // The start-up's writes: up to the volume's, which follows the route.
    int n = aic31_model_trace_count(), vol_at = -1;
    for (int i = 0; i < n && vol_at < 0; i++) {
      aic31_model_write_t w;
      // 4 + 6 x (10 - 5): the default volume 5 as the DAC's attenuation.
      if (aic31_model_trace_get(i, &w) == 0 && w.reg == AIC31_LDAC_VOL && w.value == 34)
        vol_at = i;
    }
    ASSERT_GE(vol_at, 0) << "the volume 5 never reached the DAC";
    volume = 34;
    route_hp = last_write(AIC31_HPR_OUT, vol_at);
    route_lop = last_write(AIC31_LEFT_LOP, vol_at);
  });
  ASSERT_EQ(log, "");
  EXPECT_EQ(in_order(ring, {"Save default preference", "Re-load default preference",
                            "=============>>>>>>>>>>>Setting audio volume! 5", "[App=MAIN] - init",
                            "[App=REC] - start"}),
            "")
      << ring;
  // The loudspeaker's pair on, the line pair off, before the volume.
  EXPECT_EQ(volume, 34);
  EXPECT_EQ(route_hp & 9, 9) << route_hp;
  EXPECT_EQ(route_lop & 9, 0) << route_lop;
  EXPECT_EQ(thumb, 0x1a);
  EXPECT_EQ(by_menu, 0);
  EXPECT_EQ(mic, 0) << "the microphone preference 0: on";
  EXPECT_EQ(ring.find("DemoApp set to"), std::string::npos);
  EXPECT_EQ(ring.find("Turn off advanced thumbnail mode"), std::string::npos);
}

TEST(Startup, TheDemoappChoicesPrintTheirMessagesAndSetTheirBytes)
{
  const struct {
    const char *options;
    std::initializer_list<const char *> messages;
    std::initializer_list<const char *> absent;
    uint8_t product, thumb, by_menu;
  } rows[] = {
      {"demoapp=dv_type,dcf,advthm,dcf_type1 mode=image",
       {"DemoApp set to DV type", "DemoApp file system set to DCF", "Switch mode by menu",
        "Current file system doesn't have DCIM root", "Turn off advanced thumbnail mode"},
       {"DemoApp set to DSC type"},
       0,
       0x1a,
       1},
      {"demoapp=dsc_type,advthm",
       {"DemoApp set to DSC type"},
       {"DemoApp file system set to", "Switch mode by menu", "Turn off advanced thumbnail mode"},
       1,
       0x20,
       0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.options);
    board b("64M");
    b.cmdline += std::string(" ") + r.options;
    std::string ring;
    uint8_t product = 0xff, thumb = 0, by_menu = 0xff;
    std::string log = b.boot([&] {
      ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
      ring = ring_since(0);
      product = app_pref_get8(PREF_PRODUCT);
      thumb = sys_status.thumb_mode;
      by_menu = app_pref_get8(PREF_MODE_BY_MENU);
    });
    ASSERT_EQ(log, "");
    EXPECT_EQ(in_order(ring, r.messages), "") << ring;
    for (const char *m : r.absent)
      EXPECT_EQ(ring.find(m), std::string::npos) << m;
    EXPECT_EQ(product, r.product);
    EXPECT_EQ(thumb, r.thumb);
    EXPECT_EQ(by_menu, r.by_menu);
  }
}

TEST(Startup, ABatteryBelowTheStartThresholdWithoutUsbPowerSwitchesTheBoardOff)
{
  const struct {
    uint32_t battery;
    bool usb;
    bool powers_off;
  } rows[] = {
      {699, false, true},
      {699, true, false},
      {700, false, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.battery) + (r.usb ? " with USB power" : ""));
    board b("64M");
    bool started = false;
    const sdsys::result &res = sdsys::boot(
        b.cmdline.c_str(), &b.card,
        [&] {
          // The application's first screen, or the power going off first.
          started = sdsys::wait_until(
              [] { return ring_since(0).find("[App=MAIN] - init") != std::string::npos; }, 30000);
        },
        false, 60,
        [&] {
          nand_ctrl_model_set_chip(b.chip);
          keys_model_battery(r.battery);
          keys_model_usb(r.usb ? 1 : 0);
        });
    std::string ring = ring_since(0);
    EXPECT_EQ(res.code, BOARD_STOP_POWER_OFF);
    bool off_message = ring.find("without USB power: power off") != std::string::npos;
    EXPECT_EQ(off_message, r.powers_off) << ring.substr(ring.size() > 3000 ? ring.size() - 3000 : 0);
    EXPECT_EQ(started, !r.powers_off);
    EXPECT_EQ(ring.find("[App=MAIN] - init") != std::string::npos, !r.powers_off);
  }
}
