// Transfer statistics of a drive: what is counted while on, the size
// histogram's counters and the copy-out.
#include <gtest/gtest.h>

#include "fio/slot/io_stats.h"
#include "sim/models/board_fixture.h"

namespace {

// Sends one request through the start and account pair. The start time is handed straight back and
// nothing is transferred in between, so the tests look at bytes and size counters and leave the
// times alone.
void count(io_stats_t *s, bool write, uint32_t sectors)
{
  SYSTIM t = io_stats_start(s);
  io_stats_account(s, write, &t, sectors);
}

TEST(IoStats, RequestsFallIntoTheCounterOfTheirSize)
{
  // Counter n takes the sizes above 2^(n-1) up to 2^n sectors: 3 and 4 share counter 2, and 5
  // opens counter 3. 16385 goes to 15, and so does 2^20, which by the same rule would need counter
  // 20.
  const struct {
    uint32_t sectors;
    int counter;
  } rows[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {16384, 14}, {16385, 15}, {1u << 20, 15}};
  ASSERT_EQ(board_fixture::run([&] {
              for (const auto &r : rows) {
                SCOPED_TRACE(r.sectors);
                io_stats_t s{};
                io_stats_enable(&s, 1);
                count(&s, true, r.sectors);
                // Each start value differs from the expected result, so a total that is not copied
                // out fails the test.
                uint64_t wb = 0, rb = 1;
                uint32_t rh[IO_STATS_HIST], wh[IO_STATS_HIST];
                ASSERT_EQ(io_stats_get(&s, &rb, &wb, nullptr, nullptr, rh, wh), 0);
                EXPECT_EQ(wb, uint64_t(r.sectors) * 512);
                EXPECT_EQ(rb, 0u);
                for (int i = 0; i < IO_STATS_HIST; i++) {
                  EXPECT_EQ(wh[i], i == r.counter ? 1u : 0u) << "counter " << i;
                  EXPECT_EQ(rh[i], 0u) << "counter " << i;
                }
              }
            }),
            BOARD_STOP_POWER_OFF);
}

TEST(IoStats, CountedOnlyWhileOnAndClearedWhenTurnedOnAgain)
{
  ASSERT_EQ(board_fixture::run([&] {
              io_stats_t s{};
              uint64_t rb = 7;
              count(&s, false, 8);
              EXPECT_EQ(io_stats_get(&s, &rb, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
              EXPECT_EQ(rb, 7u) << "nothing is copied while off";
              io_stats_enable(&s, 1);
              EXPECT_EQ(s.rd_bytes, 0u) << "the request made while off";
              count(&s, false, 8);
              count(&s, false, 1);
              io_stats_enable(&s, 0);
              count(&s, false, 8);
              // 8 + 1 sectors were read while on. The fields are read directly because the
              // copy-out answers -1 while off.
              EXPECT_EQ(s.rd_bytes, 9u * 512) << "the counts stay when off";
              EXPECT_EQ(s.rd_hist[3], 1u);
              io_stats_enable(&s, 1);
              ASSERT_EQ(io_stats_get(&s, &rb, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
              EXPECT_EQ(rb, 0u);
              EXPECT_EQ(s.rd_hist[3], 0u);
            }),
            BOARD_STOP_POWER_OFF);
}

}  // namespace
