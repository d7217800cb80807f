// What the player tests on the board share: the application events the
// middleware posts, recorded in place of (and handed on to) the callback,
// and a wait for a condition in steps of 10 ms of virtual time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mw/mw.h"
#include "platform/kernel/itron.h"

namespace plyrtest {

inline std::vector<uint32_t> events;
inline mw_app_event_cb chained;

inline int record_event(uint32_t e)
{
  events.push_back(e);
  return chained ? chained(e) : 0;
}

// Records the events from now on; stop_recording() puts the callback back.
inline void record_events()
{
  events.clear();
  chained = mw_ctx.event_cb;
  mw_ctx.event_cb = record_event;
}

inline void stop_recording() { mw_ctx.event_cb = chained; }

inline bool seen(uint32_t e) { return std::find(events.begin(), events.end(), e) != events.end(); }

template <class F>
bool wait_for(F ok, int ms)
{
  for (int i = 0; i < ms / 10; i++) {
    if (ok())
      return true;
    (void)dly_tsk(10);
  }
  return ok();
}

}  // namespace plyrtest
