// The list-menu engine over a layout of the menu objects: cursor and value
// steps wrap, a value step writes through the item's store, the scroll
// thumb takes its page's share of the bar (the last page the rest), and an
// empty list draws its frame with the thumb hidden and the cursor at 0.
#include <string.h>

#include <vector>

#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "ui/layouts/layouts.h"
#include "ui/menu/menu.h"

namespace {

constexpr int OBJECTS = 0x8a;
constexpr int BAR_X = 300, BAR_Y = 40, BAR_W = 6, BAR_H = 121;

struct menu_layout {
  gobj_t objs[OBJECTS];
  gobj_t *ptrs[OBJECTS];
  gfx_layout_t layout = {OBJECTS, ptrs};
  menu_layout()
  {
    memset(objs, 0, sizeof objs);
    objs[0].w = 320, objs[0].h = 240;
    for (int i = 1; i < OBJECTS; i++) {
      bool is_text = i == MENU_OBJ_TITLE || (i >= MENU_OBJ_NAME && i < MENU_OBJ_NAME + 4) ||
                     (i >= MENU_OBJ_VALUE && i < MENU_OBJ_VALUE + 20);
      bool is_bitmap = i == MENU_OBJ_ICON || i == MENU_OBJ_ANIM;
      objs[i].header = uint16_t((is_text     ? GOBJ_KIND_TEXT
                                 : is_bitmap ? GOBJ_KIND_BITMAP
                                             : 0x1000u) |
                                3 << GOBJ_LAYER_SHIFT);
      objs[i].x = 10, objs[i].y = 10, objs[i].w = 8, objs[i].h = 8;
      ptrs[i] = &objs[i];
    }
    ptrs[0] = &objs[0];
    objs[MENU_OBJ_THUMB].x = BAR_X, objs[MENU_OBJ_THUMB].y = BAR_Y;
    objs[MENU_OBJ_THUMB].w = BAR_W, objs[MENU_OBJ_THUMB].h = BAR_H;
  }
  bool shown(int id) const { return objs[id].shown & 4; }
};

std::vector<int> stores;
menu_item_t items[5];
menu_item_t *item_ptrs[5] = {&items[0], &items[1], &items[2], &items[3], &items[4]};
const uint32_t NAMES[5] = {31, 32, 36, 41, 52};

void make_items()
{
  stores.clear();
  memset(items, 0, sizeof items);
  for (menu_item_t &i : items) {
    i.count = 3, i.arrows = 1;
    i.store = [](int cursor) {
      stores.push_back(cursor);
      return cursor;
    };
    i.label = [](int index) { return uint32_t(100 + index); };
  }
}

}  // namespace

TEST(Menu, CursorAndValuesWrapAndAValueStepStoresAtOnce)
{
  make_items();
  menu_ctrl_t m = {5, 0, item_ptrs, NAMES, nullptr};
  menu_state_t s = {};
  struct {
    int (*op)(menu_ctrl_t *, menu_state_t *);
    int cursor_before, cur_before;
    int cursor_after, cur_after;
  } steps[] = {
      {menu_cursor_up, 0, 0, 4, 0},                                   // up on the first item focuses the last
      {menu_cursor_down, 4, 0, 0, 0},                                 // down on the last focuses the first
      {menu_cursor_down, 1, 0, 2, 0}, {menu_value_prev, 2, 0, 2, 2},  // left on value 0 selects the last
      {menu_value_next, 2, 2, 2, 0},                                  // right on the last selects value 0
      {menu_value_prev, 3, 3, 3, 1},  // a value equal to the count stands for the last
  };
  for (auto &st : steps) {
    m.cursor = st.cursor_before;
    items[m.cursor].cur = uint8_t(st.cur_before);
    s = {};
    ASSERT_EQ(st.op(&m, &s), 0);
    EXPECT_EQ(m.cursor, st.cursor_after);
    EXPECT_EQ(items[m.cursor].cur, st.cur_after);
    EXPECT_EQ(s.repaint, 1);
  }
  EXPECT_EQ(stores, (std::vector<int>{2, 2, 3}));
  EXPECT_EQ(s.paint_event, MENU_PAINT_VALUE);
}

