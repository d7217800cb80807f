// The on-chip TV encoder: the VOUT set-up of its eight analog modes
// (component 720p, 1080i, 480p, 576p, composite NTSC and PAL) and the
// encoder's own registers at 0x60008080-0x600081bc.
#pragma once

#include <stdint.h>

#include "peripheral/vout/vout_reg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TVE_MODE_NTSC 5
#define TVE_MODE_PAL 6

int tve_board_register(void);
// 0, or -1 with "Unsupported TVE mode" for mode 0 or above 8.
int tve_config(tve_dev_t *d, uint32_t mode, uint32_t format, uint32_t extra);
int dve_setup_ntsc(tve_dev_t *d, uint32_t a, uint32_t b);
int dve_setup_pal(tve_dev_t *d, uint32_t a, uint32_t b);
int dve_set_output(tve_dev_t *d, uint32_t on);
int dve_set_value(tve_dev_t *d, uint32_t value);

#ifdef __cplusplus
}
#endif
