// The user's picture preferences as image-pipeline settings.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Digital effect (byte 0x44, sent as it is), contrast (0x45: 0x40, 0x58,
// 0x20), sharpness (0x46: filters 2, 3, 1) and the burst record (0x49: 0, 1
// or 2 pictures' record); values outside the rows send nothing, and nothing
// is sent while the external decoder is the input.
void app_apply_digital_effect(void);
void app_apply_contrast(void);
void app_apply_sharpness(void);
void app_apply_burst(void);
// The menu's exposure (byte 0x66, index 0-12) applied and kept as the
// exposure index of sys_status.
void app_apply_exposure_pref(void);
// The four rows above, in their order (start-up).
void app_apply_all_prefs(void);

#ifdef __cplusplus
}
#endif
