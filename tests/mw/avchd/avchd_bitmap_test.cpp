// The AVCHD clip and playlist number bitmaps: the two searches, the clip
// key, set and clear with their refusals, most significant bit first.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "mw/dmf/avchd/avchd_bitmap.h"

namespace {

// A table whose clip bitmap holds the numbers given, over len bytes; the
// playlist bitmap is empty (4 bytes).
struct table {
  std::vector<uint8_t> clips, plists = std::vector<uint8_t>(4, 0);
  avchd_plist_tbl_t t{};
  // The bitmaps in t point into this object's own vectors, so use a table in place: a copy's t
  // would still point at the source's bytes.
  table(uint32_t len, std::initializer_list<int> used) : clips(len, 0)
  {
    // Number 9 sets 0x40 in byte 1. There is no range check, so each number must be below len * 8.
    for (int k : used)
      clips[size_t(k) >> 3] |= uint8_t(0x80u >> (k & 7));
    t.clip_bm = {len, clips.data()};
    t.plist_bm = {4, plists.data()};
  }
};

}  // namespace

TEST(AvchdBitmap, SearchesByModeOnTheClipBitmap)
{
  struct search_case {
    const char *what;
    uint32_t len;
    std::initializer_list<int> used;
    int mode;
    int32_t want;
  };
  // Mode 0 expects the lowest free number, mode 1 the one after the highest used. Mode 1 does not
  // fall back to gaps: with only 15 used in two bytes it gives -1, though 0 to 14 are free.
  const search_case cases[] = {
      {"mode 1 after 0..4", 4, {0, 1, 2, 3, 4}, 1, 5},
      {"mode 0 with 0, 1, 3", 4, {0, 1, 3}, 0, 2},
      {"mode 0 empty", 4, {}, 0, 0},
      {"mode 1 empty", 4, {}, 1, 0},
      {"mode 0 past a full byte", 4, {0, 1, 2, 3, 4, 5, 6, 7, 9}, 0, 8},
      {"mode 1 above a gap", 4, {0, 20}, 1, 21},
      {"mode 1 with the last number used", 2, {15}, 1, -1},
      {"mode 0 full", 1, {0, 1, 2, 3, 4, 5, 6, 7}, 0, -1},
      {"another mode", 4, {0}, 2, -1},
  };
  for (const search_case &c : cases) {
    SCOPED_TRACE(c.what);
    table tb(c.len, c.used);
    EXPECT_EQ(avchd_bm_find_clip_num(&tb.t, c.mode), c.want);
    // The key adds 200000 for the argument 2 to a base of 1000000000, then the number; a failed
    // search stays a bare -1.
    EXPECT_EQ(avchd_bm_find_clip(&tb.t, 2, c.mode), c.want < 0 ? -1 : 1000200000 + c.want);
  }
  table tb(4, {0, 1, 2, 3, 4});
  EXPECT_EQ(avchd_bm_find_clip(&tb.t, 2, 1), 1000200005);
  EXPECT_EQ(avchd_bm_find_plist(&tb.t, 1), 0) << "the playlist bitmap is its own";
  // A zeroed table has bitmaps of length 0, so even number 0 is unavailable.
  avchd_plist_tbl_t none{};
  EXPECT_EQ(avchd_bm_find_clip_num(&none, 0), -1);
  EXPECT_EQ(avchd_bm_find_plist_num(nullptr, 0), -1);
}

TEST(AvchdBitmap, SetAndClearTakeClipKeysModuloTheClipNumbers)
{
  table tb(2, {});
  EXPECT_EQ(avchd_bm_set_clip(&tb.t, 100003), 0);
  EXPECT_EQ(tb.clips[0], 0x10) << "clip number 3, most significant bit first";
  EXPECT_EQ(avchd_bm_set_clip(&tb.t, 3), -1) << "already set";
  // The last five digits, 15, select the final bit of the two-byte bitmap.
  EXPECT_EQ(avchd_bm_set_clip(&tb.t, 1000200015), 0);
  EXPECT_EQ(tb.clips[1], 0x01);
  EXPECT_EQ(avchd_bm_set_clip(&tb.t, 16), -1) << "past the bitmap";
  // This key differs from the 100003 used to set the bit, but both reduce to 3.
  EXPECT_EQ(avchd_bm_clear_clip(&tb.t, 200003), 0);
  EXPECT_EQ(tb.clips[0], 0x00);
  EXPECT_EQ(avchd_bm_clear_clip(&tb.t, 16), -1);
  EXPECT_EQ(avchd_bm_set_plist(&tb.t, 9), 0);
  EXPECT_EQ(avchd_bm_set_plist(&tb.t, 9), -1);
  EXPECT_EQ(tb.plists[1], 0x40);
  EXPECT_EQ(avchd_bm_find_plist(&tb.t, 0), 0);
  EXPECT_EQ(avchd_bm_find_plist(&tb.t, 1), 10);
  EXPECT_EQ(avchd_bm_clear_plist(&tb.t, 9), 0);
  EXPECT_EQ(tb.plists[1], 0x00);
  EXPECT_EQ(avchd_bm_set_plist(&tb.t, -1), -1);
}
