// ADV7403 video decoder driver: the "ADV7403" record of the video decoder
// registry, the input format table, the register set-up per format, the
// standard detection by the decoder's measurement (STDI) and composite
// status, and the lock interrupts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ADV7403_FORMATS 32
#define ADV7403_INFO_BYTES 640

// Registers the record (vdec_board_init): 0 or -1.
int adv7403_register(void);
int adv7403_init(void);
int adv7403_config(uint32_t format, uint32_t interface);
int adv7403_get_info(uint8_t *buf640);
// The input standard's format into out: 0, -2 with 0xff when none, 0x80
// before the first config.
int adv7403_detect(uint32_t *out);
// Bit 0 input locked, bit 1 composite locked; 0x80 before the first config.
int adv7403_get_lock(void);
int adv7403_read_status(void);

#ifdef __cplusplus
}
#endif
