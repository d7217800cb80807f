// The graphics-object engine's layers and save slots: a full layer refuses
// the next id, a save slot refuses more ids than it holds, and a restore
// shows the saved ids again in their order on their own layers. Its redraw
// bookkeeping: the lowest dirty layer position, the dirty area, the output
// mode and the rectangle operations.
#include <string.h>

#include <vector>

#include "iav/vout/dsp_vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "ui/gobj_engine.h"

namespace {

constexpr int OBJECTS = 140;

// One layout of OBJECTS objects; object i lies on layer i % 3.
struct layout_of_many {
  gobj_t objs[OBJECTS];
  gobj_t *ptrs[OBJECTS];
  gfx_layout_t layout = {OBJECTS, ptrs};
  layout_of_many()
  {
    memset(objs, 0, sizeof objs);
    objs[0].w = 320, objs[0].h = 240;
    for (int i = 0; i < OBJECTS; i++) {
      if (i)
        objs[i].header = uint16_t((i % 3) << GOBJ_LAYER_SHIFT);
      ptrs[i] = &objs[i];
    }
  }
};

std::vector<int> ids(int ch, int layer)
{
  const gobj_layer_t &l = gobj_get_channel(ch)->layer[layer];
  return std::vector<int>(l.id, l.id + l.count);
}

}  // namespace

TEST(Gobj, AFullLayerAndAFullSaveSlotRefuseWithAMessage)
{
  layout_of_many m;
  int ring_full = 0, ring_save = 0;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              gobj_engine_init(&m.layout, 1);
              ASSERT_EQ(gobj_set_layout(0, 0), 0);
              for (int i = 0; i < GOBJ_SLOTS; i++)
                ASSERT_EQ(gobj_layer_add(0, 2, i), i);
              EXPECT_EQ(gobj_layer_add(0, 2, 200), -1);
              EXPECT_EQ(gobj_layer_find(0, 2, 200), -1);
              EXPECT_EQ(ids(0, 2).size(), size_t(GOBJ_SLOTS));
              ring_full = mwtest::ring().find("layer 2 of channel 0 is full") != std::string::npos;

              // 129 live ids over two layers do not fit a save slot; 128 do.
              ASSERT_EQ(gobj_layer_add(0, 5, 7), 0);
              EXPECT_EQ(gobj_layers_save(0, 1), -1);
              ring_save = mwtest::ring().find("save slot 1 cannot hold the 129 ids") != std::string::npos;
              ASSERT_EQ(gobj_layers_clear(0), 0);
              EXPECT_EQ(gobj_layers_restore(0, 1), 0);  // the refused save left the slot empty
              EXPECT_TRUE(ids(0, 2).empty());
            }),
            0);
  EXPECT_TRUE(ring_full);
  EXPECT_TRUE(ring_save);
}

TEST(Gobj, ARestoreShowsTheSavedIdsInOrderOnTheirLayers)
{
  layout_of_many m;
  std::vector<int> l0, l1, l2;
  uint16_t marked = 0;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              gobj_engine_init(&m.layout, 1);
              ASSERT_EQ(gobj_set_layout(1, 0), 0);
              // Added out of order and on other layers than the objects name.
              for (int id : {9, 4, 1, 3, 5, 6, 2})
                ASSERT_GE(gobj_layer_add(1, 7, id), 0);
              ASSERT_EQ(gobj_layers_save(1, 5), 0);
              marked = m.objs[9].shown;
              ASSERT_EQ(gobj_layers_clear(1), 0);
              ASSERT_EQ(gobj_layer_add(1, 4, 10), 0);
              ASSERT_EQ(gobj_layers_restore(1, 5), 0);
              l0 = ids(1, 0), l1 = ids(1, 1), l2 = ids(1, 2);
              EXPECT_TRUE(ids(1, 4).empty());
              EXPECT_TRUE(ids(1, 7).empty());
            }),
            0);
  EXPECT_EQ(l0, (std::vector<int>{9, 3, 6}));
  EXPECT_EQ(l1, (std::vector<int>{4, 1}));
  EXPECT_EQ(l2, (std::vector<int>{5, 2}));
  EXPECT_EQ(marked & (1u << 4), 1u << 4);  // saved on channel 1
}

