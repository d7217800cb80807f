// Audio DMA glue over the audio DMA rings.
#include "audio/audio_dma.h"

#include "chip/dma.h"
#include "peripheral/aud_dma.h"

namespace {

// Starts and stops the output ring (0) and the input ring (1) through one pair of helpers.
// Stopping only marks the descriptors and returns, so the transfer may still be running
// afterwards.
void stop_all(int direction)
{
  const aud_dma_ring_t *r = aud_dma_ring(direction);
  // A ring without descriptors is left alone, so a stop before the first start does nothing.
  for (uint32_t i = 0; r->desc && i < r->count; i++)
    r->desc[i].ctrl |= DMA_DESC_STOP;
}

int start(int direction, uint32_t *desc, int channel, int count, int first)
{
  // Rejects bad arguments before the signed values are cast to unsigned.
  if (!desc || channel < 0 || count <= 0 || first < 0)
    return -1;
  return aud_dma_ring_start(direction, reinterpret_cast<dma_req_t *>(desc), uint32_t(channel),
                            uint32_t(count), nullptr, uint32_t(first));
}

}  // namespace

extern "C" {

int aout_dma_start(uint32_t *desc, int channel, int count, uint32_t, int first)
{
  return start(0, desc, channel, count, first);
}

void aout_dma_stop(void) { stop_all(0); }

int ain_dma_start(uint32_t *desc, int channel, int count, uint32_t, int first)
{
  return start(1, desc, channel, count, first);
}

void ain_dma_stop(void) { stop_all(1); }

int audio_dma_callbacks_install(void)
{
  (void)aud_dma_install_callbacks();
  return 0;
}

}  // extern "C"
