// The OSD graphics implementation on a kernel without the DSP: the
// per-channel dispatcher, layers and the hit test, rotation, double
// buffering into the back buffer, and the refusal of a bitmap save wider
// than its row buffer.
#include <string.h>

#include <string>

#include "iav/vout/dsp_vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/gfx/gfx.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"

namespace {

struct scene {
  gobj_t objs[5];
  gobj_t *ptrs[5];
  gfx_layout_t layout = {5, ptrs};

  // Object 0 gives the canvas; 1 on layer 1 and 2 on layer 4 overlap at
  // (30, 30); 3 lies on layer 6; 4 on layer 0.
  explicit scene(uint16_t w = 320, uint16_t h = 240)
  {
    memset(objs, 0, sizeof objs);
    objs[0].w = w, objs[0].h = h;
    auto set = [&](int i, int layer, int x, int y, int ww, int hh, uint8_t c) {
      objs[i].header = uint16_t(layer << GOBJ_LAYER_SHIFT);
      objs[i].x = uint16_t(x), objs[i].y = uint16_t(y), objs[i].w = uint16_t(ww), objs[i].h = uint16_t(hh);
      objs[i].colour = c;
    };
    set(1, 1, 10, 10, 40, 40, 3);
    set(2, 4, 25, 25, 40, 40, 4);
    set(3, 6, 100, 100, 20, 20, 5);
    set(4, 0, 200, 50, 30, 30, 6);
    for (int i = 0; i < 5; i++)
      ptrs[i] = &objs[i];
  }

  void start()
  {
    mw_init();
    ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0), 0);
    ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&layout)), 0);
    for (int i = 1; i < 5; i++)
      ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, i), 0);
  }
};

int gfx(mw_cmd_t cmd, int32_t p1 = 0, int32_t p2 = 0) { return mw_gfx_cmd(cmd, p1, p2); }

int hit(int ch, int x, int y)
{
  int32_t p[2] = {x, y};
  return gfx(MW_GFX_HIT_TEST, ch, mw_cmd_arg(p));
}

}  // namespace

TEST(Gfx, ChannelsLayersAndHitTest)
{
  scene s;
  struct {
    int ch_2, ch_1, ch_3;
    int overlap, hidden_top, gone, empty;
    int hide_hidden, show_8, show_again;
    int clear_layer, after_clear;
  } got{};
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              got.ch_2 = hit(2, 30, 30);
              got.ch_1 = hit(1, 30, 30);
              got.ch_3 = hit(3, 30, 30);
              got.overlap = hit(0, 30, 30);
              ASSERT_EQ(gfx(MW_GFX_HIDE_LAYER, 0, 4), 0);
              got.hidden_top = hit(0, 30, 30);
              got.hide_hidden = gfx(MW_GFX_HIDE_LAYER, 0, 4);
              got.show_8 = gfx(MW_GFX_SHOW_LAYER, 0, 8);
              got.show_again = gfx(MW_GFX_SHOW_LAYER, 0, 4);
              ASSERT_EQ(gfx(MW_GFX_HIDE, 0, 2), 0);
              got.gone = hit(0, 30, 30);
              got.empty = hit(0, 300, 200);
              ASSERT_EQ(gfx(MW_GFX_CLEAR_LAYER, 0, 6), 0);
              got.clear_layer = hit(0, 105, 105);
              got.after_clear = gfx(MW_GFX_SHOW, 0, 3) == 0 ? hit(0, 105, 105) : -2;
            }),
            0);
  EXPECT_EQ(got.overlap, 2);  // the higher layer
  EXPECT_EQ(got.ch_2, 2);     // channel 2 runs for channel 0
  EXPECT_EQ(got.ch_1, 0);     // channel 1 does nothing
  EXPECT_EQ(got.ch_3, -1);
  EXPECT_NE(mwtest::ring().find("Graphics implementation dose not support this channel, 3"),
            std::string::npos);
  EXPECT_EQ(got.hidden_top, 1);  // a hidden layer is passed over
  EXPECT_EQ(got.hide_hidden, -1);
  EXPECT_EQ(got.show_8, -1);
  EXPECT_EQ(got.show_again, 0);
  EXPECT_EQ(got.gone, 1);
  EXPECT_EQ(got.empty, -1);
  EXPECT_EQ(got.clear_layer, -1);
  EXPECT_EQ(got.after_clear, 3);
}

TEST(Gfx, RotationIsBroughtToAQuarterTurn)
{
  struct row {
    int angle, want;
  } rows[] = {{-90, 270}, {100, 90}, {360, 0}, {-450, 270}, {719, 270}};
  scene s;
  std::vector<int> got;
  int second = 0;
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              for (const row &r : rows) {
                int32_t q[4] = {r.angle, 10, 0, 0};
                ASSERT_EQ(gfx(MW_GFX_ROTATE, 0, mw_cmd_arg(q)), 0);
                got.push_back(gfx_rotation_angle(0));
              }
              int32_t q[4] = {90, 10, 0, 0};
              second = gfx(MW_GFX_ROTATE, 1, mw_cmd_arg(q));  // channel 1 never runs
            }),
            0);
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(got[i], rows[i].want) << rows[i].angle;
  EXPECT_EQ(second, 0);
}

// With double buffering on the engine draws into buffer B while A is
// shown; switching it off brings the drawing into A and shows A.
TEST(Gfx, DoubleBufferingDrawsIntoTheBackBuffer)
{
  scene s;
  struct {
    int on, off;
    uint8_t a, b, a_off;
    bool shown_a;
  } got{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_display_cmd(MW_DISP_SET_PARAM, int32_t(MW_DISP_PARAM_DOUBLE_BUF), 1), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0), 0);
              ASSERT_EQ(gfx(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&s.layout)), 0);
              got.on = gfx(MW_GFX_DOUBLE_BUF, 1);
              ASSERT_EQ(gfx(MW_GFX_SHOW, 0, 4), 0);
              display_osd_t *o = mw_disp_cmd_get_osd(0);
              size_t at = 60 * o->pitch + 210;  // inside object 4
              got.a = o->buf_a[at];
              got.b = o->buf_b[at];
              got.off = gfx(MW_GFX_DOUBLE_BUF, 0);
              got.a_off = o->buf_a[at];
              got.shown_a = dsp_vout_shadow(0)->OSD2_addr == uint32_t(mw_cmd_arg(o->buf_a));
            }),
            0);
  EXPECT_EQ(got.on, 0);
  EXPECT_EQ(got.b, 6);  // the object's colour in the drawn buffer B
  EXPECT_EQ(got.a, 0);  // the shown buffer A untouched
  EXPECT_EQ(got.off, 0);
  EXPECT_EQ(got.a_off, 6);
  EXPECT_TRUE(got.shown_a);
}

// The row buffer holds 1920 pixels: a wider canvas is refused before any
// file is made.
TEST(Gfx, ABitmapSaveWiderThanTheRowBufferIsRefused)
{
  scene s(1984, 64);
  int rc = -9;
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              rc = gfx(MW_GFX_SAVE_BMP, 0);
            }),
            0);
  EXPECT_EQ(rc, -1);
  std::string r = mwtest::ring();
  EXPECT_NE(r.find("a canvas 1984 pixels wide is wider than the row buffer (1920)"), std::string::npos) << r;
  EXPECT_EQ(r.find("Cannot open file"), std::string::npos);
}
