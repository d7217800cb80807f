// ADC channel readings.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fills the four channel readings.
void adc_read_channels(uint32_t *r0, uint32_t *r1, uint32_t *r2, uint32_t *r3);

#ifdef __cplusplus
}
#endif
