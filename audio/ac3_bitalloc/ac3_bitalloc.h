// AC-3 parametric bit allocation, shared by the decoder and the encoder:
// from exponents and the transmitted allocation parameters to one
// bit-allocation pointer (bap 0..15) per bin, with the standard's integer
// arithmetic and tables.
#pragma once

#include <cstdint>

constexpr int AC3_BA_BANDS = 50;
constexpr int AC3_BA_BINS = 256;

// Parameters of one channel's allocation.
struct ac3_ba_params_t {
  int16_t fscod;      // 0 48 kHz, 1 44.1 kHz, 2 32 kHz
  int16_t halfrate;   // reduced-rate shift (decoder); 0 in the encoder
  int16_t start;      // first bin
  int16_t end;        // one past the last bin
  int16_t sdecay;     // slowdec[sdcycod] >> halfrate
  int16_t fdecay;     // fastdec[fdcycod] >> halfrate
  int16_t sgain;      // slowgain[sgaincod]
  int16_t dbknee;     // dbpbtab[dbpbcod]
  int16_t floor;      // floortab[floorcod]
  int16_t fgain;      // fastgain[fgaincod]
  int16_t snroffset;  // (csnroffst - 15) x 64 + fsnroffst x 4
  int16_t fastleak;   // coupling channel: initial leaks ((code x 256) + 768)
  int16_t slowleak;
  int16_t all_zero;  // csnroffst and every fine offset 0: every bap is 0
};

extern const uint8_t ac3_ba_slowdec[4];
extern const uint8_t ac3_ba_fastdec[4];
extern const uint16_t ac3_ba_slowgain[4];
extern const uint16_t ac3_ba_dbpbtab[4];
extern const int16_t ac3_ba_floortab[8];
extern const uint16_t ac3_ba_fastgain[8];
// Band of a bin, and the first bin of a band.
int ac3_ba_band_of(int bin);
int ac3_ba_band_start(int band);

// PSD and band PSD of bins start..end-1 (psd per bin, bndpsd per band).
void ac3_ba_psd(const uint8_t *exps, int start, int end, int16_t *psd, int16_t *bndpsd);
// Excitation of the bands; returns the number of bands processed and leaves
// the final leaks in p (the encoder keeps them for reused masks).
int ac3_ba_excitation(ac3_ba_params_t *p, const int16_t *bndpsd, int16_t *excite);
// Masking curve from the excitation, the hearing threshold and the delta
// offsets (delta may be null: no delta bit allocation).
void ac3_ba_mask(const ac3_ba_params_t *p, const int16_t *bndpsd, const int16_t *excite, const int16_t *delta,
                 int16_t *mask);
// Pointers of bins start..end-1; counts (may be null) add the number of bins
// per bap value. Returns 0, or -1 when a mask exceeds 0x1FE0 with
// strict set (the encoder's internal error); the decoder limits it instead.
int ac3_ba_bap(const ac3_ba_params_t *p, const int16_t *psd, const int16_t *mask, uint8_t *bap,
               uint16_t *counts, int strict);
// The whole allocation of one channel.
int ac3_bitalloc(ac3_ba_params_t *p, const uint8_t *exps, const int16_t *delta, uint8_t *bap,
                 uint16_t *counts, int strict);
