// Audio clock regeneration table, channel allocation and InfoFrames of the
// HDMI transmitter. N and CTS are chosen so that 128 x fs x CTS equals
// f_TMDS x N exactly; at 74.25/1.001 MHz and 32 kHz that takes N = 23296
// (the half value would need a fractional CTS).
#include "peripheral/hdmi_packet.h"

#include <string.h>

#include "comsvc/print/printk.h"

namespace {

constexpr uint32_t RATES[HDMI_AUDIO_RATES] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr int RATE_48K = 2;

struct acr_row {
  uint32_t clock;  // 10 kHz
  struct {
    uint32_t n, cts;
  } v[HDMI_AUDIO_RATES];
};

constexpr acr_row ACR[HDMI_CLOCK_CLASSES] = {
    {2517,
     {{4576, 28125},
      {7007, 31250},
      {6864, 28125},
      {14014, 31250},
      {13728, 28125},
      {28028, 31250},
      {27456, 28125}}},
    {2520,
     {{4096, 25200},
      {6272, 28000},
      {6144, 25200},
      {12544, 28000},
      {12288, 25200},
      {25088, 28000},
      {24576, 25200}}},
    {2700,
     {{4096, 27000},
      {6272, 30000},
      {6144, 27000},
      {12544, 30000},
      {12288, 27000},
      {25088, 30000},
      {24576, 27000}}},
    {2702,
     {{4096, 27027},
      {6272, 30030},
      {6144, 27027},
      {12544, 30030},
      {12288, 27027},
      {25088, 30030},
      {24576, 27027}}},
    {5400,
     {{4096, 54000},
      {6272, 60000},
      {6144, 54000},
      {12544, 60000},
      {12288, 54000},
      {25088, 60000},
      {24576, 54000}}},
    {5405,
     {{4096, 54054},
      {6272, 60060},
      {6144, 54054},
      {12544, 60060},
      {12288, 54054},
      {25088, 60060},
      {24576, 54054}}},
    {7417,
     {{23296, 421875},
      {17836, 234375},
      {11648, 140625},
      {35672, 234375},
      {23296, 140625},
      {71344, 234375},
      {46592, 140625}}},
    {7425,
     {{4096, 74250},
      {6272, 82500},
      {6144, 74250},
      {12544, 82500},
      {12288, 74250},
      {25088, 82500},
      {24576, 74250}}},
    {14835,
     {{11648, 421875},
      {8918, 234375},
      {5824, 140625},
      {17836, 234375},
      {11648, 140625},
      {35672, 234375},
      {23296, 140625}}},
    {14850,
     {{4096, 148500},
      {6272, 165000},
      {6144, 148500},
      {12544, 165000},
      {12288, 148500},
      {25088, 165000},
      {24576, 148500}}},
};

// Speakers a CA code adds to front left and right: LFE (bit 0), front
// centre (bit 1) and the rear and front-centre pairs coded in bits 2-4.
constexpr uint32_t channels_of(uint32_t ca)
{
  constexpr uint32_t rear[8] = {0, 1, 2, 3, 4, 2, 3, 4};
  return 2 + (ca & 1) + ((ca >> 1) & 1) + rear[(ca >> 2) & 7];
}

struct mode_vic {
  uint8_t vic_4_3, vic_16_9;
  uint8_t bt709;
};
// Output modes 0-12; a zero VIC is a mode the configuration refuses.
constexpr mode_vic MODE_VIC[13] = {
    {0, 0, 0},   {4, 4, 1},   {2, 3, 0}, {5, 5, 1}, {17, 18, 0}, {6, 7, 0},   {21, 22, 0},
    {19, 19, 1}, {20, 20, 1}, {0, 0, 0}, {0, 0, 0}, {33, 33, 1}, {34, 34, 1},
};

void finish(hdmi_packet_t *p, uint32_t type, uint32_t version, uint32_t length)
{
  p->header[0] = uint16_t(type);
  p->header[1] = uint16_t(version);
  p->header[2] = uint16_t(length);
  uint32_t sum = type + version + length;
  for (uint32_t i = 1; i <= length; i++)
    sum += p->pb[i] & 0xff;
  p->pb[0] = uint16_t((256 - (sum & 0xff)) & 0xff);
}

}  // namespace

uint32_t hdmi_acr_clock(uint32_t clock_class)
{
  return clock_class < HDMI_CLOCK_CLASSES ? ACR[clock_class].clock : 0;
}

int hdmi_acr_lookup(uint32_t clock_class, uint32_t rate, uint32_t *n, uint32_t *cts)
{
  if (clock_class >= HDMI_CLOCK_CLASSES || !n || !cts)
    return -1;
  int col = RATE_48K;
  for (int i = 0; i < HDMI_AUDIO_RATES; i++)
    if (RATES[i] == rate)
      col = i;
  *n = ACR[clock_class].v[col].n;
  *cts = ACR[clock_class].v[col].cts;
  return 0;
}

uint32_t hdmi_channel_count(uint32_t ca) { return ca < 32 ? channels_of(ca) : 0; }

uint32_t hdmi_mode_vic(uint32_t mode, uint32_t aspect)
{
  if (mode >= 13)
    return 0;
  return aspect == 2 ? MODE_VIC[mode].vic_16_9 : MODE_VIC[mode].vic_4_3;
}

void hdmi_compose_avi(hdmi_packet_t *p, uint32_t aspect, uint32_t mode, uint32_t repetition, uint32_t csc)
{
  memset(p, 0, sizeof *p);
  p->pb[1] = csc == 1 ? 0x51 : csc == 2 ? 0x31 : 0x11;  // colour space, active format present, overscan
  bool bt709 = mode < 13 && MODE_VIC[mode].bt709;
  p->pb[2] = uint16_t((aspect == 2 ? 0x20 : 0x10) | 0x08 | (bt709 ? 0x80 : 0x40));  // colorimetry, aspect
  p->pb[3] = 0;
  p->pb[4] = uint16_t(hdmi_mode_vic(mode, aspect));
  p->pb[5] = uint16_t(repetition);
  finish(p, HDMI_IF_AVI, 2, 13);
}

void hdmi_compose_audio(hdmi_packet_t *p, uint32_t ca, uint32_t channels)
{
  memset(p, 0, sizeof *p);
  if (channels < 2) {
    printk("Audio channels support 2, 4, or 6 channels only!");
    printk("Set to 2 channels!");
    p->pb[1] = 1;
    p->pb[4] = 0;
  } else {
    p->pb[1] = channels >= 6 ? 5 : channels >= 4 ? 3 : 1;
    p->pb[4] = uint16_t(ca);
  }
  finish(p, HDMI_IF_AUDIO, 1, 10);
}