namespace {

// Object 1 on layer 0 under object 2 on layer 1; 3 also on layer 1; 4 on
// layer 3. Each a rectangle of its colour byte.
struct stack_scene {
  gobj_t objs[5];
  gobj_t *ptrs[5];
  gfx_layout_t layout = {5, ptrs};
  stack_scene()
  {
    memset(objs, 0, sizeof objs);
    objs[0].w = 320, objs[0].h = 240;
    auto set = [&](int i, int layer, int x, int y, int w, int h, uint8_t c) {
      objs[i].header = uint16_t(layer << GOBJ_LAYER_SHIFT);
      objs[i].x = uint16_t(x), objs[i].y = uint16_t(y), objs[i].w = uint16_t(w), objs[i].h = uint16_t(h);
      objs[i].colour = c;
    };
    set(1, 0, 10, 10, 40, 40, 3);
    set(2, 1, 20, 20, 40, 40, 4);
    set(3, 1, 100, 100, 10, 10, 5);
    set(4, 3, 200, 50, 30, 30, 6);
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

uint8_t &osd_px(int x, int y)
{
  display_osd_t *o = mw_disp_cmd_get_osd(0);
  return o->buf_a[size_t(y) * o->pitch + size_t(x)];
}

}  // namespace

// Deferred updates collect their area and the lowest (layer, position):
// the same layer keeps the smaller position, a lower layer replaces both;
// the refresh clears the state.
TEST(GobjRefresh, UpdatesKeepTheLowestLayerPosition)
{
  stack_scene s;
  struct step {
    int layer, pos, want_layer, want_pos;
  } steps[] = {{3, 5, 3, 5}, {3, 2, 3, 2}, {3, 9, 3, 2}, {1, 7, 1, 7}, {2, 0, 1, 7}, {1, 3, 1, 3}};
  std::vector<std::pair<int, int>> got;
  gobj_dirty_t after{};
  uint32_t changes = 0;
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              gobj_set_deferred(1);
              for (const step &st : steps) {
                ASSERT_EQ(gobj_update_channel(0, st.layer, st.pos), 0);
                got.push_back({gobj_get_dirty(0)->low_layer, gobj_get_dirty(0)->low_pos});
              }
              changes = gobj_get_dirty(0)->changes;
              ASSERT_EQ(gobj_refresh(), 0);
              after = *gobj_get_dirty(0);
            }),
            0);
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].first, steps[i].want_layer) << i;
    EXPECT_EQ(got[i].second, steps[i].want_pos) << i;
  }
  EXPECT_EQ(changes, 6u);
  EXPECT_EQ(after.low_layer, GOBJ_LAYERS);
  EXPECT_EQ(after.low_pos, GOBJ_SLOTS);
  EXPECT_EQ(after.has_acc, 0);
  EXPECT_EQ(after.changes, 0u);
}

