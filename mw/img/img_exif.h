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

// The capture information record: the settings the still header writer
// puts into the picture, in the byte layout of its 136-byte record
// (rationals are numerator, denominator).
typedef struct img_capture_info {
  uint32_t exposure_time[2];
  uint32_t fnumber[2];
  uint16_t exposure_program, pad0;
  uint32_t focal_length[2];
  uint32_t subject_distance[2];
  uint16_t custom_rendered, exposure_mode, white_balance, focal_35mm, scene_capture;
  uint16_t unused0;
  uint16_t saturation;
  uint16_t unused1;
  uint16_t subject_distance_range, pad1;
  int32_t shutter_speed[2];  // APEX
  uint32_t aperture[2];      // APEX
  int32_t exposure_bias[2];
  uint32_t max_aperture[2];
  uint32_t digital_zoom[2];
  uint16_t metering_mode, light_source;
  uint8_t flashpix_version[4];
  uint16_t color_space, sensing_method;
  uint32_t exposure_index[2];
  uint16_t file_source, scene_type, flash, iso;
  uint32_t test[2];  // img_af_set_test_param
  uint8_t gain_control;
  uint8_t unused3[3];
} img_capture_info_t;
#ifdef __cplusplus
static_assert(sizeof(img_capture_info_t) == IMG_EXIF_INFO_SIZE, "the capture information is 136 bytes");
static_assert(__builtin_offsetof(img_capture_info_t, shutter_speed) == 56 &&
                  __builtin_offsetof(img_capture_info_t, metering_mode) == 96 &&
                  __builtin_offsetof(img_capture_info_t, file_source) == 116 &&
                  __builtin_offsetof(img_capture_info_t, gain_control) == 132,
              "the capture information's layout");
#endif

// Sets the defaults of the record.
void img_capture_info_init(void);
// Fills the record for the current shot from the exposure and white balance
// of the capture and stores it as the capture's record: slot 0 in video
// mode, else slot 1. It starts from the slot's record (the defaults when it
// holds none) and keeps its exposure while the AE has placed none. 0.
int img_collect_capture_info(void);
int img_af_set_test_param(uint32_t a, uint32_t b);
// The exposure time of a shutter position in seconds (8 s / 2^(index / 128)).
double img_shutter_seconds(uint16_t shutter_index);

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
