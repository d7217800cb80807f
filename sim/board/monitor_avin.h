// The board monitor's video input command (README, "Board monitor"):
//
//   avin off|ntsc|pal|component 720p60|component 1080i60 [FILE.y4m]
//                          the signal the ADV7403 decoder sees; FILE is the
//                          picture source while the decoder drives the
//                          video input (none without FILE)
#pragma once

#include "sim/board/monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

int monitor_avin_is_command(const char *line);
// The usage text when the line's arguments are wrong, else null.
const char *monitor_avin_usage(const char *line);
// Runs it on the board (hardware context); replies through fn.
void monitor_avin_action(const char *line, monitor_reply_fn fn, void *ctx);

#ifdef __cplusplus
}
#endif
