// Kernel time: the tick, system time, cyclic and alarm handlers.
#include <gtest/gtest.h>

#include <vector>

#include "support/kernel_fixture.h"

namespace {

// Cyclic and alarm handlers share the function record, which appends the current tick to fired,
// and the tests compare that list with the exact ticks expected. A boot starts at tick 0, and
// times run for at least their length: dly_tsk(n) called at tick t returns at t + n + 1, and an
// alarm of 5 set at tick 0 fires at 6. fired outlives a boot, so each handler test clears it
// first. The last two tests check what moves kernel time itself.
uint32_t ticks()
{
  SYSTIM t;
  get_tim(&t);
  return t.ltime;
}

std::vector<uint32_t> fired;

void record(VP_INT) { fired.push_back(ticks()); }

// ASSERT_EQ leaves only this helper on failure, so the calling task would go on without a handler.
void make_cyc(ID id, ATR atr, RELTIM period, RELTIM phase)
{
  T_CCYC c = {atr, 0, reinterpret_cast<FP>(record), period, phase};
  ASSERT_EQ(cre_cyc(id, &c), E_OK);
}

TEST(Cyclic, PhaseThenPeriod)
{
  fired.clear();
  int code = kfix::run({{10, [] {
                           make_cyc(1, TA_STA, 10, 5);  // at tick 0: first at 6, then every 10
                           dly_tsk(40);
                           EXPECT_EQ(fired, (std::vector<uint32_t>{6, 16, 26, 36}));
                           T_RCYC r;
                           ref_cyc(1, &r);  // now 41
                           EXPECT_EQ(r.cycstat, TCYC_STA);
                           // The delay of 40 ended at tick 41 and the next firing is due at 46.
                           // The tick in progress is not counted, so 46 - 41 - 1 = 4.
                           EXPECT_EQ(r.lefttim, 4u);
                           EXPECT_EQ(stp_cyc(1), E_OK);
                           ref_cyc(1, &r);
                           EXPECT_EQ(r.cycstat, TCYC_STP);
                           T_CCYC zero = {0, 0, reinterpret_cast<FP>(record), 0, 0};
                           EXPECT_EQ(cre_cyc(2, &zero), E_PAR);
                           T_CCYC nohdr = {0, 0, nullptr, 5, 0};
                           EXPECT_EQ(cre_cyc(2, &nohdr), E_PAR);
                           EXPECT_EQ(sta_cyc(3), E_NOEXS);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(Cyclic, RestartKeepsThePhaseOnlyWithTaPhs)
{
  for (ATR phs : {0u, TA_PHS}) {
    fired.clear();
    kfix::run({{10, [=] {
                  make_cyc(1, TA_STA | phs, 10, 0);  // 1, 11, 21, ...
                  dly_tsk(14);                       // to tick 15
                  stp_cyc(1);
                  dly_tsk(17);  // to tick 33
                  // Without TA_PHS the new period gives 33 + 10 + 1 = 44. With it, 21 and 31
                  // passed unfired while the handler was stopped, and 41 is next. The firing after
                  // that, 54 or 51, lies beyond the stop at 46.
                  sta_cyc(1);
                  dly_tsk(12);  // to tick 46
                  kernel_stop(0);
                }}});
    // With TA_PHS the schedule of 1, 11, 21 goes on (41); without, a new
    // period starts at 33.
    EXPECT_EQ(fired, phs ? (std::vector<uint32_t>{1, 11, 41}) : (std::vector<uint32_t>{1, 11, 44})) << phs;
  }
}

TEST(Cyclic, StartedLaterWithoutTaSta)
{
  fired.clear();
  int code = kfix::run({{10, [] {
                           make_cyc(1, 0, 7, 0);
                           dly_tsk(9);  // tick 10: nothing yet
                           EXPECT_TRUE(fired.empty());
                           sta_cyc(1);   // first at 18
                           dly_tsk(15);  // to tick 26
                           EXPECT_EQ(fired, (std::vector<uint32_t>{18, 25}));
                           // The restart at tick 26 drops the firing due at 32 and gives 26 + 7 +
                           // 1 = 34.
                           sta_cyc(1);  // a running handler without TA_PHS starts a new period
                           dly_tsk(9);
                           EXPECT_EQ(fired, (std::vector<uint32_t>{18, 25, 34}));
                           EXPECT_EQ(del_cyc(1), E_OK);
                           // Runs to tick 57, past 41, 48 and 55, when a handler still alive would
                           // have fired.
                           dly_tsk(20);
                           EXPECT_EQ(fired.size(), 3u);
                         }}});
  EXPECT_EQ(code, 0);
}

TEST(Alarm, FiresOnceAndCanBeMovedOrStopped)
{
  fired.clear();
  int code = kfix::run({{10, [] {
                           T_CALM a = {0, 0, reinterpret_cast<FP>(record)};
                           ASSERT_EQ(cre_alm(1, &a), E_OK);
                           sta_alm(1, 5);  // tick 0: due at 6
                           dly_tsk(2);
                           sta_alm(1, 5);  // tick 3: moved to 9
                           T_RALM r;
                           ref_alm(1, &r);
                           EXPECT_EQ(r.almstat, TALM_STA);
                           // Setting the alarm again replaced the due time of 6. Now it is 9 - 3 -
                           // 1 = 5 away.
                           EXPECT_EQ(r.lefttim, 5u);
                           dly_tsk(10);
                           EXPECT_EQ(fired, (std::vector<uint32_t>{9}));
                           ref_alm(1, &r);
                           EXPECT_EQ(r.almstat, TALM_STP);
                           // Started and stopped within one tick, so the delay that follows must
                           // pass without a firing.
                           sta_alm(1, 3);
                           stp_alm(1);
                           dly_tsk(10);
                           EXPECT_EQ(fired.size(), 1u);
                           sta_alm(1, 0);  // at the next tick
                           uint32_t t = ticks();
                           dly_tsk(3);
                           EXPECT_EQ(fired, (std::vector<uint32_t>{9, t + 1}));
                           EXPECT_EQ(sta_alm(2, 1), E_NOEXS);
                         }}});
  EXPECT_EQ(code, 0);
}

// Without the builtin tick nothing but isig_tim moves kernel time, however
// much virtual time passes.
TEST(KernelTime, MovesOnlyWithIsigTim)
{
  // Neither E_OK nor E_TMOUT, so an unchanged 1 shows that tslp_tsk has not returned yet.
  ER got = 1;
  int code = kfix::run(
      {
          {10, [&] { got = tslp_tsk(2); }},
          {20,
           [&] {
             for (int i = 0; i < 100000; i++)
               vcpu_access();
             EXPECT_GE(vcpu_now(), 10 * VTIME_MS);
             EXPECT_EQ(ticks(), 0u);
             isig_tim();
             isig_tim();
             EXPECT_EQ(got, 1);  // at least 2 ms: not yet
             // The timeout of 2 needs a third tick. Task 1 outranks this one, so it has stored its
             // result before isig_tim returns.
             isig_tim();
             EXPECT_EQ(got, E_TMOUT);
             EXPECT_EQ(ticks(), 3u);
           }},
      },
      {.builtin_tick = false});
  EXPECT_EQ(code, 0);
}

TEST(KernelTime, SetTimCarriesIntoTheUpperPartAndLeavesTimeoutsAlone)
{
  int code = kfix::run({{10, [] {
                           // Three ticks take the lower part from 0xfffffffe through 0xffffffff
                           // and 0 to 1; the step to 0 carries, so the upper part goes from 1 to
                           // 2.
                           SYSTIM t = {1, 0xfffffffeu};
                           EXPECT_EQ(set_tim(&t), E_OK);
                           EXPECT_EQ(set_tim(nullptr), E_PAR);
                           // Measured on the virtual clock, which set_tim does not touch.
                           uint32_t v0 = uint32_t(vcpu_now() / VTIME_MS);
                           dly_tsk(2);  // three ticks, whatever the system time says
                           EXPECT_EQ(uint32_t(vcpu_now() / VTIME_MS) - v0, 3u);
                           get_tim(&t);
                           EXPECT_EQ(t.utime, 2);
                           EXPECT_EQ(t.ltime, 1u);
                         }}});
  EXPECT_EQ(code, 0);
}

}  // namespace
