// The photo application PREC: the photo recorder's preview, the still on
// the record key and its self-timer.
#pragma once

#include <stdint.h>

#include "app/afw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Block reasons: 0 and 2 allow a capture.
#define PREC_BLOCK_FULL 4u
#define PREC_BLOCK_NO_CARD 5u
#define PREC_BLOCK_WP 6u

// Self-timer states.
#define PREC_TIMER_IDLE 0x100u
#define PREC_TIMER_COUNTING 0x200u
#define PREC_TIMER_DONE 0x400u

// The still size of every photo until the board's photo size table is
// read.
#define APP_PHOTO_WIDTH 1280
#define APP_PHOTO_HEIGHT 720

typedef struct prec_app_state {
  app_state_t mw;
  uint8_t macro;
  uint32_t block;
  uint8_t capture;  // 0xff before the first preview, 0 ready, 1 capturing
  uint32_t supported_modes;
  uint8_t overlay_allowed;
  uint32_t selftimer;     // PREC_TIMER_*
  uint8_t timer_seconds;  // 0, 3, 5 or 10
  uint8_t in_progress;
  uint8_t ev_key;
  uint8_t spare;
  uint8_t zooming;  // 1 while a zoom key is held, 0 after, 0xff neither
  uint16_t zoom_ratio;
} prec_app_state_t;
extern prec_app_state_t prec_app_state;
extern app_desc_t prec_app;

int prec_app_on_snap2(uint32_t event);
// Timer group 3 (250 ms): the countdown, then the record key that captures.
void prec_app_selftimer_tick(int why);

#ifdef __cplusplus
}
#endif
