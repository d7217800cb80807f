// The playback application PLAY: one recording at a time from a media-file
// root, shown by the play object its media type chooses, with the keys
// stepping through the root and the object taking the rest.
#pragma once

#include <stdint.h>

#include "app/afw.h"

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
  uint32_t play_state;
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
// The movie object.
extern const pb_obj_t pb_obj_video;

// Opens a file of the root: -1 previous, 0 current, 1 next, 2 newest (made
// current). 0, or -1 with the dummy object in place.
int pb_file_change(int option, int draw);

int ply_app_on_keypress(uint32_t word);
int ply_app_on_ply_eos(uint32_t word);

#ifdef __cplusplus
}
#endif
