// Model of the OV5653 image sensor behind the I2C model (channel 0, 7-bit
// address 0x36). A write transfer's first two bytes set the 16-bit register
// pointer, further bytes write registers from it on; a read transfer gives
// registers from the pointer on. 0x300b reads the chip version 0x51.
// Writes between a group-hold start (0x3212 = 0x00) and its end (0x10) are
// held and take effect at the launch (0xa0). The sensor answers only while
// powered (GPIO 50 low) and out of reset (GPIO 10 high); a reset clears its
// registers. Every register write that reaches it is traced.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int ov5653_model_attach(void);  // after idc_model_attach: 0 or -1
void ov5653_model_reset(void);
uint8_t ov5653_model_reg(uint16_t reg);

#define OV5653_MODEL_TRACE_MAX 4096
typedef struct ov5653_model_write {
  uint16_t reg;
  uint8_t value;
} ov5653_model_write_t;
int ov5653_model_trace_count(void);
int ov5653_model_trace_get(int i, ov5653_model_write_t *out);
void ov5653_model_trace_clear(void);

// The picture's brightness factor of the sensor's settings, 1024 = 1.0:
// exposure time (lines x line time) against 10 ms, times the analogue gain.
// 1024 while the sensor has not been programmed since power-on.
uint32_t ov5653_model_exposure_q10(void);
// The exposure time in ns; 0 while the sensor has not been programmed.
uint32_t ov5653_model_exposure_ns(void);
// The analogue gain of the gain code, 1024 = 1.0.
uint32_t ov5653_model_gain_q10(void);
// The readout's skip/bin divisor: 2 while the column bins 2x2 (register
// 0x3621 bit 7), 8 when its output is also scaled by 4 (0x5901 bit 2),
// else 1 (also before the sensor is programmed).
uint32_t ov5653_model_skip_bin(void);
// Where the applied readout lies on the 2592 x 1944 array: output pixel
// (x, y) is array pixel (x0 + scale x, y0 + scale y); the readout (its
// output size from registers 0x3808-0x380b times the skip/bin divisor)
// centred on the array, an origin before the edge taken as 0, even. 0, or
// -1 while the sensor has not been programmed or gives no output size.
typedef struct ov5653_model_geom {
  uint32_t x0, y0, out_w, out_h, scale;
} ov5653_model_geom_t;
int ov5653_model_readout_geom(ov5653_model_geom_t *out);

#ifdef __cplusplus
}
#endif