// A refresh redraws only the dirty area, from the lowest dirty layer up;
// only a redraw from the bottom fills the background. A hidden object's
// area is redrawn from the background, showing what lay under it.
TEST(GobjRefresh, ARefreshRedrawsTheDirtyAreaFromItsLowestLayer)
{
  stack_scene s;
  struct {
    uint8_t shown1, shown2, shown4;
    uint8_t l1_top, l1_under, l1_bare;
    uint8_t l0_under, l0_bare;
    uint8_t obj_inside, obj_outside;
    uint8_t hid_over1, hid_bare, other;
  } got{};
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              got.shown1 = osd_px(12, 12), got.shown2 = osd_px(25, 25), got.shown4 = osd_px(205, 55);
              gobj_set_deferred(1);
              osd_px(12, 12) = osd_px(25, 25) = osd_px(300, 200) = 99;
              ASSERT_EQ(gobj_update_channel(0, 1, 0), 0);
              ASSERT_EQ(gobj_refresh(), 0);
              got.l1_top = osd_px(25, 25), got.l1_under = osd_px(12, 12), got.l1_bare = osd_px(300, 200);
              ASSERT_EQ(gobj_update_channel(0, 0, 0), 0);
              ASSERT_EQ(gobj_refresh(), 0);
              got.l0_under = osd_px(12, 12), got.l0_bare = osd_px(300, 200);

              // One object's update: its area alone.
              osd_px(12, 12) = osd_px(205, 55) = 99;
              ASSERT_EQ(gobj_update_object(0, 4, 3, 0), 0);
              ASSERT_EQ(gobj_refresh(), 0);
              got.obj_inside = osd_px(205, 55), got.obj_outside = osd_px(12, 12);

              gobj_set_deferred(0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_HIDE, 0, 2), 0);
              got.hid_over1 = osd_px(25, 25), got.hid_bare = osd_px(55, 55), got.other = osd_px(12, 12);
            }),
            0);
  EXPECT_EQ(got.shown1, 3);
  EXPECT_EQ(got.shown2, 4);
  EXPECT_EQ(got.shown4, 6);
  EXPECT_EQ(got.l1_top, 4);
  EXPECT_EQ(got.l1_under, 99);  // layer 0 is not redrawn
  EXPECT_EQ(got.l1_bare, 99);   // nor the background
  EXPECT_EQ(got.l0_under, 3);
  EXPECT_EQ(got.l0_bare, 0);
  EXPECT_EQ(got.obj_inside, 6);
  EXPECT_EQ(got.obj_outside, 99);
  EXPECT_EQ(got.hid_over1, 3);  // object 1 shows where 2 was
  EXPECT_EQ(got.hid_bare, 0);
  EXPECT_EQ(got.other, 99);  // outside the hidden object's area
}

// By output mode: 0 and -1 queue the redraw on channel 0 itself; 1 queues
// it on channel 1 and notes the area in channel 0's copy rectangle (here
// channel 1 has no canvas: nothing is queued or copied).
TEST(GobjRefresh, TheOutputModeNamesTheChannelThatDraws)
{
  stack_scene s;
  struct row {
    int mode;
    bool acc;
    uint8_t after;
  } rows[] = {{0, true, 6}, {GOBJ_MODE_BOTH, true, 6}, {1, false, 99}};
  struct result {
    bool acc, copy;
    gobj_rect_t rect;
    uint8_t after;
  };
  std::vector<result> got;
  int bad_mode = 0;
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              gobj_set_deferred(1);
              for (const row &r : rows) {
                ASSERT_EQ(gobj_set_output_mode(r.mode), 0);
                osd_px(205, 55) = 99;
                ASSERT_EQ(gobj_update_object(0, 4, 3, 0), 0);
                const gobj_dirty_t *d = gobj_get_dirty(0);
                got.push_back({d->has_acc != 0, d->has_copy != 0, d->acc, 0});
                ASSERT_EQ(gobj_refresh(), 0);
                got.back().after = osd_px(205, 55);
              }
              bad_mode = gobj_set_output_mode(2);
            }),
            0);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].acc, rows[i].acc) << rows[i].mode;
    EXPECT_FALSE(got[i].copy) << rows[i].mode;
    if (rows[i].acc) {
      EXPECT_EQ(got[i].rect.x0, 200);
      EXPECT_EQ(got[i].rect.y1, 79);
    }
    EXPECT_EQ(got[i].after, rows[i].after) << rows[i].mode;
  }
  EXPECT_EQ(bad_mode, -1);
}

// In output mode 0 an update draws channel 0 only; output 1, of half the
// size, copies the area from channel 0's picture scaled to its own size.
TEST(GobjRefresh, TheOtherOutputCopiesTheDrawnAreaAtItsSize)
{
  stack_scene s;
  struct {
    bool copy;
    gobj_rect_t rect;
    uint8_t in, outside;
    uint32_t ch1_draws_before, ch1_draws;
  } got{};
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              display_wh_t half = {160, 120};
              ASSERT_EQ(mw_disp_cmd_size_osd(1, &half), 0);
              ASSERT_EQ(gobj_set_layout(1, 0), 0);
              ASSERT_EQ(gobj_get_channel(1)->width, 160);
              gobj_set_deferred(1);
              ASSERT_EQ(gobj_set_output_mode(0), 0);
              ASSERT_EQ(gobj_update_object(0, 4, 3, 0), 0);  // 200..229 x 50..79
              got.copy = gobj_get_dirty(1)->has_copy != 0;
              got.rect = gobj_get_dirty(1)->copy;
              got.ch1_draws_before = gobj_get_channel(1)->draws;
              ASSERT_EQ(gobj_refresh(), 0);
              got.ch1_draws = gobj_get_channel(1)->draws;
              display_osd_t *o = mw_disp_cmd_get_osd(1);
              got.in = o->buf_a[size_t(30) * o->pitch + 105];
              got.outside = o->buf_a[size_t(30) * o->pitch + 99];
            }),
            0);
  EXPECT_TRUE(got.copy);
  EXPECT_EQ(got.rect.x0, 200);
  EXPECT_EQ(got.rect.y0, 50);
  EXPECT_EQ(got.ch1_draws, got.ch1_draws_before + 1);
  EXPECT_EQ(got.in, 6);
  EXPECT_EQ(got.outside, 0);
}

