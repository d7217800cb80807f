// SBR decoder control: header, frequency band tables, patches and the
// per-channel frame grid read from the SBR payloads of the core frames.
#pragma once
#include <cstdint>
#include "aacdec_bs.h"

enum {
  AACDEC_SBR_MAX_MASTER = 64,
  AACDEC_SBR_MAX_HIGH = 64,
  AACDEC_SBR_MAX_LOW = 24,
  AACDEC_SBR_MAX_NOISE = 5,
  AACDEC_SBR_MAX_LIMIT = 30,
  AACDEC_SBR_MAX_PATCHES = 6,
  AACDEC_SBR_MAX_ENV = 5,
};

enum { AACDEC_SBR_FIXFIX = 0, AACDEC_SBR_FIXVAR = 1, AACDEC_SBR_VARFIX = 2, AACDEC_SBR_VARVAR = 3 };

struct aacdec_sbr_header_t {
  uint8_t amp_res, start_freq, stop_freq, xover_band;
  uint8_t freq_scale, alter_scale, noise_bands;
  uint8_t limiter_bands, limiter_gains, interpol_freq, smoothing_mode;
};

struct aacdec_sbr_tables_t {
  int32_t out_rate;
  uint8_t k0, k2, kx, m;
  uint8_t n_master, n_high, n_low, n_noise, n_limit, n_patches;
  uint8_t f_master[AACDEC_SBR_MAX_MASTER + 1];
  uint8_t f_high[AACDEC_SBR_MAX_HIGH + 1];
  uint8_t f_low[AACDEC_SBR_MAX_LOW + 1];
  uint8_t f_noise[AACDEC_SBR_MAX_NOISE + 1];
  uint8_t f_limit[AACDEC_SBR_MAX_LIMIT + 1];
  uint8_t patch_count[AACDEC_SBR_MAX_PATCHES];  // subbands per patch
  uint8_t patch_start[AACDEC_SBR_MAX_PATCHES];  // first source subband per patch
};

struct aacdec_sbr_grid_t {
  uint8_t frame_class, n_env, n_noise, pointer;
  uint8_t border[AACDEC_SBR_MAX_ENV + 1];
  uint8_t noise_border[3];
  uint8_t freq_res[AACDEC_SBR_MAX_ENV];
};

// Base-2 logarithm of x (1..255) in Q28 from a table; -1 outside.
int32_t aacdec_sbr_log2_q28(uint32_t x);
// k0 and k2 of the header at an output rate; -1 for an unsupported rate.
int aacdec_sbr_start_stop(const aacdec_sbr_header_t* h, int32_t out_rate, int* k0, int* k2);
// All band tables of a header; 0, or -1 when the header cannot be used.
int aacdec_sbr_freq_tables(aacdec_sbr_tables_t* t, const aacdec_sbr_header_t* h, int32_t out_rate);
// Sort ascending: shell sort with the gaps 1, 4, 13, ...
void aacdec_sbr_shell_sort(uint8_t* v, int n);

// Reads sbr_header() after bs_header_flag; returns 1 when the band tables must be rebuilt.
int aacdec_sbr_header(aacdec_bs_t* bs, aacdec_sbr_header_t* h, int had_valid_tables);
// Reads sbr_grid() for 16 time slots; 0, or -1 on a grid that fails the frame-info check.
int aacdec_sbr_grid(aacdec_bs_t* bs, aacdec_sbr_grid_t* g);
int aacdec_sbr_grid_check(const aacdec_sbr_grid_t* g);
// CRC-10 (generator 0x233) over n bits of a reader, register starting at 0.
uint32_t aacdec_sbr_crc10(aacdec_bs_t* bs, int32_t n);
