// The recording application REC: preview while idle, record on the record
// key, loop recording's room-making, and the stop paths.
#pragma once

#include <stdint.h>

#include "app/afw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Block reasons.
#define REC_BLOCK_NONE 0u
#define REC_BLOCK_NO_STORAGE 1u
#define REC_BLOCK_FULL 4u
#define REC_BLOCK_NO_CARD 5u
#define REC_BLOCK_WP 6u
#define REC_BLOCK_ERROR 9u

#define REC_AV_FLAGS 0x30000000u

typedef struct rec_app_state {
  app_state_t mw;
  uint8_t macro;
  uint8_t zooming;
  uint16_t zoom_ratio;
  uint32_t supported_modes;
  uint8_t overlay_allowed;
  uint8_t started;
  uint32_t remaining_s;
  uint32_t block;
  uint8_t last_mode;
  uint8_t ev_key;
  uint8_t first_preview_done;
  uint8_t protect;
  uint16_t postrec_s;
} rec_app_state_t;
extern rec_app_state_t rec_app_state;
extern app_desc_t rec_app;

int rec_app_is_recording(void);
// Recording time left from free KB and the bit rate in kbit/s (0 for a zero
// rate or no space).
uint32_t rec_app_remaining_s(int32_t free_kb, uint32_t rate_kbps);
// 1 when free KB hold no more than 5 s at the rate.
int rec_app_space_exhausted(int32_t free_kb, uint32_t rate_kbps);
int rec_app_on_calc_freespace(uint32_t event);
int rec_app_on_record(uint32_t event);
int rec_app_stop_record(uint32_t event);
int rec_app_user_stop(uint32_t event);
int rec_app_on_preview(uint32_t event);
int rec_app_recycle_start(uint32_t event);

#ifdef __cplusplus
}
#endif
