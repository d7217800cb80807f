// Stand-ins of the A/V recorder's frame-rate monitor (0) and second
// monitor (1), attached in place of the registered ones: each start and
// stop the recorder sends them, in order.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_monitor.h"

namespace rectest {

inline std::vector<std::pair<int, uint32_t>> monitor_calls;

inline const mw_monitor_ops_t frame_monitor_ops[2] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr,
     [](mw_cmd_t c, int32_t) {
       return monitor_calls.push_back({0, c}), 0;
     }},
    {nullptr, nullptr, nullptr, nullptr, nullptr, [](mw_cmd_t c, int32_t) {
       return monitor_calls.push_back({1, c}), 0;
     }}};

// Registers the two stand-ins and attaches them to the A/V recorder (in
// the firmware, after the middleware's start-up).
inline void attach_frame_monitors()
{
  for (int i = 0; i < 2; i++) {
    int32_t id = -1;
    EXPECT_EQ(mw_mon_cmd_register(&frame_monitor_ops[i], &id), 0);
    EXPECT_EQ(mw_rec_cmd(MW_REC_ATTACH_MONITOR + uint32_t(i), 0, id), 0);
  }
}

}  // namespace rectest
