// AC-3 audio block side information, up to the exponent groups (recorded,
// not expanded) and the mantissas.
#include "ac3dec_internal.h"

namespace {

// Reads the side information of one audio block, in bitstream order, into the shared state
// ac3dec_st. ac3dec_parse_audblk takes the fields one after another, so a field read too many or
// too few shifts all that follow. Values that a block does not resend stay as an earlier block
// left them; a block 0 that omits the coupling strategy, exponents or allocation parameters
// therefore sets bits in ac3dec_errbits, though parsing goes on. Exponent groups are only located:
// save_exponents notes where they start and steps over them.
uint16_t bits(int n)
{
  uint16_t v;
  ac3dec_getbits(&v, n);
  return v;
}

// Stores 1 to 8 segments of 12 bits each, replacing the segment list of this channel index.
void read_delta(ac3dec_state_t *s, int idx)
{
  s->deltnseg[idx] = uint16_t(bits(3) + 1);
  for (int seg = 0; seg < s->deltnseg[idx]; seg++) {
    s->deltoffst[idx][seg] = bits(5);
    s->deltlen[idx][seg] = bits(4);
    s->deltba[idx][seg] = bits(3);
  }
}

// Strategies 1, 2 and 3 make one exponent serve 1, 2 or 4 bins, and a 7-bit group holds three
// exponents. Coupling ranges are multiples of 12 bins and divide evenly. Other channels have bin 0
// covered by absexp, so the remaining end - 1 bins are rounded up to whole groups: end 76 with
// strategy 3 gives (75 + 11) / 12 = 7.
void save_exponents(ac3dec_state_t *s, int idx, int strategy, int first, int end, bool cpl)
{
  ac3dec_expdesc_t *d = &s->expdesc[idx];
  d->grpsize = uint16_t(strategy == 3 ? 4 : strategy);
  int g = d->grpsize;
  if (cpl)
    d->ngrps = uint16_t((end - first) / (3 * g));
  else
    d->ngrps = uint16_t((end - 1 + 3 * g - 1) / (3 * g));
  d->absexp = bits(4);
  if (cpl)
    d->absexp = uint16_t(d->absexp << 1);
  // The position is taken after absexp and before the skip, so it points at the first group.
  d->pos = s->rd;
  ac3dec_skipbits(7 * d->ngrps);
}

}  // namespace

