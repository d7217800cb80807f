// Audio DMA glue: start and stop of the output ring (ring 0) and the input
// ring (ring 1) of the audio DMA rings, and their completion handling.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// desc: count descriptors of six words, linked in a circle.
int aout_dma_start(uint32_t *desc, int channel, int count, uint32_t opt, int start);
// The stop bit in every descriptor of the ring: the transfer ends after
// the current descriptor.
void aout_dma_stop(void);
int ain_dma_start(uint32_t *desc, int channel, int count, uint32_t opt, int start);
void ain_dma_stop(void);
int audio_dma_callbacks_install(void);

#ifdef __cplusplus
}
#endif
