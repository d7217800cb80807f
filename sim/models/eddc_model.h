// Model of an HDMI sink's E-DDC on I2C channel 1: the segment pointer at
// 0x60 and the EDID at 0xa0/0xa1, serving up to four 128-byte blocks (two
// segments). Only a plugged sink is on the bus; with none the channel has
// no device at all. The segment pointer returns to 0 at every STOP.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EDDC_MODEL_BLOCKS 4
#define EDDC_MODEL_CHANNEL 1

// Plugs a sink serving len bytes (up to four blocks; the rest reads 0xff):
// 0, or -1 when its devices cannot be added.
int eddc_model_plug(const uint8_t *edid, size_t len);
// The same from a file: 0, or -1 for a file that cannot be read.
int eddc_model_plug_file(const char *path);
void eddc_model_unplug(void);
int eddc_model_plugged(void);
int eddc_model_blocks(void);  // whole blocks the plugged sink serves

#ifdef __cplusplus
}
#endif
