// Model of the CMA3000D01 accelerometer on I2C channel 0 (address bytes
// 0x38 write, 0x39 read). A write transfer's first byte sets the register
// pointer, further bytes write registers from it on; a read transfer gives
// registers from the pointer on. The outputs show the acceleration set in
// mg, coded as the chip codes it (the nearest of its 8-bit values; beyond
// the 2 g range the largest); at rest X reads 833 mg, Y and Z 0. Writing
// 0x02, 0x0a, 0x04 to the reset register in turn resets the registers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Adds the sensor to the I2C model (after idc_model_attach): 0 or -1.
int cma3000_model_attach(void);
void cma3000_model_reset(void);

// The steady acceleration of the three axes in mg.
void cma3000_model_set(int32_t x_mg, int32_t y_mg, int32_t z_mg);
// A knock of mg along the diagonal of the axes (mg / sqrt(3) on each, on
// top of the steady values) for ms of virtual time from now.
void cma3000_model_shock(int32_t mg, uint32_t ms);
// The 8-bit output code of an acceleration and the mg a code reads as
// (the weights of the set bits, bit 7 negative).
uint8_t cma3000_model_code(int32_t mg);
int32_t cma3000_model_mg(uint8_t code);
uint8_t cma3000_model_reg(uint8_t reg);

#ifdef __cplusplus
}
#endif