TEST(GobjRefresh, RectangleOperations)
{
  gobj_rect_t a = {10, 10, 19, 19}, b = {15, 5, 30, 12}, far = {40, 40, 50, 50};
  EXPECT_TRUE(gobj_point_in_rect(&a, 10, 19));
  EXPECT_FALSE(gobj_point_in_rect(&a, 20, 10));
  EXPECT_TRUE(gobj_rect_overlap(&a, &b));
  EXPECT_FALSE(gobj_rect_overlap(&a, &far));
  gobj_rect_t in = {12, 12, 19, 19};
  EXPECT_TRUE(gobj_rect_contains(&a, &in));
  EXPECT_FALSE(gobj_rect_contains(&a, &b));
  gobj_rect_t i = a;
  ASSERT_TRUE(gobj_rect_intersect(&i, &b));
  EXPECT_EQ(i.x0, 15);
  EXPECT_EQ(i.y0, 10);
  EXPECT_EQ(i.x1, 19);
  EXPECT_EQ(i.y1, 12);
  gobj_rect_t none = a;
  EXPECT_FALSE(gobj_rect_intersect(&none, &far));
  EXPECT_EQ(none.x0, 10);  // unchanged
  gobj_rect_t u = {0, 0, 0, 0};
  gobj_rect_union(&u, &b);  // the empty target takes the other
  EXPECT_EQ(u.x0, 15);
  gobj_rect_union(&u, &a);
  EXPECT_EQ(u.x0, 10);
  EXPECT_EQ(u.y0, 5);
  EXPECT_EQ(u.x1, 30);
  EXPECT_EQ(u.y1, 19);
  EXPECT_EQ(gobj_rect_width(&u), 21);
  EXPECT_EQ(gobj_rect_height(&u), 15);
  gobj_rect_t sh = a;
  ASSERT_TRUE(gobj_rect_shrink(&sh, 2));
  EXPECT_EQ(sh.x0, 12);
  EXPECT_EQ(sh.x1, 17);
  EXPECT_FALSE(gobj_rect_shrink(&sh, 3));
}

// With software scaling on (the start-up setting) a 320 x 240 layout on an
// OSD of the maximum size, 1280 x 720, is drawn at its own size and scaled
// four times across and three times down; a turned output shows the
// layout turned clockwise over the whole OSD.
TEST(GobjRefresh, AScaledOutputShowsTheLayoutAtTheOutputsSize)
{
  stack_scene s;
  struct {
    int w, h;
    uint8_t in0, in1, left, below;
    uint8_t turned_in, turned_old;
  } got{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&s.layout)), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, 4), 0);  // 200..229 x 50..79
              display_osd_t *o = mw_disp_cmd_get_osd(0);
              got.w = o->width, got.h = o->height;
              got.in0 = osd_px(800, 150), got.in1 = osd_px(919, 239);
              got.left = osd_px(799, 150), got.below = osd_px(919, 240);
              int32_t q[4] = {90, 0, 0, 0};
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_ROTATE, 0, mw_cmd_arg(q)), 0);
              ASSERT_EQ(gobj_update_channel(0, 0, 0), 0);
              // Source column x goes to row x * 720 / 320, source row y to
              // column 1279 - y * 1280 / 240.
              got.turned_in = osd_px(1279 - 65 * 1280 / 240, 215 * 720 / 320);
              got.turned_old = osd_px(800, 150);
            }),
            0);
  EXPECT_EQ(got.w, 1280);
  EXPECT_EQ(got.h, 720);
  EXPECT_EQ(got.in0, 6);
  EXPECT_EQ(got.in1, 6);
  EXPECT_EQ(got.left, 0);
  EXPECT_EQ(got.below, 0);
  EXPECT_EQ(got.turned_in, 6);
  EXPECT_EQ(got.turned_old, 0);
}

