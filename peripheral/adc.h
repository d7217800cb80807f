// The ADC (four channels and a gyro's two): single conversions on demand, and a sampler that
// converts every period, reports fast changes of a channel to registered
// watchers (through the peripheral task) and fills capture rings.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ADC_WATCH_MAX 8
#define ADC_DEFAULT_PERIOD_MS 30

// A watcher's callback: (channel mask, value 0, value 1, value 2, value 3),
// called in the peripheral task.
typedef void (*adc_watch_cb_t)(uint32_t mask, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3);

typedef struct adc_watch {
  adc_watch_cb_t callback;  // non-zero marks the entry used and names the watcher
  uint32_t threshold[4];    // per channel; 0 = not watched
} adc_watch_t;

// A caller's series of samples: per channel a ring of 16-bit samples (a null
// buffer leaves the channel out).
typedef struct adc_capture_ch {
  uint16_t *buf;
  uint32_t size;  // in samples
  uint32_t wr;    // write index
} adc_capture_ch_t;
typedef struct adc_capture {
  adc_capture_ch_t ch[6];  // channels 0..3, and the gyro's 4 and 5
} adc_capture_t;

typedef struct adc_status {
  uint32_t sampling;
  uint32_t period_ms;
  uint32_t samples;
  uint32_t watch_count;
  uint32_t watch_events;
  uint32_t capture_count;
  uint32_t capture_done;
} adc_status_t;

int adc_init(void);
void adc_start_sampling(void);
void adc_stop_sampling(void);
void adc_set_sample_period(uint32_t ms);
void adc_get_status(adc_status_t *out);

// One conversion each, busy-waiting for the done bit.
void adc_read_all(uint32_t v[4]);
void adc_read_channels(uint32_t *r0, uint32_t *r1, uint32_t *r2, uint32_t *r3);
void adc_read_ch0(uint32_t *v);
void adc_read_ch1(uint32_t *v);
void adc_read_ch2(uint32_t *v);
void adc_read_ch3(uint32_t *v);
// Channel 0..5 (4 and 5 the gyro's); another channel stores nothing.
void adc_read_channel(int ch, uint32_t *v);

void adc_watch_add(const adc_watch_t *w);
void adc_watch_remove(const adc_watch_t *w);

void adc_capture_add(adc_capture_t *c);
// Waits until n more samples were stored: the kernel result, or -1 when the
// descriptor is not registered.
int adc_capture_wait(adc_capture_t *c, uint32_t n);
void adc_capture_remove(adc_capture_t *c);

#ifdef __cplusplus
}
#endif
