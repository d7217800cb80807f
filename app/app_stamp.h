// The recording's date stamp blended into the recorded pictures.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets the blending pool of an earlier power-on (start-up).
void app_stamp_reset(void);
// Takes the blending pool (once) and area and draws the stamp once: 0, or -1 with
// a message when the graphics manager has no room.
int app_stamp_setup(void);
// Redraws the stamps of mask (the date, STAMP_DATE) whose texts changed
// and hands the area to the current recorder: 0 or -1.
int app_stamp_refresh(int mask);

#ifdef __cplusplus
}
#endif