void ac3dec_parse_audblk()
{
  ac3dec_state_t *s = &ac3dec_st;
  int blk = s->req->blknum;
  int nf = s->nfchans;
  for (int ch = 0; ch < nf; ch++)
    s->blksw[ch] = bits(1);
  for (int ch = 0; ch < nf; ch++)
    s->dithflag[ch] = bits(1);
  // With acmod 0 there are two independent programmes, each with its own optional range word. The
  // word is halved as a signed number, which keeps its sign.
  for (int pass = 0; pass < (s->acmod == 0 ? 2 : 1); pass++) {
    if (bits(1)) {
      uint16_t v;
      ac3dec_getbits_lj(&v, 8);
      (pass ? s->dynrng2 : s->dynrng) = int16_t(int16_t(v) >> 1);
    }
  }
  // Coupling strategy.
  uint16_t cplstre = bits(1);
  if (blk == 0 && !cplstre)
    ac3dec_errbits |= 1u << 8;
  if (cplstre) {
    s->cplinu = bits(1);
    if (s->cplinu) {
      if (s->acmod == 0)
        ac3dec_errbits |= 1u << 9;
      // 0xFFFF marks that no coupled channel has been found yet; it is replaced by 0 if none turns
      // up.
      s->first_cpl = 0xFFFF;
      for (int ch = 0; ch < nf; ch++) {
        s->chincpl[ch] = bits(1);
        if (s->chincpl[ch] && s->first_cpl == 0xFFFF)
          s->first_cpl = uint16_t(ch);
      }
      if (s->first_cpl == 0xFFFF)
        s->first_cpl = 0;
      s->phsflginu = s->acmod == 2 ? bits(1) : 0;
      s->cplbegf = bits(4);
      s->cplendf = uint16_t(bits(4) + 3);
      if (s->cplendf < s->cplbegf) {
        // No sub-band between begin and end: the frame is damaged.
        ac3dec_errbits |= AC3_ERR_CPL_RANGE;
        s->bad = 1;
        // Makes the coupling range empty, so the sub-band loops below do not run and cplendmant
        // equals cplstrtmant.
        s->cplendf = s->cplbegf;
      }
      s->cplstrtmant = uint16_t(37 + 12 * s->cplbegf);
      s->cplendmant = uint16_t(37 + 12 * s->cplendf);
      // The first sub-band always opens a band and has no bit in the stream. For the others, 1
      // joins the sub-band to the one before.
      s->cplbndstrc[s->cplbegf] = 0;
      for (int sb = s->cplbegf + 1; sb < s->cplendf; sb++)
        s->cplbndstrc[sb] = bits(1);
    } else {
      for (int ch = 0; ch < 5; ch++)
        s->chincpl[ch] = 0;
      s->phsflginu = 0;
      s->first_cpl = 0;
    }
  }
  // Coupling coordinates.
  if (s->cplinu) {
    bool any_new[2] = {false, false};
    for (int ch = 0; ch < nf; ch++) {
      if (!s->chincpl[ch])
        continue;
      s->cplcoe[ch] = bits(1);
      if (!s->cplcoe[ch])
        continue;
      if (ch < 2)
        any_new[ch] = true;
      uint16_t mstrcplco = bits(2);
      int32_t mant = 0;
      int16_t ex = 0;
      for (int sb = s->cplbegf; sb < s->cplendf; sb++) {
        // Only the sub-band that opens a band reads a coordinate; the joined ones get a copy. With
        // e = 2, m = 8 and mstrcplco = 1, the exponent is 5 and the mantissa 24 / 32 = 0.75.
        if (!s->cplbndstrc[sb]) {
          uint16_t e = bits(4), m = bits(4);
          ex = int16_t(e + 3 * mstrcplco);
          // Q31: mant / 16 when the exponent is 15, (mant + 16) / 32 otherwise.
          mant = e == 15 ? int32_t(uint32_t(m) << 27) : int32_t(uint32_t(m + 16) << 26);
        }
        s->cplco_mant[ch][sb] = mant;
        s->cplco_exp[ch][sb] = ex;
      }
    }
    // One phase bit per band is sent if either channel got new coordinates. Channel 1 may still
    // hold mantissas signed by an earlier block, so the absolute value is taken first; otherwise a
    // repeated flag would flip the sign back.
    if (s->acmod == 2 && s->phsflginu && (any_new[0] || any_new[1])) {
      uint16_t flag = 0;
      for (int sb = s->cplbegf; sb < s->cplendf; sb++) {
        if (!s->cplbndstrc[sb])
          flag = bits(1);
        int32_t m = s->cplco_mant[1][sb];
        m = m < 0 ? -m : m;
        s->cplco_mant[1][sb] = flag ? -m : m;
      }
    }
  }
  // Rematrixing.
  if (s->acmod == 2) {
    s->rematstr = bits(1);
    if (blk == 0 && !s->rematstr)
      ac3dec_errbits |= 1u << 10;
    if (s->rematstr) {
      s->nrematbd = 4;
      // Coupling that starts low leaves fewer bands to rematrix: cplbegf 0 gives 2, 1 or 2 gives
      // 3, and higher values give 4. Flags of unsent bands are cleared.
      if (s->cplinu)
        s->nrematbd = s->cplbegf == 0 ? 2 : s->cplbegf <= 2 ? 3 : 4;
      s->remat_active = 0;
      for (int b = 0; b < 4; b++) {
        s->rematflg[b] = b < s->nrematbd ? bits(1) : 0;
        s->remat_active |= s->rematflg[b];
      }
    }
  } else {
    s->remat_active = 0;
  }
  // Exponent strategies and bandwidth.
  if (s->cplinu) {
    s->cplexpstr = bits(2);
    if (blk == 0 && !s->cplexpstr)
      ac3dec_errbits |= 1u << 11;
  } else {
    s->cplexpstr = 0;
  }
  for (int ch = 0; ch < nf; ch++) {
    s->chexpstr[ch] = bits(2);
    if (blk == 0 && !s->chexpstr[ch])
      ac3dec_errbits |= 1u << 12;
  }
  if (s->lfeon) {
    s->lfeexpstr = bits(1);
    if (blk == 0 && !s->lfeexpstr)
      ac3dec_errbits |= 1u << 13;
  } else {
    s->lfeexpstr = 0;
  }
  // A channel that reuses its exponents also keeps its old end bin. Coupled channels stop where
  // the coupling range starts and send no bandwidth code.
  for (int ch = 0; ch < nf; ch++) {
    if (!s->chexpstr[ch])
      continue;
    if (s->chincpl[ch]) {
      s->endmant[ch] = s->cplstrtmant;
    } else {
      s->chbwcod[ch] = bits(6);
      if (s->chbwcod[ch] > 60) {
        // The end bin would pass the 253 bins: the frame is damaged.
        ac3dec_errbits |= 1u << 14;
        s->bad = 1;
        s->chbwcod[ch] = 60;
      }
      s->endmant[ch] = uint16_t(3 * s->chbwcod[ch] + 73);
    }
  }
  // Exponent positions.
  if (s->cplinu && s->cplexpstr)
    save_exponents(s, AC3_CPL, s->cplexpstr, s->cplstrtmant, s->cplendmant, true);
  for (int ch = 0; ch < nf; ch++)
    if (s->chexpstr[ch]) {
      save_exponents(s, ch, s->chexpstr[ch], 0, s->endmant[ch], false);
      s->gainrng[ch] = bits(2);
    }
  // The LFE channel has a fixed layout: absexp plus two groups of three exponents, 7 values in 14
  // bits of groups.
  if (s->lfeon && s->lfeexpstr) {
    ac3dec_expdesc_t *d = &s->expdesc[AC3_LFE];
    d->grpsize = 1;
    d->ngrps = 2;
    d->absexp = bits(4);
    d->pos = s->rd;
    ac3dec_skipbits(14);
  }
  // Bit-allocation parameters.
  s->baie = bits(1);
  if (blk == 0 && !s->baie)
    ac3dec_errbits |= 1u << 15;
  if (s->baie) {
    s->sdcycod = bits(2);
    s->fdcycod = bits(2);
    s->sgaincod = bits(2);
    s->dbpbcod = bits(2);
    s->floorcod = bits(3);
  }
  s->snroffste = bits(1);
  if (blk == 0 && !s->snroffste)
    ac3dec_errbits |= 1u << 16;
  if (s->snroffste) {
    s->csnroffst = bits(6);
    if (s->cplinu) {
      s->cplfsnroffst = bits(4);
      s->cplfgaincod = bits(3);
    }
    for (int ch = 0; ch < nf; ch++) {
      s->fsnroffst[ch] = bits(4);
      s->fgaincod[ch] = bits(3);
    }
    if (s->lfeon) {
      s->lfefsnroffst = bits(4);
      s->lfefgaincod = bits(3);
    }
  }
  if (s->cplinu) {
    s->cplleake = bits(1);
    if (blk == 0 && !s->cplleake)
      ac3dec_errbits |= 1u << 17;
    if (s->cplleake) {
      // Scales the 3-bit codes to initial leaks from 768 to 2560.
      s->cplfleak = int16_t(bits(3) * 256 + 768);
      s->cplsleak = int16_t(bits(3) * 256 + 768);
    }
  } else {
    s->cplleake = 0;
  }
  s->deltbaie = bits(1);
  // All mode codes come before the first segment list, hence the separate loops. Mode 1 reads new
  // segments, 2 and 3 drop the stored ones, and 0 leaves them in place.
  if (s->deltbaie) {
    if (s->cplinu) {
      s->cpldeltbae = bits(2);
    }
    for (int ch = 0; ch < nf; ch++)
      s->deltbae[ch] = bits(2);
    if (s->cplinu) {
      if (s->cpldeltbae == 1)
        read_delta(s, AC3_CPL);
      else if (s->cpldeltbae >= 2)
        s->deltnseg[AC3_CPL] = 0;
    }
    for (int ch = 0; ch < nf; ch++) {
      if (s->deltbae[ch] == 1)
        read_delta(s, ch);
      else if (s->deltbae[ch] >= 2)
        s->deltnseg[ch] = 0;
    }
  } else {
    s->cpldeltbae = 0;
    for (int ch = 0; ch < nf; ch++)
      s->deltbae[ch] = 0;
  }
  // Skip field, which may open with the level adjustment of coupled channels.
  s->skiple = bits(1);
  if (s->skiple) {
    s->skipl = bits(9);
    // Counts the bits of the field still unread. Each optional read is checked against it and
    // deducted, so the closing skip ends exactly skipl bytes after the length, whatever was read.
    int32_t left = int32_t(s->skipl) * 8;
    if (s->cplinu && left >= 1) {
      uint16_t flag = bits(1);
      left -= 1;
      if (flag && left >= 4) {
        s->skip_ch = bits(3);
        s->skip_mode = bits(1);
        left -= 4;
        uint8_t level = 0;
        for (int sb = s->cplbegf; sb < s->cplendf; sb++) {
          // Mode 1 reads a level per coupling band, mode 0 one level for the whole range. If the
          // field runs short, the last level is reused: skipl 2 leaves 16 - 1 - 4 = 11 bits,
          // enough for two levels, and a third band repeats the second.
          bool read = s->skip_mode ? !s->cplbndstrc[sb] : sb == s->cplbegf;
          if (read && left >= 4) {
            level = uint8_t(bits(4));
            left -= 4;
          }
          s->skip_level[sb] = level;
        }
      }
    }
    ac3dec_skipbits(left);
  }
}
