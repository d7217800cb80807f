// AC-3 encoder exponents: extraction, choice of the blocks that send new
// sets, strategies, merging into the reuse slots and coding into grouped
// 7-bit words.
#include "ac3enc_internal.h"

namespace {

// Bins per exponent group for each strategy: 0 reuses the preceding set, and 1, 2 and 3 are AC-3's
// D15, D25 and D45.
constexpr int group_of[4] = {0, 1, 2, 4};

// Cost of an exponent being off by d: 0 and 1 are free, then 2 costs 1, 3 costs 2, 4 costs 4 and 5
// costs 6.
int W(int d) { return d <= 1 ? 0 : d == 2 ? 1 : 2 * (d - 2); }
int iabs(int v) { return v < 0 ? -v : v; }

}  // namespace

int16_t *ac3enc_exps_of(int blk, int ch) { return ac3enc_st.exps + (blk * AC3ENC_MAXCH + ch) * AC3ENC_NBINS; }
// Slots and block arrays share the same storage. Once ac3enc_dfpe has compacted the sets, read
// them through the slot number in reuse_map and not through ac3enc_exps_of.
int16_t *ac3enc_slot(int slot) { return ac3enc_st.exps + slot * AC3ENC_NBINS; }

void ac3enc_extract_exps()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++) {
      const int32_t *x = s.coefs + (b * AC3ENC_MAXCH + c) * 256;
      int16_t *e = ac3enc_exps_of(b, c);
      // The exponent is the count of spare sign bits, at most 24; a zero coefficient gets 24.
      for (int k = 0; k < s.bc[b][c].endmant; k++)
        e[k] = int16_t(ac3enc_norm(x[k], 24));
    }
}

// Spends a budget of three sets per channel, shared by the channels, in falling priority: block 0,
// switched blocks, the return to long blocks, onsets, the second block after the last onset, and
// last the blocks where reuse would cost most.
void ac3enc_select_chnewseg()
{
  ac3enc_state_t &s = ac3enc_st;
  int budget = 3 * s.nch;
  auto start = [&](int b, int c) {
    // A block that already has a new set is not charged twice, and once the budget is gone further
    // requests are dropped.
    if (budget > 0 && !s.bc[b][c].chnewseg) {
      s.bc[b][c].chnewseg = 1;
      budget--;
    }
  };
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++) {
      s.bc[b][c].chnewseg = 0;
      s.bc[b][c].reuse_cost = 0;
    }
  for (int c = 0; c < s.nch; c++) {
    // Each frame must stand on its own, so block 0 has nothing to reuse.
    s.bc[0][c].chnewseg = 1;
    budget--;
  }
  for (int b = 1; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++)
      if (s.bc[b][c].blksw)
        start(b, c);
  for (int b = 5; b >= 1; b--)
    for (int c = 0; c < s.nch; c++)
      if (s.bc[b - 1][c].blksw && !s.bc[b][c].blksw)
        start(b, c);
  // 6 means no onset; only values below 4 leave room for a block two later.
  int last_onset[AC3ENC_MAXCH] = {6, 6};
  for (int b = 1; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++)
      if (s.bc[b][c].onset) {
        start(b, c);
        last_onset[c] = b;
      }
  for (int c = 0; c < s.nch; c++)
    if (last_onset[c] < 4)
      start(last_onset[c] + 2, c);
  // Costs of reusing the running reference envelope.
  int n = s.bc[0][0].endmant < 128 ? s.bc[0][0].endmant : 128;
  // Borrows the mask buffer as scratch; ac3enc_masks runs only later in the frame.
  int16_t *R = s.masks;
  for (int c = 0; c < s.nch; c++)
    for (int b = 0; b < AC3ENC_BLOCKS; b++) {
      const int16_t *e = ac3enc_exps_of(b, c);
      if (s.bc[b][c].chnewseg) {
        R[0] = e[0];
        for (int m = 1; m < n; m++)
          R[m] = int16_t(e[m] < R[m - 1] + 2 ? e[m] : R[m - 1] + 2);
        s.bc[b][c].reuse_cost = 0;
        continue;
      }
      int cost = W(iabs(e[0] - R[0]));
      R[0] = e[0];
      for (int m = 1; m < n; m++) {
        // R[m - 1] already belongs to this block while R[m] is still the preceding one's, so the
        // cost measures the change from block to block and not the distance to the set's first
        // block.
        int v = e[m] < R[m - 1] + 2 ? e[m] : R[m - 1] + 2;
        cost += W(iabs(v - R[m]));
        R[m] = int16_t(v);
      }
      s.bc[b][c].reuse_cost = int16_t(cost > 32767 ? 32767 : cost);
    }
  // About 0.77 per compared bin: 98 for 128 bins.
  int limit = (25199 * n) / 32768;
  while (budget > 0) {
    int best = -1, bb = 0, bch = 0;
    for (int b = 1; b < AC3ENC_BLOCKS; b++)
      for (int c = 0; c < s.nch; c++)
        if (s.bc[b][c].reuse_cost > best) {
          best = s.bc[b][c].reuse_cost;
          bb = b;
          bch = c;
        }
    if (best <= limit)
      break;
    if (s.bc[bb][bch].chnewseg)
      ac3enc_error("Resetting same chnewseg", 0);
    s.bc[bb][bch].chnewseg = 1;
    s.bc[bb][bch].reuse_cost = 0;
    budget--;
  }
}

