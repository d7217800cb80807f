// The recording's stamps (date and time, GPS position, speed) blended into
// the recorded pictures.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets the blending pool of an earlier power-on (start-up).
void app_stamp_reset(void);
// Takes the blending pool (once) and the three areas and draws the stamps
// the preferences ask for once: 0, or -1 with a message when the graphics
// manager has no room.
int app_stamp_setup(void);
// Redraws the stamps of mask (STAMP_DATE, STAMP_GPS, STAMP_SPEED) that the
// preferences ask for and whose texts changed, and hands their areas to the
// current recorder (the date lowest, then the position, then the speed):
// 0 or -1.
int app_stamp_refresh(int mask);

#ifdef __cplusplus
}
#endif
