// AC-3 encoder bit allocation and rate control: the fixed allocation
// parameters, the masking curves of the exponent slots, the side
// information count, the search of the frame's SNR offset and the spreading
// of the spare bits into skip fields and padding.
#include "audio/ac3_bitalloc/ac3_bitalloc.h"
#include "ac3enc_internal.h"

namespace {

// Parameter codes, the same in every block.
constexpr int SDCYCOD = 2, FDCYCOD = 1, SGAINCOD = 1, DBPBCOD = 2, FLOORCOD = 7, FGAINCOD = 4;
// Entries 1, 2 and 4 hold the bits of a whole group, three mantissas for 1 and 2 and a pair for 4,
// so ac3enc_try_offset turns those counts into groups before it multiplies.
constexpr int mant_width[16] = {0, 5, 7, 3, 7, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

ac3_ba_params_t params(int endmant)
{
  ac3_ba_params_t p{};
  p.fscod = ac3enc_st.fscod;
  p.halfrate = 0;
  p.start = 0;
  p.end = int16_t(endmant);
  p.sdecay = ac3_ba_slowdec[SDCYCOD];
  p.fdecay = ac3_ba_fastdec[FDCYCOD];
  p.sgain = int16_t(ac3_ba_slowgain[SGAINCOD]);
  p.dbknee = int16_t(ac3_ba_dbpbtab[DBPBCOD]);
  p.floor = ac3_ba_floortab[FLOORCOD];
  p.fgain = int16_t(ac3_ba_fastgain[FGAINCOD]);
  // ac3enc_masks passes its copy to the excitation step, then reads both leaks back and keeps them
  // per block and channel.
  p.fastleak = -32768;
  p.slowleak = -32768;
  return p;
}

int16_t *psd_of(int slot) { return ac3enc_st.psd + slot * AC3ENC_NBINS; }
int16_t *mask_of(int slot) { return ac3enc_st.masks + slot * AC3_BA_BANDS; }

}  // namespace

void ac3enc_baie()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    for (int c = 0; c < AC3ENC_MAXCH; c++) {
      // A bwcode of 10 gives chbwcod 40 and endmant 3 * 40 + 73 = 193.
      s.bc[b][c].chbwcod = int16_t(4 * s.bwcode);
      s.bc[b][c].endmant = int16_t(3 * s.bc[b][c].chbwcod + 73);
      s.bc[b][c].fgaincod = FGAINCOD;
    }
    // The codes never change within the frame, so only block 0 sends them.
    s.blk[b].baie = int16_t(b == 0);
    s.blk[b].snroffste = int16_t(b == 0);
  }
}

void ac3enc_masks()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    // Stays 0 only when all coded channels reuse their exponents; ac3enc_try_offset then copies
    // the previous block's mantissa count.
    s.blk[b].mask_fresh = 0;
    for (int c = 0; c < s.nch; c++) {
      ac3enc_blkch_t &bc = s.bc[b][c];
      // Block 0 has no predecessor to copy from, so it computes its masks whatever its strategy
      // says.
      if (bc.chexpstr == 0 && b > 0) {
        bc.nbands = s.bc[b - 1][c].nbands;
        bc.fastleak = s.bc[b - 1][c].fastleak;
        bc.slowleak = s.bc[b - 1][c].slowleak;
        continue;
      }
      s.blk[b].mask_fresh = 1;
      const int16_t *e = ac3enc_slot(bc.reuse_map);
      uint8_t e8[AC3ENC_NBINS];
      for (int k = 0; k < bc.endmant; k++)
        e8[k] = uint8_t(e[k]);
      int16_t bndpsd[AC3_BA_BANDS], excite[AC3_BA_BANDS];
      ac3_ba_params_t p = params(bc.endmant);
      ac3_ba_psd(e8, 0, bc.endmant, psd_of(bc.reuse_map), bndpsd);
      bc.nbands = int16_t(ac3_ba_excitation(&p, bndpsd, excite));
      ac3_ba_mask(&p, bndpsd, excite, nullptr, mask_of(bc.reuse_map));
      bc.fastleak = p.fastleak;
      bc.slowleak = p.slowleak;
    }
  }
}

