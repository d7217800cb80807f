// SBR decoder: header, frequency band tables, patches and time grids read
// from the SBR payloads of the core frames; the channel data, its decoding
// and dequantisation; the signal path (QMF banks, HF generation and
// adjustment); the parametric-stereo parameters; the decoder instance.
#pragma once
#include <cstdint>
#include "aacdec_bs.h"
#include "aacdec_ps_proc.h"
#include "audio/codec_common/codec_fixed.h"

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
int aacdec_sbr_start_stop(const aacdec_sbr_header_t *h, int32_t out_rate, int *k0, int *k2);
// All band tables of a header; 0, or -1 when the header cannot be used.
int aacdec_sbr_freq_tables(aacdec_sbr_tables_t *t, const aacdec_sbr_header_t *h, int32_t out_rate);
// Sort ascending: shell sort with the gaps 1, 4, 13, ...
void aacdec_sbr_shell_sort(uint8_t *v, int n);

// Reads sbr_header() after bs_header_flag; returns 1 when the band tables must be rebuilt.
int aacdec_sbr_header(aacdec_bs_t *bs, aacdec_sbr_header_t *h, int had_valid_tables);
// Reads sbr_grid() for 16 time slots; 0, or -1 on a grid that fails the frame-info check.
int aacdec_sbr_grid(aacdec_bs_t *bs, aacdec_sbr_grid_t *g);
int aacdec_sbr_grid_check(const aacdec_sbr_grid_t *g);
// CRC-10 (generator 0x233) over n bits of a reader, register starting at 0.
uint32_t aacdec_sbr_crc10(aacdec_bs_t *bs, int32_t n);

// SBR Huffman code books (trees for aacdec_sbr_huff); a null book is not
// available and refuses the payloads that need it.
extern const int8_t aacdec_sbr_t_env_15[120][2], aacdec_sbr_f_env_15[120][2];
extern const int8_t aacdec_sbr_t_bal_15[48][2], aacdec_sbr_f_bal_15[48][2];
extern const int8_t aacdec_sbr_t_env_30[62][2], aacdec_sbr_f_env_30[62][2];
extern const int8_t (*const aacdec_sbr_t_bal_30)[2];
extern const int8_t aacdec_sbr_f_bal_30[24][2];  // only its zero step is relied on
extern const int8_t aacdec_sbr_t_noise_30[62][2], aacdec_sbr_t_nbal_30[24][2];
// QMF prototype (640 taps, Q31), cos(2 pi k / 512) (Q31), complex noise (Q30).
extern const int32_t aacdec_sbr_qmf_c[640], aacdec_sbr_cos512[512], aacdec_sbr_noise[1024];

// Parametric-stereo IID and ICC code books (frequency and time steps;
// IID coarse 0 and fine 1).
extern const int8_t aacdec_ps_iid_df0[28][2], aacdec_ps_iid_dt0[28][2];
extern const int8_t aacdec_ps_iid_df1[60][2], aacdec_ps_iid_dt1[60][2];
extern const int8_t aacdec_ps_icc_df[14][2], aacdec_ps_icc_dt[14][2];

// Parametric-stereo parameters of the current frame. The header modes
// persist until the next header.
struct aacdec_ps_t {
  uint8_t header_seen, enable_iid, iid_mode, enable_icc, icc_mode, enable_ext, fine;
  uint8_t present;  // PS data came in this frame
  uint8_t frame_class, num_env;
  int8_t border[5];  // last QMF slot of each envelope, border[0] = -1
  uint8_t iid_dt[4], icc_dt[4];
  uint8_t nr_iid, nr_icc;  // parameter bands as read (10, 20 or 34)
  int8_t iid[4][34], icc[4][34];
  int8_t iid_last[34], icc_last[34];  // last envelope of the previous frame
  int8_t iid20[4][20], icc20[4][20];  // on the decoder's 20 bands
};

void aacdec_ps_open(aacdec_ps_t *ps);
// Reads ps_data from at most `bits` bits; returns the bits read.
int aacdec_ps_data(aacdec_ps_t *ps, aacdec_bs_t *bs, int bits);
// Maps the frame's parameters onto 20 bands (no data: no envelopes).
void aacdec_ps_decode(aacdec_ps_t *ps);

// Positive pseudo-float: m x 2^e with m in [2^30, 2^31), or m = 0 for zero.
struct aacdec_sbr_pf_t {
  int32_t m, e;
};

