// Model of the TLV320AIC31 audio codec on I2C channel 0 (7-bit address
// 0x18: address bytes 0x30 write, 0x31 read). A write transfer's first byte
// sets the register pointer, further bytes write registers from it on; a
// read transfer gives registers from the pointer on. Registers hold what is
// written, except the flag registers 36 (ADC) and 94 (DAC), which read the
// converters' state. GPIO 40 low holds the codec in reset: it answers
// nobody, and a low level seen resets its registers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adds the codec to the I2C model (after idc_model_attach): 0 or -1.
int aic31_model_attach(void);
void aic31_model_reset(void);
uint8_t aic31_model_reg(uint8_t reg);

// Register writes in order (at most AIC31_MODEL_TRACE_MAX kept), and the
// reset pulses seen on GPIO 40.
#define AIC31_MODEL_TRACE_MAX 1024
typedef struct aic31_model_write {
  uint8_t reg;
  uint8_t value;
} aic31_model_write_t;
int aic31_model_trace_count(void);
int aic31_model_trace_get(int i, aic31_model_write_t *out);
void aic31_model_trace_clear(void);
unsigned aic31_model_resets(void);

#ifdef __cplusplus
}
#endif