// A shape reaching out of the layout is named and drawn all the same; a
// plain rectangle is not named.
TEST(GobjRefresh, AShapeOutOfTheLayoutIsNamedAndDrawn)
{
  stack_scene s;
  s.objs[3].header = uint16_t(GOBJ_KIND_SHAPE | 2 | 1 << GOBJ_LAYER_SHIFT);  // a pill
  s.objs[3].x = 300, s.objs[3].w = 40, s.objs[3].colour = 0x0909;
  s.objs[4].header = uint16_t(GOBJ_KIND_SHAPE | 1 | 3 << GOBJ_LAYER_SHIFT);  // a rectangle
  s.objs[4].x = 300, s.objs[4].colour = 0x0a0a, s.objs[4].shown = 0x10;
  uint8_t pill = 0, rect = 0;
  ASSERT_EQ(mwtest::run([&] {
              s.start();
              pill = osd_px(305, 105), rect = osd_px(310, 60);
            }),
            0);
  EXPECT_NE(mwtest::ring().find(
                "[Fatal Error]: GUI object id 3 (300,100,339,109) is out of layout's range (0,0,319,239)!!"),
            std::string::npos);
  EXPECT_EQ(mwtest::ring().find("GUI object id 4"), std::string::npos);
  EXPECT_EQ(pill, 9);
  EXPECT_EQ(rect, 10);
}

// With page flipping the refresh shows output 0's page just drawn and
// copies the drawn area into the other page: both pages hold the picture,
// and the next change is drawn into the page not shown.
TEST(GobjRefresh, PageFlippingKeepsBothPagesAlike)
{
  stack_scene s;
  struct {
    uint8_t a4, b4, a1, b1;
    bool shown_b, shown_a;
    int widened0, widened1, copy_bad;
  } got{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_display_cmd(MW_DISP_SET_PARAM, int32_t(MW_DISP_PARAM_DOUBLE_BUF), 1), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&s.layout)), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_DOUBLE_BUF, 1, 0), 0);
              gobj_set_double_buffer(1);
              display_osd_t *o = mw_disp_cmd_get_osd(0);
              ASSERT_NE(o->buf_b, nullptr);
              auto at = [&](int x, int y) { return size_t(y) * o->pitch + size_t(x); };
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, 4), 0);  // drawn into B, B shown
              got.a4 = o->buf_a[at(205, 55)], got.b4 = o->buf_b[at(205, 55)];
              got.shown_b = dsp_vout_shadow(0)->OSD2_addr == uint32_t(mw_cmd_arg(o->buf_b));
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SHOW, 0, 1), 0);  // drawn into A, A shown
              got.a1 = o->buf_a[at(12, 12)], got.b1 = o->buf_b[at(12, 12)];
              got.shown_a = dsp_vout_shadow(0)->OSD2_addr == uint32_t(mw_cmd_arg(o->buf_a));
              gobj_rect_t r = {5, 0, 9, 0};
              ASSERT_EQ(gobj_copy_area(0, 0, 0, 1, &r, -1), 0);
              got.widened0 = r.x0, got.widened1 = r.x1;
              got.copy_bad = gobj_copy_area(0, 0, 5, 0, &r, -1);
            }),
            0);
  EXPECT_EQ(got.a4, 6);
  EXPECT_EQ(got.b4, 6);
  EXPECT_TRUE(got.shown_b);
  EXPECT_EQ(got.a1, 3);
  EXPECT_EQ(got.b1, 3);
  EXPECT_TRUE(got.shown_a);
  EXPECT_EQ(got.widened0, 4);
  EXPECT_EQ(got.widened1, 11);
  EXPECT_EQ(got.copy_bad, -1);
}
