// Model of the I2S serial audio controller at 0x6000a000.
//
// Registers keep what is written. With the controller on, the sample rate
// is the audio PLL's MCLK / (128 x (divider + 1)) (chip/i2s.h); at that
// rate, while receive is enabled, each frame's two words (left, right, the
// sample sign-extended) enter the 64-word receive FIFO, which the DMA
// channel serving the receive port drains; a full FIFO drops frames
// (counted). While transmit is enabled, the channel serving the transmit
// port tops the 64-word transmit FIFO up and one word (left sample in the
// low half, right in the high half) leaves it per frame into the transmit
// sink; the status bit "transmit FIFO empty" follows the FIFO. The samples come
// from the input source (a microphone recording or an S/PDIF stream), and
// are silence without one or past its end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int i2s_model_attach(void);
void i2s_model_reset(void);

// The input source: frames of interleaved 16-bit samples, 1 or 2 channels
// (one channel feeds both slots), recorded at rate Hz (a warning when the
// controller runs at another rate). The samples are copied; NULL or 0
// frames: silence.
int i2s_model_set_input(const int16_t *samples, size_t frames, int channels, uint32_t rate, const char *name);
// Frames of the source taken so far, and its length.
size_t i2s_model_input_pos(void);
size_t i2s_model_input_frames(void);

uint32_t i2s_model_rate(void);           // current sample rate, 0 while stopped
uint32_t i2s_model_rx_overflows(void);   // frames dropped at a full FIFO
uint32_t i2s_model_tx_words(void);       // words taken by the transmit side
uint32_t i2s_model_tx_fifo_count(void);  // words waiting in the transmit FIFO

// Where each transmitted frame goes (one word, at the current rate), while
// transmit is enabled; NULL: nowhere.
typedef void (*i2s_tx_sink_t)(void *arg, uint32_t word, uint32_t rate);
void i2s_model_set_tx_sink(i2s_tx_sink_t fn, void *arg);

#ifdef __cplusplus
}
#endif
