// REC at the automatic split's segment word: a shock's protection still
// owed goes to the closed segment 5 s later, one segment per split, the
// one-shot tick leaving timer group 5 each time; without storage the next
// segment is blocked.
#include "app_fixture.h"

#include "app/app_card_files.h"

using namespace apptest;

namespace {

constexpr uint32_t AUTO_SPLIT = 0x40060013u;

bool protect_tick_subscribed()
{
  for (app_timer_cb cb : app_timer_groups[APP_GROUP_5S].slot)
    if (cb == app_split_protect_tick)
      return true;
  return false;
}

size_t count(const std::string &s, const std::string &what)
{
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
    n++;
  return n;
}

TEST(RecSplit, EachSplitHandsOneOwedProtectionToTheClosedSegment)
{
  run([] {
    afw_init();
    afw_ctx.current = AFW_APP(APP_REC);
    afw_ctx.status = AFW_S_READY;
    sys_status.storage = APP_STORAGE_D;
    sys_status.card_ready = 1;
    rec_app_state.protect = 2;  // a shock during the recording
    const struct {
      uint8_t protect_after;
      bool ticks;
    } splits[] = {{1, true}, {0, true}, {0, false}};
    for (const auto &s : splits) {
      size_t from = ring().size();
      app_main_handle(AUTO_SPLIT);
      EXPECT_EQ(rec_app_state.protect, s.protect_after);
      EXPECT_EQ(protect_tick_subscribed(), s.ticks);
      (void)pump(4500);
      EXPECT_EQ(count(ring().substr(from), "Get file failed! type:0"), 0u) << "not before 5 s";
      (void)pump(1000);
      // No media-file layer here: the lookup of the closed segment fails,
      // which shows that the tick asked for the one before the newest.
      EXPECT_EQ(count(ring().substr(from), "Get file failed! type:0"), s.ticks ? 1u : 0u)
          << ring().substr(from);
      EXPECT_FALSE(protect_tick_subscribed()) << "a one-shot";
    }
    sys_status.card_ready = 0;
    app_main_handle(AUTO_SPLIT);
    EXPECT_EQ(rec_app_state.block, REC_BLOCK_NO_STORAGE);
  });
}

}  // namespace