// Walks backwards so that run is the number of blocks a set serves when its first block is
// reached. Long runs earn finer resolution: with new sets in blocks 0 and 4, block 4 serves two
// blocks and gets 2, and block 0 serves four and gets 1.
void ac3enc_assign_expstr()
{
  ac3enc_state_t &s = ac3enc_st;
  for (int c = 0; c < s.nch; c++) {
    int run = 0;
    for (int b = AC3ENC_BLOCKS - 1; b >= 0; b--) {
      run++;
      if (!s.bc[b][c].chnewseg) {
        s.bc[b][c].chexpstr = 0;
        continue;
      }
      s.bc[b][c].chexpstr = int16_t(run == 1 ? 3 : run <= 3 ? 2 : 1);
      run = 0;
    }
  }
}

// Makes the set codable by only ever lowering exponents, since raising one would let its mantissa
// overflow. Each group takes its smallest exponent, then steps beyond 2 either way are worked off.
void ac3enc_limit_exps(int16_t *e, int expstr, int ndiffs)
{
  int g = group_of[expstr];
  int16_t d[AC3ENC_NBINS];
  int16_t grp[AC3ENC_NBINS];
  for (int i = 0; i < ndiffs; i++) {
    int v = 24;
    for (int k = 1 + g * i; k <= g * i + g; k++)
      if (k < AC3ENC_NBINS && e[k] < v)
        v = e[k];
    grp[i] = int16_t(v);
  }
  // The absolute exponent is sent in four bits.
  int first = e[0] > 15 ? 15 : e[0];
  for (int i = 0; i < ndiffs; i++)
    d[i] = int16_t(grp[i] - (i == 0 ? first : grp[i - 1]));
  int i = 0;
  while (i < ndiffs) {
    if (d[i] >= 3) {
      // Moving one unit to the next difference lowers this group alone and leaves the later ones
      // where they were.
      d[i]--;
      if (i + 1 < ndiffs)
        d[i + 1]++;
    } else if (d[i] <= -3) {
      if (i > 0) {
        // Too steep a fall is cured by lowering the group before it, which may upset that group's
        // own step, so the walk goes back one. A first exponent of 5 with groups 10 and 4 has
        // steps 5 and -6, which become 2 and -3, then 1 and -2: exponents 5, 6, 4.
        d[i - 1]--;
        d[i]++;
        i--;
      } else {
        first--;
        d[0]++;
      }
    } else {
      i++;
    }
  }
  e[0] = int16_t(first);
  int v = first;
  for (int j = 0; j < ndiffs; j++) {
    v += d[j];
    for (int k = 1 + g * j; k <= g * j + g; k++)
      if (k < AC3ENC_NBINS)
        e[k] = int16_t(v);
  }
}