TEST(Menu, TheScrollThumbTakesItsPagesShareAndAnEmptyListStillDraws)
{
  menu_layout l;
  struct {
    int thumb_y, thumb_h, thumb_shown;
  } page0{}, page1{}, four{};
  int value_text = -1, empty_frame = 0, empty_thumb = 1, empty_rows = 0, empty_cursor = -1;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET_LAYOUTS, 1, mw_cmd_arg(&l.layout)), 0);
              make_items();
              items[0].cur = 1;
              menu_ctrl_t m = {5, 0, item_ptrs, NAMES, nullptr};
              menu_state_t s = {};
              s.paint_event = MENU_PAINT_OPEN;
              ASSERT_EQ(menu_paint(&m, &s), 0);
              gobj_t &t = l.objs[MENU_OBJ_THUMB];
              page0 = {t.y, t.h, l.shown(MENU_OBJ_THUMB)};
              value_text = int(l.objs[MENU_OBJ_VALUE].value);
              ASSERT_EQ(menu_cursor_up(&m, &s), 0);  // to item 4, on the second page
              ASSERT_EQ(menu_paint(&m, &s), 0);
              page1 = {t.y, t.h, l.shown(MENU_OBJ_THUMB)};
              ASSERT_EQ(menu_close(&m), 0);

              menu_ctrl_t m4 = {4, 0, item_ptrs, NAMES, nullptr};
              s.paint_event = MENU_PAINT_OPEN;
              ASSERT_EQ(menu_paint(&m4, &s), 0);
              four = {t.y, t.h, l.shown(MENU_OBJ_THUMB)};
              ASSERT_EQ(menu_close(&m4), 0);

              menu_ctrl_t none = {0, 0, item_ptrs, NAMES, nullptr};
              s.paint_event = MENU_PAINT_OPEN;
              ASSERT_EQ(menu_paint(&none, &s), 0);
              empty_frame = l.shown(0x55) && l.shown(MENU_OBJ_TITLE);
              empty_thumb = l.shown(MENU_OBJ_THUMB);
              for (int r = 0; r < 4; r++)
                empty_rows += l.shown(MENU_OBJ_NAME + r) && l.objs[MENU_OBJ_NAME + r].value == 0;
              ASSERT_EQ(menu_cursor_down(&none, &s), 0);
              ASSERT_EQ(menu_paint(&none, &s), 0);
              ASSERT_EQ(menu_cursor_up(&none, &s), 0);
              ASSERT_EQ(menu_value_next(&none, &s), 0);
              ASSERT_EQ(menu_paint(&none, &s), 0);
              empty_cursor = none.cursor;
              ASSERT_EQ(menu_close(&none), 0);
            }),
            0);
  EXPECT_EQ(value_text, 101);  // the focused item's label of its value
  EXPECT_EQ(page0.thumb_y, BAR_Y);
  EXPECT_EQ(page0.thumb_h, BAR_H / 2);
  EXPECT_TRUE(page0.thumb_shown);
  EXPECT_EQ(page1.thumb_y, BAR_Y + BAR_H / 2);
  EXPECT_EQ(page1.thumb_h, BAR_H - BAR_H / 2);  // the last page takes the rest
  EXPECT_TRUE(page1.thumb_shown);
  EXPECT_FALSE(four.thumb_shown);
  EXPECT_TRUE(empty_frame);
  EXPECT_FALSE(empty_thumb);
  EXPECT_EQ(empty_rows, 4);
  EXPECT_EQ(empty_cursor, 0);
  EXPECT_TRUE(stores.empty());
}

// The compiled MENU layout holds every object the engine names: a menu of
// six items opens on it with the name, bar and value of the focused row and
// a thumb of half the bar.
TEST(Menu, OpensOnTheCompiledMenuLayout)
{
  const gfx_layout_t &l = gui_layouts[GUI_LAYOUT_MENU];
  // The graphics manager changes the layout's objects; they are put back
  // for the other tests of the program.
  std::vector<gobj_t> saved;
  for (uint32_t i = 0; i < l.count; i++)
    saved.push_back(*l.objs[i]);
  int named = 0, thumb_h = -1, value = -1;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SET, int32_t(MW_GFX_PARAM_SW_SCALER), 0), 0);
              ASSERT_EQ(gui_layouts_install(), 0);
              ASSERT_EQ(mw_gfx_cmd(MW_GFX_SELECT_LAYOUT, 0, GUI_LAYOUT_MENU), 0);
              make_items();
              static menu_item_t *six[6] = {&items[0], &items[1], &items[2], &items[3], &items[4], &items[0]};
              static const uint32_t names[6] = {31, 32, 36, 41, 52, 61};
              menu_ctrl_t m = {6, 0, six, names, nullptr};
              menu_state_t s = {};
              s.paint_event = MENU_PAINT_OPEN;
              ASSERT_EQ(menu_paint(&m, &s), 0);
              for (int id : {GUI_MENU_TITLE, GUI_MENU_NAME0, GUI_MENU_ROW_BAR0, GUI_MENU_VALUE0_0,
                             GUI_MENU_SCROLL_THUMB, GUI_MENU_FRAME_TOP, GUI_MENU_ARROW_LEFT})
                named += (l.objs[id]->shown & 4) != 0;
              thumb_h = l.objs[GUI_MENU_SCROLL_THUMB]->h;
              value = int(l.objs[GUI_MENU_VALUE0_0]->value);
              ASSERT_EQ(menu_close(&m), 0);
            }),
            0);
  for (int li = 0; li < GUI_LAYOUT_COUNT; li++)
    for (uint32_t i = 0; i < gui_layouts[li].count; i++)
      gui_layouts[li].objs[i]->shown = 0;
  for (uint32_t i = 0; i < l.count; i++)
    *l.objs[i] = saved[i];
  EXPECT_EQ(named, 7);
  EXPECT_EQ(thumb_h, 164 / 2);
  EXPECT_EQ(value, 100);
}
