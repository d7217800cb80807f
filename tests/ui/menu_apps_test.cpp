// The menu applications on the application framework, keys handed to the
// current application's message table as the main loop hands them: the top
// menu's selection and its way out, the settings lists by mode, each value
// step reaching the preference record at once, and the set-up menu's
// volume, time zone, speed limit and G-sensor rules.
#include "app/app_fixture.h"
#include "peripheral/hmi.h"
#include "ui/menu/menu_apps.h"

namespace {

constexpr uint32_t UP = 0xfffe0000u, DOWN = 0xfffe0001u, LEFT = 0xfffe0002u, RIGHT = 0xfffe0003u;
constexpr uint32_t MENU = 0xfffe0010u, SET = 0xfffe0011u;

// The application the menus are opened from and return to.
const app_msg_entry_t NO_MSGS[] = {{0, nullptr, nullptr, 0}};
void no_screen() {}
int no_paint(app_desc_t *) { return 0; }
const app_screen_t BASE_SCREEN = {no_screen, no_paint};
app_state_t base_state;
int no_op() { return 0; }
app_desc_t base_app = {0, "BASE", NO_MSGS, &base_state, &BASE_SCREEN, no_op, no_op, no_op};

void key(uint32_t k)
{
  (void)exec_msg_handler(afw_ctx.current, k);
  afw_paint_screen(afw_ctx.current);
}

void keys(std::initializer_list<uint32_t> ks)
{
  for (uint32_t k : ks)
    key(k);
}

void open(int app)
{
  base_app.flags = 0;
  ASSERT_EQ(afw_init(), 0);
  afw_switch_to(&base_app);
  afw_switch_to(AFW_APP(app));
  afw_paint_screen(afw_ctx.current);
  ASSERT_EQ(afw_ctx.current, AFW_APP(app));
}

void focus(int item)
{
  for (int i = 0; i < item; i++)
    key(DOWN);
}

}  // namespace

TEST(MenuApps, TheTopMenuSelectsItsEntriesAndLeavesPastEitherEnd)
{
  struct {
    std::vector<uint32_t> keys;
    app_desc_t *current;  // null: back in the base application
    int selection;
  } cases[] = {
      {{RIGHT}, AFW_APP(APP_MENU_MAIN), 1},
      {{RIGHT, RIGHT}, AFW_APP(APP_MENU_MAIN), 2},
      {{RIGHT, RIGHT, RIGHT}, nullptr, 2},
      {{LEFT}, nullptr, 0},
      {{RIGHT, LEFT}, AFW_APP(APP_MENU_MAIN), 0},
      {{MENU}, nullptr, 0},
      {{UP}, nullptr, 0},
      {{SET}, AFW_APP(APP_MENU_VIDEO), 0},
      {{RIGHT, SET}, AFW_APP(APP_MENU_SETUP), 1},
      {{RIGHT, RIGHT, SET}, AFW_APP(APP_MENU_LANG), 2},
      {{RIGHT, RIGHT, SET, MENU}, AFW_APP(APP_MENU_MAIN), 2},
  };
  for (auto &c : cases) {
    (void)apptest::run([&] {
      open(APP_MENU_MAIN);
      for (uint32_t k : c.keys)
        key(k);
      EXPECT_EQ(afw_ctx.current, c.current ? c.current : &base_app);
      EXPECT_EQ(menu_main_selection(), c.selection);
    });
  }
}