// Slot numbers are assigned in block and channel order before any merging, and blocks that reuse a
// set inherit the number of the block before them. Returns -1 with the status set when the plan is
// inconsistent.
int ac3enc_dfpe()
{
  ac3enc_state_t &s = ac3enc_st;
  int slot = 0;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++) {
      ac3enc_blkch_t &bc = s.bc[b][c];
      if (bc.chexpstr == 0) {
        if (b == 0) {
          ac3enc_error("dfpe: trying to reuse exponents in block 0", 1);
          return -1;
        }
        bc.reuse_map = s.bc[b - 1][c].reuse_map;
        continue;
      }
      if (slot >= AC3ENC_SLOTS) {
        ac3enc_error("dfpe: memory reuse map exceeds buffer allocation", 1);
        return -1;
      }
      bc.reuse_map = int16_t(slot++);
    }
  s.nslots = int16_t(slot);
  // Merge each run into its first block, then compact the sets into the
  // slots in slot order (a slot never lies above its first block's array).
  for (int c = 0; c < s.nch; c++)
    for (int b = 0; b < AC3ENC_BLOCKS; b++) {
      ac3enc_blkch_t &first = s.bc[b][c];
      if (first.chexpstr == 0)
        continue;
      int16_t *e = ac3enc_exps_of(b, c);
      for (int r = b + 1; r < AC3ENC_BLOCKS && s.bc[r][c].chexpstr == 0; r++) {
        if (s.bc[r][c].endmant != first.endmant) {
          ac3enc_error("dfpe: trying to reuse exponents across blocks with different endmants", 1);
          return -1;
        }
        const int16_t *o = ac3enc_exps_of(r, c);
        // The smallest exponent of the run suits the largest coefficient of each bin in all its
        // blocks.
        for (int k = 0; k < first.endmant; k++)
          if (o[k] < e[k])
            e[k] = o[k];
        if (s.bc[r][c].gainrng < first.gainrng)
          first.gainrng = s.bc[r][c].gainrng;
      }
      int g = group_of[first.chexpstr];
      // endmant - 1 is 12 * bwcode + 72, so each grouping comes out even and fills whole triplets.
      // With bwcode 8, strategies 1, 2 and 3 give 168, 84 and 42 differences in 56, 28 and 14
      // words.
      first.ndiffs = int16_t((first.endmant - 1 + g - 1) / g);
      first.nexpgrps = int16_t((first.ndiffs + 2) / 3);
      ac3enc_limit_exps(e, first.chexpstr, first.ndiffs);
      for (int r = b + 1; r < AC3ENC_BLOCKS && s.bc[r][c].chexpstr == 0; r++)
        s.bc[r][c].gainrng = first.gainrng;
    }
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < s.nch; c++) {
      ac3enc_blkch_t &bc = s.bc[b][c];
      if (bc.chexpstr == 0)
        continue;
      // Must run in ascending slot order, after all merging: a copy then only overwrites arrays
      // that have already been moved or merged.
      int16_t *src = ac3enc_exps_of(b, c), *dst = ac3enc_slot(bc.reuse_map);
      if (src != dst)
        for (int k = 0; k < bc.endmant; k++)
          dst[k] = src[k];
    }
  return 0;
}

// Needs the slots as ac3enc_dfpe left them. A block that reuses its exponents has no words to form
// and returns at once.
int ac3enc_fmtexps(int blk, int ch)
{
  ac3enc_state_t &s = ac3enc_st;
  ac3enc_blkch_t &bc = s.bc[blk][ch];
  if (bc.chexpstr == 0)
    return 0;
  const int16_t *e = ac3enc_slot(bc.reuse_map);
  int g = group_of[bc.chexpstr & 3];
  // Guards the reads from the slot and the writes to m, which holds 84 triplets, the count for the
  // full 253 bins.
  if (bc.ndiffs < 0 || g * bc.ndiffs >= AC3ENC_NBINS || bc.nexpgrps < 0 || bc.nexpgrps > 84 ||
      3 * bc.nexpgrps < bc.ndiffs) {
    ac3enc_error("fmtexps: exponent groups beyond the set", 1);
    return -1;
  }
  int16_t m[3 * 84] = {};
  bc.absexp = e[0];
  int prev = e[0];
  for (int i = 0; i < bc.ndiffs; i++) {
    // The first bin of a group stands for the whole group, as ac3enc_limit_exps gave them one
    // value.
    int v = e[1 + g * i];
    int d = v - prev;
    prev = v;
    if (d < -2) {
      ac3enc_error("fmtexps: differential exp too small", 1);
      return -1;
    }
    if (d > 2) {
      ac3enc_error("fmtexps: differential exp too big", 1);
      return -1;
    }
    m[i] = int16_t(d + 2);
  }
  for (int j = 0; j < bc.nexpgrps; j++) {
    // Three differences, each shifted to 0..4, form one base-5 number: 0, 1 and -2 become 2, 3 and
    // 0, giving 50 + 15 + 0 = 65. The largest is 124, which fits 7 bits.
    int v = 25 * m[3 * j] + 5 * m[3 * j + 1] + m[3 * j + 2];
    if (v > 124) {
      ac3enc_error("fmtexps: expacc too large", 1);
      return -1;
    }
    bc.expwords[j] = uint16_t(v);
  }
  return 0;
}
