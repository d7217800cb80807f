// Stand-ins of the A/V recorder's frame-rate monitor (0) and second
// monitor (1), attached in place of the registered ones: each start and
// stop the recorder sends them, in order.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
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

// The sensor image manager's pipeline mode requests ({mode, argument}, in
// order) while watched: a table that notes them in front of the registered
// one (in the firmware, after the middleware's start-up).
inline std::vector<std::pair<int32_t, int32_t>> sensor_modes;
inline const mw_ops7_t *watched_sensor;
inline mw_ops7_t sensor_watch;
inline void watch_sensor_modes()
{
  watched_sensor = static_cast<const mw_ops7_t *>(mw_ctx.sensor_img);
  if (watched_sensor == nullptr)
    return;
  sensor_watch = *watched_sensor;
  sensor_watch.func = [](mw_cmd_t c, int32_t a, int32_t b) {
    if (c == MW_IMG_SENSOR_CMD850)
      sensor_modes.push_back({a, b});
    return watched_sensor->func(c, a, b);
  };
  mw_ctx.sensor_img = &sensor_watch;
}
inline void unwatch_sensor_modes()
{
  if (mw_ctx.sensor_img == &sensor_watch)
    mw_ctx.sensor_img = watched_sensor;
}

}  // namespace rectest