// Block 0 with acmod 2, two channels, rematrixing sent and no dynrng takes 51 bits plus 12 + 7 *
// nexpgrps per channel: with 28 groups each, 51 + 2 * 208 = 467.
void ac3enc_xbitcnt()
{
  ac3enc_state_t &s = ac3enc_st;
  int n = s.nch;
  int32_t sum = 0;
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    const ac3enc_blk_t &bk = s.blk[b];
    int bits = 2 * n;  // blksw, dithflag
    bits += 1 + (bk.dynrnge ? 8 : 0);
    if (s.acmod == 0)
      bits += 1 + (bk.dynrng2e ? 8 : 0);
    bits += 1;  // cplstre
    if (b == 0)
      bits += 1;  // cplinu
    if (s.acmod == 2)
      bits += 1 + (bk.rematstr ? 4 : 0);
    bits += 2 * n;  // chexpstr
    for (int c = 0; c < n; c++)
      if (s.bc[b][c].chexpstr)
        bits += 6 + 4 + 7 * s.bc[b][c].nexpgrps + 2;  // chbwcod, exps, gainrng
    bits += 1 + (bk.baie ? 11 : 0);
    bits += 1 + (bk.snroffste ? 6 + 7 * n : 0);
    // Only the skiple flag is counted here; ac3enc_distribute_skip charges the 9-bit length and
    // the skipped bytes to skip_bits.
    bits += 2;  // deltbaie, skiple
    s.blk[b].fixed_bits = int16_t(bits);
    sum += bits;
  }
  int32_t avail = s.frame_bits - (s.hdr_bits + sum + s.trail_bits);
  s.avail = int16_t(avail < 0 ? 0 : avail);
  // The checks form one chain, so only the first that fails is reported. avail has already been
  // held at 0, which keeps the later search from starting below zero.
  if (avail < 0) {
    s.status = AC3ENC_RATE_LOW;
    ac3enc_error("xbitcnt: Data rate too low to pass all of fixed bit data", 1);
  } else if (s.hdr_bits + s.blk[0].fixed_bits + s.blk[1].fixed_bits > s.first_bits) {
    s.status = AC3ENC_RATE_LOW;
    ac3enc_error("xbitcnt: Fixed data in first two blocks exceeds 5/8 of frame", 1);
  } else if (s.trail_bits > s.last_bits) {
    s.status = AC3ENC_RATE_LOW;
    ac3enc_error("xbitcnt: Aux data exceeds 3/8 of frame", 1);
  }
}

// Returns the smallest slack left in the frame, its first part or its last part; a negative result
// means the current mantissa counts do not fit. Needs avail from ac3enc_xbitcnt and mant_bits of
// all blocks.
int ac3enc_distribute_skip()
{
  ac3enc_state_t &s = ac3enc_st;
  int32_t left = s.avail;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    left -= s.blk[b].mant_bits;
  if (left < 0) {
    for (int b = 0; b < AC3ENC_BLOCKS; b++)
      s.blk[b].skiple = s.blk[b].skipl = s.blk[b].skip_bits = 0;
    s.pad_bits = 0;
    return int(left);
  }
  // A sixth of the frame, rounded to nearest.
  int32_t share = int32_t((int64_t(s.frame_bits) * 0x15555555) >> 31);
  // The multiplier is slightly below a sixth, so exact multiples come out one short: 6144 bits
  // give 1023, the remainder 6 is at least 3, and share becomes 1024.
  if (s.frame_bits - 6 * share >= 3)
    share++;
  int32_t used = s.hdr_bits, target = 0;
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    ac3enc_blk_t &bk = s.blk[b];
    used += bk.fixed_bits + bk.mant_bits;
    target += share;
    // A block is filled up to its even share of the frame so far, but never beyond the spare bits.
    // A lag of 30 gives skipl 2, which uses 25 bits and leaves 5 for later.
    int32_t lag = target - used < left ? target - used : left;
    if (lag >= 9) {
      int32_t skipl = (lag - 9) / 8;
      if (skipl > 511)
        skipl = 511;  // the 9-bit skipl field
      bk.skiple = 1;
      bk.skipl = int16_t(skipl);
      bk.skip_bits = int16_t(9 + 8 * skipl);
      used += bk.skip_bits;
      left -= bk.skip_bits;
    } else {
      bk.skiple = bk.skipl = bk.skip_bits = 0;
    }
  }
  s.pad_bits = int16_t(left);
  int32_t r = left;
  int32_t first = s.first_bits - s.hdr_bits;
  for (int b = 0; b < 2; b++)
    first -= s.blk[b].fixed_bits + s.blk[b].skip_bits + s.blk[b].mant_bits;
  if (first < r)
    r = first;
  // Block 5's mantissas, the padding and the trailing bits must together fit in last_bits.
  int32_t last = s.last_bits - (s.blk[5].mant_bits + left + s.trail_bits);
  if (last < r)
    r = last;
  return int(r);
}

