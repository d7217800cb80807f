// The playback application PLAY: one recording at a time from a media-file
// root, shown by the play object its media type chooses, with the keys
// stepping through the root and the object taking the rest.
#pragma once

#include <stdint.h>

#include "app/afw.h"
#include "mw/play/mw_play.h"
#include "ui/screens/play_screen.h"

#ifdef __cplusplus
extern "C" {
#endif

// Media types of VXP_get_media_type, and PLAY's player kinds.
#define PLY_MEDIA_NONE 0u
#define PLY_MEDIA_VIDEO 1u
#define PLY_MEDIA_PHOTO 2u
#define PLY_MEDIA_SOUND 3u

#define PLY_NOT_PLAYING 0xffu  // play state before the first picture
#define PLY_OPENING 3u         // open phase while a file opens

struct ply_app_state;

// A play object: what draws and plays one kind of file.
typedef struct pb_obj {
  int (*open)(const uint16_t *name, struct ply_app_state *st);  // 0 on success
  int (*close)(int keep, struct ply_app_state *st);             // keep: the same object opens the next file
  void (*gui_draw)(int flag);
  int (*event)(uint32_t word, struct ply_app_state *st);  // non-zero: taken
} pb_obj_t;

typedef struct ply_app_state {
  app_state_t mw;
  uint8_t open_phase;
  uint8_t open_flag;
  const pb_obj_t *obj;
  uint32_t media;
  uint32_t slide_active;
  int32_t marker;
  uint32_t play_state;  // PLAY_STATE_* of the object, 0xff before the first open
  uint8_t state_changed;
  uint8_t overlay;  // the control overlay is up
  uint8_t overlay_redraw;
  uint8_t icon_choice;
  uint8_t highlight;
  uint16_t name[64];
  uint32_t root;
  uint8_t zoom_mode;
  uint8_t zoom_entered;
  uint32_t zoom_factor;  // 100 = 1x
  int8_t zoom_dir;
  uint8_t zoom_result;
} ply_app_state_t;

typedef struct ply_app_globals {
  uint32_t rec_press_ms;
  uint32_t menu_press_ms;
  uint32_t player_kind;  // PLY_MEDIA_*, 0 none
  int32_t slide_countdown_ms;
  uint32_t slide_interval_ms;
  uint32_t start_count;
  char first_slide[64];
} ply_app_globals_t;

extern ply_app_state_t ply_app_state;
extern ply_app_globals_t ply_app_globals;
extern app_desc_t play_app;

// Nothing to play: the empty root's or the failed file's stand-in.
extern const pb_obj_t pb_obj_dummy;
// The movie, photo and sound objects.
extern const pb_obj_t pb_obj_video, pb_obj_photo, pb_obj_sound;

// The movie object's own state: the overlay, speed and direction, and the
// open file's media information.
typedef struct pb_video_state {
  int32_t overlay_hidden;
  int32_t speed;          // 0x100 normal
  int32_t direction;      // PLAY_DIR_FORWARD or PLAY_DIR_REVERSE
  int32_t overlay_start;  // -1 no playback, 0 just started, else the position (ms) of the countdown's start
  VXP_media_info_t info;
} pb_video_state_t;
extern pb_video_state_t pb_video_state;

// The photo object's rotation index (0-3) and the file's media information.
typedef struct pb_photo_state {
  uint8_t rotation;
  VXP_media_info_t info;
} pb_photo_state_t;
extern pb_photo_state_t pb_photo_state;

// What the playback screen shows now, from PLAY's state and the current file.
void ply_screen_input(play_screen_in_t *in);

// The root PLAY browses by the capture application it came from: the
// stills' root 0 from PREC, the recordings' root 2 from REC, else the
// all-files root 3.
uint32_t ply_capture_root(void);
// The root QVIEW and DELETE act on: the all-files root 3 when it is
// configured (the one-root layout), else the root of the application they
// came over: PREC's stills, REC's recordings, or the root PLAY and the
// thumbnails browse (in the AVCHD layout the AVCHD movies of root 2 and the
// DCF stills of root 0 have no common root).
int32_t app_view_root(void);

// Opens a file of the root: -1 previous, 0 current, 1 next, 2 newest (made
// current). 0, or -1 with the dummy object in place.
int pb_file_change(int option, int draw);

int ply_app_on_keypress(uint32_t word);

// What a key does in the zoom mode: a pan step or a new factor to send
// (restart set when either changed), the zoom direction's bitmap to show
// (0 none), or the set key for the object.
typedef struct ply_zoom_req {
  int32_t step_x, step_y;
  uint32_t factor;
  int restart;
  uint32_t direction_bitmap;
  int to_object;
} ply_zoom_req_t;
// The zoom mode's handling of word at now_ms: 1 when it is one of the zoom
// mode's keys (the record press time and the zoom direction are kept in
// place), 0 for any other word. The factor is st's once the player took it.
int ply_zoom_key(ply_app_state_t *st, uint32_t *rec_press_ms, uint32_t word, uint32_t now_ms,
                 ply_zoom_req_t *req);
// The slide show's step on timer group 3 (250 ms): while the countdown runs
// out it shows the root's next video or photo.
void ply_app_slide_show_tick(int why);
int ply_app_on_ply_eos(uint32_t word);

#ifdef __cplusplus
}
#endif
