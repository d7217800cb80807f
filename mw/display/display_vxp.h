// The public display calls: thin wrappers over the display manager's
// commands. "Current" is VOUT 0, the output they address.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_disp.h"

int VXP_display_get_vout_state(uint32_t vout, uint32_t layer);
// Returns the dual parameter's value, or a negative error.
int VXP_display_cmd05(void);
int VXP_display_cmd09(void);
int VXP_display_set_device(uint32_t type, uint32_t mode, uint32_t format, uint32_t extra);
int VXP_display_enable_layer(uint32_t mask);
int VXP_display_disable_layer(uint32_t mask);
int VXP_display_cmd0d(const uint8_t *palette, const uint8_t *values);
// A skip of 1 fills nothing and returns -1.
int VXP_display_cmd0e(int32_t skip, uint8_t fill);
int VXP_display_cmd04(void);
// Fails until double buffering is on and the OSD has been sized with it.
int VXP_display_cmd0f(void);
// Sizes of 0 or above 65535 fail; a skip of 1 returns 0 without sizing.
int VXP_display_cmd10(int32_t skip, uint32_t width, uint32_t height);
// Returns the first OSD buffer's address as an int, even while the second one is being drawn.
int VXP_display_cmd2a(int32_t skip);
int VXP_display_cmd11_a(const vout_dev_cfg_t *cfg, uint32_t win, const display_rect_t *rect);
int VXP_display_cmd11_b(const vout_dev_cfg_t *cfg, uint32_t win, const display_rect_t *rect);
int VXP_display_cmd12_a(const vout_dev_cfg_t *cfg, uint32_t win);
int VXP_display_cmd12_b(const vout_dev_cfg_t *cfg, uint32_t win);
// One rectangle sets window 0; of a longer list at most 32 are kept.
int VXP_display_cmd13(const vout_dev_cfg_t *cfg, uint32_t count, const display_rect_t *rects);
int VXP_display_cmd12(const vout_dev_cfg_t *cfg, uint32_t win);
int VXP_display_cmd24(const vout_dev_cfg_t *cfg, uint32_t width, uint32_t height);
int VXP_display_cmd25(const vout_dev_cfg_t *cfg);
int VXP_display_cmd15(uint32_t format);
int VXP_display_cmd16(void);
// Levels outside 0 to 15 are limited to that range.
int VXP_display_cmd18(int32_t level);
int VXP_display_hdmi_check(uint32_t *status);
int VXP_display_cmd19_1a(uint32_t scan);
int VXP_display_cmd1a(uint32_t rotation);
// Each pointer may be null; on failure none is written.
int VXP_display_get_window(uint16_t *x, uint16_t *y, uint16_t *width, uint16_t *height);
