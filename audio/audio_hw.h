// The audio hardware road as the audio tasks call it: the I2S receiver, the
// receive DMA rings, the clock objects' duties and the codec layer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void i2s_rx_on(void);
void i2s_rx_off(void);
// Receive ring 1 from descriptor start (count descriptors of 6 words).
int ain_dma_start(uint32_t *desc, int channel, int count, uint32_t opt, int start);
void ain_dma_stop(void);
void ain_dma_watch_on(void);
void ain_dma_watch_off(void);
void aenc_clk_on(void);
void aenc_clk_off(void);
// External codec ring on channel 1 (I2S) or 3 (host port).
int extaud_dma_ring_start(uint32_t *desc, int channel, int count);
void extaud_dma_ring_stop(void);
void extaud_dma_enable(void);
void extaud_dma_watch_on(void);
void extaud_dma_watch_off(void);
void extaud_clk_on(void);
void extaud_clk_off(void);
void adda_extaud_setup(void);
void hostport_audio_setup(uint8_t format);
// Start-up of the hardware road, in the order audio_init calls them.
void i2s_cfg_hook(void);
void adda_lock_create(void);
void audio_set_port_mode(uint32_t mode);
int i2s_init(void);
void audio_set_volume(uint32_t volume);
uint8_t adda_read_status(void);
int audio_clk_init(void);
int audio_dma_callbacks_install(void);
void adda_set_output_path(uint32_t path);
void adda_reserved_mode(uint32_t mode);
void adda_final_setup(void);
void adda_dac_on(void);
// Codec layer rate helpers.
uint32_t adda_check_rate(uint32_t rate);
int adda_set_rate(uint32_t rate);

#ifdef __cplusplus
}
#endif
