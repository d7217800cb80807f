// The least of the audio hardware road that the audio tasks call, until the
// I2S controller, the DMA rings and the clock objects are in: the calls are
// recorded and do nothing else.
#include "audio/audio_hw.h"

#include "audio/audio_hw_seam.h"

audio_hw_seam_t audio_hw_seam;

extern "C" {

void i2s_rx_on(void) { audio_hw_seam.rx_on = 1; }
void i2s_rx_off(void) { audio_hw_seam.rx_on = 0; }

int ain_dma_start(uint32_t *desc, int, int count, uint32_t, int start)
{
  audio_hw_seam.rx_desc = desc;
  audio_hw_seam.rx_count = count;
  audio_hw_seam.rx_next = start;
  audio_hw_seam.rx_running = 1;
  audio_hw_seam.rx_starts++;
  return 0;
}

void ain_dma_stop(void)
{
  for (int i = 0; audio_hw_seam.rx_desc && i < audio_hw_seam.rx_count; i++)
    audio_hw_seam.rx_desc[6 * i + 5] |= 0x01000000u;
}

void ain_dma_watch_on(void) { audio_hw_seam.rx_watch = 1; }
void ain_dma_watch_off(void) { audio_hw_seam.rx_watch = 0; }
void aenc_clk_on(void) {}
void aenc_clk_off(void) { audio_hw_seam.rx_watch = 0; }

int extaud_dma_ring_start(uint32_t *desc, int, int count)
{
  audio_hw_seam.ext_desc = desc;
  audio_hw_seam.ext_count = count;
  audio_hw_seam.ext_running = 1;
  return 0;
}

void extaud_dma_ring_stop(void)
{
  for (int i = 0; audio_hw_seam.ext_desc && i < audio_hw_seam.ext_count; i++)
    audio_hw_seam.ext_desc[6 * i + 5] |= 0x01000000u;
}

void extaud_dma_enable(void) {}
void extaud_dma_watch_on(void) { audio_hw_seam.ext_watch = 1; }
void extaud_dma_watch_off(void) { audio_hw_seam.ext_watch = 0; }
void extaud_clk_on(void) {}
void extaud_clk_off(void) {}
void adda_extaud_setup(void) {}
void hostport_audio_setup(uint8_t) {}

void i2s_cfg_hook(void) {}
void adda_lock_create(void) {}
void audio_set_port_mode(uint32_t) {}
int i2s_init(void) { return 0; }
void audio_set_volume(uint32_t) {}
uint8_t adda_read_status(void) { return 0; }
int audio_clk_init(void) { return 0; }
int audio_dma_callbacks_install(void) { return 0; }
void adda_set_output_path(uint32_t) {}
void adda_reserved_mode(uint32_t) {}
void adda_final_setup(void) {}
void adda_dac_on(void) {}

uint32_t adda_check_rate(uint32_t rate)
{
  switch (rate) {
  case 8000:
  case 11025:
  case 12000:
  case 16000:
  case 22050:
  case 24000:
  case 32000:
  case 44100:
  case 48000: return rate;
  default: return 48000;
  }
}

int adda_set_rate(uint32_t) { return 0; }

}  // extern "C"
