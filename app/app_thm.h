// THM, the thumbnail browser: the files of the current storage's root as
// pages of six thumbnails that the thumbnail player decodes into six
// windows of the display, a selection moved by the direction keys, and the
// set key back to the application that opened it with the selection made
// the root's current file.
#pragma once

#include <stdint.h>

#include "app/afw.h"
#include "ui/screens/thm_screen.h"

#ifdef __cplusplus
extern "C" {
#endif

#define THM_NAME_CHARS 64

// Bits of the browser's flags.
#define THM_F_BUSY 0x01u  // a page is being decoded: keys are ignored
#define THM_F_LEFT 0x02u
#define THM_F_UP 0x04u
#define THM_F_RIGHT 0x08u
#define THM_F_DOWN 0x10u
#define THM_F_SET 0x20u  // set pressed: the picture is held 100 ms before leaving

// The page.
typedef struct thm_tab {
  uint32_t mode;  // argument of the last page start: 0 on start, 1 after a card insertion
  int32_t root;   // media-file root
  int32_t total;
  int32_t current;               // index of the selected file
  int32_t on_page;               // used slots, at most 6
  int32_t slot_info[THM_SLOTS];  // media type | mode << 16; negative: unknown
  uint16_t slot_name[THM_SLOTS][THM_NAME_CHARS];
} thm_tab_t;

typedef struct thm_app_state {
  app_state_t mw;
  uint32_t flags;
  thm_tab_t tab;
} thm_app_state_t;

extern thm_app_state_t thm_app_state;
extern app_desc_t thm_app;

// The first page around the root's current file; -1 when the root holds
// no file (the players stopped).
int thm_tab_start(uint32_t mode);

#ifdef __cplusplus
}
#endif
