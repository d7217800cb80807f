// AC-3 encoder state shared by its stages: one static instance, the
// encoder is not re-entrant.
#pragma once

#include <cstdint>

#include "ac3enc.h"

constexpr int AC3ENC_BLOCKS = 6;
constexpr int AC3ENC_MAXCH = 2;
constexpr int AC3ENC_NBINS = 253;  // exponent array length
constexpr int AC3ENC_SLOTS = 6;

// Per coded channel, persisting between frames.
struct ac3enc_chan_t {
  int32_t dc_state;
  int32_t prev_peak;
  int32_t hp_state[2][4];  // y1, y2, x1, x2 of each section
  int32_t seg_hist[3][2];  // levels 1..3: last two segment peaks
  int32_t prev_energy;
  int16_t prev_blksw;
};

// Per block and channel, for the current frame.
struct ac3enc_blkch_t {
  int32_t peak;
  int32_t energy;
  int16_t gainrng;
  int16_t onset;
  int16_t blksw;
  int16_t stationary;
  int16_t chnewseg;
  int16_t chexpstr;
  int16_t reuse_cost;
  int16_t reuse_map;
  int16_t ndiffs;
  int16_t nexpgrps;
  int16_t chbwcod;
  int16_t endmant;
  int16_t absexp;
  uint16_t expwords[84];  // grouped 7-bit exponent words
  // bit allocation
  int16_t fsnroffst;
  int16_t fgaincod;
  int16_t nbands;              // bands of the masking curve
  int16_t fastleak, slowleak;  // final leaks of the excitation
};

// Per block, for the current frame.
struct ac3enc_blk_t {
  int16_t baie;
  int16_t snroffste;
  int16_t csnroffst;
  int16_t fixed_bits;
  int16_t mant_bits;
  int16_t skiple, skipl, skip_bits;
  int16_t mask_fresh;
  uint16_t dynrng, dynrng2;  // range gain words, code in bits 15-8
  int16_t dynrnge, dynrng2e;
  int16_t rematstr;
  int16_t rematflg[4];
  int16_t remat_meas[4][4];  // per band: measures of L, R, S, D
};

// Dynamic-range profile of one channel, persisting between frames.
struct ac3enc_drc_t {
  int32_t trk_level;
  int16_t hold;
  int16_t fast_mode;
  int32_t smooth_level;
  int32_t gain;
};

// Bit packer over 16-bit words, filled from bit 15 down.
struct ac3enc_pk_t {
  uint16_t *ptr;
  uint16_t *end;  // words at and past end are never stored
  uint16_t word;
  int16_t bits;
  int16_t swap;      // store words with their bytes exchanged
  int16_t overflow;  // bits were dropped at end
};

struct ac3enc_state_t {
  // configuration
  int16_t acmod, fscod, frmsizecod, nch, bwcode;
  uint16_t config;
  int16_t frame_words, first_words, last_words;
  int32_t frame_bits, first_bits, last_bits;
  int16_t bsid, dialnorm, dialnorm2, compre, compr2e, trail_bits;
  // request
  const ac3enc_request_t *req;
  int32_t *in[6];
  uint16_t stride[6];
  uint16_t *out;
  // working memory
  int16_t *exps;     // [block * 2 + ch][253]; slots are the first six
  int16_t *psd;      // [slot][253]
  int16_t *masks;    // [slot][50]; reference envelope earlier
  int32_t *scratch;  // 256 DC-blocked samples
  int32_t *work;     // filtered signal, transform work area
  int32_t *overlap;  // [ch][128]
  uint16_t *mants;   // [block][ch][256]
  int32_t *coefs;    // [block][ch][256]
  // persisting and per-frame stage data
  ac3enc_chan_t ch[AC3ENC_MAXCH];
  ac3enc_blkch_t bc[AC3ENC_BLOCKS][AC3ENC_MAXCH];
  uint16_t pos_peak[6];
  uint16_t frame_level[2];
  uint16_t lowest_gain[2];
  uint16_t compr, compr2;
  int16_t nslots;
  // request words as loaded (the test mode's configuration write replaces them)
  uint16_t req_config, req_rate;
  int16_t configured;  // the last configuration was valid
  // bit allocation and rate control
  ac3enc_blk_t blk[AC3ENC_BLOCKS];
  uint8_t bap[AC3ENC_SLOTS][256];  // pointers of each exponent slot
  int16_t hdr_bits;
  int16_t avail;
  int16_t pad_bits;
  int16_t snr_x;  // the frame's SNR offset index
  // dynamic range and rematrixing
  ac3enc_drc_t drc[2];
  int16_t remat_prev[4];
  int32_t lowest_gain_q31[2];
  // test mode
  int16_t test_blk, test_ch;
  // packer
  ac3enc_pk_t pk;
  int16_t status;
  uint16_t init_done;
};

