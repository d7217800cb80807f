// Image pipeline entries answered in the caller's task: video source
// selection, the digital zoom gate and state, the bad-pixel mask, and the
// stabiliser's state on this board (no stabiliser).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Video source selection (sensor image command 0xb6000849): initialises
// the sensor for a sensor mode and has the Image Manager switch the
// video-input mode; -1 for a mode with no sensor mode and no external
// input, or when the Image Manager does not take the mode in time.
int vexa_img_select_video_source(uint8_t mode, uint8_t arg);
#define IMG_VSRC_TRIES 100  // looks for the new mode, 10 ms apart


// Digital zoom: the gated request (0xb60008a3, an 8-byte record), the stop
// (0xb60008a4) and the 4-byte state (0xb60008a5: byte 1 is 1 while a move
// runs).
int img_dzoom_request(const void *rec8);
int img_dzoom_stop_wait(void);
int img_get_dzoom_state(uint8_t *out4);

// Non-zero while image stabilisation is active (never on this board); the
// stabiliser's flag byte and value word.
int img_eis_get_state(void);
void img_eis_set_param(uint8_t flag, uint32_t value);
// The value word set last, and its flag byte (when flag is not null).
uint32_t img_eis_get_param(uint8_t *flag);

// One raw capture during preview through the recorder (kind 0x40021 the
// full readout, 0x40020 the video readout), the request tried up to tries
// times 100 ms apart: 0 with the picture (address, pitch, width, height as
// the DSP interface keeps them), or -1 ("capture raw failed!"). A capture
// that gives a picture is ended with img_raw_leave.
#define IMG_RAW_FULL 0x40021u
#define IMG_RAW_VIDEO 0x40020u
typedef struct img_raw_pic {
  uint32_t addr, pitch, width, height;
} img_raw_pic_t;
int img_raw_take(uint32_t kind, int tries, img_raw_pic_t *out);
void img_raw_leave(void);
// The recorder's video-input set-up (the record of its encoder
// configuration word): kind (2 the sensor: the still and raw capture size
// of the sensor's readout), width, height, mode word and rate.
typedef struct img_vin_setup {
  uint8_t kind, pad0[3];
  uint32_t width, height, mode;
  uint8_t rate, pad1[3];
} img_vin_setup_t;
#ifdef __cplusplus
static_assert(sizeof(img_vin_setup_t) == 20, "the video-input set-up is 20 bytes");
#endif
#define IMG_VIN_SETUP_SENSOR 2
// The image pipeline's video-input configuration: the last sensor set-up.
extern img_vin_setup_t img_vin_config;
// For kind 2 the pipeline's configuration takes width, height, mode and
// rate; then the record goes to the current recorder. 0.
int img_rec_vin_setup(const img_vin_setup_t *rec);
// Writes a card file under an 8-bit name (widened to UTF-16 for the call,
// whatever the task's path mode) with mode "w"; a failure is printed.
void img_card_write(const char *name, const void *data, uint32_t size);
// The same file opened for writing in parts (ff_fwrite, ff_fclose):
// nullptr, printed, when it cannot be created.
struct ff_file;
struct ff_file *img_card_create(const char *name);

#ifdef __cplusplus
}
#endif
