// Fixed and variable memory pools: exhaustion, release, waiting getters,
// first fit with merging, checks of released pointers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/bus/dram.h"
#include "support/kernel_fixture.h"

namespace {

// The address lies 32 MiB above the start of DRAM. The pools here are laid directly on it, so
// expected block addresses can be written as offsets from AREA. Two pools that live at the same
// time need separate parts of it.
uint8_t *const AREA = reinterpret_cast<uint8_t *>(DRAM_BASE + 0x02000000);

TEST(FixedPool, ExhaustionReleaseAndChecks)
{
  int code = kfix::run({{10, [] {
                           // A request for blocks of 10 bytes gives a spacing of 12, so the blocks
                           // start at offsets 0, 12 and 24 and the pool ends at offset 36. The
                           // pointer checks below depend on these numbers.
                           T_CMPF c = {0, 3, 10, AREA};  // blocks of 12 bytes
                           ASSERT_EQ(cre_mpf(1, &c), E_OK);
                           VP b[3];
                           for (VP &p : b)
                             ASSERT_EQ(pget_mpf(1, &p), E_OK);
                           EXPECT_EQ(b[0], AREA);
                           EXPECT_EQ(b[1], AREA + 12);
                           VP x;
                           // All three blocks are out. Polling fails at once, and the timed call
                           // fails with the same code after waiting 2 ms, because no other task is
                           // there to release a block.
                           EXPECT_EQ(pget_mpf(1, &x), E_TMOUT);
                           EXPECT_EQ(tget_mpf(1, &x, 2), E_TMOUT);
                           T_RMPF r;
                           ref_mpf(1, &r);
                           EXPECT_EQ(r.fblkcnt, 0u);
                           // Only the exact start of a block that is handed out may be released.
                           // Offset 4 lies within the first block, and offset 36 is the first byte
                           // after the last one.
                           EXPECT_EQ(rel_mpf(1, AREA + 4), E_PAR);   // inside a block
                           EXPECT_EQ(rel_mpf(1, AREA + 36), E_PAR);  // past the pool
                           EXPECT_EQ(rel_mpf(1, b[1]), E_OK);
                           EXPECT_EQ(rel_mpf(1, b[1]), E_PAR);  // already free
                           // b[1] is the only free block at this point, so the next get has to
                           // return that address. It also shows that the refused second release
                           // did not put the block on the free list twice.
                           EXPECT_EQ(pget_mpf(1, &x), E_OK);
                           EXPECT_EQ(x, b[1]);
                           T_CMPF own = {0, 4, 32, nullptr};  // the kernel's own memory
                           ASSERT_EQ(cre_mpf(2, &own), E_OK);
                           EXPECT_EQ(pget_mpf(2, &x), E_OK);
                           EXPECT_EQ(rel_mpf(2, x), E_OK);
                           T_CMPF none = {0, 0, 8, nullptr};
                           EXPECT_EQ(cre_mpf(3, &none), E_PAR);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(FixedPool, ReleasedBlockGoesToTheFirstWaiter)
{
  // got[0] belongs to task 2 and got[1] to task 3. Being static, the array keeps its values
  // between runs in one process, so it is cleared before each run.
  static VP got[2];
  got[0] = got[1] = nullptr;
  int code = kfix::run({
      {10,
       [] {
         T_CMPF c = {TA_TFIFO, 1, 16, AREA};
         ASSERT_EQ(cre_mpf(1, &c), E_OK);
         VP b;
         ASSERT_EQ(get_mpf(1, &b), E_OK);
         // Task 1 has the highest priority and takes the only block before the others run. The
         // queue is FIFO, yet task 3 heads it, because its priority 20 lets it run and call
         // get_mpf before task 2 with 30.
         dly_tsk(1);  // 2 and 3 wait, 3 first (higher priority, came first)
         rel_mpf(1, b);
         dly_tsk(1);
         EXPECT_EQ(got[1], b);
         // Task 3 has already returned from its function without releasing the block, and task 2
         // still has nothing. The end of a task does not give its block back, so task 1 releases
         // it on task 3's behalf.
         EXPECT_EQ(got[0], nullptr);
         rel_mpf(1, b);
         dly_tsk(1);
         EXPECT_EQ(got[0], b);
       }},
      {30, [] { get_mpf(1, &got[0]); }},
      {20, [] { get_mpf(1, &got[1]); }},
  });
  EXPECT_EQ(code, 0);
}

// Collects the free areas of a variable pool as pairs of start and size. The callback captures
// nothing, so the vector reaches it through the void pointer argument. The tests expect the hole
// at the lowest address first.
std::vector<std::pair<uint8_t *, SIZE>> holes(ID id)
{
  std::vector<std::pair<uint8_t *, SIZE>> v;
  kernel_mpl_holes(
      id,
      [](void *arg, VP start, SIZE size) {
        static_cast<std::vector<std::pair<uint8_t *, SIZE>> *>(arg)->push_back(
            {static_cast<uint8_t *>(start), size});
      },
      &v);
  return v;
}

TEST(VariablePool, FirstFitSplitsAndReleasesMerge)
{
  int code = kfix::run({{10, [] {
                           T_CMPL c = {0, 1024, AREA};
                           ASSERT_EQ(cre_mpl(1, &c), E_OK);
                           VP start;
                           SIZE size;
                           ASSERT_EQ(kernel_mpl_area(1, &start, &size), E_OK);
                           EXPECT_EQ(start, AREA);
                           EXPECT_EQ(size, 1024u);
                           T_RMPL r;
                           ref_mpl(1, &r);
                           // The largest possible request is read from the kernel instead of being
                           // assumed to be 1024, the size reported for the single hole. It is used
                           // again at the end to prove that nothing was lost.
                           UINT whole = r.fblksz;
                           EXPECT_EQ(r.fmplsz, whole);
                           VP a, b, d;
                           ASSERT_EQ(pget_mpl(1, 100, &a), E_OK);
                           ASSERT_EQ(pget_mpl(1, 100, &b), E_OK);
                           ASSERT_EQ(pget_mpl(1, 100, &d), E_OK);
                           EXPECT_LT(a, b);
                           EXPECT_LT(b, d);
                           // Three blocks cut one after another from the front leave a single hole
                           // at the tail. Releasing the middle one then adds a second hole, since
                           // both of its neighbours are still in use.
                           EXPECT_EQ(holes(1).size(), 1u);
                           ASSERT_EQ(rel_mpl(1, b), E_OK);
                           ASSERT_EQ(holes(1).size(), 2u);
                           VP small;
                           ASSERT_EQ(pget_mpl(1, 40, &small), E_OK);  // first fit: the hole b left
                           EXPECT_EQ(small, b);
                           ASSERT_EQ(rel_mpl(1, small), E_OK);
                           // b's space is free again after small was released, so a joins it into
                           // one hole starting at AREA. d still separates that hole from the tail,
                           // which keeps the count at 2.
                           ASSERT_EQ(rel_mpl(1, a), E_OK);  // merges with b's hole
                           auto h = holes(1);
                           ASSERT_EQ(h.size(), 2u);
                           EXPECT_EQ(h[0].first, AREA);
                           // d has free space on both sides, so this release must merge in both
                           // directions to leave one hole of 1024 bytes.
                           ASSERT_EQ(rel_mpl(1, d), E_OK);  // all one block again
                           h = holes(1);
                           ASSERT_EQ(h.size(), 1u);
                           EXPECT_EQ(h[0].first, AREA);
                           EXPECT_EQ(h[0].second, 1024u);
                           ref_mpl(1, &r);
                           EXPECT_EQ(r.fblksz, whole);
                           VP all;
                           EXPECT_EQ(pget_mpl(1, whole, &all), E_OK);
                           // The largest request has used up the pool, so even one byte is
                           // refused.
                           EXPECT_EQ(pget_mpl(1, 1, &a), E_TMOUT);
                           EXPECT_EQ(rel_mpl(1, all), E_OK);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(VariablePool, ReleaseChecksItsPointer)
{
  int code = kfix::run({{10, [] {
                           T_CMPL c = {0, 512, AREA};
                           ASSERT_EQ(cre_mpl(1, &c), E_OK);
                           // The second pool starts 4096 bytes further on, well clear of the first
                           // pool's 512 bytes.
                           T_CMPL c2 = {0, 512, AREA + 4096};
                           ASSERT_EQ(cre_mpl(2, &c2), E_OK);
                           VP a;
                           ASSERT_EQ(pget_mpl(1, 64, &a), E_OK);
                           int local;
                           // Each case carries a text that is printed on failure, since all of
                           // them share one check. Offset 200 is beyond the 64 bytes of the block
                           // but still inside the 512 byte pool.
                           struct {
                             const char *what;
                             VP p;
                           } cases[] = {
                               {"other pool's area", AREA + 4096 + 8},
                               {"inside the block", static_cast<uint8_t *>(a) + 8},
                               {"not in the pool", &local},
                               {"null", nullptr},
                               {"free space", static_cast<uint8_t *>(a) + 200},
                           };
                           for (const auto &k : cases)
                             EXPECT_EQ(rel_mpl(1, k.p), E_PAR) << k.what;
                           // The pointer is a valid block here, only of the other pool. This has
                           // to come before the proper release, or the refusal would prove nothing
                           // about the pool being checked.
                           EXPECT_EQ(rel_mpl(2, a), E_PAR);
                           EXPECT_EQ(rel_mpl(1, a), E_OK);
                           EXPECT_EQ(rel_mpl(1, a), E_PAR);  // twice
                           VP x;
                           EXPECT_EQ(pget_mpl(1, 0, &x), E_PAR);
                           // get_mpl has no timeout, so a request that can never be met must fail
                           // at once instead of blocking the task for good.
                           EXPECT_EQ(get_mpl(1, 4096, &x), E_PAR);  // larger than the pool: never
                         }}});
  EXPECT_EQ(code, 0);
}

// Waiting getters are served from the head of the queue: a release that
// does not satisfy the head serves nobody behind it, and the head's leaving
// lets the next one in.
TEST(VariablePool, WaitersAreServedInQueueOrder)
{
  std::string trace;
  int code = kfix::run({
      {10,
       [&] {
         T_CMPL c = {TA_TFIFO, 1024, AREA};
         ASSERT_EQ(cre_mpl(1, &c), E_OK);
         VP a, b;
         ASSERT_EQ(pget_mpl(1, 700, &a), E_OK);
         // 1024 - 700 - 200 leaves 124 bytes before any overhead, which is too little for even the
         // 150 byte requests, so all three other tasks have to wait.
         ASSERT_EQ(pget_mpl(1, 200, &b), E_OK);  // about 100 bytes stay free
         dly_tsk(1);                             // 2 (wants 600), 3 (150) and 4 (150, for 10 ms) wait
         T_RMPL r;
         ref_mpl(1, &r);
         EXPECT_EQ(r.wtskid, 2);
         rel_mpl(1, b);  // 300 free: enough for 3, but 2 comes first
         // The 20 ms outlast task 4's limit of 10 ms. The trace holding only "T" shows that task 3
         // was not served although its 150 bytes were available.
         dly_tsk(20);    // 4 times out meanwhile
         EXPECT_EQ(trace, "T");
         rel_wai(2);  // the head leaves: 3 gets its block
         dly_tsk(1);
         EXPECT_EQ(trace, "TR3");
         rel_mpl(1, a);
       }},
      {20,
       [&] {
         VP p;
         // Nothing but rel_wai ends this wait in the test, and "R" records that. Task 2 also runs
         // before task 3 (priority 20 against 21), which gives "R3" in that order.
         if (get_mpl(1, 600, &p) == E_RLWAI)
           trace += "R";
       }},
      {21,
       [&] {
         VP p;
         if (get_mpl(1, 150, &p) == E_OK)
           trace += "3";
       }},
      {22,
       [&] {
         VP p;
         if (tget_mpl(1, 150, &p, 10) == E_TMOUT)
           trace += "T";
       }},
  });
  EXPECT_EQ(code, 0);
}

TEST(VariablePool, ReleaseServesSeveralWaiters)
{
  std::string trace;
  int code = kfix::run({
      {10,
       [&] {
         T_CMPL c = {TA_TPRI, 1024, AREA};
         ASSERT_EQ(cre_mpl(1, &c), E_OK);
         VP all;
         // This leaves at most 24 bytes, so both requests for 300 must wait.
         ASSERT_EQ(pget_mpl(1, 1000, &all), E_OK);
         dly_tsk(1);  // 2 and 3 wait; 3 first by priority
         // One release has to serve both waiters: 2 * 300 bytes fit into the 1024, and neither
         // task gives its block back, so the second cannot be living off the first.
         rel_mpl(1, all);
         dly_tsk(1);
         EXPECT_EQ(trace, "32");
       }},
      {30,
       [&] {
         VP p;
         if (get_mpl(1, 300, &p) == E_OK)
           trace += "2";
       }},
      {20,
       [&] {
         VP p;
         if (get_mpl(1, 300, &p) == E_OK)
           trace += "3";
       }},
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