TEST(MenuApps, ThePictureMenuListsByModeAndEachStepWritesItsPreference)
{
  (void)apptest::run([] {
    sys_status.menu_origin = 1;  // REC opened the menu
    open(APP_MENU_VIDEO);
    EXPECT_EQ(menu_video_ctrl()->count, 16);
    EXPECT_EQ(menu_video_ctrl()->name_ids[0], 31u);  // "Video resolution"
    // 1920x1080 30P (2) -> 1440x1080 30P (5); left of the first
    // value is the last, 320 x 240 30P (15).
    app_pref_set32(PREF_MODE, 2);
    key(RIGHT);
    EXPECT_EQ(app_pref_get32(PREF_MODE), 5u);
    keys({LEFT, LEFT});
    EXPECT_EQ(app_pref_get32(PREF_MODE), 15u);
    // An unknown code loads as the first value and is replaced.
    app_pref_set32(PREF_MODE, 77);
    keys({DOWN, UP});
    EXPECT_EQ(app_pref_get32(PREF_MODE), 2u);
    // Video flip (item 7) writes its copy too.
    focus(7);
    key(RIGHT);
    EXPECT_EQ(app_pref_get8(PREF_PANEL_FLIP), 1);
    EXPECT_EQ(app_pref_get8(PREF_FLIP_APPLIED), 1);
    // White balance (item 11) stores its table's values.
    keys({DOWN, DOWN, DOWN, DOWN});
    app_pref_set8(0x43, 0);
    keys({DOWN, UP, RIGHT, RIGHT});
    EXPECT_EQ(app_pref_get8(0x43), 4);  // Sunny
    // Up from the first item is the last.
    for (int i = 0; i < 11; i++)
      key(UP);
    key(UP);
    EXPECT_EQ(menu_video_ctrl()->cursor, 15);
    key(MENU);
    EXPECT_EQ(afw_ctx.current, &base_app);
  });
  (void)apptest::run([] {
    // PREC opened the menu; the capture mode (the playback key's) says REC.
    sys_status.menu_origin = 2;
    sys_status.capture_mode = APP_CAPTURE_REC;
    open(APP_MENU_VIDEO);
    EXPECT_EQ(menu_video_ctrl()->count, 11);
    EXPECT_EQ(menu_video_ctrl()->name_ids[0], 134u);  // "Photo size"
    // Two pictures a press switch the flash off.
    app_pref_set8(PREF_LIGHT, 1);
    focus(8);
    key(RIGHT);
    EXPECT_EQ(app_pref_get8(0x54), 1);
    EXPECT_EQ(app_pref_get8(PREF_LIGHT), 0);
  });
}

TEST(MenuApps, SetUpValuesWrapOrStopAtTheirLimits)
{
  enum { TIME_ZONE = 1, SPEED = 7, GS_X = 9, VOLUME = 13 };
  struct {
    const char *what;
    int item;
    uint32_t off;
    int width;
    uint32_t start;
    std::vector<uint32_t> keys;
    std::vector<uint32_t> after;  // the field after each key
  } cases[] = {
      {"volume wraps", VOLUME, PREF_VOLUME, 1, 1, {LEFT, LEFT, RIGHT, RIGHT}, {0, 10, 0, 1}},
      {"time zone stops", TIME_ZONE, PREF_TIME_ZONE, 1, 11, {RIGHT, RIGHT}, {12, 12}},
      {"time zone stops below",
       TIME_ZONE,
       PREF_TIME_ZONE,
       1,
       uint8_t(-11),
       {LEFT, LEFT},
       {uint8_t(-12), uint8_t(-12)}},
      {"speed up", SPEED, 0xa6, 2, 999, {RIGHT, RIGHT}, {5, 10}},
      {"speed past the top", SPEED, 0xa6, 2, 245, {RIGHT, RIGHT, RIGHT}, {250, 999, 5}},
      {"speed down", SPEED, 0xa6, 2, 999, {LEFT, LEFT}, {250, 245}},
      {"speed past the bottom", SPEED, 0xa6, 2, 10, {LEFT, LEFT, LEFT}, {5, 999, 250}},
      {"G-sensor stops", GS_X, 0x93, 4, 9, {RIGHT, RIGHT, LEFT}, {10, 10, 9}},
      {"G-sensor stops at 0", GS_X, 0x93, 4, 1, {LEFT, LEFT}, {0, 0}},
  };
  for (auto &c : cases) {
    (void)apptest::run([&] {
      uint8_t *p = app_prefs.b + c.off;
      for (int i = 0; i < c.width; i++)
        p[i] = uint8_t(c.start >> (8 * i));
      open(APP_MENU_SETUP);
      focus(c.item);
      ASSERT_EQ(menu_setup_ctrl()->cursor, c.item) << c.what;
      for (size_t k = 0; k < c.keys.size(); k++) {
        key(c.keys[k]);
        uint32_t v = 0;
        for (int i = c.width - 1; i >= 0; i--)
          v = v << 8 | p[i];
        EXPECT_EQ(v, c.after[k]) << c.what << " key " << k;
      }
    });
  }
}

