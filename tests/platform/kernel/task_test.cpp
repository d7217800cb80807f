// Task management: preemption and ready order, activation, exit and
// termination, priorities, states and the error codes of the services.
#include <gtest/gtest.h>

#include <string>

#include "support/kernel_fixture.h"

namespace {

// The tests drive tasks with service calls from a main task and judge scheduling by the order in
// which bodies write to this string, the rest by return codes and reference packets. A lower
// number is a higher priority. A task made ready by a call runs before that call returns only if
// it outranks the caller; otherwise it needs the caller to delay, give up its place or end. The
// string outlives a boot, so tests that use it clear it first.
std::string trace;

void mark(const std::string &s) { trace += s; }

TEST(TaskSchedule, PreemptionAndReadyOrder)
{
  trace.clear();
  // Ids follow the list from 1, and false leaves a task dormant until act_tsk. The letters come
  // out in alphabetical order only if each switch happens exactly where it should.
  int code = kfix::run({
      {20,
       [] {
         mark("a");
         act_tsk(2);  // higher: runs before act_tsk returns
         mark("c");
         act_tsk(3);  // same priority: waits behind the running task
         mark("d");
         // Puts the running task behind task 3 among the ready tasks of priority 20. Without it, f
         // and g would be written before e.
         rot_rdq(TPRI_SELF);  // now task 3 goes first
         mark("f");
         act_tsk(4);  // lower: waits until everything above is done
         mark("g");
       }},
      {10, [] { mark("b"); }, false},
      {20, [] { mark("e"); }, false},
      {30, [] { mark("h"); }, false},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "abcdefgh");
}

TEST(TaskSchedule, ChangedPriorityGoesBehindItsNewPeers)
{
  trace.clear();
  int code = kfix::run({
      {10,
       [] {
         mark("a");
         // Task 2 has been ready at 20 since the boot, so the caller joins that priority behind it
         // and b is written before this call returns.
         chg_pri(TSK_SELF, 20);  // task 2 (20) was first at 20
         mark("c");
         PRI p = 0;
         get_pri(TSK_SELF, &p);
         EXPECT_EQ(p, 20);
         // TPRI_INI brings back the priority given at creation. At 10 the task again outranks
         // everything else in this boot.
         chg_pri(TSK_SELF, TPRI_INI);
         get_pri(TSK_SELF, &p);
         EXPECT_EQ(p, 10);
       }},
      {20, [] { mark("b"); }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "abc");
}

TEST(TaskActivation, QueuedActivationsRestartTheBody)
{
  trace.clear();
  int code = kfix::run({{10, [] {
                           ASSERT_EQ(kfix::create(5, 20, [] { mark("x"); }), E_OK);
                           // The body runs at 20, below this task's 10, so nothing is written
                           // until the delay. The first call starts the task and the next two are
                           // only counted.
                           ASSERT_EQ(act_tsk(5), E_OK);  // dormant: started
                           ASSERT_EQ(act_tsk(5), E_OK);  // queued
                           ASSERT_EQ(act_tsk(5), E_OK);
                           // Gives the number of queued activations and sets it to 0. The one that
                           // started the task is not among them, so x is still owed once; the next
                           // act_tsk adds a second.
                           EXPECT_EQ(can_act(5), 2);  // taken back
                           ASSERT_EQ(act_tsk(5), E_OK);
                           dly_tsk(1);  // x, then x again for the queued one
                           EXPECT_EQ(trace, "xx");
                           ASSERT_EQ(act_tsk(5), E_OK);  // started, then up to 15 queued
                           // The start itself takes no place in the queue, so TMAX_ACTCNT further
                           // calls fit. The one after that is refused and adds nothing, as can_act
                           // shows.
                           for (int i = 0; i < TMAX_ACTCNT; i++)
                             ASSERT_EQ(act_tsk(5), E_OK);
                           EXPECT_EQ(act_tsk(5), E_QOVR);
                           EXPECT_EQ(can_act(5), TMAX_ACTCNT);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(TaskActivation, StartCodeExitAndDeletion)
{
  // Static, because a task entry is a plain function pointer and only a lambda without captures
  // converts to one.
  static VP_INT got;
  int code = kfix::run({{10, [] {
                           // The new task's priority 5 outranks this task's 10, so sta_tsk and
                           // act_tsk below return only after it has stored its argument and ended.
                           // That is why got can be checked without a delay.
                           T_CTSK ct = {0,
                                        7,
                                        reinterpret_cast<FP>(+[](VP_INT c) {
                                          got = c;
                                          exd_tsk();
                                        }),
                                        5,
                                        0,
                                        nullptr};
                           ASSERT_EQ(cre_tsk(6, &ct), E_OK);
                           EXPECT_EQ(cre_tsk(6, &ct), E_OBJ);
                           ASSERT_EQ(sta_tsk(6, 42), E_OK);  // runs and deletes itself at once
                           EXPECT_EQ(got, 42);
                           T_RTSK r;
                           // exd_tsk deletes the task as well as ending it, hence E_NOEXS here and
                           // not a dormant state.
                           EXPECT_EQ(ref_tsk(6, &r), E_NOEXS);
                           // The slot is free again, and so is its host thread.
                           ASSERT_EQ(cre_tsk(6, &ct), E_OK);
                           ASSERT_EQ(act_tsk(6), E_OK);
                           EXPECT_EQ(got, 7);  // act_tsk starts with exinf
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(TaskActivation, AcreHandsOutTheLowestFreeIds)
{
  int code = kfix::run({{10, [] {
                           // The tasks are never started: they exist only to take up ids.
                           T_CTSK ct = {0, 0, reinterpret_cast<FP>(+[](VP_INT) {}), 50, 0, nullptr};
                           // Id 1 belongs to the running task and 3 is taken here, so the free ids
                           // from the bottom up are 2, 4, 5 and so on.
                           ASSERT_EQ(cre_tsk(3, &ct), E_OK);
                           EXPECT_EQ(acre_tsk(&ct), 2);
                           EXPECT_EQ(acre_tsk(&ct), 4);
                           for (ID id = 5; id <= TMAX_TSKID; id++)
                             ASSERT_EQ(acre_tsk(&ct), id);
                           EXPECT_EQ(acre_tsk(&ct), E_NOID);
                           // A gap in the middle is found again although all the higher ids are in
                           // use.
                           EXPECT_EQ(del_tsk(50), E_OK);
                           EXPECT_EQ(acre_tsk(&ct), 50);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(TaskTermination, TerminatedWaiterLeavesItsQueueAndRestartsFromTheTop)
{
  trace.clear();
  int code = kfix::run({{10, [] {
                           T_CSEM cs = {TA_TFIFO, 0, 1};
                           ASSERT_EQ(cre_sem(1, &cs), E_OK);
                           // Tasks 5 and 6 share priority 20, so they start in the order made and
                           // task 5 becomes the head of the semaphore's queue.
                           ASSERT_EQ(kfix::create(
                                         5, 20,
                                         [] {
                                           mark("s");
                                           wai_sem(1);
                                           mark("never");
                                         },
                                         TA_ACT),
                                     E_OK);
                           ASSERT_EQ(kfix::create(
                                         6, 20,
                                         [] {
                                           wai_sem(1);
                                           mark("6");
                                         },
                                         TA_ACT),
                                     E_OK);
                           dly_tsk(1);
                           T_RSEM rs;
                           ref_sem(1, &rs);
                           EXPECT_EQ(rs.wtskid, 5);
                           // Termination takes the waiter out of the queue, which moves task 6 to
                           // the head. Task 5 itself is not deleted but dormant, so a second
                           // ter_tsk gives E_OBJ.
                           ASSERT_EQ(ter_tsk(5), E_OK);
                           ref_sem(1, &rs);
                           EXPECT_EQ(rs.wtskid, 6);
                           EXPECT_EQ(ter_tsk(5), E_OBJ);
                           sig_sem(1);  // goes to task 6, not to the terminated one
                           dly_tsk(1);
                           // Had the task gone on after its old wait, it would have written never.
                           // It writes s again and then blocks once more, because the one unit
                           // went to task 6.
                           act_tsk(5);  // starts again from its entry
                           dly_tsk(1);
                           EXPECT_EQ(trace, "s6s");
                           EXPECT_EQ(ter_tsk(TSK_SELF), E_ILUSE);
                           // A task may not terminate itself by its real number either, not just
                           // by TSK_SELF.
                           ID self;
                           get_tid(&self);
                           EXPECT_EQ(ter_tsk(self), E_ILUSE);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(TaskState, ReferenceReportsEachState)
{
  int code = kfix::run({
      {10,
       [] {
         // Created before the delay below, because task 2 waits on this semaphore as soon as it
         // runs.
         T_CSEM cs = {TA_TFIFO, 0, 1};
         cre_sem(3, &cs);
         kfix::create(3, 30, [] {});
         T_RTSK r;
         ASSERT_EQ(ref_tsk(TSK_SELF, &r), E_OK);
         EXPECT_EQ(r.tskstat, TTS_RUN);
         ASSERT_EQ(ref_tsk(3, &r), E_OK);
         EXPECT_EQ(r.tskstat, TTS_DMT);
         // Task 2 has not run yet: it is ready, but this task at 10 holds the CPU.
         ASSERT_EQ(ref_tsk(2, &r), E_OK);
         EXPECT_EQ(r.tskstat, TTS_RDY);
         EXPECT_EQ(r.tskpri, 20);
         dly_tsk(1);  // task 2 now waits 100 ms for the semaphore
         ASSERT_EQ(ref_tsk(2, &r), E_OK);
         EXPECT_EQ(r.tskstat, TTS_WAI);
         EXPECT_EQ(r.tskwait, TTW_SEM);
         EXPECT_EQ(r.wobjid, 3);
         // A wait lasts at least its time, so 100 from tick 0 is due at tick 101, and the delay of
         // 1 ended at tick 2. The time left does not count the tick in progress: 101 - 2 - 1 = 98.
         EXPECT_EQ(r.lefttmo, 98);  // waited from tick 0, now tick 2
         // Waiting and suspension are kept apart and end separately: both give TTS_WAS, the signal
         // ends only the wait and leaves TTS_SUS, and rsm_tsk then ends the suspension.
         sus_tsk(2);
         ASSERT_EQ(ref_tsk(2, &r), E_OK);
         EXPECT_EQ(r.tskstat, TTS_WAS);
         EXPECT_EQ(r.suscnt, 1u);
         sig_sem(3);  // released but still suspended
         ASSERT_EQ(ref_tsk(2, &r), E_OK);
         EXPECT_EQ(r.tskstat, TTS_SUS);
         // Task 2 is ready but still outranked, so its own check of E_OK runs only after this body
         // ends.
         rsm_tsk(2);
         ASSERT_EQ(ref_tsk(2, &r), E_OK);
         EXPECT_EQ(r.tskstat, TTS_RDY);
       }},
      {20, [] { EXPECT_EQ(twai_sem(3, 100), E_OK); }},
  });
  EXPECT_EQ(code, 0);
}

TEST(TaskErrors, EachServiceChecksIdsAndStates)
{
  int code = kfix::run({{10, [] {
                           T_CTSK ok = {0, 0, reinterpret_cast<FP>(+[](VP_INT) {}), 50, 0, nullptr};
                           // Each copy is given a single bad field, so the error of its row can
                           // come from that field alone.
                           T_CTSK pri0 = ok, pri129 = ok, noentry = ok, badatr = ok;
                           pri0.itskpri = 0;
                           pri129.itskpri = 129;
                           noentry.task = nullptr;
                           badatr.tskatr = 0x100;
                           ASSERT_EQ(cre_tsk(9, &ok), E_OK);  // dormant
                           PRI p;
                           T_RTSK r;
                           // The calls run while the table is filled, from top to bottom, so their
                           // order matters. Task 9 must stay dormant until the last row deletes
                           // it, and nothing may create 10 or 20. TSK_SELF is treated differently
                           // by service: del_tsk takes it as the running task and gives E_OBJ,
                           // while sta_tsk refuses it as an id with E_ID.
                           struct {
                             const char *what;
                             ER got, want;
                           } cases[] = {
                               {"cre_tsk id 0", cre_tsk(0, &ok), E_ID},
                               {"cre_tsk id 97", cre_tsk(TMAX_TSKID + 1, &ok), E_ID},
                               {"cre_tsk existing", cre_tsk(1, &ok), E_OBJ},
                               {"cre_tsk priority 0", cre_tsk(10, &pri0), E_PAR},
                               {"cre_tsk priority 129", cre_tsk(10, &pri129), E_PAR},
                               {"cre_tsk no entry", cre_tsk(10, &noentry), E_PAR},
                               {"cre_tsk no packet", cre_tsk(10, nullptr), E_PAR},
                               {"cre_tsk attribute", cre_tsk(10, &badatr), E_RSATR},
                               {"act_tsk id 97", act_tsk(TMAX_TSKID + 1), E_ID},
                               {"act_tsk not created", act_tsk(20), E_NOEXS},
                               {"del_tsk self", del_tsk(TSK_SELF), E_OBJ},
                               {"del_tsk running", del_tsk(1), E_OBJ},
                               {"del_tsk not created", del_tsk(20), E_NOEXS},
                               {"sta_tsk not dormant", sta_tsk(1, 0), E_OBJ},
                               {"sta_tsk self", sta_tsk(TSK_SELF, 0), E_ID},
                               {"ter_tsk dormant", ter_tsk(9), E_OBJ},
                               {"chg_pri 129", chg_pri(TSK_SELF, 129), E_PAR},
                               {"chg_pri -1", chg_pri(TSK_SELF, -1), E_PAR},
                               {"chg_pri dormant", chg_pri(9, 10), E_OBJ},
                               {"get_pri dormant", get_pri(9, &p), E_OBJ},
                               {"get_pri no pointer", get_pri(TSK_SELF, nullptr), E_PAR},
                               {"ref_tsk not created", ref_tsk(20, &r), E_NOEXS},
                               {"wup_tsk dormant", wup_tsk(9), E_OBJ},
                               {"can_wup dormant", can_wup(9), E_OBJ},
                               {"rel_wai not waiting", rel_wai(TSK_SELF), E_OBJ},
                               {"sus_tsk dormant", sus_tsk(9), E_OBJ},
                               {"rsm_tsk not suspended", rsm_tsk(TSK_SELF), E_OBJ},
                               {"del_tsk dormant", del_tsk(9), E_OK},
                           };
                           // Results are compared only after all the calls, and a mismatch does
                           // not stop the others from being reported.
                           for (const auto &c : cases)
                             EXPECT_EQ(c.got, c.want) << c.what;
                         }}});
  EXPECT_EQ(code, 0);
}

}  // namespace
