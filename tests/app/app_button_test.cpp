// The application's button service: what each button type makes of the
// driver's down and up events and of the time a button stays down, the
// combination of two keys, and the service's table commands.
#include "app_fixture.h"

#include "app/app_button.h"
#include "platform/kernel/itron.h"

using namespace apptest;

namespace {

constexpr uint32_t NONE = 0xffffffffu;
constexpr uint32_t P(uint32_t k) { return HMI_EV_KEY_PRESS(k); }
constexpr uint32_t R(uint32_t k) { return HMI_EV_KEY_RELEASE(k); }

app_button_t buttons[4];
app_button_combo_t combos[APP_BTN_COMBOS];
app_button_tables_t tables = {buttons, combos};

void set_up(uint8_t type, uint16_t hold, uint16_t second = 0x40)
{
  ASSERT_EQ(app_button_init(), 0);
  for (auto &b : buttons)
    b = {type, 1, hold, second, 1, 0, 0};
  for (auto &c : combos)
    c = {NONE, NONE, NONE};
  ASSERT_EQ(app_button_set(APP_BTN_COUNT, 4), 0);
  ASSERT_EQ(app_button_set(APP_BTN_TABLE, uint32_t(uintptr_t(&tables))), 0);
  ASSERT_EQ(app_button_enable(), 0);
  // Beyond every hold time since power-on: the first press counts.
  (void)dly_tsk(1000);
}

// One step: a driver event on button 1 (or none), then the words of ms.
struct step {
  int event;  // 0 down, 1 up, -1 none
  uint32_t ms;
  std::vector<uint32_t> words;
};

void play(const char *what, uint8_t type, uint16_t hold, uint32_t repeat_ms, const std::vector<step> &steps)
{
  run([&] {
    set_up(type, hold);
    ASSERT_EQ(app_button_set(APP_BTN_REPEAT_MS, repeat_ms), 0);
    for (size_t i = 0; i < steps.size(); i++) {
      if (steps[i].event >= 0)
        app_button_handler(1, uint32_t(steps[i].event));
      EXPECT_EQ(posted(steps[i].ms), steps[i].words) << what << ", step " << i;
    }
  });
}

TEST(AppButton, EachTypeTurnsDownUpAndHoldingIntoItsWords)
{
  // Long press: the second code once the hold time is reached, then the release.
  play("long", APP_BTN_LONG, 500, 0,
       {{0, 300, {P(1)}}, {-1, 400, {P(0x40)}}, {-1, 600, {}}, {1, 100, {R(1)}}});
  // Pulse: a release of its own, hold + 250 ms after the press.
  play("pulse", APP_BTN_PULSE, 100, 0, {{0, 300, {P(1)}}, {-1, 200, {R(1)}}, {-1, 500, {}}});
  // Debounced: a second press within the hold time is dropped, a release
  // only while the button is down.
  play("debounced", APP_BTN_DEBOUNCED, 400, 0,
       {{0, 100, {P(1)}}, {1, 100, {R(1)}}, {1, 100, {}}, {0, 100, {}}, {0, 500, {}}, {0, 100, {P(1)}}});
  // Repeat: from twice the interval on, a press every interval.
  play("repeat", APP_BTN_REPEAT, 0, 200,
       {{0, 350, {P(1)}}, {-1, 500, {P(1), P(1), P(1)}}, {1, 100, {R(1)}}, {-1, 600, {}}});
  // The second code once, then the releases of both.
  play("long once", APP_BTN_LONG_ONCE, 200, 0, {{0, 300, {P(1)}}, {-1, 400, {P(0x40), R(1), R(0x40)}}});
}

// Two plain keys held together past the window make the combination's code;
// letting go releases the key and the code. Without a combination entry the
// two keys are only themselves.
TEST(AppButton, TwoKeysHeldTogetherMakeTheirCombinationsCode)
{
  run([] {
    set_up(APP_BTN_PLAIN, 0);
    ASSERT_EQ(app_button_set(APP_BTN_COMBO_WINDOW, 100), 0);
    ASSERT_EQ(app_button_cmd(APP_BTN_COMBO_ADD | 2, 3u << 16 | 0x70), 0);
    app_button_handler(2, 0);
    app_button_handler(3, 0);
    EXPECT_EQ(posted(300), (std::vector<uint32_t>{P(2), P(3), P(0x70)}));
    app_button_handler(2, 1);
    app_button_handler(3, 1);
    EXPECT_EQ(posted(100), (std::vector<uint32_t>{R(2), R(0x70), R(3)}));
    ASSERT_EQ(app_button_cmd(APP_BTN_COMBO_REMOVE | 3, 2u << 16), 0) << "either order";
    app_button_handler(2, 0);
    app_button_handler(3, 0);
    EXPECT_EQ(posted(300), (std::vector<uint32_t>{P(2), P(3)}));
    // Post disabled: the button makes nothing.
    ASSERT_EQ(app_button_set(APP_BTN_POST | 1, 0), 0);
    app_button_handler(1, 0);
    EXPECT_EQ(posted(100), std::vector<uint32_t>{});
    uint32_t v = 9;
    EXPECT_EQ(app_button_get(APP_BTN_STATE | 1, &v), 0);
    EXPECT_EQ(v, 0u) << "down";
  });
}

// Six combinations at most, none twice in either order; removing one moves
// the later ones up; unknown commands are refused.
TEST(AppButton, TheCombinationTableHoldsSixDistinctPairs)
{
  run([] {
    set_up(APP_BTN_PLAIN, 0);
    for (uint32_t k = 0; k < 6; k++)
      ASSERT_EQ(app_button_cmd(APP_BTN_COMBO_ADD | k, (k + 10) << 16 | (0x60 + k)), 0) << k;
    EXPECT_EQ(app_button_cmd(APP_BTN_COMBO_ADD | 7, 8u << 16), -1) << "full";
    EXPECT_EQ(app_button_cmd(APP_BTN_COMBO_REMOVE | 1, 11u << 16), 0);
    EXPECT_EQ(combos[1].a, 2u);
    EXPECT_EQ(combos[4].a, 5u);
    EXPECT_EQ(combos[5].a, NONE);
    EXPECT_EQ(app_button_cmd(APP_BTN_COMBO_ADD | 12, 2u << 16), -1) << "already there, reversed";
    EXPECT_EQ(app_button_cmd(APP_BTN_COMBO_REMOVE | 1, 11u << 16), -1) << "gone";
    EXPECT_EQ(app_button_cmd(APP_BTN_COMBO_CLEAR, 0), 0);
    EXPECT_EQ(combos[0].a, NONE);
    uint32_t v = 0;
    EXPECT_EQ(app_button_cmd(0xb9041000u, 0), -1);
    EXPECT_EQ(app_button_get(APP_BTN_COUNT, &v), -1) << "set only";
    EXPECT_EQ(app_button_set(APP_BTN_STATE | 1, 0), -1) << "get only";
    EXPECT_EQ(app_button_get(APP_BTN_HOLD | 9, &v), -1) << "no button 9";
    EXPECT_NE(ring().find("APP_BUTTON COMBKEY: Too many COMBKEYs were set up"), std::string::npos);
    EXPECT_NE(ring().find("APP_BUTTON COMBKEY: Unknown command."), std::string::npos);
  });
}

}  // namespace
