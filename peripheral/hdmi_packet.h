// HDMI audio clock regeneration values and the InfoFrames the transmitter
// sends: the AVI InfoFrame of an output mode and the audio InfoFrame of a
// channel allocation, composed as the transmitter's windows take them (one
// 16-bit word per byte).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HDMI_CLOCK_CLASSES 10
#define HDMI_AUDIO_RATES 7

// Rows of the audio clock table (TMDS clocks).
enum {
  HDMI_CLK_25_175 = 0,
  HDMI_CLK_25_2,
  HDMI_CLK_27,
  HDMI_CLK_27_027,
  HDMI_CLK_54,
  HDMI_CLK_54_054,
  HDMI_CLK_74_176,
  HDMI_CLK_74_25,
  HDMI_CLK_148_35,
  HDMI_CLK_148_5,
};

#define HDMI_IF_AVI 0x82
#define HDMI_IF_SPD 0x83
#define HDMI_IF_AUDIO 0x84

typedef struct hdmi_packet {
  uint16_t header[3];  // type, version, length
  uint16_t pb[28];     // PB0 (checksum) .. PB27
} hdmi_packet_t;

// The TMDS clock of a row in 10 kHz; 0 outside the table.
uint32_t hdmi_acr_clock(uint32_t clock_class);
// N and CTS of a row for a sample rate (a rate not among the seven uses
// the 48 kHz column); -1 for a row outside the table.
int hdmi_acr_lookup(uint32_t clock_class, uint32_t rate, uint32_t *n, uint32_t *cts);
// Channels of a CEA-861 channel allocation code (2-8); 0 for 32 or more.
uint32_t hdmi_channel_count(uint32_t ca);
// The VIC an output mode sends (aspect 2: 16:9 twin); 0 for an unsupported mode.
uint32_t hdmi_mode_vic(uint32_t mode, uint32_t aspect);
// AVI InfoFrame: aspect (1 4:3, 2 16:9), output mode, pixel repetition,
// colour space (0 RGB, 1 YCbCr 4:4:4, 2 YCbCr 4:2:2).
void hdmi_compose_avi(hdmi_packet_t *p, uint32_t aspect, uint32_t mode, uint32_t repetition, uint32_t csc);
// Audio InfoFrame for a channel allocation code and its channel count.
void hdmi_compose_audio(hdmi_packet_t *p, uint32_t ca, uint32_t channels);

#ifdef __cplusplus
}
#endif
