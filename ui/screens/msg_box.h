// The dialogs and the timed message box over the current screen: objects
// 8 (the box) and 1 (its text, slot 0xd3) of channel 0's layout, hidden
// again after 20 ticks of timer group 3 (5 s).
#pragma once

#include <stdint.h>

#define MSGBOX_SLOT 0xd3
#define MSGBOX_TICKS 20

#ifdef __cplusplus
extern "C" {
#endif

// Dialog codes: 0 hides the box; 1 "No card", 2 "No file", 3 the version
// label, 4 "Card full", 5 "Card unformatted", 6 "Write protected",
// 7 "File Error", 8 "REC STOP", 9 "SD Error"; codes above 9 do nothing.
void app_show_dialog(int code);
// The string of id, or an 8-bit text, in the box; nothing while the
// camera is starting up (run phase 0).
void app_show_message(int id);
void app_show_text(const char *text);
// Hides the box at once (not in the USB menu, run phase 2).
void app_hide_message(void);
// The box's tick on timer group 3: counts down and unsubscribes at 0; its
// removal (why 2) hides the box.
void app_msgbox_tick(int why);
// The ticks left, 0 when the box is down.
int app_msgbox_countdown(void);

#ifdef __cplusplus
}
#endif