// One channel's frame data as read from a payload, envelopes and noise
// floors delta-decoded (quantised values).
struct aacdec_sbr_chdata_t {
  aacdec_sbr_grid_t grid;
  int8_t la;          // transient envelope, -1 for none
  int8_t env0_shift;  // steps added to envelope 0 when dequantised (start border moved), not kept as history
  uint8_t amp_res, coupling;  // coupling: 0 none, 1 level channel, 2 balance channel
  uint8_t df_env[AACDEC_SBR_MAX_ENV], df_noise[2];
  uint8_t invf[AACDEC_SBR_MAX_NOISE];
  uint8_t add_harmonic_flag;
  uint8_t add_harmonic[AACDEC_SBR_MAX_HIGH];
  int16_t env[AACDEC_SBR_MAX_ENV][AACDEC_SBR_MAX_HIGH];
  int16_t noise[2][AACDEC_SBR_MAX_NOISE];
};

// What a channel keeps from frame to frame.
struct aacdec_sbr_chstate_t {
  int16_t last_env[AACDEC_SBR_MAX_HIGH];  // last envelope of the previous frame
  uint8_t last_res;                       // its frequency resolution
  uint8_t last_amp_res;
  int16_t last_noise[AACDEC_SBR_MAX_NOISE];
  uint8_t last_invf[AACDEC_SBR_MAX_NOISE];
  int32_t bw[AACDEC_SBR_MAX_NOISE];  // chirp factors, Q31
  uint8_t last_end;                  // last border of the previous frame
  int8_t la_prev;                    // 0 when the previous transient falls on envelope 0
  uint8_t sine_prev[64];             // sinusoids present in the previous frame's last envelope
  uint16_t noise_index;
  uint8_t sine_index;
  uint8_t gain_reset;        // the gain history must be refilled
  aacdec_sbr_chdata_t data;  // the frame data in use (kept for concealment)
  uint8_t have_data;
  uint16_t syn_pos;                      // the 64-band synthesis ring's newest block
  uint16_t ana_pos;                      // the analysis ring's newest block
  int32_t ana[640];                      // analysis delay line (a ring of 320, each value held twice)
  int32_t syn[1280];                     // synthesis delay line (a ring of ten blocks of 128 for 64 bands)
  int32_t xl_re[40][32], xl_im[40][32];  // low band: 8 history slots, then the frame's 32
  int32_t y_re[38][64], y_im[38][64];    // adjusted high band of the frame (slots 32.. spill over)
  aacdec_sbr_pf_t g_hist[4][64], q_hist[4][64];
};

// The SBR decoder instance.
struct aacdec_sbr_t {
  int8_t sbr_state;  // 0 no valid header yet, 1 tables pending, 2 running
  uint8_t sbr_error, prev_error;
  uint16_t frame_length;
  int32_t core_rate, out_rate;
  uint8_t ext_mode;  // 1 mono, 2 stereo, 4 mono with parametric stereo
  uint8_t downsample, mono_core;
  aacdec_sbr_header_t header;
  aacdec_sbr_tables_t tables;
  aacdec_sbr_chstate_t ch[2];
  aacdec_sbr_chdata_t parsed[2];
  aacdec_ps_t ps;
  aacdec_ps_proc_t ps_proc;
  uint8_t ps_stereo;                     // channel 0 is made into left and right by PS
  int32_t xh_re[40][64], xh_im[40][64];  // generated high band (work)
  int32_t core[2][1024];                 // the core output, copied before synthesis overwrites it
};

// Pseudo-float helpers, inline: the envelope adjustment takes several per
// band and envelope.
// v x 2^e.
inline aacdec_sbr_pf_t aacdec_sbr_pf(uint64_t v, int e)
{
  if (v == 0)
    return {0, 0};
  // The shift that brings the top bit to bit 30.
  int sh = 33 - __builtin_clzll(v);
  if (sh > 0)
    v >>= sh;
  else
    v <<= -sh;
  return {static_cast<int32_t>(v), e + sh};
}

inline aacdec_sbr_pf_t aacdec_sbr_pf_mul(aacdec_sbr_pf_t a, aacdec_sbr_pf_t b)
{
  if (!a.m || !b.m)
    return {0, 0};
  return aacdec_sbr_pf((static_cast<uint64_t>(a.m) * static_cast<uint64_t>(b.m)) >> 30, a.e + b.e + 30);
}

inline aacdec_sbr_pf_t aacdec_sbr_pf_div(aacdec_sbr_pf_t a, aacdec_sbr_pf_t b)
{
  if (!a.m)
    return {0, 0};
  if (!b.m)
    return {0x7fffffff, 60};  // the callers keep divisors positive; a safe huge value
  return aacdec_sbr_pf((static_cast<uint64_t>(a.m) << 31) / static_cast<uint64_t>(b.m), a.e - b.e - 31);
}

