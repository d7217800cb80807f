// The playback screen's rules for the photo and video play objects: the
// play-state and speed icon, the speed steps, the photo's rotations and
// the display mode a movie's picture width asks for.
#pragma once

#include <stdint.h>

#define PLAY_SPEED_NORMAL 0x100
#define PLAY_DIR_FORWARD 0x136  // the player mask sent with the speed
#define PLAY_DIR_REVERSE 0x137

// Play states of the playback application.
#define PLAY_STATE_PLAYING 0
#define PLAY_STATE_PAUSED 1
#define PLAY_STATE_STOPPED 3
#define PLAY_STATE_STEP 4

#ifdef __cplusplus
extern "C" {
#endif

// The bitmap of object 0x38 for a play state, speed and direction mask; 0
// hides the object.
uint32_t play_state_icon(int state, int32_t speed, int32_t direction);
// Half (faster 0) or twice (faster 1) the speed; outside 8..0x1000 it is
// normal speed again.
int32_t play_speed_step(int32_t speed, int faster);
// A photo's rotation index 0-3 from its EXIF orientation, and the player's
// open flag and the orientation value written into the file for an index.
int play_photo_index(int exif_orientation);
uint32_t play_photo_open_flag(int index);
int play_photo_orientation(int index);
// The display mode (0-3: the first to the fourth of the application's ids)
// a movie's picture width asks for; -1 keeps the current one.
int play_video_display_mode(uint32_t width, uint32_t core_hz, uint32_t interlace);

#ifdef __cplusplus
}
#endif
