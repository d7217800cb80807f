// TLV320AIC31 audio codec driver: register-level operations over I2C
// channel 0. The callers (the audio layer's codec operations) hold the
// codec lock; the driver takes none. I2C results are not examined.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The sample rate the rate registers follow (the audio configuration's
// current rate); 48000 until set.
void aic31_use_rate(uint32_t hz);

int aic31_write_reg(uint8_t reg, uint8_t value);
int aic31_read_reg(uint8_t reg, uint16_t *value);
// Reset pulse on the first call, then the register set-up.
void aic31_init(void);
void aic31_set_sample_rate(void);
// (code, 1) for a supported rate, else (0xff, 0xff).
void aic31_rate_code(uint32_t rate, uint8_t out[2]);
void aic31_set_dac_volume(uint32_t volume);
void aic31_dac_on(void);
void aic31_dac_off(void);
void aic31_set_adc_pga(int mute);
int aic31_adc_muted(void);
void tlv320aic31_set_bypass(int mode);
void aic31_set_outputs(uint32_t flags);
void aic31_soft_reset(void);
void aic31_start(void);
void aic31_reserved_mode(uint32_t mode);
void aic31_reserved_vol(uint32_t value);

#ifdef __cplusplus
}
#endif
