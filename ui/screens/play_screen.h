// The playback screen: PLAY's paint with its control overlay, the photo
// and video play objects' paint, the file-name text and the quick view's
// paint; and the play objects' rules: the play-state and speed icon, the
// speed steps, the photo's rotations and the display mode a movie's
// picture width asks for.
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

// Media types of the play objects.
#define PLAY_MEDIA_VIDEO 1
#define PLAY_MEDIA_PHOTO 2
#define PLAY_MEDIA_SOUND 3

// What the playback screen shows: the fields of PLAY's state record and
// the current file, filled by the application.
typedef struct play_screen_in {
  uint8_t overlay;          // the control overlay is up
  uint8_t overlay_redraw;   // the overlay is drawn anew: cleared by the paint
  uint8_t icon_choice;      // 1: the centre button shows bitmap 164, else 166
  uint8_t highlight;        // the button left out: 1, 2, 4 or 8
  uint8_t media;            // PLAY_MEDIA_*
  uint8_t state_changed;    // the play state changed: cleared by the paint
  uint8_t play_state;       // PLAY_STATE_*
  uint8_t write_protected;  // the current file's mode bit 0
  int32_t speed;
  int32_t direction;    // PLAY_DIR_*
  uint32_t duration_s;  // the movie's duration
  const char *file;     // the current file of the media type's root, or null
} play_screen_in_t;

#ifdef __cplusplus
extern "C" {
#endif

// PLAY's screen slots: init does nothing; the paint draws on the playback
// layout of channel 0 (inactive, it empties the channel) and returns 1.
void play_init_screen(void);
int play_screen_paint(int active, play_screen_in_t *in);
// The photo and video objects' paint: inactive, channel 0 is emptied; the
// video object shows the duration while stopped and the play-state icon.
void play_photo_paint(int active);
void play_video_paint(int active, const play_screen_in_t *in);
// The file-name text: the part of path after its last separator in text
// slot 194 of object 0x6d, shown.
void play_file_label(const char *path);
// The progress bar of a playing movie: shown, its frame and a fill of
// percent (0-100) of the bar's width (none at 0); not shown, all hidden.
void ply_progress_show(uint32_t percent, int shown);
// The file label and the play animation hidden while a movie plays.
void play_hide_labels(void);
// QVIEW's screen over the playback layout: a photo's name, or a movie's
// paint, name and time. 1.
void qview_init_screen(void);
int qview_screen_paint(int active, play_screen_in_t *in);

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
