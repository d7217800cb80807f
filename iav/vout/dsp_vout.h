// Video output blocks: the ARM-side shadow of the DSP's 48-byte VOUT block,
// copied whole at each VOUT interrupt, and the reset/restart handshake.
#pragma once

#include <stdint.h>

// Fixes the byte layout of one VOUT block and declares the calls that work on it. The fields are
// ordered so that each falls on its natural alignment: four bytes and two halfwords put OSD1_addr
// at offset 8, six halfwords then put default_image_y_addr at 28, and no hidden padding appears.
// Callers get the record from dsp_vout_shadow through a const pointer, so changes go through the
// other calls.
typedef struct dsp_vout_set {
  uint8_t format;
  uint8_t frame_rate;
  uint8_t Audio_Sampling_Clock_Freq;
  uint8_t Audio_Output_Clock_Freq;
  uint16_t width;
  uint16_t height;
  uint32_t OSD1_addr;
  uint32_t OSD2_addr;
  uint16_t OSD1_width, OSD1_height, OSD1_pitch;
  uint16_t OSD2_width, OSD2_height, OSD2_pitch;
  uint32_t default_image_y_addr;
  uint32_t default_image_u_addr;
  uint16_t default_image_pitch;
  uint16_t default_image_height;
  uint8_t polarity;
  uint8_t flip_control;
  uint8_t reset;
  uint8_t OSD_progressive;
  uint16_t extra;
  // The named fields end at offset 46; these two bytes fill the last word to 48.
  uint8_t pad[2];
} dsp_vout_set_t;
// Checks the total only: swapping two fields of equal size still passes, yet moves both to wrong
// offsets.
static_assert(sizeof(dsp_vout_set_t) == 48, "the DSP VOUT block is 48 bytes");

// Separate bits, so one word can hold both requests.
#define DSP_VOUT_FLG_RESET 0x1u
#define DSP_VOUT_FLG_RESTART 0x2u

void dsp_set_vout_format(uint8_t format, uint8_t frame_rate, uint32_t id);
void dsp_set_vout_mode(const uint8_t *cfg);
void dsp_set_vout_size(uint32_t w, uint32_t h, uint32_t h_shift, uint32_t w_div, uint32_t id, uint16_t extra);
void dsp_set_vout_osd_plane(uint32_t which, const uint8_t *cfg);
void dsp_set_vout_osd_addr(uint32_t which, uint32_t addr, uint32_t id);
void dsp_set_vout_osd_size(uint32_t which, uint32_t w, uint32_t h, uint32_t h_shift, uint32_t w_div,
                           uint32_t id);
void dsp_set_vout_flip(uint8_t v, uint32_t id);
void dsp_set_vout_default_image_cfg(const uint8_t *cfg);
void dsp_set_vout_for_playback(uint8_t a, uint8_t b);
void dsp_set_vout_block(uint8_t *block, uint32_t id);
int dsp_set_vout_default_image(const uint32_t *img, int use);
void dsp_commit_vout_setting(uint32_t id);
int dsp_vout_isr_update(uint32_t id);
void dsp_apply_vout_setting(uint32_t id);
int dsp_reset_vout(uint32_t id);
int dsp_restart_vout(uint32_t id);
int dsp_vout_event_init(void);
int dsp_dump_vout_setting(uint32_t id);
const dsp_vout_set_t *dsp_vout_shadow(uint32_t id);
void dsp_vout_forget(void);
