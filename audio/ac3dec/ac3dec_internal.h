// Inside the AC-3 decoder: the single state record, the bit reader and the
// stages of a block.
#pragma once

#include <cstdint>

#include "ac3dec.h"
#include "audio/ac3_bitalloc/ac3_bitalloc.h"
#include "audio/codec_common/codec_fixed.h"
#include "base/bitreader.h"
#include "base/byteorder.h"

constexpr int AC3_MAX_FBW = 5;
constexpr int AC3_CPL = 5;  // index of the coupling channel in per-channel arrays
constexpr int AC3_LFE = 6;  // index of LFE

// Error bits added for checks the frame's CRC cannot make.
constexpr uint32_t AC3_ERR_READ_PAST_END = 1u << 18;
constexpr uint32_t AC3_ERR_CPL_RANGE = 1u << 19;

// The frame's 16-bit stream words (or bytes in their upper halves) from the
// frame's first word, unbounded until the frame's end is known.
struct ac3dec_reader_t {
  bitreader_t br;
};

struct ac3dec_expdesc_t {
  uint16_t grpsize;
  uint16_t ngrps;
  uint16_t absexp;
  ac3dec_reader_t pos;
};

struct ac3dec_state_t {
  // Syncinfo and BSI.
  uint16_t syncword, crc1, fscod, frmsizecod, bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod;
  uint16_t lfeon, dialnorm, compre, compr, langcode, langcod, audprodie, mixlevel, roomtyp;
  uint16_t dialnorm2, compr2e, compr2, langcod2e, langcod2, audprodi2e, mixlevel2, roomtyp2;
  uint16_t copyrightb, origbs, timecod1e, timecod1, timecod2e, timecod2;
  uint16_t xbsi1e, dmixmod, ltrtcmixlev, ltrtsurmixlev, lorocmixlev, lorosurmixlev;
  uint16_t xbsi2e, dsurexmod, dheadphonmod, adconvtyp, xbsi2, encinfo, addbsie, addbsil;
  uint16_t halfrate, karaoke, nfchans, nchans, has_xbsi1, has_dsurexmod, has_dheadphonmod;
  uint16_t frame_words;
  // Audio block.
  uint16_t blksw[5], dithflag[5];
  int16_t dynrng, dynrng2;  // left-justified, halved
  uint16_t cplinu, chincpl[5], first_cpl, phsflginu, cplbegf, cplendf, cplstrtmant, cplendmant;
  uint16_t cplbndstrc[18], cplcoe[5];
  int32_t cplco_mant[5][18];
  int16_t cplco_exp[5][18];
  uint16_t rematstr, nrematbd, rematflg[4], remat_active;
  uint16_t cplexpstr, chexpstr[5], lfeexpstr, chbwcod[5], endmant[5], gainrng[5];
  ac3dec_expdesc_t expdesc[7];
  uint16_t sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  uint16_t baie, snroffste, csnroffst, cplfsnroffst, cplfgaincod, fsnroffst[5], fgaincod[5];
  uint16_t lfefsnroffst, lfefgaincod, cplleake;
  int16_t cplfleak, cplsleak;
  uint16_t deltbaie, cpldeltbae, deltbae[5];
  uint16_t deltnseg[6], deltoffst[6][8], deltlen[6][8], deltba[6][8];  // [5] is coupling
  uint16_t skiple, skipl;
  uint16_t skip_ch, skip_mode;
  uint8_t skip_level[18];
  // Reader and the block request.
  ac3dec_reader_t rd;
  const ac3dec_block_request_t *req;
  int16_t arg;
  uint16_t outmode, outlfe, dualmode, stereomode, compmode;
  // Control.
  uint16_t status, err_count, first_call_done;
  int16_t prev_outmode, prev_outlfe;
  uint16_t nout;
  uint8_t written[6];
  uint8_t bad;  // a damaged CRC-valid frame was found in this block
  // Reconstruction.
  uint8_t exps[7][256];
  uint8_t bap[7][256];
  uint16_t dither;
  int32_t gain_log[2];  // two log2 gains, 27 fraction bits
  uint8_t overload;
  int32_t matrix[6][6];   // [out position][in position], Q31
  int32_t cpl_q[256];     // dequantised coupling mantissas (before gains)
  uint8_t cpl_zero[256];  // coupling bins with bap 0 (dither)
  int32_t coef[2][256];   // two coefficient buffers
  int32_t accum[6][256];  // by output channel
  int32_t delay[6][128];
  // Grouped mantissas pending across channels of a block.
  int16_t grp_n[3];         // values left of each group's last code
  const int32_t *grp_p[3];  // the next of them
};

extern ac3dec_state_t ac3dec_st;

// Bit reader.
void ac3dec_reader_set(ac3dec_reader_t *r, const uint16_t *p, int bitpos, int wordsize);
// Bounds the reader by the frame's first words words.
void ac3dec_reader_bound(ac3dec_reader_t *r, int32_t words);
// Any read, any word size: past the frame's end it gives zeros and marks the
// block for concealment.
uint32_t ac3dec_read_slow(ac3dec_reader_t *r, int n);
// The next n bits (n <= 16). Reads within the frame from 16-bit words (the
// common case) take at most two words straight from the buffer; the reader
// is always one of ac3dec_reader_set (2-byte units, no ring).
inline uint32_t ac3dec_read(ac3dec_reader_t *r, int n)
{
  bitreader_t *b = &r->br;
  uint32_t pos = b->pos;
  if (b->unit_shift == 4 && n > 0 && n <= 16 && pos < b->end && b->end - pos >= uint32_t(n)) {
    const uint16_t *p = static_cast<const uint16_t *>(b->data) + (pos >> 4);
    uint32_t off = pos & 15, w = uint32_t(p[0]) << 16;
    if (off + uint32_t(n) > 16)
      w |= p[1];
    b->pos = pos + uint32_t(n);
    return (w << off) >> (32 - n);
  }
  return ac3dec_read_slow(r, n);
}
void ac3dec_getbits(uint16_t *dst, int n);
void ac3dec_getbits_lj(uint16_t *dst, int n);
void ac3dec_skipbits(int32_t n);
int32_t ac3dec_reader_words(const ac3dec_reader_t *r);  // whole words read from the frame start
int ac3dec_reader_bitpos(const ac3dec_reader_t *r);     // bits read of the current word

// Stages.
void ac3dec_parse_bsi();
void ac3dec_frame_start();
void ac3dec_parse_audblk();
void ac3dec_decode_channels();
void ac3dec_build_downmix();
void ac3dec_imdct_long(int32_t *coef);
void ac3dec_imdct_short(int32_t *coef);
void ac3dec_accumulate(const int32_t *t, int ch);
void ac3dec_zero_unwritten();
void ac3dec_window_overlap(int o);
void ac3dec_rematrix();
int ac3dec_position(int mode, int index);
// Coupling level index 15 + round(wc v) - round(ws v) of a coupled channel.
int ac3dec_level_index(int ch, int level);
int ac3dec_front_count(int mode);
int ac3dec_rear_count(int mode);
extern const uint16_t ac3dec_frame_words[3][38];

// The dither level's column changes where the band of a bin starts at bin
// 29 or later (from bin 31: band 28 holds bins 28..30) and at bin 37 or
// later (from bin 37).
constexpr int AC3DEC_DITHER_COL1 = 31, AC3DEC_DITHER_COL2 = 37;
