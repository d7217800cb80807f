// Still exposure: the exposure a still is taken with, computed by the AE
// from the EV index of the moment before the capture: limits of the still
// ranges, flash exposure and flash power, the exposure limit without flash,
// the flicker-free shutter, a fixed ISO, the dark-scene gain reduction and
// exposure bracketing (one record per shot).
#pragma once

#include <stdint.h>

#include "mw/img/img_mgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AAA_FLASH_ENTRIES 20
#define AAA_BRACKET_SHOTS 5  // the AE control record's still records
#define AAA_ISO_FIX_MAX 8    // 1..8: ISO 50 .. 6400

// One entry of the flash table.
typedef struct aaa_flash_entry {
  int16_t threshold;  // the entry serves a flash AGC above this
  uint16_t power;     // the flash byte
  int16_t agc_offset;
} aaa_flash_entry_t;

// The still-exposure settings.
typedef struct aaa_still_set {
  uint8_t exposure_option;            // 1: the second pair of still limits
  uint8_t flash_mode;                 // 0 off, 1 automatic, 2 forced
  uint8_t iso_fix;                    // 0 automatic, 1..8 ISO 50 .. 6400
  uint8_t night_level;                // 0..10: share of the gain traded for a longer exposure
  uint8_t dark_reduce;                // the dark-scene gain reduction enabled
  uint8_t shots;                      // bracketing shots (with bit 3 of the mode option)
  int8_t offsets[AAA_BRACKET_SHOTS];  // bracketing AGC offsets, 1/32 EV
  uint8_t flash_count, flash_sel;
  aaa_flash_entry_t flash[AAA_FLASH_ENTRIES];
  uint16_t flash_shutter;     // the shutter index of a flash exposure
  uint16_t flash_luma_limit;  // the flash decision's limit
  uint16_t flash_pulse;       // flash pulse length, 100 busy-loop iterations
} aaa_still_set_t;
extern aaa_still_set_t aaa_still_set;

// What the last still exposure left.
typedef struct aaa_still_result {
  uint8_t over_range;  // 255 above the AE ceiling, 254 for a flash exposure
  uint8_t flash_entry;
  int16_t flash_agc;
} aaa_still_result_t;
extern aaa_still_result_t aaa_still_result;

// Restores the settings of the tuning (no flash, automatic ISO, no
// bracketing).
void aaa_still_defaults(void);
// Fills out[0] (and with bracketing out[1 .. shots - 1]) with the still
// exposure at ev for the image mode phase; out[0].flash carries the flash
// decision in. The number of records filled.
int aaa_ae_still_exposure(uint8_t phase, int ev, img_ae_info_t *out);
// The flash exposure; its colour goes to the image state's colour fields.
void aaa_ae_flash_exposure(img_ae_info_t *e);
// The colour temperature (kelvin) of the light the white-balance gains
// (R, G, B) are for, from their B/R ratio.
int aaa_flash_color_temp(const uint32_t *g3);
// The colour record of a flash still: the fixed set of scene -1 or -2,
// else the flash colour table at the temperature (kelvin), its end records
// beyond its range.
void aaa_flash_color_at(int8_t scene, int kelvin, int16_t *out12);
void aaa_ae_noflash_limit(img_ae_info_t *e);
void aaa_ae_iso_fix(img_ae_info_t *e);
void aaa_ae_flicker_snap(img_ae_info_t *e);
// The flash decision for an exposure full steps from the target: 0 no
// flash, 1 flash, 250 forced; 0 with a message when the sensor's gain step
// leaves no shutter-to-gain ratio.
uint8_t aaa_ae_flash_decision(int full, const img_ae_info_t *cur);
// The same for a sensor of the given AGC step per EV.
uint8_t aaa_ae_flash_decision_at(int full, const img_ae_info_t *cur, int agc_step);
// Shutter steps per AGC step (the lines' resolution over the sensor's AGC
// step per EV); 0 when the AGC step is the larger.
int aaa_ae_gain_ratio(void);
// Bracketing of n shots (1..5) with AGC offsets in 1/32 EV (-127..127):
// 0, or -1 for a count or offset out of range.
int aaa_ae_set_bracketing(uint8_t n, const int8_t *offsets);

#ifdef __cplusplus
}
#endif
