// Model of the ADC and power controller block at 0x7000d000.
//
// Converter: each channel has an outside input level in counts (the key
// ladders on channels 0 and 2, the battery on 1, channel 3 free) that tests
// and the board monitor set; a start latches all four into the result
// registers, with the gyro model's two outputs on channels 4 and 5
// (sim/models/gyro_model.h), and the done bit reads 1 at once. Idle ladders
// read 1023 (no key pressed).
//
// Power controller: the battery-backed seconds counter runs in virtual time
// from its last load; unlocking (0x50 into the three unlock registers) and a
// strobe load the counter and alarm values. A load marks the counter valid
// (status bit 1). The counter and its valid flag survive soft resets and
// power cycles of the board; only adc_model_pwc_set replaces them.
#pragma once

#include <stdint.h>

#include "platform/kernel/vcpu.h"

#ifdef __cplusplus
extern "C" {
#endif

int adc_model_attach(void);
// Converter registers back to their power-on state; inputs and the
// power controller are kept.
void adc_model_reset(void);

// Outside level of channel 0..3 in counts (clipped to 1023); the current one.
void adc_model_set_input(int ch, uint32_t counts);
uint32_t adc_model_get_input(int ch);
// Conversions started since attach.
uint32_t adc_model_conversions(void);
// Converter power register as last written.
uint32_t adc_model_power(void);

// The seconds counter (alarm-armed bit 31 included), its valid flag and the
// virtual nanoseconds since its 1 Hz prescaler last ticked (a load keeps
// the prescaler's phase); replacing them (a fresh battery, a saved state).
uint32_t adc_model_pwc_counter(void);
int adc_model_pwc_valid(void);
uint32_t adc_model_pwc_phase(void);
void adc_model_pwc_set(uint32_t counter, int valid, uint32_t phase_ns);
// A boot of the board starts and ends: the counter stands between boots
// and goes on in the next boot from where the last one ended (virtual time
// starts at 0 again with every boot).
void adc_model_boot_started(void);
void adc_model_boot_ended(void);

#ifdef __cplusplus
}
#endif