// Leaves the offset codes, pointers and bit counts of x in the state, and stops at the first block
// that overruns, so after a failure the later blocks still hold older counts. x must be at least
// -240 for the codes not to go negative.
int ac3enc_try_offset(int x)
{
  ac3enc_state_t &s = ac3enc_st;
  int cs = (x + 240) / 16, fs = (x + 240) % 16;
  s.snr_x = int16_t(x);
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    s.blk[b].csnroffst = int16_t(cs);
    for (int c = 0; c < s.nch; c++)
      s.bc[b][c].fsnroffst = int16_t(fs);
  }
  int32_t remaining = s.avail;
  for (int b = 0; b < AC3ENC_BLOCKS; b++) {
    ac3enc_blk_t &bk = s.blk[b];
    // Same slots, same masks and same offset give the same count, so the allocation need not run
    // again.
    if (!bk.mask_fresh && b > 0) {
      bk.mant_bits = s.blk[b - 1].mant_bits;
    } else {
      uint16_t counts[16] = {};
      for (int c = 0; c < s.nch; c++) {
        const ac3enc_blkch_t &bc = s.bc[b][c];
        ac3_ba_params_t p = params(bc.endmant);
        // Equals 4 * x: x = 17 gives cs 16 and fs 1, so 64 + 4 = 68.
        p.snroffset = int16_t((cs - 15) * 64 + bc.fsnroffst * 4);
        p.all_zero = int16_t(cs == 0 && fs == 0);
        if (ac3_ba_bap(&p, psd_of(bc.reuse_map), mask_of(bc.reuse_map), s.bap[bc.reuse_map], counts, 1))
          ac3enc_error("gba_subs: mask exceeded 0x1fe0", 1);
      }
      // Groups run across the channels of a block, so the summed counts are rounded up once: 4
      // mantissas of pointer 1 take 2 groups, 10 bits.
      counts[1] = uint16_t((counts[1] + 2) / 3);
      counts[2] = uint16_t((counts[2] + 2) / 3);
      counts[4] = uint16_t((counts[4] + 1) / 2);
      int32_t bits = 0;
      for (int k = 1; k < 16; k++)
        bits += counts[k] * mant_width[k];
      bk.mant_bits = int16_t(bits);
    }
    remaining -= bk.mant_bits;
    if (remaining < 0)
      return -1;
  }
  return ac3enc_distribute_skip() >= 0 ? 0 : -1;
}

void ac3enc_restore_exps()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++) {
      const ac3enc_blkch_t &bc = s.bc[b][c];
      // The block that sent the exponents already restores this slot.
      if (bc.chexpstr == 0)
        continue;
      int16_t *e = ac3enc_slot(bc.reuse_map);
      const int16_t *p = psd_of(bc.reuse_map);
      for (int k = 0; k < bc.endmant; k++)
        e[k] = int16_t((3072 - p[k]) >> 7);
    }
}

// Bisects for a large offset that fits, taking it that a higher one costs more bits. low fits or
// is the untested floor -240; high failed or is the upper bound. Run ac3enc_xbitcnt and
// ac3enc_masks first.
void ac3enc_gbita_e()
{
  ac3enc_state_t &s = ac3enc_st;
  int best = 0, found = 0, low, high, x;
  if (ac3enc_try_offset(-48) == 0) {
    best = -48;
    found = 1;
    low = -48;
    high = 784;
    x = 16;
  } else {
    low = -240;
    high = -48;
    x = -112;
  }
  for (int probe = 0; probe < 7; probe++) {
    if (ac3enc_try_offset(x) == 0) {
      low = x;
      best = x;
      found = 1;
    } else {
      high = x;
    }
    if (high - low == 1)
      break;
    int next = (low + high) / 2;
    // A step is at most 64, so if every probe fits the seven run 16, 80, 144 and so on to 400.
    if (next > x + 64)
      next = x + 64;
    if (next < x - 64)
      next = x - 64;
    if (next <= low)
      next = low + 1;
    if (next >= high)
      next = high - 1;
    x = next;
  }
  if (found) {
    // The last probe may have failed, so best is run again to put its pointers, counts and skip
    // fields back.
    if (ac3enc_try_offset(best) != 0)
      ac3enc_error("gbita_e: incorrect last snr offset", 1);
  } else {
    // Nothing fits: no mantissas at all (csnroffst and fsnroffst 0 make
    // every pointer 0 for the decoder too).
    s.snr_x = -240;
    for (int b = 0; b < AC3ENC_BLOCKS; b++) {
      s.blk[b].csnroffst = 0;
      s.blk[b].mant_bits = 0;
      for (int c = 0; c < s.nch; c++)
        s.bc[b][c].fsnroffst = 0;
    }
    for (int k = 0; k < AC3ENC_SLOTS; k++)
      for (int i = 0; i < 256; i++)
        s.bap[k][i] = 0;
    // With no mantissas the spare bits equal avail, which is not negative, so this recomputes the
    // skip fields and padding.
    ac3enc_distribute_skip();
  }
  ac3enc_restore_exps();
}
