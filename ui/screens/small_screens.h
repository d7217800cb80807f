// The screens of the small applications: DELETE's two-choice question, the
// webcam's, VoREC's and MSC's messages, the power-off, firmware-update and
// USB-menu screens. The applications' descriptors (above
// the GUI) call these from their screen slots with whether the application is active; inactive, each leaves
// channel 0 empty. Each returns 1.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// DELETE: selection 0 or 1 is the focused choice.
void delete_init_screen(void);
int delete_screen_paint(int active, int selection);

// Webcam: "USB Connecting" in the message box, and the indicator.
void webcam_init_screen(void);
int webcam_screen_paint(int active);

// VoREC: "Voice REC", or "Recording..." while it records, as the message
// text, and the indicator.
void vorec_init_screen(void);
int vorec_screen_paint(int active, int recording);

// MSC: the message "MSC" and the indicator.
void msc_init_screen(void);
int msc_screen_paint(int active);

// POWEROFF: nothing to show.
void poweroff_init_screen(void);
int poweroff_screen_paint(int active);

// FWUPDATE: "Firmware update..." with its animation on timer group 4 from
// init; the paint of the active application ends the animation.
void fwupdate_init_screen(void);
int fwupdate_screen_paint(int active);
// The animation's tick: the next of its bitmaps.
void fwupdate_anim_tick(int why);

// FORMAT: the indicator (object 0x44) over the screen it came from while
// the card is formatted.
void format_init_screen(void);
int format_screen_paint(int active);
// The busy animation of object 0x13 on timer group 4: the next of its 12
// bitmaps and shown each tick; its removal hides it and starts again at the
// first.
void app_format_progress_tick(int why);

// USB_MENU: the three choices with the focus on cursor (0 mass storage,
// 1 charging only, 2 the camera); charging only shows "CHARGING..." and
// the battery instead.
void usb_menu_init_screen(void);
int usb_menu_screen_paint(int active, int charging, int cursor);

#ifdef __cplusplus
}
#endif
