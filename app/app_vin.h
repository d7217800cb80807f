// The two video sources of the applications: the image sensor's record
// (its recording modes, photo sizes and the sensor set-up of a recording
// mode) and the external video decoder's record (the recording modes its
// input allows and the input's detection), each kept in its table and
// called through its slot.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The sensor set-up of a recording mode: the low byte of a display-mode id
// word, the frame-rate code and the aspect code (1 4:3, 2 16:9).
typedef struct vin_mode {
  uint8_t display_id;
  uint8_t rate_code;
  uint32_t aspect;
} vin_mode_t;

// A photo size: kind 2, width, height, 1, 30.
typedef struct vin_photo_size {
  uint32_t kind, width, height, one, rate;
} vin_photo_size_t;

#define VIN_NAME_LEN 80
#define VIN_PHOTO_SIZES 5

typedef struct vin_ops {
  uint16_t name[VIN_NAME_LEN];
  void (*init)(void);
  int (*mode_check)(int *mode, uint32_t *mask);
  int (*mode_map)(int mode, vin_mode_t *out);
  const vin_photo_size_t *(*photo_sizes)(void);
  int (*startup)(void);  // the second start-up step's call
  int (*spare)(void);
} vin_ops_t;

typedef struct vin_hooks {
  uint16_t name[VIN_NAME_LEN];
  void (*set_modes)(void);
  int (*default_input)(uint8_t *vin, uint8_t *channel);
  int (*mode_check)(int *mode, uint32_t *mask);
  int (*detect)(uint8_t *vin, uint8_t *channel);
} vin_hooks_t;

// The sensor's and the decoder's tables.
extern vin_ops_t app_vin_sensor;
extern vin_hooks_t app_vin_decoder;

// First input mode of the external decoder (100..131).
#define APP_VIN_EXT_FIRST 100u
#define APP_VIN_EXT_LAST 131u

// Copies a record into its table (cleared first); -1 for no record.
int app_vin_sensor_set(const vin_ops_t *ops);
int app_vin_ops_set(const vin_hooks_t *hooks);
// Builds the "ov5653" and "adv7403" records and registers them (start-up).
int app_vin_ov5653_register(void);
int app_vin_adv7403_register(void);

// The mode check of both records: with bit *mode of *mask set, *mask
// becomes the count of set bits below it (0); else *mode becomes the lowest
// set bit and *mask 0 (1); an empty mask changes nothing (0).
int app_vin_mode_check(int *mode, uint32_t *mask);

// The sensor's sys_status set-up for a core clock of core_hz (its init
// reads the clock).
void app_vin_sensor_setup(uint32_t core_hz);

// Slot calls; -1 when the table holds no such operation.
int app_vin_sensor_init(void);
int app_vin_mode_map(int mode, vin_mode_t *out);
const vin_photo_size_t *app_vin_photo_sizes(void);
int app_vin_sensor_startup(void);
int app_vin_set_modes(void);
int app_vin_default_input(uint8_t *vin, uint8_t *channel);
int app_vin_detect(uint8_t *vin, uint8_t *channel);

// The decoder hooks for an input: the input mode and channel into
// sys_status and the recording modes that input allows.
void app_vin_hooks_apply(uint8_t vin, uint8_t channel);
// The start-up's external video input: with the input jack present the
// decoder's lock is asked up to five times 100 ms apart and a usable answer
// makes the input's mode the display mode; without a usable answer the
// mode stays the table's default unless the boot option "project" holds
// "pvr", which reads the input's mode all the same. Without the jack the
// display mode is the table's default with its channel 0.
void app_vin_startup_input(void);

#ifdef __cplusplus
}
#endif
