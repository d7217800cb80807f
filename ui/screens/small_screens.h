// The screens of the small applications: DELETE's two-choice question and
// the webcam's message. The applications' descriptors (above the GUI) call
// these from their screen slots with whether the application is active;
// inactive, each leaves channel 0 empty. Each returns 1.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// DELETE: selection 0 or 1 is the focused choice.
void delete_init_screen(void);
int delete_screen_paint(int active, int selection);

// Webcam: "USB Connecting" in the message box.
void webcam_init_screen(void);
int webcam_screen_paint(int active);

#ifdef __cplusplus
}
#endif
