// Coupled stereo of the SBR encoder: a channel pair coded as the level
// (mean of both channels) and the balance (their ratio on a coarse table)
// of every envelope band and noise band, the code books of each amplitude
// resolution, and the choice per frame between independent and coupled
// coding by the bits each costs.
#include <cstring>

#include "audio/aac_common/aac_sbr_huff.h"
#include "aacenc_fixed.h"
#include "aacenc_sbr.h"

namespace {

using book_t = aacenc_sbr_book_t;

const book_t kEnvT[2] = {{aac_sbr_t_env_15_code, aac_sbr_t_env_15_len, 60},
                         {aac_sbr_t_env_30_code, aac_sbr_t_env_30_len, 31}};
const book_t kEnvF[2] = {{aac_sbr_f_env_15_code, aac_sbr_f_env_15_len, 60},
                         {aac_sbr_f_env_30_code, aac_sbr_f_env_30_len, 31}};
// Of the 3 dB balance books only the zero step of the frequency one is
// known here (a single 0 bit): 3 dB balance values go in frequency
// direction, and a pair is coupled only when every step is zero.
const uint32_t kBal30FCode[25] = {};
const uint8_t kBal30FLen[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const book_t kBalT[2] = {{aac_sbr_t_bal_15_code, aac_sbr_t_bal_15_len, 24}, {nullptr, nullptr, 12}};
const book_t kBalF[2] = {{aac_sbr_f_bal_15_code, aac_sbr_f_bal_15_len, 24}, {kBal30FCode, kBal30FLen, 12}};
const book_t kNoiseT = {aac_sbr_t_noise_30_code, aac_sbr_t_noise_30_len, 31};
const book_t kNoiseF = {aac_sbr_f_env_30_code, aac_sbr_f_env_30_len, 31};
const book_t kNoiseBalT = {aac_sbr_t_nbal_30_code, aac_sbr_t_nbal_30_len, 12};
const book_t kNoiseBalF = {kBal30FCode, kBal30FLen, 12};

// Balance steps that may be sent (the ratio of the channels in amplitude
// resolution steps) and the value of equal channels.
const int32_t kBal15[] = {0, 2, 4, 6, 8, 12, 16, 20, 24};
const int32_t kBal30[] = {0, 2, 4, 8, 12};

// The table entry nearest to v (the first of two as near); *dist gets the
// distance.
int32_t nearest(const int32_t *table, int n, int32_t v, int32_t *dist)
{
  int best = 0;
  for (int i = 1; i < n; i++)
    if ((table[i] > v ? table[i] - v : v - table[i]) < (table[best] > v ? table[best] - v : v - table[best]))
      best = i;
  *dist = table[best] > v ? table[best] - v : v - table[best];
  return table[best];
}

// Bands of envelope e: high or low resolution.
int32_t env_bands(const aacenc_sbr_t *s, const aacenc_sbr_channel_t *ch, int e)
{
  return ch->frame.freq_res[e] ? s->n_high : s->n_low;
}

bool same_grid(const aacenc_sbr_channel_t *l, const aacenc_sbr_channel_t *r)
{
  const aacenc_sbr_frame_info_t *a = &l->frame, *b = &r->frame;
  if (l->amp_res != r->amp_res || a->env_count != b->env_count || a->noise_count != b->noise_count ||
      a->tran_env != b->tran_env)
    return false;
  for (int i = 0; i <= a->env_count; i++)
    if (a->borders[i] != b->borders[i] || (i < a->env_count && a->freq_res[i] != b->freq_res[i]))
      return false;
  for (int i = 0; i <= a->noise_count; i++)
    if (a->noise_borders[i] != b->noise_borders[i])
      return false;
  return true;
}

bool known(const book_t *b, int32_t d)
{
  return b->code && d >= -b->lav && d <= b->lav && b->len[d + b->lav];
}

// Every coded step of the channel has a code word.
bool codable(const aacenc_sbr_t *s, const aacenc_sbr_channel_t *ch)
{
  const aacenc_sbr_coder_t *ec = &ch->env_coder, *nc = &ch->noise_coder;
  for (int e = 0; e < ch->frame.env_count; e++) {
    const book_t *b = ch->env_dir[e] ? (ch->balance ? ec->t_bal : ec->t_level)
                                     : (ch->balance ? ec->f_bal : ec->f_level);
    for (int k = ch->env_dir[e] ? 0 : 1; k < env_bands(s, ch, e); k++)
      if (!known(b, ch->env[e][k]))
        return false;
  }
  for (int i = 0; i < ch->frame.noise_count; i++) {
    const book_t *b = ch->noise_dir[i] ? (ch->balance ? nc->t_bal : nc->t_level)
                                       : (ch->balance ? nc->f_bal : nc->f_level);
    for (int k = ch->noise_dir[i] ? 0 : 1; k < s->n_noise; k++)
      if (!known(b, ch->noise[i][k]))
        return false;
  }
  return true;
}

void save(const aacenc_sbr_channel_t *ch, aacenc_sbr_coded_t *c)
{
  memcpy(c->env, ch->env, sizeof(c->env));
  memcpy(c->env_dir, ch->env_dir, sizeof(c->env_dir));
  memcpy(c->noise, ch->noise, sizeof(c->noise));
  memcpy(c->noise_dir, ch->noise_dir, sizeof(c->noise_dir));
  c->env_coder = ch->env_coder;
  c->noise_coder = ch->noise_coder;
  c->balance = ch->balance;
}

void restore(aacenc_sbr_channel_t *ch, const aacenc_sbr_coded_t *c)
{
  memcpy(ch->env, c->env, sizeof(c->env));
  memcpy(ch->env_dir, c->env_dir, sizeof(c->env_dir));
  memcpy(ch->noise, c->noise, sizeof(c->noise));
  memcpy(ch->noise_dir, c->noise_dir, sizeof(c->noise_dir));
  ch->env_coder = c->env_coder;
  ch->noise_coder = c->noise_coder;
  ch->balance = c->balance;
}

// The coders' references of the other coupling mean other quantities
// (left and right against level and balance): start in frequency direction.
void forget_history(aacenc_sbr_channel_t *ch)
{
  ch->env_coder.update = 0;
  ch->noise_coder.update = 0;
}

void code_independent(aacenc_sbr_t *s, int32_t header)
{
  for (int c = 0; c < 2; c++) {
    aacenc_sbr_channel_t *ch = &s->ch[c];
    ch->balance = 0;
    if (s->header.prev_coupling)
      forget_history(ch);
    aacenc_sbr_code_channel(s, ch, header);
  }
}

// Replaces the pair's independent values with level (left channel) and
// balance (right channel) and codes them.
void code_coupled(aacenc_sbr_t *s, int32_t header)
{
  aacenc_sbr_channel_t *l = &s->ch[0], *r = &s->ch[1];
  aacenc_sbr_couple_envelope(s, l, r, l->env, r->env);
  // The level takes the left channel's compensation next to tonal bands.
  if (s->env_compensation)
    for (int e = 0; e < l->frame.env_count; e++)
      if (l->frame.freq_res[e])
        aacenc_sbr_env_compensate(l->env[e], l->env_comp, s->n_high, l->amp_res ? 1 : 2);
  for (int i = 0; i < l->frame.noise_count; i++)
    aacenc_sbr_couple_noise(l->noise[i], r->noise[i], l->noise_level[i], r->noise_level[i], s->n_noise);
  l->balance = 0;
  r->balance = 1;
  for (int c = 0; c < 2; c++) {
    if (!s->header.prev_coupling)
      forget_history(&s->ch[c]);
    aacenc_sbr_code_channel(s, &s->ch[c], header);
  }
}

}  // namespace

int aacenc_sbr_set_huffman(aacenc_sbr_coder_t *env, aacenc_sbr_coder_t *noise, int32_t amp_res)
{
  if (amp_res != 0 && amp_res != 1)
    return 1;
  env->t_level = &kEnvT[amp_res];
  env->f_level = &kEnvF[amp_res];
  env->t_bal = &kBalT[amp_res];
  env->f_bal = &kBalF[amp_res];
  env->start_level = amp_res ? 6 : 7;
  env->start_bal = amp_res ? 5 : 6;
  env->amp_res = amp_res;
  noise->t_level = &kNoiseT;
  noise->f_level = &kNoiseF;
  noise->t_bal = &kNoiseBalT;
  noise->f_bal = &kNoiseBalF;
  noise->start_level = 5;
  noise->start_bal = 5;
  env->update = 0;
  noise->update = 0;
  return 0;
}

int32_t aacenc_sbr_couple_envelope(const aacenc_sbr_t *s, const aacenc_sbr_channel_t *l,
                                   const aacenc_sbr_channel_t *r,
                                   int32_t level[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS],
                                   int32_t balance[AACENC_SBR_MAX_ENV][AACENC_SBR_MAX_BANDS])
{
  int32_t res = l->amp_res ? 1 : 0, a = res ? 1 : 2;
  const int32_t *table = res ? kBal30 : kBal15;
  int n_table = res ? 5 : 9;
  int32_t offset = res ? 12 : 24, worst = 0;
  for (int e = 0; e < l->frame.env_count; e++) {
    for (int j = 0; j < env_bands(s, l, e); j++) {
      uint64_t el = l->env_energy[e][j], er = r->env_energy[e][j];
      // The decoders give each channel its share of twice the level.
      level[e][j] = aacenc_sbr_quantise_energy((el >> 1) + (er >> 1), res);
      // Ratio in steps of the resolution, rounded half up.
      int32_t d = aacenc_log2_q16(el) - aacenc_log2_q16(er);
      int32_t steps = static_cast<int32_t>((static_cast<int64_t>(a) * d + 32768) >> 16);
      int32_t mag = steps < 0 ? -steps : steps, dist;
      int32_t entry = nearest(table, n_table, mag, &dist);
      worst = dist > worst ? dist : worst;
      balance[e][j] = steps > 0 ? offset + entry : offset - entry;
    }
  }
  return worst;
}

void aacenc_sbr_couple_noise(int32_t *level, int32_t *balance, const int32_t *left, const int32_t *right,
                             int32_t n)
{
  for (int k = 0; k < n; k++) {
    // The mean ratio at the independent quantisation's scale: the decoders
    // give each channel its share of twice the level's ratio.
    int32_t v = (18 - aacenc_ld4((left[k] >> 1) + (right[k] >> 1))) >> 2;
    level[k] = v > 30 ? 30 : v;
    int32_t b = (aacenc_ld4(left[k]) - aacenc_ld4(right[k]) + 2) >> 2;
    b = b < -30 ? -30 : b > 30 ? 30 : b;
    int32_t dist;
    int32_t entry = nearest(kBal30, 5, b < 0 ? -b : b, &dist);
    balance[k] = b > 0 ? 12 + entry : 12 - entry;
  }
}

namespace {

int32_t code_pair(aacenc_sbr_t *s, int32_t header)
{
  aacenc_sbr_channel_t *l = &s->ch[0], *r = &s->ch[1];
  // Level and balance need one grid for both channels.
  int32_t mode = s->stereo_mode;
  if ((mode == 2 || mode == 3) && !same_grid(l, r))
    mode = 1;
  if (mode != 2 && mode != 3) {
    code_independent(s, header);
    return 0;
  }
  save(l, &s->trial_raw[0]);
  save(r, &s->trial_raw[1]);
  int32_t indep_bits = 0;
  if (mode == 3) {
    // Both ways from the same values and history; coupling only when it
    // is strictly cheaper.
    code_independent(s, header);
    s->coupling = 0;
    indep_bits = aacenc_sbr_count_cpe_bits(s);
    save(l, &s->trial_indep[0]);
    save(r, &s->trial_indep[1]);
    restore(l, &s->trial_raw[0]);
    restore(r, &s->trial_raw[1]);
  }
  code_coupled(s, header);
  s->coupling = 1;
  bool ok = codable(s, l) && codable(s, r);
  if (ok && (mode == 2 || aacenc_sbr_count_cpe_bits(s) < indep_bits))
    return 1;
  // A step without a code word: independent channels are always codable.
  if (mode == 3) {
    restore(l, &s->trial_indep[0]);
    restore(r, &s->trial_indep[1]);
  } else {
    restore(l, &s->trial_raw[0]);
    restore(r, &s->trial_raw[1]);
    code_independent(s, header);
  }
  s->coupling = 0;
  return 0;
}

}  // namespace

int32_t aacenc_sbr_code_stereo(aacenc_sbr_t *s, int32_t header)
{
  aacenc_sbr_channel_t *l = &s->ch[0], *r = &s->ch[1];
  if (s->channels == 1) {
    l->balance = 0;
    aacenc_sbr_code_channel(s, l, header);
    return 0;
  }
  // The first-envelope bias of a pair counts the frames in which either
  // channel's first envelope went in time direction.
  int32_t run_l = l->env_coder.time_run, run_r = r->env_coder.time_run;
  int32_t coupling = code_pair(s, header);
  bool time = l->env_dir[0] || r->env_dir[0];
  l->env_coder.time_run = time ? run_l + 1 : 0;
  r->env_coder.time_run = time ? run_r + 1 : 0;
  return coupling;
}
