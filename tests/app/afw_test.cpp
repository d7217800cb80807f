// Application framework: the stack across switches and jumps, the order of
// callbacks, the dispatch through message tables, the card events and the
// thumbnail choice.
#include "app_fixture.h"

using namespace apptest;

namespace {

// PROBE(n) makes one fake application: three callbacks that only log their name to the shared
// trace and return 0, a state, and a descriptor n pointing at all four. The descriptors are
// globals and outlive a test, so each test that uses one zeroes its flags first; a flag left from
// an earlier test would change which callbacks run.
#define PROBE(n)                  \
  int n##_init()                  \
  {                               \
    trace.push_back(#n ".init");  \
    return 0;                     \
  }                               \
  int n##_start()                 \
  {                               \
    trace.push_back(#n ".start"); \
    return 0;                     \
  }                               \
  int n##_stop()                  \
  {                               \
    trace.push_back(#n ".stop");  \
    return 0;                     \
  }                               \
  app_state_t n##_state;          \
  app_desc_t n = {0, #n, nullptr, &n##_state, nullptr, n##_init, n##_start, n##_stop};

PROBE(pa)
PROBE(pb)
PROBE(pc)
PROBE(pd)
PROBE(pf)

std::vector<app_desc_t *> stacked()
{
  // The index top is that of the last entry, so an empty stack has top -1 and gives an empty
  // vector. The current application is not part of the result.
  std::vector<app_desc_t *> v;
  for (int i = 0; i <= afw_ctx.top; i++)
    v.push_back(afw_ctx.stack[i]);
  return v;
}

// A switch pushes the application being left, so after four switches pd is current and the stack
// holds idle, pa, pb and pc.
TEST(Afw, SwitchesStackTheAppsLeftAndAJumpPopsAllButTheBottom)
{
  run([] {
    trace.clear();
    for (app_desc_t *p : {&pa, &pb, &pc, &pd, &pf})
      p->flags = 0;
    afw_switch_to(&pa);  // refused before afw_init
    EXPECT_EQ(afw_ctx.current, nullptr);
    ASSERT_EQ(afw_init(), 0);
    afw_switch_to(&pa);
    afw_switch_to(&pb);
    afw_switch_to(&pc);
    afw_switch_to(&pd);
    app_desc_t *idle = AFW_APP(APP_IDLE);
    EXPECT_EQ(stacked(), (std::vector<app_desc_t *>{idle, &pa, &pb, &pc}));
    EXPECT_TRUE(afw_is_ready());
    // The jump stops only pd, the one running. pa, pb and pc were stopped when they were left, so
    // each has a single stop in the trace although their flags are cleared here.
    afw_jump_to(&pf);
    EXPECT_EQ(stacked(), std::vector<app_desc_t *>{idle});
    EXPECT_EQ(afw_ctx.current, &pf);
    // The popped ones are initialised again when next chosen.
    EXPECT_EQ(pa.flags & (AFW_F_INIT | AFW_F_STARTED), 0u);
    afw_switch_back();
    EXPECT_EQ(afw_ctx.current, idle);
    EXPECT_EQ(afw_ctx.top, -1);
    afw_switch_back();  // an empty stack changes nothing
    EXPECT_EQ(afw_ctx.current, idle);
    EXPECT_EQ(trace, (std::vector<std::string>{"pa.init", "pa.start", "pa.stop", "pb.init", "pb.start",
                                               "pb.stop", "pc.init", "pc.start", "pc.stop", "pd.init",
                                               "pd.start", "pd.stop", "pf.init", "pf.start", "pf.stop"}));
  });
}

TEST(Afw, SwitchingBackStartsTheStackedAppWithoutInitAndAFullStackForgets)
{
  run([] {
    trace.clear();
    for (app_desc_t *p : {&pa, &pb})
      p->flags = 0;
    afw_init();
    afw_switch_to(&pa);
    afw_switch_to(&pb);
    trace.clear();
    afw_switch_back();
    EXPECT_EQ(afw_ctx.current, &pa);
    EXPECT_EQ(trace, (std::vector<std::string>{"pb.stop", "pa.start"}));
    // 64 entries at most: the 65th application left is not remembered.
    for (int i = 0; i < 70; i++)
      afw_switch_to(i % 2 ? &pa : &pb);
    // The switch back left one entry, idle. Every switch of the loop leaves a different
    // application and adds one, so the 64th entry comes at i = 62 and the last seven switches find
    // the stack full.
    EXPECT_EQ(afw_ctx.top, AFW_STACK_DEPTH - 1);
  });
}

int h_first(uint32_t) { return trace.push_back("first"), 0; }
// The non-zero result is what ends the dispatch; exec_msg_handler passes it on, so 7 shows which
// handler took the word.
int h_stop(uint32_t) { return trace.push_back("stop"), 7; }
int h_never(uint32_t) { return trace.push_back("never"), 0; }
int h_disabled(uint32_t) { return trace.push_back("disabled"), 0; }

// The fourth field set to 1 disables an entry. The table is handed over without a length, so the
// entry with the null handler has to stay last.
const app_msg_entry_t TABLE[] = {
    {0x77, h_disabled, "h_disabled", 1}, {0x77, h_first, "h_first", 0}, {0x88, h_never, "h_never", 0},
    {0x77, h_stop, "h_stop", 0},         {0x77, h_never, "h_never", 0}, {0, nullptr, nullptr, 0},
};

TEST(Afw, AWordRunsEveryMatchingEnabledEntryInOrderUntilOneTakesIt)
{
  run([] {
    trace.clear();
    pa.flags = 0;
    EXPECT_EQ(exec_msg_handler(&pa, 0x77), -1);  // before afw_init
    afw_init();
    pa.msgs = TABLE;
    afw_switch_to(&pa);
    trace.clear();
    EXPECT_EQ(exec_msg_handler(&pa, 0x77), 7);
    // For 0x77 the disabled entry is skipped, h_first returns 0 and lets the search go on, the
    // 0x88 entry does not match, and h_stop ends it before h_never.
    EXPECT_EQ(trace, (std::vector<std::string>{"first", "stop"}));
    // A word without a matching entry gives 0, unlike the -1 before afw_init.
    EXPECT_EQ(exec_msg_handler(&pa, 0x99), 0);
    // A state report moves the current app's state bytes and settles a transit.
    app_shared.mw_pending_state = 5;
    pa_state = {0, 1};
    EXPECT_EQ(exec_msg_handler(&pa, 5), 0);
    EXPECT_EQ(pa_state.prev_mw, 1);
    EXPECT_EQ(pa_state.cur_mw, 5);
    EXPECT_TRUE(app_mw_transit_settled());
    // pa outlives this test, and the next one needs it without a table.
    pa.msgs = nullptr;
  });
}

TEST(Afw, TakingOutTheCardPowersOffUnlessCalibrating)
{
  run([] {
    pa.flags = 0;
    afw_init();
    afw_switch_to(&pa);
    (void)posted();
    // pa has no message table here, so the answer to this word comes from the framework itself.
    EXPECT_EQ(exec_msg_handler(&pa, 0x10302), 0);
    EXPECT_EQ(posted(), (std::vector<uint32_t>{0xfffe000a, 0xfffea00a}));
    app_shared.calib_mode = 1;
    EXPECT_EQ(exec_msg_handler(&pa, 0x10302), 0);
    EXPECT_TRUE(posted().empty());
  });
}

TEST(Afw, TheThumbnailViewPreferenceChoosesTheThumbnailApp)
{
  run([] {
    afw_init();
    struct {
      uint8_t pref;
      int app;
      uint8_t stored;
    } cases[] = {{0, APP_THM, 0}, {1, APP_ADVTHM, 1}, {5, APP_THM, 0}};
    for (auto c : cases) {
      app_pref_set8(PREF_THUMB_VIEW, c.pref);
      EXPECT_EQ(afw_get_thumb(), AFW_APP(c.app)) << int(c.pref);
      // Checked after afw_get_thumb, because that call also repairs the preference: 5 is no valid
      // view, so it gives APP_THM and 0 is stored in its place.
      EXPECT_EQ(app_pref_get8(PREF_THUMB_VIEW), c.stored) << int(c.pref);
    }
  });
}

TEST(Afw, TheListHoldsTheTwentyThreeAppsInOrder)
{
  // A list that grows without a name added here leaves null pointers at the end of this array, and
  // the comparison fails at that index.
  const char *names[AFW_APP_COUNT] = {
      "MAIN",        "Splash",        "REC",       "PREC",         "PLAY",        "THM",
      "VoREC",       "FWUPDATE",      "MSC",       "Webcam",       "IDLE",        "QVIEW",
      "POWEROFF",    "DELETE",        "MENU_MAIN", "exMenu_video", "exMenu_play", "exMenu_setup",
      "exMenu_lang", "exMenu_adjust", "advthm",    "USB_MENU",     "FORMAT"};
  for (int i = 0; i < AFW_APP_COUNT; i++)
    EXPECT_STREQ(afw_app_list[i]->name, names[i]) << i;
}

}  // namespace
