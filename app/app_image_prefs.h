// The user's picture preferences as image-pipeline settings.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Digital effect (byte 0x44, sent as it is), contrast (0x45: 0x40, 0x58,
// 0x20), sharpness (0x46: filters 2, 3, 1) and the burst record (0x54, the
// menu's burst item: 0, 1 or 2 pictures' record); values outside the rows send nothing, and nothing
// is sent while the external decoder is the input.
void app_apply_digital_effect(void);
void app_apply_contrast(void);
void app_apply_sharpness(void);
void app_apply_burst(void);
// The menu's exposure (byte 0x66, index 0-12) applied and kept as the
// exposure index of sys_status.
void app_apply_exposure_pref(void);
// The flicker preference (byte 0x3b: 1 60 Hz, 2 50 Hz) as the first byte
// of the image pipeline's parameter record, the rest as the pipeline has
// it (read, changed, written back); nothing while the decoder is the
// input. The set stores the preference first.
void app_apply_image_pref(void);
void app_set_image_pref(uint8_t flicker);
// The image preference record and the four rows above, in this order
// (start-up).
void app_apply_all_prefs(void);

#ifdef __cplusplus
}
#endif
