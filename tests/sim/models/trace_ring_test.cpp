/*
 * Checks that a full ring overwrites its oldest entries and refuses indexes outside its contents.
 */
#include <gtest/gtest.h>

#include "sim/models/trace_ring.h"

namespace {

TEST(TraceRing, KeepsTheNewestEntriesOldestFirst)
{
  static trace_ring<int, 4> r;  // zero-initialised, as the models' rings are
  EXPECT_EQ(r.count(), 0);
  int v = -1;
  EXPECT_EQ(r.get(0, &v), -1);
  for (int i = 1; i <= 6; i++)
    r.add(i);
  ASSERT_EQ(r.count(), 4);
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(r.get(i, &v), 0);
    // Six adds into four slots push out 1 and 2, leaving 3 to 6.
    EXPECT_EQ(v, i + 3);
  }
  EXPECT_EQ(r.get(4, &v), -1);
  EXPECT_EQ(r.get(-1, &v), -1);
  EXPECT_EQ(r.get(0, nullptr), -1);
  r.clear();
  EXPECT_EQ(r.count(), 0);
  r.add(9);
  ASSERT_EQ(r.get(0, &v), 0);
  EXPECT_EQ(v, 9);
}

}  // namespace