inline aacdec_sbr_pf_t aacdec_sbr_pf_add(aacdec_sbr_pf_t a, aacdec_sbr_pf_t b)
{
  if (!a.m)
    return b;
  if (!b.m)
    return a;
  if (a.e < b.e) {
    aacdec_sbr_pf_t t = a;
    a = b;
    b = t;
  }
  int d = a.e - b.e;
  uint64_t s = static_cast<uint64_t>(a.m) + (d > 31 ? 0 : (static_cast<uint64_t>(b.m) >> d));
  return aacdec_sbr_pf(s, a.e);
}

inline aacdec_sbr_pf_t aacdec_sbr_pf_sqrt(aacdec_sbr_pf_t a)
{
  if (!a.m)
    return {0, 0};
  int e = a.e;
  uint64_t m = static_cast<uint64_t>(a.m) << 32;
  if (e & 1) {
    m <<= 1;
    e--;
  }  // e even from here (also for negative e)
  return aacdec_sbr_pf(codec_isqrt64(m), e / 2 - 16);
}

aacdec_sbr_pf_t aacdec_sbr_pf_pow2h(int h);  // 2^(h / 2)

inline int aacdec_sbr_pf_less(aacdec_sbr_pf_t a, aacdec_sbr_pf_t b)
{
  if (!a.m)
    return b.m != 0;
  if (!b.m)
    return 0;
  return a.e != b.e ? a.e < b.e : a.m < b.m;
}

// Reads one payload's channel element(s) into the instance's parsed data;
// 0, or -1 when the payload is invalid.
int aacdec_sbr_channel_data(aacdec_sbr_t *s, aacdec_bs_t *bs, int pair, int ch, int allow_ps);
// Envelope energies and noise floors (std units) of a channel's frame data.
void aacdec_sbr_dequant(const aacdec_sbr_t *s, const aacdec_sbr_chdata_t *d,
                        const aacdec_sbr_chdata_t *balance, aacdec_sbr_pf_t env[][64],
                        aacdec_sbr_pf_t noise[][AACDEC_SBR_MAX_NOISE], int right);
// Mono output of a stereo stream: the second channel's frame data, energies
// and noise floors merged into the first channel's (grid, transient,
// energies all at high frequency resolution, noise floors).
void aacdec_sbr_coupling_merge(const aacdec_sbr_t *s, aacdec_sbr_chdata_t *d0, const aacdec_sbr_chdata_t *d1,
                               aacdec_sbr_pf_t env0[][64], const aacdec_sbr_pf_t env1[][64],
                               aacdec_sbr_pf_t noise0[][AACDEC_SBR_MAX_NOISE],
                               const aacdec_sbr_pf_t noise1[][AACDEC_SBR_MAX_NOISE]);
// The merged envelope borders of two grids into out (at most 6 entries);
// returns the number of envelopes.
int aacdec_sbr_merge_borders(const aacdec_sbr_grid_t *a, const aacdec_sbr_grid_t *b, uint8_t *out);
// The signal path of one channel with frame data d (unused unless valid):
// 1024 core samples in, 2048 out (1024 at the core rate when the instance
// was opened down-sampled). With ps_stereo set, channel 0 gives the left
// channel at out and the right one a channel stride further on.
void aacdec_sbr_process(aacdec_sbr_t *s, int ch, const int32_t *in, int32_t *out, int valid,
                        const aacdec_sbr_chdata_t *d, const aacdec_sbr_pf_t env[][64],
                        const aacdec_sbr_pf_t noise[][AACDEC_SBR_MAX_NOISE]);
// One slot of the 32-band analysis: 32 core samples in, the bands below
// `bands` out (the others are left as they are; the delay line takes the
// whole slot either way).
void aacdec_qmf_analysis(aacdec_sbr_chstate_t *c, const int32_t *in, int32_t *re, int32_t *im,
                         int bands = 32);
// One slot of the 64-band synthesis: re and im are zero from band `bands`
// on (64: any values).
void aacdec_qmf_synthesis(aacdec_sbr_chstate_t *c, const int32_t *re, const int32_t *im, int32_t *out,
                          int bands = 64);
void aacdec_qmf_synthesis32(aacdec_sbr_chstate_t *c, const int32_t *re, const int32_t *im, int32_t *out);

aacdec_sbr_t *aacdec_sbr_open(int32_t core_rate, int frame_length, int downsample, int mono);
int aacdec_sbr_decode(aacdec_sbr_t *s, const struct aacdec_sbr_payload_t *store, int32_t *pcm,
                      int32_t *channels, int downsample, int mono_out, int frame_valid);
