// The menus on the whole firmware with its application running: the board
// monitor's keys open the top menu from REC and walk through the picture
// settings, set-up and language menus; the cursor, the page and the values
// move as the keys say (every page of the picture and set-up menus, the
// volume wrapping both ways), a stepped value reaches the preferences and
// the clock, and each screen's snapshot (the OSD over a fixed test picture)
// and its OSD bitmap saved on the card equal their golden pictures. The firmware's start-up alone makes the
// GUI ready: its palette, resources, layouts and the framework's operations.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "app/afw.h"
#include "app/app_prefs.h"
#include "comsvc/print/printk_ctrl.h"
#include "fio/romfs/romfs.h"
#include "gui_board.h"
#include "gui_golden.h"
#include "iav/vout/dsp_vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/cmd/mw_cmd_res.h"
#include "mw/mw.h"
#include "mw/mw_util.h"
#include "peripheral/rtc.h"
#include "sim/board/monitor.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"
#include "ui/gui_res.h"
#include "ui/gui_startup.h"
#include "ui/layouts/layouts.h"
#include "ui/menu/menu_apps.h"
#include "ui/ui_host.h"

using namespace sdsys;

namespace {

constexpr int SCR_W = 320, SCR_H = 240;

void reply(void *ctx, const char *line) { *static_cast<std::string *>(ctx) += std::string(line) + "\n"; }

// The console ring's text written since offset from.
std::string ring_since(uint32_t from)
{
  std::string out;
  for (uint32_t i = from; i != printk_ctrl.in_off; i = (i + 1) % printk_ctrl.ring_size)
    out += printk_ctrl.ring[i];
  return out;
}

// One key tap through the monitor, then the application's handling: the
// key driver saw the release, the condition holds and the OSD no longer
// changes.
bool tap(const char *name, const std::function<bool()> &cond, std::string *log)
{
  uint32_t from = printk_ctrl.in_off;
  (void)monitor_command((std::string("key ") + name + " tap").c_str(), reply, log);
  // The key driver's names of the monitor's keys.
  const std::string key = name;
  const char *driver = key == "left"    ? "L"
                       : key == "right" ? "R"
                       : key == "up"    ? "UP"
                       : key == "down"  ? "DOWN"
                       : key == "set"   ? "SET"
                       : key == "mode"  ? "MODE"
                                        : "MENU";
  std::string released = std::string("Release: ") + driver;
  if (!wait_until([&] { return ring_since(from).find(released) != std::string::npos; }, 5000)) {
    *log += "no release of " + std::string(name) + "\n";
    return false;
  }
  if (!wait_until(cond, 5000)) {
    *log += std::string("no effect of ") + name + "\n";
    return false;
  }
  display_osd_t *o = mw_disp_cmd_get_osd(0);
  std::vector<uint8_t> before;
  return wait_until(
      [&] {
        size_t n = size_t(o->pitch) * SCR_H;
        std::vector<uint8_t> now(o->buf_a, o->buf_a + n);
        if (o->buf_b)
          now.insert(now.end(), o->buf_b, o->buf_b + n);
        bool same = now == before;
        before.swap(now);
        return same;
      },
      5000);
}

// The snapshot of the OSD over the picture, and the OSD alone saved as a
// bitmap on the card (its result into saves).
void snap(const std::string &path, std::string *log, std::vector<int> *saves)
{
  (void)monitor_command(("dsp snap " + path + " vout").c_str(), reply, log);
  (void)dly_tsk(50);
  saves->push_back(mw_gfx_cmd(MW_GFX_SAVE_BMP, 0, 0));
}

app_desc_t *current() { return afw_ctx.current; }

}  // namespace

