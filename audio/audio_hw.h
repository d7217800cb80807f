// The audio hardware road as the audio tasks call it: the I2S controller,
// the DMA rings, the clock objects' duties and the codec layer, plus the
// port, volume and host-port set-ups.
#pragma once

#include <stdint.h>

#include "audio/adda.h"
#include "audio/audio_clk.h"
#include "audio/audio_dma.h"
#include "audio/i2s.h"
#include "peripheral/aud_dma.h"

#ifdef __cplusplus
extern "C" {
#endif

void audio_set_port_mode(uint32_t mode);
void audio_set_volume(uint32_t volume);
void hostport_audio_setup(uint8_t format);

#ifdef __cplusplus
}
#endif