TEST(MenuApps, TheLanguageTakesEffectOnTheCursorAndTheSetUpLeavesOnSet)
{
  (void)apptest::run([] {
    app_pref_set8(PREF_LANGUAGE, 0);
    open(APP_MENU_LANG);
    key(DOWN);
    EXPECT_EQ(app_pref_get8(PREF_LANGUAGE), 5);
    key(DOWN);
    EXPECT_EQ(app_pref_get8(PREF_LANGUAGE), 0);
    keys({UP, SET});
    EXPECT_EQ(afw_ctx.current, &base_app);
    // Opened again, the cursor starts on the chosen language.
    afw_switch_to(AFW_APP(APP_MENU_LANG));
    EXPECT_EQ(menu_lang_ctrl()->cursor, 1);
  });
  (void)apptest::run([] {
    open(APP_MENU_SETUP);
    // "Reset" with "YES" restores the defaults with the factory's choices
    // (volume 10, the white balance of the defaults) and leaves.
    app_pref_set8(PREF_VOLUME, 3);
    app_pref_set8(PREF_WHITE_BALANCE, 2);
    focus(16);
    keys({RIGHT, SET});
    EXPECT_EQ(app_pref_get8(PREF_VOLUME), 10);
    EXPECT_EQ(app_pref_get8(PREF_WHITE_BALANCE), app_prefs_defaults.b[PREF_WHITE_BALANCE]);
    EXPECT_EQ(afw_ctx.current, &base_app);
  });
}

TEST(MenuApps, TheSlideShowChoiceAndTheAdjustmentsStopAtTheirLimits)
{
  (void)apptest::run([] {
    open(APP_MENU_PLAY);
    EXPECT_EQ(menu_play_ctrl()->count, 2);
    // Moving the cursor puts both values back to their first.
    keys({RIGHT, DOWN});
    EXPECT_EQ(menu_play_ctrl()->items[0]->cur, 0);
    keys({RIGHT, RIGHT, RIGHT});  // "3 seconds"
    EXPECT_EQ(menu_play_ctrl()->items[1]->cur, 3);
    key(SET);
    EXPECT_EQ(afw_ctx.current, &base_app);
  });
  (void)apptest::run([] {
    open(APP_MENU_ADJUST);
    EXPECT_EQ(menu_adjust_ctrl()->count, 8);
    // The names are the adjustment texts, rewritten into their slots on
    // each page.
    EXPECT_STREQ(menu_adjust_ctrl()->name_texts[0], "IMG.Brightness");
    EXPECT_EQ(menu_adjust_ctrl()->name_ids[7], 234u);
    // Sharpness (item 2) runs 0..5 and stops there.
    focus(2);
    for (int i = 0; i < 7; i++)
      key(RIGHT);
    EXPECT_EQ(menu_adjust_value(2), 5);
    for (int i = 0; i < 7; i++)
      key(LEFT);
    EXPECT_EQ(menu_adjust_value(2), 0);
    // Hue (item 4) stops at -15.
    keys({DOWN, DOWN});
    for (int i = 0; i < 20; i++)
      key(LEFT);
    EXPECT_EQ(menu_adjust_value(4), -15);
    key(MENU);
    EXPECT_EQ(afw_ctx.current, &base_app);
  });
}
