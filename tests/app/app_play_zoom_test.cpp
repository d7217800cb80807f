// PLAY's zoom mode keys: the arrows' pan steps, the factor stepped by a
// short record press within 1x..8x with the direction turned round at a
// bound, a long press turning the direction round with its bitmap, the set
// key for the object, and the words the zoom mode leaves alone.
#include <gtest/gtest.h>

#include "app/app_play.h"
#include "peripheral/hmi.h"

namespace {

constexpr uint32_t REC = HMI_EV_KEY_PRESS(HMI_KEY_REC), REC_UP = HMI_EV_KEY_RELEASE(HMI_KEY_REC);

TEST(PlayZoom, KeysPanStepTheFactorAndTurnTheDirection)
{
  const struct {
    const char *name;
    uint32_t factor;
    int8_t dir;
    uint32_t word;
    uint32_t held_ms;  // record key: from press to release
    int32_t x, y;
    uint32_t new_factor;
    int8_t new_dir;
    int restart;
    uint32_t bitmap;
  } rows[] = {
      {"up", 100, 1, HMI_EV_KEY_PRESS(HMI_KEY_UP), 0, 0, -80, 100, 1, 1, 0},
      {"down", 100, 1, HMI_EV_KEY_PRESS(HMI_KEY_DOWN), 0, 0, 80, 100, 1, 1, 0},
      {"left", 300, -1, HMI_EV_KEY_PRESS(HMI_KEY_L), 0, -80, 0, 300, -1, 1, 0},
      {"right", 300, -1, HMI_EV_KEY_PRESS(HMI_KEY_R), 0, 80, 0, 300, -1, 1, 0},
      {"short in", 100, 1, REC_UP, 300, 0, 0, 140, 1, 1, 0},
      {"short out", 300, -1, REC_UP, 2000, 0, 0, 260, -1, 1, 0},
      {"up to 8x turns round", 780, 1, REC_UP, 100, 0, 0, 800, -1, 1, 0},
      {"reaching 8x turns round", 760, 1, REC_UP, 100, 0, 0, 800, -1, 1, 0},
      {"1x going out stays and turns round", 100, -1, REC_UP, 100, 0, 0, 100, 1, 0, 0},
      {"long press turns to out", 300, 1, REC_UP, 2001, 0, 0, 300, -1, 0, 0xa6},
      {"long press turns to in", 300, -1, REC_UP, 5000, 0, 0, 300, 1, 0, 0xa4},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ply_app_state_t st{};
    st.zoom_mode = 1;
    st.zoom_factor = r.factor;
    st.zoom_dir = r.dir;
    uint32_t press = 0;
    ply_zoom_req_t z;
    if (r.word == REC_UP) {
      ASSERT_EQ(ply_zoom_key(&st, &press, REC, 10000, &z), 1);
      EXPECT_EQ(press, 10000u);
      EXPECT_EQ(z.restart, 0);
    }
    ASSERT_EQ(ply_zoom_key(&st, &press, r.word, 10000 + r.held_ms, &z), 1);
    EXPECT_EQ(z.step_x, r.x);
    EXPECT_EQ(z.step_y, r.y);
    EXPECT_EQ(z.factor, r.new_factor);
    EXPECT_EQ(z.restart, r.restart);
    EXPECT_EQ(z.direction_bitmap, r.bitmap);
    EXPECT_EQ(st.zoom_dir, r.new_dir);
    // The factor is the player's to take.
    EXPECT_EQ(st.zoom_factor, r.factor);
  }
}

TEST(PlayZoom, TheSetKeyGoesToTheObjectAndOtherWordsAreLeft)
{
  ply_app_state_t st{};
  st.zoom_mode = 1;
  st.zoom_factor = 200;
  st.zoom_dir = 1;
  uint32_t press = 0;
  ply_zoom_req_t z;
  ASSERT_EQ(ply_zoom_key(&st, &press, HMI_EV_KEY_PRESS(HMI_KEY_SET), 0, &z), 1);
  EXPECT_EQ(z.to_object, 1);
  EXPECT_EQ(z.restart, 0);
  for (uint32_t w :
       {HMI_EV_KEY_PRESS(HMI_KEY_MENU), HMI_EV_KEY_RELEASE(HMI_KEY_MENU), 0xfffe0026u, 0x40040001u})
    EXPECT_EQ(ply_zoom_key(&st, &press, w, 0, &z), 0) << std::hex << w;
  EXPECT_EQ(st.zoom_factor, 200u);
  EXPECT_EQ(st.zoom_dir, 1);
}

}  // namespace
