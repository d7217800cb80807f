// Application timer groups over the HMI timers.
#include "app/app_timer.h"

#include "mw/mw_util.h"

// Starts a group's HMI timer with its first subscription, stops it with its last removal, and
// hands each dispatched tick to the filled slots. app_timer_init has to run first, since it
// empties the table and loads the periods the start uses.
app_timer_group_t app_timer_groups[APP_TIMER_GROUPS];

namespace {
constexpr uint32_t PERIODS[APP_TIMER_GROUPS] = {10000, 1000, 500, 250, 50, 5000, 30000, 0};
}

int app_timer_init(void)
{
  for (int g = 0; g < APP_TIMER_GROUPS; g++) {
    app_timer_groups[g] = {};
    app_timer_groups[g].period_ms = PERIODS[g];
  }
  return 0;
}

int app_timer_subscribe(int group, app_timer_cb cb)
{
  if (group < 0 || group >= APP_TIMER_GROUPS || !cb)
    return -1;
  app_timer_group_t &g = app_timer_groups[group];
  for (app_timer_cb s : g.slot)
    if (s == cb)
      return 0;
  for (app_timer_cb &s : g.slot) {
    if (!s) {
      s = cb;
      if (++g.count == 1)
        (void)mw_app_timer_start(uint32_t(group), int(g.period_ms));
      break;
    }
  }
  return 0;
}

int app_timer_unsubscribe(int group, app_timer_cb cb)
{
  if (group < 0 || group >= APP_TIMER_GROUPS || !cb)
    return -1;
  app_timer_group_t &g = app_timer_groups[group];
  if (g.count == 0)
    return -1;
  for (app_timer_cb &s : g.slot) {
    if (s == cb) {
      // Slot and count are settled before the callback hears of its removal, so one that
      // subscribes again from there keeps its timer running.
      s = nullptr;
      g.count--;
      cb(APP_TIMER_REMOVED);
      if (g.count == 0)
        (void)mw_app_timer_stop(uint32_t(group));
      break;
    }
  }
  return 0;
}

int app_timer_dispatch(int group)
{
  if (group < 0 || group >= APP_TIMER_GROUPS || app_timer_groups[group].count == 0)
    return -1;
  // Freed slots are skipped, not closed up, so a callback can unsubscribe itself during the tick
  // without its neighbours being missed.
  for (int i = 0; i < APP_TIMER_SLOTS; i++)
    if (app_timer_cb cb = app_timer_groups[group].slot[i])
      cb(APP_TIMER_TICK);
  return 0;
}
