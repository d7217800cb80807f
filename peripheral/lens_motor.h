// The motor lens behind the lens calls: its controller's registers, the
// lens data of its kind and its zoom-tracking curves.
#pragma once

#include <stdint.h>

#include "peripheral/lens.h"

// The lens kind the controller reports, or 0 without a motor lens.
uint8_t lensm_kind(void);
void lensm_get_info(lens_info_t *info);
void lensm_get_zoom_status(lens_zoom_status_t *s);
void lensm_get_focus_status(lens_focus_status_t *s);
// A move of the focus (zoom 0) or zoom motor (1) to a position.
void lensm_move(int zoom, uint16_t speed, uint32_t target);
uint32_t lensm_position(int zoom);
int lensm_curve(uint8_t curve, uint32_t zoom, uint32_t *focus);
