// What the still pictures take from the image pipeline: the exposure record
// of a capture and the current ISO setting. Until the pipeline fills them,
// both are fixed values that the tests can set.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMG_EXIF_INFO_SIZE 136u
#define IMG_CAPTURES 4u

// Copies the 136-byte exposure record of the capture into record: 0, or -1
// for an index outside the captures or a null record.
int img_get_capture_exif_info(uint32_t capture_index, void *record);
int img_set_capture_exif_info(uint32_t capture_index, const void *record);
// The still-capture ISO setting: 0 automatic, 2..5 ISO 100..800.
uint8_t img_get_still_iso_setting(void);
void img_set_still_iso_setting(uint8_t setting);

#ifdef __cplusplus
}
#endif
