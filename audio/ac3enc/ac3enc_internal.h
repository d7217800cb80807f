// AC-3 encoder state shared by its stages: one static instance, the
// encoder is not re-entrant.
#pragma once

#include <cstdint>

#include "ac3enc.h"

constexpr int AC3ENC_BLOCKS = 6;
constexpr int AC3ENC_MAXCH = 2;
constexpr int AC3ENC_NBINS = 253;     // exponent array length
constexpr int AC3ENC_SLOTS = 6;

// Per coded channel, persisting between frames.
struct ac3enc_chan_t {
  int32_t dc_state;
  int32_t prev_peak;
  int32_t hp_state[2][4];             // y1, y2, x1, x2 of each section
  int32_t seg_hist[3][2];             // levels 1..3: last two segment peaks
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
  uint16_t expwords[84];              // grouped 7-bit exponent words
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
  int16_t *exps;                      // [block * 2 + ch][253]; slots are the first six
  int16_t *psd;                       // [slot][253]
  int16_t *masks;                     // [slot][50]; reference envelope earlier
  int32_t *scratch;                   // 256 DC-blocked samples
  int32_t *work;                      // filtered signal, transform work area
  int32_t *overlap;                   // [ch][128]
  uint16_t *mants;                    // [block][ch][256]
  int32_t *coefs;                     // [block][ch][256]
  // persisting and per-frame stage data
  ac3enc_chan_t ch[AC3ENC_MAXCH];
  ac3enc_blkch_t bc[AC3ENC_BLOCKS][AC3ENC_MAXCH];
  uint16_t pos_peak[6];
  uint16_t frame_level[2];
  uint16_t lowest_gain[2];
  uint16_t compr, compr2;
  int16_t nslots;
  // packer
  uint16_t *pk_ptr;
  uint16_t pk_word;
  int16_t pk_bits;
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
void ac3enc_transient(int blk, int ch);
void ac3enc_stationarity(int blk, int ch);
void ac3enc_window(int blk, int ch);
void ac3enc_mdct(int blk, int ch);
void ac3enc_analyse_block(int blk, int ch);
// In-place complex FFT of n (<= 128) points, scaled by 1/n.
int ac3enc_fft(int32_t *re, int32_t *im, int n);

// Exponents
int16_t *ac3enc_exps_of(int blk, int ch);
int16_t *ac3enc_slot(int slot);
void ac3enc_extract_exps();
void ac3enc_select_chnewseg();
void ac3enc_assign_expstr();
void ac3enc_limit_exps(int16_t *exps, int expstr, int ndiffs);
int ac3enc_dfpe();
int ac3enc_fmtexps(int blk, int ch);
