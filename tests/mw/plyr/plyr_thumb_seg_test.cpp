// The thumbnail demultiplexer's segment table: parts on one time line with
// their joins, the part a position selects, and lists too long for it.
#include <gtest/gtest.h>

#include "mw/plyr/plyr_thumb_seg.h"

namespace {

constexpr uint64_t S = 90000;  // ticks of a second

int32_t select_at(plyr_thumb_segs_t &t, uint64_t pos)
{
  return plyr_thumb_select_segment(&t, uint32_t(pos), uint32_t(pos >> 32));
}

}  // namespace

TEST(ThumbSegments, SplitFileAndPlayListPartsOnOneTimeLine)
{
  int recs[3];
  // A recording split into three files of 60 s.
  plyr_thumb_segs_t t;
  ASSERT_EQ(plyr_thumb_seg_begin(&t, 1, 3), 0);
  t.audio_frame = plyr_thumb_audio_frame(0x20, 48000);
  for (int &r : recs)
    ASSERT_EQ(plyr_thumb_seg_add(&t, &r, 60 * S, PLYR_SEG_SPLIT), 0);
  plyr_thumb_seg_finish(&t);
  ASSERT_EQ(t.count, 3);
  EXPECT_EQ(t.start[1], 60 * S);
  EXPECT_EQ(t.start[2], 120 * S);
  EXPECT_EQ(t.audio_start[2], 120 * S + 1920);
  EXPECT_EQ(t.kind[0], PLYR_SEG_SPLIT);
  EXPECT_EQ(t.kind[1], PLYR_SEG_SPLIT);
  EXPECT_EQ(t.kind[2], PLYR_SEG_LAST);
  const struct {
    uint64_t pos;
    int32_t part;
  } picks[] = {{0, 1},       {99, 1},       {60 * S - 1, 1},       {60 * S + 50, 1}, {60 * S + 100, 2},
               {150 * S, 3}, {1u << 31, 3}, {uint64_t(1) << 36, 3}};
  for (const auto &p : picks) {
    EXPECT_EQ(select_at(t, p.pos), p.part) << p.pos;
    EXPECT_EQ(t.cur, p.part);
  }

  // Two single-part movies of a play list; one file alone.
  ASSERT_EQ(plyr_thumb_seg_begin(&t, 2, 2), 0);
  ASSERT_EQ(plyr_thumb_seg_add(&t, &recs[0], 10 * S, 0), 0);
  ASSERT_EQ(plyr_thumb_seg_add(&t, &recs[1], 10 * S, PLYR_SEG_NEXT_ITEM), 0);
  plyr_thumb_seg_finish(&t);
  EXPECT_EQ(t.kind[0], PLYR_SEG_NEXT_ITEM);
  EXPECT_EQ(t.kind[1], PLYR_SEG_LAST);
  EXPECT_EQ(t.rec[1], &recs[1]);
  ASSERT_EQ(plyr_thumb_seg_begin(&t, 1, 1), 0);
  ASSERT_EQ(plyr_thumb_seg_add(&t, &recs[0], 10 * S, 0), 0);
  plyr_thumb_seg_finish(&t);
  EXPECT_EQ(t.kind[0], PLYR_SEG_ONLY);
  EXPECT_EQ(select_at(t, 5 * S), 1);
}

TEST(ThumbSegments, MoreThanSixtyFourPartsAreRefusedAndTheTableNeverOverflows)
{
  plyr_thumb_segs_t t;
  EXPECT_EQ(plyr_thumb_seg_begin(&t, 3, 65), -1);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(plyr_thumb_seg_begin(&t, 1, 0), -1);
  ASSERT_EQ(plyr_thumb_seg_begin(&t, 1, 64), 0);
  int r = 0;
  for (int i = 0; i < 64; i++)
    ASSERT_EQ(plyr_thumb_seg_add(&t, &r, S, PLYR_SEG_SPLIT), 0);
  EXPECT_EQ(plyr_thumb_seg_add(&t, &r, S, PLYR_SEG_SPLIT), -1);
  EXPECT_EQ(t.count, 64);
  EXPECT_EQ(select_at(t, 63 * S + 100), 64);
}
