// Application timer groups: one HMI timer per group while it has callbacks,
// no duplicates, the removal call, and a callback leaving during a dispatch.
#include "app_fixture.h"

using namespace apptest;

namespace {

// Callbacks append a letter and the reason code they were called with to one shared log, so a test
// can compare both who ran and in what order. Each test that reads the log clears it first, and
// unsubscribes what it added so that no group keeps ticking.
std::vector<std::string> calls;
void cb_a(int why) { calls.push_back("a" + std::to_string(why)); }
void cb_b(int why) { calls.push_back("b" + std::to_string(why)); }
void cb_leaves(int why)
{
  // Logged before the unsubscribe, whose own call re-enters this function with reason 2; that
  // inner call fails the tick test, so the recursion ends.
  calls.push_back("l" + std::to_string(why));
  if (why == APP_TIMER_TICK)
    (void)app_timer_unsubscribe(2, cb_leaves);
}

TEST(AppTimer, AGroupTicksAtItsPeriodOnlyWhileItHasCallbacks)
{
  run([] {
    calls.clear();
    EXPECT_EQ(app_timer_subscribe(2, cb_a), 0);
    EXPECT_EQ(app_timer_subscribe(2, cb_a), 0);  // no second slot, no restart
    EXPECT_EQ(app_timer_groups[2].count, 1u);
    std::vector<uint32_t> got = posted(1100);
    EXPECT_EQ(got, (std::vector<uint32_t>{HMI_EV_TIMER(2), HMI_EV_TIMER(2)}));
    EXPECT_EQ(app_timer_unsubscribe(2, cb_a), 0);
    // The two ticks were only collected from the queue, not dispatched, so the sole call is the
    // removal's, with reason 2.
    EXPECT_EQ(calls, std::vector<std::string>{"a2"});
    EXPECT_TRUE(posted(1100).empty());
  });
}

TEST(AppTimer, ADispatchGoesOnPastACallbackThatLeaves)
{
  run([] {
    calls.clear();
    (void)app_timer_subscribe(2, cb_leaves);
    (void)app_timer_subscribe(2, cb_b);
    EXPECT_EQ(app_timer_dispatch(2), 0);
    EXPECT_EQ(app_timer_dispatch(2), 0);
    // The first dispatch gives l1, the nested removal l2, then b1; the second finds only cb_b.
    EXPECT_EQ(calls, (std::vector<std::string>{"l1", "l2", "b1", "b1"}));
    (void)app_timer_unsubscribe(2, cb_b);
  });
}

TEST(AppTimer, RefusalsAndAFullGroup)
{
  run([] {
    struct {
      int r, expect;
    } cases[] = {
        {app_timer_subscribe(8, cb_a), -1},   {app_timer_subscribe(0, nullptr), -1},
        {app_timer_unsubscribe(3, cb_a), -1}, {app_timer_dispatch(3), -1},
        {app_timer_dispatch(8), -1},
    };
    for (auto c : cases)
      EXPECT_EQ(c.r, c.expect);
    // Eight slots; a ninth callback is ignored.
    void (*cbs[9])(int) = {[](int) {}, [](int) {}, [](int) {}, [](int) {}, [](int) {},
                           [](int) {}, [](int) {}, [](int) {}, [](int) {}};
    // The ninth also returns 0, so only the count shows it was dropped.
    for (auto c : cbs)
      EXPECT_EQ(app_timer_subscribe(6, c), 0);
    EXPECT_EQ(app_timer_groups[6].count, 8u);
    for (auto c : cbs)
      (void)app_timer_unsubscribe(6, c);
    EXPECT_EQ(app_timer_groups[6].count, 0u);
  });
}

}  // namespace