TEST(GuiMenuKeys, TheKeysWalkTheMenusAndEachScreenEqualsItsGolden)
{
  std::string bin = TEST_BINARY_DIR, log;
  std::string nand = imgdisk::tmp_name("gui_menu.nand");
  ASSERT_EQ(system(("cp " + bin + "/tools/mknand/board_nand.bin " + nand).c_str()), 0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);
  guiboard::card sd;
  const std::string &img = sd.img;
  ASSERT_FALSE(img.empty());
  const std::vector<std::string> screens = {
      "menu_main",       "menu_video",       "menu_video_page2", "menu_video_page3", "menu_video_page4",
      "menu_setup_date", "menu_setup_page2", "menu_setup_page3", "menu_setup_page4", "menu_setup_page5",
      "menu_lang_en",    "menu_lang_ru",     "menu_photo",       "menu_photo_page2", "menu_photo_page3"};
  std::vector<int> saves, volume_steps;
  std::vector<std::string> pngs;
  for (const std::string &s : screens)
    pngs.push_back(imgdisk::tmp_name((s + ".png").c_str()));
  uint32_t md_sens = 99;
  rtc_time_t clock{};
  int lang_after = -1;
  const result &r = boot(
      "app=enable", &sd.cfg,
      [&] {
        ASSERT_TRUE(wait_until([] { return romfs_is_init() != 0; }, 5000));
        ASSERT_TRUE(wait_mw_started());
        ASSERT_TRUE(wait_until([] { return current() == AFW_APP(APP_REC) && afw_is_ready(); }, 30000))
            << (current() ? current()->name : "none");
        // The start-up loaded the GUI's palette and resources, installed the
        // layouts and registered the framework's operations: the test only
        // puts the LCD's OSD over a fixed picture.
        ASSERT_NE(ui_host(), nullptr);
        ASSERT_NE(gobj_get_string(157), nullptr);
        ASSERT_EQ(mw_disp_cmd_get_osd(0)->user_palette, gui_palette_rgb());
        const vout_dev_cfg_t lcd = {VOUT_DEV_LCD, 0, 0, 0};
        ASSERT_EQ(mw_disp_cmd_config(0, &lcd), 0);
        ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 3), 0);
        ASSERT_EQ(guiboard::grey_under_osd(), "");
        app_pref_set8(0xa9, 0);  // motion sensitivity off
        app_pref_set8(PREF_LANGUAGE, 0);
        app_pref_set8(PREF_VOLUME, 10);

        // REC's menu key opens the top menu on its first entry.
        ASSERT_TRUE(tap(
            "menu", [] { return current() == AFW_APP(APP_MENU_MAIN); }, &log))
            << log;
        snap(pngs[0], &log, &saves);
        // Its first entry is the picture settings: 16 items in video mode,
        // the first four on the first page.
        ASSERT_TRUE(tap(
            "set", [] { return current() == AFW_APP(APP_MENU_VIDEO); }, &log))
            << log;
        snap(pngs[1], &log, &saves);
        for (int i = 1; i <= 4; i++)
          ASSERT_TRUE(tap(
              "down", [i] { return menu_video_ctrl()->cursor == i; }, &log))
              << log;
        snap(pngs[2], &log, &saves);  // page 2: "MD Sens." focused, the thumb a quarter down
        ASSERT_TRUE(tap(
            "right", [] { return app_pref_get8(0xa9) == 1; }, &log))
            << log;
        md_sens = app_pref_get8(0xa9);
        // Pages 3 and 4: the thumb steps down a quarter each.
        for (int i = 5; i <= 12; i++) {
          ASSERT_TRUE(tap(
              "down", [i] { return menu_video_ctrl()->cursor == i; }, &log))
              << log;
          if (i == 8 || i == 12)
            snap(pngs[i == 8 ? 3 : 4], &log, &saves);
        }

        // Back in the top menu, the set-up's date: 31 March, the month up
        // gives 30 April.
        ASSERT_TRUE(tap(
            "menu", [] { return current() == AFW_APP(APP_MENU_MAIN); }, &log))
            << log;
        rtc_time_t t{};
        t.year = 2026, t.month = 2, t.day = 31, t.hour = 10, t.min = 20;
        ASSERT_EQ(rtc_set_time(&t), 0);
        ASSERT_TRUE(tap(
            "right", [] { return menu_main_selection() == 1; }, &log))
            << log;
        ASSERT_TRUE(tap(
            "set", [] { return current() == AFW_APP(APP_MENU_SETUP); }, &log))
            << log;
        ASSERT_TRUE(tap(
            "down", [] { return menu_setup_ctrl()->cursor == 1; }, &log))
            << log;
        ASSERT_TRUE(tap(
            "down", [] { return menu_setup_ctrl()->cursor == 2; }, &log))
            << log;
        ASSERT_TRUE(tap(
            "right", [] { return menu_setup_ctrl()->items[2]->cur == 0; }, &log))
            << log;
        ASSERT_TRUE(tap(
            "right", [] { return menu_setup_ctrl()->items[2]->cur == 1; }, &log))
            << log;
        ASSERT_TRUE(tap(
            "up",
            [&] {
              (void)__rtc_get_time(&clock);
              return clock.month == 3;
            },
            &log))
            << log;
        snap(pngs[5], &log, &saves);
        ASSERT_TRUE(tap(
            "set", [] { return menu_setup_state()->paint_event == MENU_PAINT_ITEM_CLOSE; }, &log))
            << log;
        // The set-up's other pages, 18 items four to a page.
        for (int i = 3; i <= 16; i++) {
          ASSERT_TRUE(tap(
              "down", [i] { return menu_setup_ctrl()->cursor == i; }, &log))
              << log;
          if (i % 4 == 0)
            snap(pngs[size_t(5 + i / 4)], &log, &saves);
          if (i == 13) {
            // The volume wraps both ways and reaches the preferences.
            ASSERT_TRUE(tap(
                "right", [] { return app_pref_get8(PREF_VOLUME) == 0; }, &log))
                << log;
            volume_steps.push_back(app_pref_get8(PREF_VOLUME));
            ASSERT_TRUE(tap(
                "left", [] { return app_pref_get8(PREF_VOLUME) == 10; }, &log))
                << log;
            ASSERT_TRUE(tap(
                "left", [] { return app_pref_get8(PREF_VOLUME) == 9; }, &log))
                << log;
            volume_steps.push_back(app_pref_get8(PREF_VOLUME));
          }
        }
        ASSERT_TRUE(tap(
            "menu", [] { return current() == AFW_APP(APP_MENU_MAIN); }, &log))
            << log;

        // The language menu: the cursor on Russian switches the texts at once.
        ASSERT_TRUE(tap(
            "right", [] { return menu_main_selection() == 2; }, &log))
            << log;
        ASSERT_TRUE(tap(
            "set", [] { return current() == AFW_APP(APP_MENU_LANG); }, &log))
            << log;
        snap(pngs[10], &log, &saves);
        ASSERT_TRUE(tap(
            "down", [] { return app_pref_get8(PREF_LANGUAGE) == 5; }, &log))
            << log;
        snap(pngs[11], &log, &saves);
        ASSERT_TRUE(tap(
            "set", [] { return current() == AFW_APP(APP_MENU_MAIN); }, &log))
            << log;
        lang_after = app_pref_get8(PREF_LANGUAGE);

        // Back in REC, the mode key to PREC: its picture settings list the
        // photo items, 11 of them on three pages (in Russian now).
        ASSERT_TRUE(tap(
            "menu", [] { return current() == AFW_APP(APP_REC); }, &log))
            << log;
        ASSERT_TRUE(tap(
            "mode", [] { return current() == AFW_APP(APP_PREC) && afw_is_ready(); }, &log))
            << log;
        (void)dly_tsk(500);  // the mode key's release settles before the next key
        ASSERT_TRUE(tap(
            "menu", [] { return current() == AFW_APP(APP_MENU_MAIN); }, &log))
            << log;
        ASSERT_TRUE(tap(
            "set", [] { return current() == AFW_APP(APP_MENU_VIDEO) && menu_video_ctrl()->count == 11; },
            &log))
            << log;
        snap(pngs[12], &log, &saves);
        for (int i = 1; i <= 8; i++) {
          ASSERT_TRUE(tap(
              "down", [i] { return menu_video_ctrl()->cursor == i; }, &log))
              << log;
          if (i % 4 == 0)
            snap(pngs[size_t(12 + i / 4)], &log, &saves);
        }
      },
      true, 120, [&] { nand_ctrl_model_set_chip(chip); });
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  remove(nand.c_str());
  ASSERT_EQ(r.code, BOARD_STOP_POWER_OFF) << r.ring;
  EXPECT_EQ(md_sens, 1u);
  EXPECT_EQ(clock.year, 2026);
  EXPECT_EQ(clock.month, 3);
  EXPECT_EQ(clock.day, 30);
  EXPECT_EQ(clock.hour, 10);
  EXPECT_EQ(lang_after, 5);
  EXPECT_EQ(volume_steps, std::vector<int>({0, 9})) << "10 wraps to 0 and back to 10, then 9";
  // Each snapshot (the OSD over the picture) and each saved OSD bitmap (the
  // OSD alone) equals its golden.
  EXPECT_EQ(saves, std::vector<int>(screens.size(), 0)) << r.ring;
  // The language menu leaves the live preview visible around its rows: its
  // snapshots are compared where the OSD covers the preview.
  for (size_t i = 0; i < screens.size(); i++) {
    bool live = screens[i].rfind("menu_lang_", 0) == 0;
    EXPECT_EQ(live ? guigold::compare_covered(screens[i], pngs[i], img, int(i) + 1, SCR_W * SCR_H / 2)
                   : guigold::compare(screens[i], pngs[i]),
              "")
        << log;
    EXPECT_EQ(guigold::compare_osd_bmp(img, int(i) + 1, screens[i], SCR_W, SCR_H), "");
    remove(pngs[i].c_str());
  }
  remove(img.c_str());
}
