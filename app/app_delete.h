// The delete and quick-view applications: DELETE's two-choice question over
// the current file, QVIEW's look at the newest recording.
#pragma once

#include <stdint.h>

#include "app/afw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_KEY_DELETE 0xfffe0026u

typedef struct delete_app_state {
  app_state_t mw;
  uint32_t sel;  // 1: delete
} delete_app_state_t;
extern delete_app_state_t delete_app_state;
extern app_desc_t delete_app;

typedef struct qview_app_state {
  uint32_t viewing;
  app_state_t mw;
  uint32_t media;  // 1 movie, 2 still
  uint8_t viewer_byte;
  uint16_t path[64];
} qview_app_state_t;
extern qview_app_state_t qview_app_state;
extern app_desc_t qview_app;

#ifdef __cplusplus
}
#endif
