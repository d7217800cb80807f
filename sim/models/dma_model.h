// Model of the DMA controller at 0x60005300 (five channels, line 15).
//
// A channel started with a source and destination in DRAM copies at once
// (after a short delay). A channel whose source or destination is a
// peripheral FIFO is paced by that peripheral: it stays armed until the
// peripheral's model moves the bytes through dma_model_fifo, and completes
// when its count is reached. In descriptor mode the channel follows the
// chain: after each descriptor it ORs the done bit (and the stop bit when the
// chain ends there) into the descriptor's report word and raises its
// interrupt, then loads the descriptor its link word names; a descriptor
// with the stop bit, or a link outside DRAM, ends the chain. A transfer with a memory side outside DRAM
// ends with the error bit. Completion sets the channel's status and its
// interrupt-status bit, and line 15 is high while any bit is set.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int dma_model_attach(void);
void dma_model_reset(void);

// A peripheral moves n bytes of channel ch's transfer: to memory (its FIFO
// delivers data) or from memory (it takes data). The bytes move at the
// channel's current position. Returns the number moved (short when the
// channel is not armed, goes the other way, or has fewer bytes left), or -1.
int dma_model_fifo(int ch, uint8_t *data, uint32_t n, int to_memory);
// The armed channel whose peripheral side is the data port at address
// port, or -1.
int dma_model_port(uint32_t port);
// Descriptors a channel completed since its last start.
uint32_t dma_model_served(int ch);
// Bytes still to move on a channel (0 when idle).
uint32_t dma_model_left(int ch);

#ifdef __cplusplus
}
#endif
