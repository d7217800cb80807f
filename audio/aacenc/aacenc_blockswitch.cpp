// Window-sequence decision: an attack detector on high-pass filtered window
// energies, one frame ahead of the transform, and the grouping of short windows.
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"

namespace {

// Works per channel and frame, then merges the two channels of a pair. The first step rebuilds the
// groups from the attack position found by the previous call, measures eight new windows of 128
// samples and picks the window sequence. Energies, attack flags and the next sequence persist in
// the state record, so frames must arrive in order. The merge can replace sequence and groups, so
// it has to run second.
const int32_t grouping_table[8][4] = {
    {1, 3, 3, 1}, {1, 1, 3, 3}, {2, 1, 3, 2}, {3, 1, 3, 1},
    {3, 1, 1, 3}, {3, 2, 1, 2}, {3, 3, 1, 1}, {3, 3, 1, 1},
};
// Indexed by both channels' sequences: START with STOP gives SHORT, the one shape with short
// slopes on both sides.
const int32_t sync_table[4][4] = {
    {0, 1, 2, 3},
    {1, 1, 2, 2},
    {2, 2, 2, 2},
    {3, 2, 2, 3},
};

// a x b on the value normalised by its leading-zero shift, shifted back.
int32_t norm_mul(int32_t a, int32_t b)
{
  if (a == 0)
    return 0;
  int s = aacenc_norm(a);
  return aacenc_mul_q31(a << s, b) >> s;
}

}  // namespace

int aacenc_block_switching(aacenc_block_switch_t *bs, const int16_t *in, int stride)
{
  bs->last_window_sequence = bs->window_sequence;
  for (int i = 0; i < 8; i++)
    bs->group_len[i] = 0;
  // Row 1 still holds the previous call's windows, so the maximum must be taken before the row is
  // refilled.
  int32_t mx = bs->win_energy[1][0];
  for (int i = 1; i < 8; i++)
    if (bs->win_energy[1][i] > mx)
      mx = bs->win_energy[1][i];
  bs->max_win_energy = mx;
  bs->attack_index = bs->last_attack_index;
  bs->group_count = 4;
  // Each row adds up to 8 and isolates the attack window: index 2 gives 2, 1, 3, 2, so window 2
  // stands alone.
  for (int i = 0; i < 4; i++)
    bs->group_len[i] = grouping_table[bs->attack_index][i];
  memcpy(bs->win_energy[0], bs->win_energy[1], sizeof(bs->win_energy[0]));
  memcpy(bs->win_energy_hp[0], bs->win_energy_hp[1], sizeof(bs->win_energy_hp[0]));

  int32_t y = 0, xp = 0;
  for (int w = 0; w < 8; w++) {
    int32_t e = 0, ehp = 0;
    for (int i = 0; i < 128; i++) {
      int32_t x = in[(128 * w + i) * stride];
      // First-order high-pass, about y = 0.755 (x - xp) + 0.51 y with 16 fraction bits in y.
      int64_t t = 24733LL * x - 24733LL * xp - ((static_cast<int64_t>(y) * -16695) >> 16);
      y = aacenc_sat32(2 * t);
      xp = x;
      e = aacenc_add_sat(e, (x * x) >> 7);
      ehp = aacenc_add_sat(ehp, static_cast<int32_t>((((static_cast<int64_t>(y) * (y >> 16)) >> 16)) >> 7));
    }
    bs->win_energy[1][w] = e;
    bs->win_energy_hp[1][w] = ehp;
  }

  bs->attack = 0;
  int32_t e = bs->win_energy_hp[0][7], largest = 0;
  for (int m = 0; m < 8; m++) {
    bs->acc_win_energy = aacenc_add_sat(norm_mul(bs->acc_win_energy, 0x59999980), norm_mul(e, 0x26666680));
    // The average (0.7 old + 0.3 of the preceding window) excludes window m, which must exceed it
    // tenfold. A later hit overwrites the index.
    if (norm_mul(bs->win_energy_hp[1][m], 0x0CCCCCD0) > bs->acc_win_energy) {
      bs->attack = 1;
      bs->last_attack_index = m;
    }
    e = bs->win_energy_hp[1][m];
    if (e > largest)
      largest = e;
  }
  if (largest <= 1952)
    bs->attack = 0;
  if (!bs->attack && bs->last_attack) {
    // An attack in the previous frame's last window holds for one more frame; clearing last_attack
    // keeps it from repeating.
    if (bs->attack_index == 7)
      bs->attack = 1;
    bs->last_attack = 0;
  } else {
    bs->last_attack = bs->attack;
  }

  bs->window_sequence = bs->next_window_sequence;
  if (bs->attack) {
    // One isolated attack from LONG gives START, SHORT, STOP, LONG over four calls.
    bs->next_window_sequence = AACENC_SHORT;
    if (bs->window_sequence == AACENC_LONG)
      bs->window_sequence = AACENC_START;
    if (bs->window_sequence == AACENC_STOP) {
      bs->window_sequence = AACENC_SHORT;
      bs->group_count = 3;
      bs->group_len[0] = 3;
      bs->group_len[1] = 3;
      bs->group_len[2] = 2;
      bs->group_len[3] = 0;
    }
  } else {
    bs->next_window_sequence = AACENC_LONG;
    if (bs->window_sequence == AACENC_SHORT)
      bs->next_window_sequence = AACENC_STOP;
  }
  return 1;
}

namespace {

void one_group(aacenc_block_switch_t *bs)
{
  bs->group_count = 1;
  bs->group_len[0] = 1;
  for (int i = 1; i < 8; i++)
    bs->group_len[i] = 0;
}

}  // namespace

int aacenc_sync_block_switching(aacenc_block_switch_t *a, aacenc_block_switch_t *b, int channels)
{
  if (channels == 1 || !b) {
    if (a->window_sequence != AACENC_SHORT)
      one_group(a);
    return 1;
  }
  int ws = sync_table[a->window_sequence][b->window_sequence];
  a->window_sequence = b->window_sequence = ws;
  if (ws != AACENC_SHORT) {
    one_group(a);
    one_group(b);
  } else if (a->max_win_energy > b->max_win_energy) {
    // Both channels must share one grouping; the higher peak energy decides, and a tie takes b's.
    b->group_count = a->group_count;
    memcpy(b->group_len, a->group_len, sizeof(a->group_len));
  } else {
    a->group_count = b->group_count;
    memcpy(a->group_len, b->group_len, sizeof(b->group_len));
  }
  return 1;
}
