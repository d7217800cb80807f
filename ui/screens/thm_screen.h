// The thumbnail browser's screen: six selection frames over the player's
// thumbnail windows (three columns, two rows), the busy indicator while a
// page decodes and the file label of the current file (the DCF folder and
// file numbers); the advanced thumbnail view shows the same label. And the
// browser's selection step over the files.
#pragma once

#include <stdint.h>

#define THM_SLOTS 6
#define THM_COLUMNS 3

// What the browser's screen shows, from its state record.
typedef struct thm_screen_in {
  uint8_t busy;                  // a page is being decoded: keys are ignored
  uint8_t set;                   // the set key was pressed: hold the picture 100 ms
  int32_t current;               // index of the selected file
  int32_t on_page;               // used slots of the page, at most 6
  int32_t slot_info[THM_SLOTS];  // media type | tab mode << 16; negative: unknown
  const char *file;              // the current file of media root 3, or null
} thm_screen_in_t;

#ifdef __cplusplus
extern "C" {
#endif

// The selection step (-1, +1, -3 or +3) from current over total files:
// below the first the last; past the last the first when current is on the
// last row, else the last. *page_changed (may be null) tells whether the
// page of six changed. total 0 keeps current.
int32_t thm_move(int32_t current, int32_t total, int32_t step, int *page_changed);
// The label of a file path: the three characters 17 before its last '.',
// "-" and the four before the dot ("...\100MEDIA\IMG_0001.JPG" gives
// "100-0001"); -1 without a dot or room for them.
int thm_label_text(const char *path, char out[9]);
// The label into slot 194 of object 0x6d, shown; blank (string 0) when
// the path has none.
void thm_file_label(const char *path);

// THM's screen slots: init does nothing; the paint returns 1 (inactive, it
// empties channel 0; set clears in->set after the hold).
void thm_init_screen(void);
int thm_screen_paint(int active, thm_screen_in_t *in);
// advthm's screen: the file label as the browser draws it. 1.
void advthm_init_screen(void);
int advthm_screen_paint(int active, const char *file);

#ifdef __cplusplus
}
#endif
