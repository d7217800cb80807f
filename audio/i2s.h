// I2S serial audio controller: the configuration record the audio layer
// keeps, word format and clock, the transmit and receive paths, start-up.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// PLL settings of the configuration.
typedef struct i2s_pll {
  uint8_t src;     // 0 on-chip 27 MHz, 1 external clock, 2 and above others
  uint8_t family;  // 0 48000 Hz, 1 44100 Hz, 2 32000 Hz
  uint8_t mode;    // PLL mode 0-14 (the MCLK table's row)
  uint8_t pad;
} i2s_pll_t;

// Register shadow: mode, 2, frame control, word length, second length,
// channel field, clock divider, 0x10, 0x40, 24-bit flag.
typedef struct i2s_shadow {
  uint32_t mode, reg04, frame_ctrl, wlen, wlen2, slot;
  uint16_t clk_div;
  uint16_t pad;
  uint32_t reg18, reg1c, wide;
} i2s_shadow_t;

typedef struct i2s_cfg {
  uint32_t hw_rate;                       // rate the hardware runs at, Hz
  uint8_t slot_bits;                      // 0x20 or 0x40; bit 6 selects the divider column
  uint8_t mode;                           // value of the mode register
  uint8_t wide;                           // 1: 24-bit samples
  uint8_t slot_sel;                       // 1: frame control 0x20, else 0x28
  uint8_t div_idx;                        // divider table row
  uint8_t pll_src_cache, pll_mode_cache;  // last programmed; 0xff forces
  uint8_t pad;
  uint32_t ext_clk_cache;  // external clock last seen (source 1)
  i2s_shadow_t *shadow;
  i2s_pll_t *pll;
  // The audio port's mode (audio_set_port_mode): bit-clock byte, format
  // byte, extra channel pairs and the multi-channel flag.
  uint8_t port_bclk, port_fmt, port_extra, port_multich;
} i2s_cfg_t;

// The one configuration record, hooked to its sub-records by i2s_cfg_hook.
extern i2s_cfg_t i2s_cfg;
void i2s_cfg_hook(void);

void i2s_set_clk_div(void);
void i2s_set_format(void);
void i2s_init(void);
// Reprograms the audio PLL when the configuration's source or mode (or
// source 1's external clock) changed since the last programming.
void audio_clk_setup(void);
// PLL preparation, clock, controller, codec: the controller on, both
// paths off. Once, from audio_init.
void i2s_start(void);
void i2s_clk_gate_on(void);
void i2s_clk_gate_off(void);
void i2s_get_status(uint32_t *out);
void i2s_tx_on(void);
void i2s_tx_off(void);
void i2s_rx_on(void);
// Receive off, then the FIFO drained (at most 256 words).
void i2s_rx_off(void);
void i2s_aux_on(void);
void i2s_aux_off(void);

#ifdef __cplusplus
}
#endif