extern ac3enc_state_t ac3enc_st;

// Control
void ac3enc_error(const char *msg, int fatal);
void ac3enc_init();
void ac3enc_load_params();
void ac3enc_configure();
void ac3enc_encode_frame();
void ac3enc_fill_info();

// Input analysis and transform of one block and coded channel
int ac3enc_norm(int32_t v, int limit);
void ac3enc_dc_block(int blk, int ch);
void ac3enc_peak_energy(int blk, int ch);
void ac3enc_gainrng(int blk, int ch);
void ac3enc_hp_filter(int ch);
// One high-pass section (0 or 1) of the detector over 256 samples, from and
// to the state {y1, y2, x1, x2}: saturating every step, or without
// saturation where a bound shows it gives the same samples (false, and the
// state left, where it does not).
void ac3enc_hp_section_sat(int fscod, int sec, int32_t *h, const int32_t *src, int32_t *out);
bool ac3enc_hp_section_fast(int fscod, int sec, int32_t *h, const int32_t *src, int32_t *out);
void ac3enc_transient(int blk, int ch);
void ac3enc_stationarity(int blk, int ch);
void ac3enc_window(int blk, int ch);
void ac3enc_mdct(int blk, int ch);
void ac3enc_analyse_block(int blk, int ch);

// Exponents
int16_t *ac3enc_exps_of(int blk, int ch);
int16_t *ac3enc_slot(int slot);
void ac3enc_extract_exps();
void ac3enc_select_chnewseg();
void ac3enc_assign_expstr();
void ac3enc_limit_exps(int16_t *exps, int expstr, int ndiffs);
int ac3enc_dfpe();
int ac3enc_fmtexps(int blk, int ch);

// Bit allocation and rate control
void ac3enc_baie();
void ac3enc_masks();
void ac3enc_xbitcnt();
int ac3enc_try_offset(int x);
void ac3enc_gbita_e();
int ac3enc_distribute_skip();
void ac3enc_restore_exps();

// Dynamic range and rematrixing
int32_t ac3enc_level(int32_t energy);
void ac3enc_drc_profile();
void ac3enc_rematrix_energy(int blk);
void ac3enc_rematrix_decide(int blk);
void ac3enc_rematrix_apply(int blk);
void ac3enc_rematstr();
void ac3enc_rematrix();

// Quantisation, packing and CRC
void ac3enc_pk_start(ac3enc_pk_t *pk, uint16_t *out, int words, int swap);
// Bits written since the packer started at out.
int32_t ac3enc_pk_count(const ac3enc_pk_t *pk, const uint16_t *out);
void ac3enc_pk_flush(ac3enc_pk_t *pk);
void bitpac(ac3enc_pk_t *pk, const uint16_t *src, int count, int width);
void bitpac_rj(ac3enc_pk_t *pk, const uint16_t *src, int count, int width);
void bitpac_cnst(ac3enc_pk_t *pk, uint16_t value, int count, int width);
void bitpac_fract(ac3enc_pk_t *pk, const int32_t *src, int count, int width);
// Readers over 16-bit words from bit 15 down; *bit counts the bits read.
void bitunp_lj(const uint16_t *src, int32_t *bit, uint16_t *dst, int count, int width);
void bitunp_rj(const uint16_t *src, int32_t *bit, uint16_t *dst, int count, int width);
void bitunp_fract(const uint16_t *src, int32_t *bit, int32_t *dst, int count, int width);
uint16_t ac3enc_crc16(const uint16_t *words, int count, int swapped);
void ac3enc_write_header();
void ac3enc_normalise(int blk);
void ac3enc_xcall(int blk);
void ac3enc_grpmants(int blk);
void ac3enc_mcall(int blk);
void ac3enc_auxdat_e();
void ac3enc_finish_crc();
void ac3enc_pack_frame();

// Test mode
const ac3enc_info_t *ac3enc_last_info();
int16_t ac3enc_last_status();
void ac3enc_test_packet();
void ac3enc_sip_enter_workmem();
