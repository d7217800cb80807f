// The board monitor's HDMI sink controls (README, "Board monitor"):
//
//   hdmi plug EDID.bin     a sink with this EDID on the cable: E-DDC, hot plug, receiver sense
//   hdmi unplug            the cable out
//   hdmi rxsense on|off    the sink's receiver powered or not
//   hdmi status            what the cable shows and what the sink receives
//   cec send HEX...        a frame from another device (the TV: 0x), e.g. cec send 01 83
//   cec device LA          another device takes logical address LA (1-14)
#pragma once

#include "sim/board/monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero for a line that is one of these commands.
int monitor_hdmi_is_command(const char *line);
// The usage text when the line's arguments are wrong, else null.
const char *monitor_hdmi_usage(const char *line);
// Runs it on the board (hardware context); replies through fn.
void monitor_hdmi_action(const char *line, monitor_reply_fn fn, void *ctx);
// camsim --hdmi: a sink plugged at power-on (0, or -1 for a file that
// cannot be read).
int monitor_hdmi_plug(const char *edid_file);

#ifdef __cplusplus
}
#endif
