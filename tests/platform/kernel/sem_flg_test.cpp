// Semaphores and event flags: counts, wait-queue order, wait modes.
#include <gtest/gtest.h>

#include <string>

#include "support/kernel_fixture.h"

namespace {

// The tests here boot a small kernel through kfix::run, where a high-priority main task creates
// the semaphore or event flag and makes the checks. Where waiting is tested, lower-priority tasks
// queue on the object; main keeps the CPU until it calls dly_tsk, so its delays decide when
// waiters enter the queue and when released ones resume. Outcomes are read from return codes,
// reference packets and, for release_order, this shared string, to which a waiter appends its
// digit once its wait succeeds.
std::string trace;

// Three waiters of priorities 30, 20, 25 queue up in that order on the
// object made by make(); release() then frees one waiter at a time.
std::string release_order(std::function<void()> make, std::function<ER()> wait, std::function<void()> release)
{
  // The string outlives a boot: without this the second run of a test would return 567675.
  trace.clear();
  kfix::run({
      {10,
       [&] {
         make();
         // Arrival order is 5, 6, 7, but priority order is 6 (20), 7 (25), 5 (30), so the two
         // kinds of queue give different strings.
         for (auto [id, pri] : {std::pair{5, 30}, {6, 20}, {7, 25}}) {
           // id is copied into the body because the loop's binding is gone by the time the waiter
           // resumes.
           kfix::create(
               id, pri,
               [&, id = id] {
                 if (wait() == E_OK)
                   trace += char('0' + id);
               },
               TA_ACT);
           dly_tsk(1);  // each starts waiting before the next is made
         }
         for (int i = 0; i < 3; i++) {
           // The delay after each release lets the freed waiter write its digit. Three releases in
           // a row would make all three ready together, and the scheduler would run them by
           // priority, giving 675 even for a FIFO queue.
           release();
           dly_tsk(1);
         }
         kernel_stop(0);
       }},
  });
  return trace;
}

TEST(Semaphore, WaitersLeaveInFifoOrPriorityOrder)
{
  for (ATR atr : {TA_TFIFO, TA_TPRI}) {
    std::string order = release_order(
        [=] {
          // The count of 0 makes every waiter block. A failed assertion leaves only this lambda,
          // so the waiters would still be made.
          T_CSEM c = {atr, 0, 3};
          ASSERT_EQ(cre_sem(1, &c), E_OK);
        },
        [] { return wai_sem(1); }, [] { sig_sem(1); });
    EXPECT_EQ(order, atr == TA_TPRI ? "675" : "567") << atr;
  }
}

// A waiter whose priority changes moves in a priority-ordered queue,
// behind the waiters of its new priority.
TEST(Semaphore, ChangedPriorityMovesAWaiter)
{
  int code = kfix::run({{5, [] {
                           T_CSEM c = {TA_TPRI, 0, 3};
                           ASSERT_EQ(cre_sem(1, &c), E_OK);
                           kfix::create(
                               5, 30, [] { wai_sem(1); }, TA_ACT);
                           kfix::create(
                               6, 20, [] { wai_sem(1); }, TA_ACT);
                           kfix::create(
                               7, 10, [] { wai_sem(1); }, TA_ACT);
                           // None of the three has run yet, since this task at 5 outranks them.
                           // They now start by priority, so the queue becomes 7 (10), 6 (20), 5
                           // (30) although 7 was made last.
                           dly_tsk(1);
                           T_RSEM r;
                           ref_sem(1, &r);
                           EXPECT_EQ(r.wtskid, 7);
                           EXPECT_EQ(chg_pri(5, 5), E_OK);
                           ref_sem(1, &r);
                           EXPECT_EQ(r.wtskid, 5);
                           EXPECT_EQ(chg_pri(5, 20), E_OK);  // behind task 6
                           // The queue was 7 (10), 6 (20), 5 (20); with 7 moved to 40 it is 6, 5,
                           // 7, as the loop checks.
                           EXPECT_EQ(chg_pri(7, 40), E_OK);
                           for (ID want : {6, 5, 7}) {
                             ref_sem(1, &r);
                             EXPECT_EQ(r.wtskid, want);
                             // Takes the head off the queue. The freed task only becomes ready,
                             // because this one still outranks it.
                             sig_sem(1);
                           }
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(Semaphore, CountsAndErrors)
{
  int code = kfix::run({{10, [] {
                           // The count starts at 1 with a maximum of 2. One poll takes it to 0, so
                           // the next poll and the timed wait run out; two signals bring it to 2,
                           // and the third is refused with the count unchanged.
                           T_CSEM c = {TA_TFIFO, 1, 2};
                           ASSERT_EQ(cre_sem(1, &c), E_OK);
                           EXPECT_EQ(pol_sem(1), E_OK);
                           EXPECT_EQ(pol_sem(1), E_TMOUT);
                           EXPECT_EQ(twai_sem(1, 5), E_TMOUT);
                           EXPECT_EQ(sig_sem(1), E_OK);
                           EXPECT_EQ(sig_sem(1), E_OK);
                           EXPECT_EQ(sig_sem(1), E_QOVR);
                           T_RSEM r;
                           ASSERT_EQ(ref_sem(1, &r), E_OK);
                           EXPECT_EQ(r.semcnt, 2u);
                           EXPECT_EQ(r.wtskid, TSK_NONE);
                           T_CSEM over = {0, 3, 2}, nomax = {0, 0, 0}, atr = {0x10, 0, 1};
                           // The calls run while the table is filled, from top to bottom. The
                           // refused cre_sem(2, ...) rows must leave id 2 free, since the last row
                           // expects acre_sem to hand out exactly 2.
                           struct {
                             const char *what;
                             ER got, want;
                           } cases[] = {
                               {"initial above max", cre_sem(2, &over), E_PAR},
                               {"max 0", cre_sem(2, &nomax), E_PAR},
                               {"attribute", cre_sem(2, &atr), E_RSATR},
                               {"exists", cre_sem(1, &c), E_OBJ},
                               {"id 0", cre_sem(0, &c), E_ID},
                               {"id 97", sig_sem(TMAX_SEMID + 1), E_ID},
                               {"not created", wai_sem(3), E_NOEXS},
                               {"acre", acre_sem(&c), 2},
                           };
                           for (const auto &k : cases)
                             EXPECT_EQ(k.got, k.want) << k.what;
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(EventFlag, WaitModes)
{
  // OR needs one common bit: 0x5 & 0x3 is 0x1 and passes, 0x5 & 0xa is 0 and fails. AND needs all
  // bits asked for: 0x5 & 0x7 is 0x5, not 0x7, and fails. With TA_CLR a match on 0x4 empties the
  // whole flag, not just that bit, while a miss leaves it alone.
  struct {
    FLGPTN initial;
    FLGPTN waiptn;
    MODE mode;
    ATR atr;
    ER result;
    FLGPTN pattern;  // reported and left
    FLGPTN left;
  } cases[] = {
      {0x5, 0x1, TWF_ORW, 0, E_OK, 0x5, 0x5},
      {0x5, 0x3, TWF_ORW, 0, E_OK, 0x5, 0x5},
      {0x5, 0xa, TWF_ORW, 0, E_TMOUT, 0, 0x5},
      {0x5, 0x5, TWF_ANDW, 0, E_OK, 0x5, 0x5},
      {0x5, 0x7, TWF_ANDW, 0, E_TMOUT, 0, 0x5},
      {0x5, 0x4, TWF_ANDW, TA_CLR, E_OK, 0x5, 0},
      {0x5, 0x2, TWF_ANDW, TA_CLR, E_TMOUT, 0, 0x5},
      {0x5, 0, TWF_ORW, 0, E_PAR, 0, 0x5},
      {0x5, 1, 7, 0, E_PAR, 0, 0x5},
  };
  int code = kfix::run({{10, [&] {
                           for (const auto &c : cases) {
                             T_CFLG cf = {c.atr, c.initial};
                             ASSERT_EQ(cre_flg(1, &cf), E_OK);
                             // Rows that fail expect 0 here, so a poll without success must not
                             // report the flag's pattern.
                             FLGPTN p = 0;
                             EXPECT_EQ(pol_flg(1, c.waiptn, c.mode, &p), c.result) << c.waiptn;
                             EXPECT_EQ(p, c.pattern) << c.waiptn;
                             T_RFLG r;
                             ref_flg(1, &r);
                             EXPECT_EQ(r.flgptn, c.left) << c.waiptn;
                             // Frees id 1 for the next row, whose cre_flg would otherwise find it
                             // taken.
                             del_flg(1);
                           }
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(EventFlag, ReleaseGivesThePatternOfTheMomentAndClears)
{
  FLGPTN got2 = 0, got3 = 0;
  int code = kfix::run({
      {10,
       [&] {
         T_CFLG cf = {TA_WMUL | TA_CLR, 0};
         // The flag must exist before tasks 2 and 3 reach wai_flg; they first run at the delay
         // below, as this task outranks them.
         ASSERT_EQ(cre_flg(1, &cf), E_OK);
         dly_tsk(1);       // tasks 2 and 3 wait
         set_flg(1, 0x2);  // not enough for task 2 (AND 0x3), enough for task 3
         dly_tsk(1);
         EXPECT_EQ(got3, 0x2u);
         T_RFLG r;
         ref_flg(1, &r);
         EXPECT_EQ(r.flgptn, 0u);  // cleared by task 3's release
         EXPECT_EQ(r.wtskid, 2);
         // No waiter is released, so 0x1 stays set. Adding 0x6 makes 0x7, which covers 0x3, and
         // task 2 gets the full 0x7 rather than only the bits it asked for.
         set_flg(1, 0x1);
         EXPECT_EQ(got2, 0u);  // 0x2 was cleared: 0x1 alone is not enough
         set_flg(1, 0x6);
         dly_tsk(1);
         EXPECT_EQ(got2, 0x7u);
         EXPECT_EQ(clr_flg(1, ~0x1u), E_OK);
       }},
      {20, [&] { wai_flg(1, 0x3, TWF_ANDW, &got2); }},
      {30, [&] { wai_flg(1, 0x2, TWF_ORW, &got3); }},
  });
  EXPECT_EQ(code, 0);
}

TEST(EventFlag, WaitersAreReleasedInQueueOrder)
{
  for (ATR atr : {TA_WMUL | TA_TFIFO, TA_WMUL | TA_TPRI}) {
    static FLGPTN p;
    std::string order = release_order(
        [=] {
          // TA_CLR makes one set_flg free one waiter: the first release empties the flag before
          // the next waiter is looked at. Without it a single call would satisfy all three.
          T_CFLG c = {atr | TA_CLR, 0};
          ASSERT_EQ(cre_flg(1, &c), E_OK);
        },
        [] { return wai_flg(1, 1, TWF_ORW, &p); }, [] { set_flg(1, 1); });
    // atr also carries TA_WMUL, so the priority bit is masked out rather than compared whole.
    EXPECT_EQ(order, (atr & TA_TPRI) ? "675" : "567") << atr;
  }
}

TEST(EventFlag, SingleWaiterFlagRefusesASecondWaiter)
{
  int code = kfix::run({
      {10,
       [] {
         T_CFLG cf = {TA_WSGL, 0};
         ASSERT_EQ(cre_flg(1, &cf), E_OK);
         dly_tsk(1);  // task 2 waits
         FLGPTN p;
         // The refusal has to come at once: if this task waited too, nobody would be left to set
         // the flag.
         EXPECT_EQ(wai_flg(1, 1, TWF_ORW, &p), E_ILUSE);
         EXPECT_EQ(pol_flg(1, 1, TWF_ORW, &p), E_ILUSE);
         // Lets task 2 finish its wait with E_OK; its own check runs after this task ends.
         set_flg(1, 1);
       }},
      {20,
       [] {
         FLGPTN p;
         EXPECT_EQ(wai_flg(1, 1, TWF_ORW, &p), E_OK);
       }},
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
