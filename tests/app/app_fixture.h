// The application layer on a booted kernel with the event queue: every
// record of the applications starts as at power-on, and a test body runs in
// the place of the application task.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/afw.h"
#include "app/app_main_loop.h"
#include "app/app_prefs.h"
#include "app/app_rec.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "comsvc/print/printk_ctrl.h"
#include "peripheral/hmi_fixture.h"

namespace apptest {

inline void reset_records()
{
  afw_ctx = {0, 0, 0, nullptr, {}, -1};
  for (app_desc_t *a : afw_app_list)
    a->flags = 0;
  sys_status = {};
  app_shared = {};
  app_main_private = {};
  rec_app_state = {};
  app_prefs = app_prefs_defaults;
  (void)app_timer_init();
}

inline int run(std::function<void()> body)
{
  return hmi_fixture::run(
      [&] {
        reset_records();
        body();
      },
      {.polls = false});
}

// Words posted to the event queue within ms, without handling them.
inline std::vector<uint32_t> posted(uint32_t ms = 20) { return hmi_fixture::receive_for(ms, false, false); }

// The main loop's handling of every word that arrives within ms (timer
// ticks among them); the words as received.
inline std::vector<uint32_t> pump(uint32_t ms)
{
  std::vector<uint32_t> got;
  uint64_t end = hmi_fixture::now_ms() + ms;
  for (;;) {
    uint64_t now = hmi_fixture::now_ms();
    if (now >= end)
      break;
    uint32_t w = 0;
    if (hmi_receive_event_timeout(&w, int(end - now)) != 0)
      break;
    got.push_back(w);
    app_main_handle(w);
  }
  return got;
}

inline bool has(const std::vector<uint32_t> &v, uint32_t w)
{
  for (uint32_t x : v)
    if (x == w)
      return true;
  return false;
}

inline std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

// A probe application: its callbacks and handlers log what ran.
inline std::vector<std::string> trace;

}  // namespace apptest
