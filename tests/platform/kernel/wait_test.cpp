// Waiting in general: sleep and wake-up, time-outs, delays, release of
// waits, deletion of waited-on objects, suspension.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/bus/dram.h"
#include "support/kernel_fixture.h"

namespace {

// Runs small sets of tasks under kfix::run and checks what the kernel's waiting, delay and suspend
// calls return and when they return. In the two-task tests, task 1 at priority 10 drives and task
// 2 at 20 gets the CPU only while task 1 waits, is suspended or has ended, so each short dly_tsk
// in task 1 is a deliberate hand-over. Timing is measured both in kernel ticks, as differences of
// ticks(), and in virtual CPU time. The table from wait_kinds() feeds two release tests, which put
// task 2 into each listed wait and end it from task 1.
uint32_t ticks()
{
  SYSTIM t;
  get_tim(&t);
  return t.ltime;
}

TEST(Sleep, WakeupsAreCountedUpToTheLimit)
{
  int code = kfix::run({
      {10,
       [] {
         EXPECT_EQ(wup_tsk(2), E_OK);  // task 2 has not slept yet: counted
         EXPECT_EQ(wup_tsk(2), E_OK);
         // Returns the two queued wake-ups and clears them; if they stayed, task 2's first slp_tsk
         // would return at once instead of waiting for the later wake-up.
         EXPECT_EQ(can_wup(2), 2);
         for (int i = 0; i < TMAX_WUPCNT; i++)
           ASSERT_EQ(wup_tsk(TSK_SELF), E_OK);
         EXPECT_EQ(wup_tsk(TSK_SELF), E_QOVR);
         EXPECT_EQ(slp_tsk(), E_OK);  // takes one count, does not wait
         EXPECT_EQ(can_wup(TSK_SELF), TMAX_WUPCNT - 1);
         dly_tsk(5);                   // task 2 sleeps
         EXPECT_EQ(wup_tsk(2), E_OK);  // wakes it
       }},
      {20,
       [] {
         EXPECT_EQ(slp_tsk(), E_OK);
         // The wake-up that ended the sleep above was used up by it, so no count is left and
         // polling times out at once.
         EXPECT_EQ(tslp_tsk(TMO_POL), E_TMOUT);
       }},
  });
  EXPECT_EQ(code, 0);
}

// A wait of T ms ends at the (T+1)th tick after the call: at least T ms
// have passed wherever inside a tick the call was made.
TEST(Timeout, AtLeastTheTimeAsked)
{
  int code = kfix::run({{10, [] {
                           for (TMO t : {1, 2, 10, 250}) {
                             vcpu_access();  // somewhere inside the current tick
                             uint32_t t0 = ticks();
                             vtime_t v0 = vcpu_now();
                             EXPECT_EQ(tslp_tsk(t), E_TMOUT);
                             // For t = 10 the tick count must move by 11. The unsigned difference
                             // stays right even if the counter wraps.
                             EXPECT_EQ(ticks() - t0, uint32_t(t + 1)) << t;
                             EXPECT_GE(vcpu_now() - v0, vtime_t(t) * VTIME_MS) << t;
                             EXPECT_LT(vcpu_now() - v0, vtime_t(t + 1) * VTIME_MS) << t;
                           }
                           uint32_t t0 = ticks();
                           EXPECT_EQ(dly_tsk(0), E_OK);  // to the next tick
                           EXPECT_EQ(ticks() - t0, 1u);
                           // The semaphore exists but has a count of 0, so the calls below cannot
                           // succeed by taking it and the time-out argument decides the result.
                           T_CSEM cs = {TA_TFIFO, 0, 1};
                           cre_sem(1, &cs);
                           EXPECT_EQ(twai_sem(1, TMO_NBLK), E_PAR);
                           EXPECT_EQ(twai_sem(1, -7), E_PAR);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(Delay, TenVirtualSecondsTakeLittleRealTime)
{
  vtime_t elapsed = 0;
  auto wall0 = std::chrono::steady_clock::now();
  int code = kfix::run({{10, [&] {
                           vtime_t v0 = vcpu_now();
                           EXPECT_EQ(dly_tsk(10000), E_OK);
                           elapsed = vcpu_now() - v0;
                           EXPECT_EQ(wup_tsk(TSK_SELF), E_OK);  // a wake-up does not end a delay
                           uint32_t t0 = ticks();
                           dly_tsk(3);
                           // The wake-up queued above is still pending here, yet the delay of 3
                           // runs its full 4 ticks.
                           EXPECT_EQ(ticks() - t0, 4u);
                         }}});
  auto wall = std::chrono::steady_clock::now() - wall0;
  EXPECT_EQ(code, 0);
  EXPECT_GE(elapsed, 10 * VTIME_S);
  // The delay ends at tick 10001, so just under 10001 ms can pass; the limit of 10002 ms leaves
  // one tick to spare.
  EXPECT_LT(elapsed, 10 * VTIME_S + 2 * VTIME_MS);
  // Wall time is only reported, not checked, so a slow host does not fail the test.
  printf("10 s of virtual time in %.1f ms of wall time\n",
         std::chrono::duration<double, std::milli>(wall).count());
}

// One waiting service of each kind, on object id 1 made by make().
struct WaitKind {
  const char *name;
  // The wait factor ref_tsk must report in tskwait while a task is blocked in wait().
  STAT twait;
  std::function<void()> make;  // creates object 1 so that wait() blocks
  std::function<ER()> wait;
  std::function<ER()> del;  // deletes object 1 (null: no object)
};

// A fixed address 16 MiB above the start of DRAM, used as the memory of the variable-size pool
// below.
uint8_t *pool_area() { return reinterpret_cast<uint8_t *>(DRAM_BASE + 0x01000000); }

std::vector<WaitKind> wait_kinds()
{
  // Static because the lambdas write through these after wait_kinds() has returned; it also lets
  // them do so without a capture.
  static VP_INT data;
  static T_MSG *msg;
  static VP blk;
  static FLGPTN ptn;
  return {
      {"slp_tsk", TTW_SLP, [] {}, [] { return slp_tsk(); }, nullptr},
      {"dly_tsk", TTW_DLY, [] {}, [] { return dly_tsk(1000); }, nullptr},
      {"wai_sem", TTW_SEM,
       [] {
         T_CSEM c = {0, 0, 1};
         cre_sem(1, &c);
       },
       [] { return wai_sem(1); }, [] { return del_sem(1); }},
      {"wai_flg", TTW_FLG,
       [] {
         T_CFLG c = {0, 0};
         cre_flg(1, &c);
       },
       [] { return wai_flg(1, 1, TWF_ORW, &ptn); }, [] { return del_flg(1); }},
      {"rcv_dtq", TTW_RDTQ,
       [] {
         T_CDTQ c = {0, 2, nullptr};
         cre_dtq(1, &c);
       },
       [] { return rcv_dtq(1, &data); }, [] { return del_dtq(1); }},
      {"snd_dtq", TTW_SDTQ,
       [] {
         // With room for 0 items, a send has nowhere to put its data and blocks until a receiver
         // comes.
         T_CDTQ c = {0, 0, nullptr};
         cre_dtq(1, &c);
       },
       [] { return snd_dtq(1, 5); }, [] { return del_dtq(1); }},
      {"rcv_mbx", TTW_MBX,
       [] {
         T_CMBX c = {0, 0, nullptr};
         cre_mbx(1, &c);
       },
       [] { return rcv_mbx(1, &msg); }, [] { return del_mbx(1); }},
      {"loc_mtx", TTW_MTX,
       [] {
         T_CMTX c = {TA_INHERIT, 0};
         cre_mtx(1, &c);
         // Task 9 has to own the mutex, and it sleeps while holding it so that task 2's loc_mtx
         // blocks. Its priority of 5 puts it ahead of task 1, so the lock is taken before make()
         // goes on.
         kfix::create(
             9, 5,
             [] {
               loc_mtx(1);
               slp_tsk();
             },
             TA_ACT);  // runs at once
       },
       [] { return loc_mtx(1); }, [] { return del_mtx(1); }},
      {"get_mpf", TTW_MPF,
       [] {
         T_CMPF c = {0, 1, 16, nullptr};
         cre_mpf(1, &c);
         // Takes the pool's only block, so the next get_mpf has to wait.
         pget_mpf(1, &blk);
       },
       [] { return get_mpf(1, &blk); }, [] { return del_mpf(1); }},
      {"get_mpl", TTW_MPL,
       [] {
         T_CMPL c = {0, 256, pool_area()};
         cre_mpl(1, &c);
         // At most 56 of the 256 bytes remain, too few for the 100 that wait() asks for.
         pget_mpl(1, 200, &blk);
       },
       [] { return get_mpl(1, 100, &blk); }, [] { return del_mpl(1); }},
  };
}

TEST(Release, RelWaiEndsEveryKindOfWaitWithRlwai)
{
  for (const WaitKind &k : wait_kinds()) {
    SCOPED_TRACE(k.name);
    ER got = 0;
    STAT seen = 0;
    kfix::run({
        {10,
         [&] {
           // Task 1 runs first, so object 1 is in place before task 2 calls wait().
           k.make();
           dly_tsk(2);  // task 2 starts waiting
           T_RTSK r;
           ref_tsk(2, &r);
           seen = r.tskwait;
           EXPECT_EQ(rel_wai(2), E_OK);
           // The first call already ended the wait, although task 2 has not yet had the CPU to
           // return from it; a task that is not waiting gives E_OBJ.
           EXPECT_EQ(rel_wai(2), E_OBJ);
           dly_tsk(1);  // task 2 takes its result
           // Ends the run explicitly, since in the loc_mtx case task 9 is still asleep.
           kernel_stop(0);
         }},
        {20, [&] { got = k.wait(); }},
    });
    EXPECT_EQ(seen, k.twait);
    EXPECT_EQ(got, E_RLWAI);
  }
}

TEST(Release, DeletingTheObjectEndsItsWaitsWithDlt)
{
  for (const WaitKind &k : wait_kinds()) {
    // Skips slp_tsk and dly_tsk, which wait on no object.
    if (!k.del)
      continue;
    SCOPED_TRACE(k.name);
    ER got = 0;
    kfix::run({
        {10,
         [&] {
           k.make();
           dly_tsk(2);
           EXPECT_EQ(k.del(), E_OK);
           // Lets task 2 return from its wait and store the result in got before the kernel stops.
           dly_tsk(1);
           kernel_stop(0);
         }},
        {20, [&] { got = k.wait(); }},
    });
    EXPECT_EQ(got, E_DLT);
  }
}

TEST(Release, IrelWaiFromAHandler)
{
  ER got = 0;
  kfix::run({
      {10,
       [&] {
         // The 1 is handed to the handler as its argument, so it releases task 1. The unary plus
         // turns the lambda into a plain function pointer, which the cast needs.
         T_CALM a = {0, 1, reinterpret_cast<FP>(+[](VP_INT id) { irel_wai(ID(id)); })};
         cre_alm(1, &a);
         sta_alm(1, 5);
         got = slp_tsk();  // no task left to run but the alarm
         kernel_stop(0);
       }},
  });
  EXPECT_EQ(got, E_RLWAI);
}

TEST(Suspend, NestedSuspensionAndForcedResume)
{
  std::string trace;
  int code = kfix::run({
      {10,
       [&] {
         // Task 2 has not run yet, so this suspends a ready task. The two calls nest, and it takes
         // two rsm_tsk calls before it can run.
         EXPECT_EQ(sus_tsk(2), E_OK);
         EXPECT_EQ(sus_tsk(2), E_OK);
         dly_tsk(1);  // task 2 does not run
         EXPECT_EQ(rsm_tsk(2), E_OK);
         dly_tsk(1);  // still suspended once
         EXPECT_EQ(trace, "");
         EXPECT_EQ(rsm_tsk(2), E_OK);
         dly_tsk(1);
         EXPECT_EQ(trace, "2");
         // Task 2 is now in slp_tsk, so these suspensions come on top of a wait.
         for (int i = 0; i < TMAX_SUSCNT; i++)
           ASSERT_EQ(sus_tsk(2), E_OK);
         EXPECT_EQ(sus_tsk(2), E_QOVR);
         // A single forced resume drops all TMAX_SUSCNT levels at once, where rsm_tsk takes off
         // one.
         EXPECT_EQ(frsm_tsk(2), E_OK);
         T_RTSK r;
         ref_tsk(2, &r);
         EXPECT_EQ(r.suscnt, 0u);
         // Suspending itself needs dispatching.
         dis_dsp();
         EXPECT_EQ(sus_tsk(TSK_SELF), E_CTX);
         ena_dsp();
         // Task 2 is still in slp_tsk and nothing will wake it, so the run is stopped here.
         kernel_stop(0);
       }},
      {20,
       [&] {
         trace += "2";
         slp_tsk();
       }},
  });
  EXPECT_EQ(code, 0);
}

TEST(Suspend, SelfSuspensionGivesUpTheCpu)
{
  std::string trace;
  int code = kfix::run({
      {10,
       [&] {
         trace += "a";
         sus_tsk(TSK_SELF);
         trace += "c";
       }},
      {20,
       [&] {
         trace += "b";
         // Task 1 has the higher priority, so it preempts inside this call and appends "c" before
         // task 2 gets to "d".
         rsm_tsk(1);
         trace += "d";
       }},
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace, "abcd");
}

}  // namespace
