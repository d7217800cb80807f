// advthm, the strip of five thumbnails chosen by the thumbnail-view
// preference: its state record and the strip's steps (for the tests).
#pragma once

#include <stdint.h>

#include "app/afw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ADVTHM_SLOTS 5
#define ADVTHM_NAME_CHARS 64
#define ADVTHM_PREVIEW_START_MS 500
#define ADVTHM_PREVIEW_STEP_MS 1000
#define ADVTHM_PREV 1
#define ADVTHM_NEXT (-1)

typedef struct advthm_state {
  app_state_t head;
  int32_t total;                                    // files of the playback root
  uint32_t player;                                  // the player id (low byte used)
  uint16_t slots[ADVTHM_SLOTS][ADVTHM_NAME_CHARS];  // paths, "" for none; slot 2 the current file
  uint16_t preview_ms[ADVTHM_SLOTS];                // preview positions
  uint32_t auto_preview;
  uint32_t busy;       // the player opens a strip
  uint32_t middle_ms;  // duration of the movie in slot 2, 0 for none
  // The picture shown for a movie this camera cannot play: "Z:\invalid.jpg"
  // on the read-only drive (drive index 25), set at on_init.
  uint16_t substitute[ADVTHM_NAME_CHARS];
} advthm_state_t;
extern advthm_state_t advthm_state;
extern app_desc_t advthm_app;

// Fills the five slots around the root's current file (slots beyond the
// files on either side empty) and opens them on the player; -1 without
// files or when the player refused.
int advthm_load(void);
// Moves the strip by one file (ADVTHM_PREV or ADVTHM_NEXT); -1 at the
// root's first (last) file.
int advthm_shift(int direction);
// The auto preview's step: the middle slot's movie a second further, back
// to the start past its duration; -1 (nothing) for a still.
int advthm_preview_step(void);

#ifdef __cplusplus
}
#endif
