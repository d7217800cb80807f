// Audio pre-processing of every captured frame: noise floor, level meter,
// the 64-tap low-pass filter, the client's function and the length fit.
// Samples are 16-bit values in the low half of 32-bit words, left and right
// interleaved.
#pragma once

#include <stdint.h>

#define APRE_CALLBACK 0x400u
#define APRE_FIR 0x800u
#define APRE_NOISE 0x1000u
#define APRE_TRACK_B 0x2000u
#define APRE_METER 0x4000u
#define APRE_TRACK_A 0x8000u

typedef struct apre_meter {
  uint32_t blocks;
  uint32_t left_energy, left_peak, right_energy, right_peak;
} apre_meter_t;

// Gain tracking of the codec's input gain (steps A and B read the noise
// measurement). Nothing in the system sets their flags; the values are the
// caller's.
typedef struct apre_track {
  int16_t step_up, step_down;
  uint32_t period, period_reload;
  uint32_t upper, lower;  // level thresholds of step B
  uint8_t active;
  uint32_t count_high, count_low, limit_high, limit_low;
  uint32_t threshold;  // level threshold of step A
  int16_t min_step, max_step, step;
  uint32_t level;
} apre_track_t;

typedef struct apre_ctx {
  uint32_t step_flags;
  int16_t gain;
  uint16_t out_count;
  uint16_t in_count;
  uint32_t adjust_every;
  uint32_t out_done;
  char version_text[8];
  uint32_t noise_left, noise_reload, noise_shift;
  apre_meter_t meter, noise;
  apre_track_t track;
} apre_ctx_t;

extern apre_ctx_t apre_ctx;

typedef struct apre_client_rec {
  uint32_t *in;
  uint32_t *out;
  uint32_t frames;  // frame bytes / 8
  uint32_t width;   // bits per sample
  uint32_t channels;
  uint8_t mode;
} apre_client_rec_t;

void apre_init(void);
void apre_ctx_init_b(void);
void apre_noise_floor_start(uint32_t n);
uint32_t apre_noise_floor_active(void);
uint32_t apre_noise_floor_max(void);
uint32_t apre_noise_floor_avg(void);
void apre_level_meter_on(void);
void apre_level_meter_off(void);
void apre_voice_mode_on(void);
void apre_voice_mode_off(void);
void ain_set_proc_callback(void (*fn)(void *rec));
void ain_clr_proc_callback(void);

void apre_fir_init(void);
// Low-pass filter of the left channel of n stereo words into both halves.
void apre_fir(uint32_t *buf, uint32_t n);
// The tracking steps over the noise measurement; each updates track.step.
void apre_gain_track_a(void);
void apre_gain_track_b(void);
void apre_level_meter(const uint32_t *buf, uint32_t n, apre_meter_t *m, bool saturate);
// Fits in_count samples (two words each) of in to out_count samples of out
// (separate buffers), one sample
// added or removed every adjust_every samples.
void apre_fit_length(const uint32_t *in, uint32_t in_count, uint32_t *out, uint32_t out_count,
                     uint32_t adjust_every);
// The steps of one captured buffer of n stereo words, in their order.
void apre_run(uint32_t *buf, uint32_t n);
