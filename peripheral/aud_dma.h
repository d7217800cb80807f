// Audio DMA rings: descriptor chains of the DMA controller that loop back
// on themselves, one per direction of the I2S port (ring 0 output on DMA
// channel 2, ring 1 input on channel 1) and one for the external codec.
// The completion step follows each ring in interrupt context; the audio
// layer reads the progress. Also the second audio port's set-up and bits.
#pragma once

#include <stdint.h>

#include "peripheral/dma.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct aud_dma_ring {
  uint32_t channel;
  dma_req_t *desc;
  uint32_t count;
  uint32_t size;   // count x 24
  uint32_t index;  // next descriptor to complete
  uint32_t running;
  uint32_t completed;  // descriptors completed since the last clear
  uint32_t stopped;    // 1 once a stop report was seen
  uint32_t *stamps;    // optional: one presentation time per descriptor
  uint32_t reserved;
} aud_dma_ring_t;
static_assert(sizeof(aud_dma_ring_t) == 40, "ten words");

// Where the completion step takes a descriptor's time stamp from (the
// DSP's latest presentation time); NULL stamps 0.
void aud_dma_set_pts_source(uint32_t (*fn)(void));

// Both audio rings not running; the ring callbacks on channels 1 and 2
// added and enabled. 0, or -1.
int aud_dma_install_callbacks(void);
// Starts ring 1 (direction non-zero) or ring 0 at descriptor first; the
// ring is marked running even when the start fails. The start's result.
int aud_dma_ring_start(int direction, dma_req_t *desc, uint32_t channel, uint32_t count, uint32_t *stamps,
                       uint32_t first);
// Sets the stop bit in the three descriptors after the current index.
int aud_dma_ring_stop(int direction);
// The rx_ forms read ring 0 (output), the tx_ forms ring 1 (input), as
// their callers have always named them; aud_dma_ring names the direction.
void aud_dma_rx_get_pos(uint32_t *completed, uint32_t *index, uint32_t *stopped);
void aud_dma_tx_get_pos(uint32_t *completed, uint32_t *index, uint32_t *stopped);
void aud_dma_rx_clear_count(void);
void aud_dma_tx_clear_count(void);
void aud_dma_rx_get_completed(uint32_t *completed);
void aud_dma_tx_get_completed(uint32_t *completed);
const aud_dma_ring_t *aud_dma_ring(int direction);

// The external ring from descriptor 0, without stamps (desc: six words
// per descriptor).
int extaud_dma_ring_start(uint32_t *desc, int channel, int count);
void extaud_dma_ring_stop(void);
void extaud_dma_get_pos(uint32_t *completed, uint32_t *index, uint32_t *stopped);
void extaud_dma_clear_count(void);
// The completion step for a ring, without the running check.
void aud_dma_callback(aud_dma_ring_t *ring);
void extaud_dma_callback(aud_dma_ring_t *ring);
// The step for the external ring while it runs (a DMA channel callback).
void extaud_dma_ring_callback(uint32_t arg);
aud_dma_ring_t *extaud_dma_ring(void);

// Writes the second port's configuration. It overwrites the HDMI
// transmitter's control words 0x00-0x14: only the host port's set-up
// calls it.
void extaud_i2s_setup(int mode, uint32_t word_length);
void extaud_i2s_setup_b(int mode, uint32_t word_length);
void extaud_dma_enable(void);
void extaud_dma_disable(void);
void extaud_port_bit2_on(void);
void extaud_port_bit2_off(void);
void extaud_port_bit0_on(void);
void extaud_port_enable(void);
void extaud_port_disable(void);
void extaud_set_reg44(uint32_t value);
void extaud_set_reg48(uint32_t value);
uint32_t extaud_get_reg28(void);
uint32_t extaud_get_reg34(void);

// Kernel steps by context: the CPU lock from a task, the interrupt lock
// otherwise; flag set and forced queue send likewise.
void aud_lock(void);
void aud_unlock(void);
int aud_set_flag(int flag, uint32_t pattern);
int aud_send_dtq(int queue, uint32_t word);

#ifdef __cplusplus
}
#endif
