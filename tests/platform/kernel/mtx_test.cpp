// Mutexes: ownership errors, priority inheritance along a chain and its
// restoration, the priority ceiling, release at task end and deletion.
#include <gtest/gtest.h>

#include "support/kernel_fixture.h"

namespace {

PRI pri_of(ID id)
{
  T_RTSK r;
  ref_tsk(id, &r);
  return r.tskpri;
}

void make_mutex(ID id, ATR atr, PRI ceil = 0)
{
  T_CMTX c = {atr, ceil};
  ASSERT_EQ(cre_mtx(id, &c), E_OK);
}

TEST(Mutex, OwnershipErrors)
{
  int code = kfix::run({
      {10,
       [] {
         make_mutex(1, TA_TFIFO);
         EXPECT_EQ(unl_mtx(1), E_ILUSE);  // not locked
         EXPECT_EQ(loc_mtx(1), E_OK);
         EXPECT_EQ(loc_mtx(1), E_ILUSE);  // twice
         dly_tsk(1);                      // task 2 tries
         EXPECT_EQ(unl_mtx(1), E_OK);
         T_CMTX bad = {TA_CEILING, 0};
         EXPECT_EQ(cre_mtx(2, &bad), E_PAR);
         T_CMTX badatr = {0x8, 0};
         EXPECT_EQ(cre_mtx(2, &badatr), E_RSATR);
       }},
      {20,
       [] {
         EXPECT_EQ(unl_mtx(1), E_ILUSE);  // owned by task 1
         EXPECT_EQ(ploc_mtx(1), E_TMOUT);
         EXPECT_EQ(tloc_mtx(1, 5), E_OK);  // task 1 unlocks within 5 ms
         EXPECT_EQ(unl_mtx(1), E_OK);
       }},
  });
  EXPECT_EQ(code, 0);
}

// Task 5 (priority 40) holds M1. Task 6 (30) holds M2 and waits for M1.
// Task 7 (10) waits for M2: 6 and, through it, 5 run at 10.
TEST(Mutex, InheritanceFollowsTheChainAndIsUndone)
{
  int code = kfix::run({{5, [] {
                           make_mutex(1, TA_INHERIT);
                           make_mutex(2, TA_INHERIT);
                           kfix::create(
                               5, 40,
                               [] {
                                 loc_mtx(1);
                                 slp_tsk();
                                 unl_mtx(1);
                                 slp_tsk();
                               },
                               TA_ACT);
                           dly_tsk(1);  // 5 holds M1 and sleeps
                           kfix::create(
                               6, 30,
                               [] {
                                 loc_mtx(2);
                                 loc_mtx(1);
                                 unl_mtx(1);
                                 slp_tsk();
                                 unl_mtx(2);
                               },
                               TA_ACT);
                           dly_tsk(1);  // 6 holds M2 and waits for M1
                           EXPECT_EQ(pri_of(5), 30);
                           EXPECT_EQ(pri_of(6), 30);
                           kfix::create(
                               7, 10, [] { EXPECT_EQ(tloc_mtx(2, 10), E_TMOUT); }, TA_ACT);
                           dly_tsk(1);  // 7 waits for M2
                           EXPECT_EQ(pri_of(6), 10);
                           EXPECT_EQ(pri_of(5), 10);
                           T_RTSK r;
                           ref_tsk(5, &r);
                           EXPECT_EQ(r.tskbpri, 40);
                           dly_tsk(20);  // task 7 gives up: back to what task 6 alone lends
                           EXPECT_EQ(pri_of(6), 30);
                           EXPECT_EQ(pri_of(5), 30);
                           wup_tsk(5);  // 5 unlocks M1: 6 takes it, 5 drops to its own priority
                           dly_tsk(1);
                           EXPECT_EQ(pri_of(5), 40);
                           T_RMTX rm;
                           ref_mtx(1, &rm);
                           EXPECT_EQ(rm.htskid, TSK_NONE);  // 6 took and released it
                           ref_mtx(2, &rm);
                           EXPECT_EQ(rm.htskid, 6);
                           EXPECT_EQ(pri_of(6), 30);
                         }}});
  EXPECT_EQ(code, 0);
}

// The same chain changed through its waiters: a new priority of the waiter
// at the end, then terminating it and the task in the middle that holds M2
// and waits for M1.
TEST(Mutex, WaitersOfTheChainChangingOrEndingChangeWhatIsLent)
{
  int code = kfix::run({{5, [] {
                           make_mutex(1, TA_INHERIT);
                           make_mutex(2, TA_INHERIT);
                           kfix::create(
                               5, 40,
                               [] {
                                 loc_mtx(1);
                                 slp_tsk();
                               },
                               TA_ACT);
                           dly_tsk(1);
                           kfix::create(
                               6, 30,
                               [] {
                                 loc_mtx(2);
                                 loc_mtx(1);
                               },
                               TA_ACT);
                           dly_tsk(1);
                           kfix::create(
                               7, 10, [] { loc_mtx(2); }, TA_ACT);
                           dly_tsk(1);
                           ASSERT_EQ(pri_of(5), 10);
                           EXPECT_EQ(chg_pri(7, 20), E_OK);  // the waiter at the end lends less
                           EXPECT_EQ(pri_of(6), 20);
                           EXPECT_EQ(pri_of(5), 20);
                           EXPECT_EQ(ter_tsk(7), E_OK);
                           EXPECT_EQ(pri_of(6), 30);
                           EXPECT_EQ(pri_of(5), 30);
                           EXPECT_EQ(ter_tsk(6), E_OK);
                           EXPECT_EQ(pri_of(5), 40);
                           T_RMTX r;
                           ref_mtx(1, &r);
                           EXPECT_EQ(r.htskid, 5);
                           EXPECT_EQ(r.wtskid, TSK_NONE);
                           ref_mtx(2, &r);
                           EXPECT_EQ(r.htskid, TSK_NONE);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(Mutex, InheritedPriorityPreemptsAndIsDroppedAtUnlock)
{
  std::string trace;
  int code = kfix::run({
      {30,
       [&] {
         make_mutex(1, TA_INHERIT);
         loc_mtx(1);
         act_tsk(3);  // waits for the mutex: lends this task priority 10
         act_tsk(2);  // priority 20: below the lent 10
         trace += "a";
         unl_mtx(1);  // 3 takes the mutex and runs, then 2, then this one
         trace += "d";
       }},
      {20, [&] { trace += "c"; }, false},
      {10,
       [&] {
         loc_mtx(1);
         trace += "b";
         unl_mtx(1);
       },
       false},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "abcd");
}

TEST(Mutex, CeilingRaisesAtOnceAndRefusesHigherTasks)
{
  int code = kfix::run({
      {20,
       [] {
         make_mutex(1, TA_CEILING, 15);
         EXPECT_EQ(loc_mtx(1), E_OK);
         EXPECT_EQ(pri_of(1), 15);
         EXPECT_EQ(chg_pri(TSK_SELF, 10), E_ILUSE);  // above the ceiling
         EXPECT_EQ(chg_pri(TSK_SELF, 25), E_OK);     // the ceiling still rules
         EXPECT_EQ(pri_of(1), 15);
         EXPECT_EQ(unl_mtx(1), E_OK);
         EXPECT_EQ(pri_of(1), 25);
         act_tsk(2);
       }},
      {10, [] { EXPECT_EQ(loc_mtx(1), E_ILUSE); }, false},
  });
  EXPECT_EQ(code, 0);
}

TEST(Mutex, EndingTaskAndDeletionRelease)
{
  int code = kfix::run({{10, [] {
                           make_mutex(1, TA_INHERIT);
                           make_mutex(2, TA_INHERIT);
                           kfix::create(
                               5, 30,
                               [] {
                                 loc_mtx(1);
                                 loc_mtx(2);
                               },
                               TA_ACT);  // ends holding both
                           dly_tsk(1);
                           T_RMTX r;
                           ref_mtx(1, &r);
                           EXPECT_EQ(r.htskid, TSK_NONE);
                           ref_mtx(2, &r);
                           EXPECT_EQ(r.htskid, TSK_NONE);

                           static ER got;
                           kfix::create(
                               6, 40,
                               [] {
                                 loc_mtx(1);
                                 slp_tsk();
                               },
                               TA_ACT);
                           dly_tsk(1);
                           kfix::create(
                               7, 20, [] { got = loc_mtx(1); }, TA_ACT);
                           dly_tsk(1);
                           EXPECT_EQ(pri_of(6), 20);
                           ter_tsk(6);  // terminated owner: task 7 gets the mutex
                           dly_tsk(1);
                           EXPECT_EQ(got, E_OK);
                           ref_mtx(1, &r);
                           EXPECT_EQ(r.htskid, TSK_NONE);  // 7 ended too and gave it back

                           kfix::create(
                               8, 40,
                               [] {
                                 loc_mtx(2);
                                 slp_tsk();
                               },
                               TA_ACT);
                           dly_tsk(1);
                           kfix::create(
                               9, 20, [] { got = loc_mtx(2); }, TA_ACT);
                           dly_tsk(1);
                           EXPECT_EQ(pri_of(8), 20);
                           EXPECT_EQ(del_mtx(2), E_OK);
                           dly_tsk(1);
                           EXPECT_EQ(got, E_DLT);
                           EXPECT_EQ(pri_of(8), 40);
                         }}});
  EXPECT_EQ(code, 0);
}

}  // namespace
