// The graphics-object engine's layers and save slots: a full layer refuses
// the next id, a save slot refuses more ids than it holds, and a restore
// shows the saved ids again in their order on their own layers.
#include <string.h>

#include <vector>

#include "mw/gfx/gobj.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"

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
