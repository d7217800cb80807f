// Psychoacoustic model of one element: window decision, transform, band
// energies and masking thresholds (spreading, threshold in quiet, pre-echo
// control), grouping of short windows and the mid/side decision.
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_fixed.h"

namespace {

// Turns one element's interleaved samples into the spectra, band energies, thresholds and mid/side
// flags that the bit allocation reads. aacenc_psy_element drives it: block switching for the
// element's channels, one common scale, analyse_long or analyse_short per channel, mid/side
// energies, group_short, then ms_decision for a pair. That order matters, because the steps
// rewrite the same spectrum in place through TNS filtering, reordering and the M/S rotation.
// prev_thr and prev_scale carry the pre-echo state from block to block and frame to frame, and
// work_spectrum is scratch shared by the steps.
const int32_t window_shape_of[4] = {1, 0, 0, 1};

// Band b covers lines off[b] up to but not including off[b + 1], so off needs n + 1 entries. The
// sums saturate, so a very loud band stays at the maximum instead of wrapping to a negative
// energy.
void band_energy(const int32_t *s, const int32_t *off, int n, int32_t *en, int32_t *sum)
{
  int32_t total = 0;
  for (int b = 0; b < n; b++) {
    int32_t e = 0;
    for (int i = off[b]; i < off[b + 1]; i++)
      e = aacenc_add_sat(e, aacenc_mul_q31(s[i], s[i]));
    en[b] = e;
    total = aacenc_add_sat(total, e);
  }
  *sum = total;
}

void band_energy_ms(const int32_t *l, const int32_t *r, const int32_t *off, int n, int32_t *em, int32_t *sm,
                    int32_t *es, int32_t *ss)
{
  int32_t tm = 0, ts = 0;
  for (int b = 0; b < n; b++) {
    int32_t m = 0, s = 0;
    for (int i = off[b]; i < off[b + 1]; i++) {
      // Halving before adding keeps both results within 32 bits even for full-scale inputs. It
      // makes M = (L + R) / 2 and S = (L - R) / 2, the same scaling that ms_decision applies to
      // the spectrum, so the energies match the rotated lines.
      int32_t mi = (l[i] >> 1) + (r[i] >> 1), si = (l[i] >> 1) - (r[i] >> 1);
      m = aacenc_add_sat(m, aacenc_mul_q31(mi, mi));
      s = aacenc_add_sat(s, aacenc_mul_q31(si, si));
    }
    em[b] = m;
    es[b] = s;
    tm = aacenc_add_sat(tm, m);
    ts = aacenc_add_sat(ts, s);
  }
  *sm = tm;
  *ss = ts;
}

// Each value is raised to the attenuated value of its neighbour, never lowered. The upward pass
// reads v[i - 1] after its own update, so one strong band reaches several bands further: with
// factors of 0.5, {800, 100, 0} becomes {800, 400, 200}. The downward pass then does the same
// towards the low bands.
void spreading_max(int n, const int32_t *low, const int32_t *high, int32_t *v)
{
  for (int i = 1; i < n; i++) {
    int32_t t = aacenc_mul_q31(v[i - 1], high[i]);
    if (t > v[i])
      v[i] = t;
  }
  for (int i = n - 2; i >= 0; i--) {
    int32_t t = aacenc_mul_q31(v[i + 1], low[i]);
    if (t > v[i])
      v[i] = t;
  }
}

// Limits a threshold to twice that of the block before, so a sudden rise in energy can't hide
// noise spread ahead of it. prev is both input and output: it receives the new threshold before
// limiting, so one limited block does not hold down the next.
void pre_echo_control(int32_t *prev, int n, int32_t min_rem, int32_t *thr, int32_t scale, int32_t prev_scale)
{
  // Energies go with the square of the spectrum, so one step of scale is two bits. With scale 3
  // after prev_scale 2, d is 2 and the shift below is -1: twice the old threshold, divided by 4
  // for the new scale.
  int32_t d = 2 * (scale - prev_scale);
  for (int b = 0; b < n; b++) {
    int32_t limit = aacenc_shl_sat(prev[b], 1 - d);
    int32_t t = thr[b];
    prev[b] = t;
    int32_t v = t < limit ? t : limit;
    // However low the limit is, the threshold keeps at least the fraction min_rem of its unlimited
    // value.
    int32_t floor = aacenc_mul_q31(min_rem, t);
    thr[b] = v > floor ? v : floor;
  }
}

// Thresholds of one block (a long frame or one short window).
void block_thresholds(const aacenc_psy_config_t *c, int32_t scale, const int32_t *en, int32_t *thr)
{
  int n = c->band_count;
  // The configured energies are brought to the scale of this spectrum: two bits per scale step
  // plus a fixed two. At scale 3 the shift is 8, so they are divided by 256.
  int sh = 2 * scale + 2;
  int32_t clip = aacenc_shl_sat(c->clip_energy, -sh);
  for (int b = 0; b < n; b++) {
    int32_t t = aacenc_mul_q31(en[b], c->ratio);
    thr[b] = t < clip ? t : clip;
  }
  spreading_max(n, c->mask_low, c->mask_high, thr);
  for (int b = 0; b < n; b++) {
    // The threshold in quiet is applied after the spreading, so it lifts its own band without
    // leaking into the neighbours.
    int32_t q = aacenc_shl_sat(c->thr_quiet[b], -sh);
    if (q > thr[b])
      thr[b] = q;
  }
}

void spread_energies(const aacenc_psy_config_t *c, const int32_t *en, int32_t *spread)
{
  memcpy(spread, en, c->band_count * sizeof(int32_t));
  spreading_max(c->band_count, c->mask_low_spread_en, c->mask_high_spread_en, spread);
}

// TNS of one window: detection, the second channel of a pair following the
// first, encoding (the window's lines are filtered). Returns the flag.
int32_t window_tns(const aacenc_tns_config_t *tc, const aacenc_psy_config_t *c, aacenc_tns_filter_t *f,
                   const aacenc_tns_filter_t *first, aacenc_tns_info_t *info, int32_t *s, const int32_t *en,
                   int32_t stop_line, int window, int32_t *scratch)
{
  // Detection needs the spectrum and energies from before the filter, as the encoding step changes
  // s. If the returned flag is set, the caller's band energies are out of date and must be
  // measured again.
  aacenc_tns_detect(f, tc, s, c->band_offset, en, scratch);
  if (first)
    aacenc_tns_sync(f, first, tc->max_order);
  aacenc_tns_encode(info, f, c->band_count, tc, stop_line, s, window);
  return f->active;
}

// Returns one past the highest band with a nonzero line, or 0 for a silent spectrum. If band 5 is
// the last with content, the result is 6.
int highest_band(const int32_t *s, const int32_t *off, int n)
{
  for (int b = n - 1; b >= 0; b--)
    for (int i = off[b]; i < off[b + 1]; i++)
      if (s[i])
        return b + 1;
  return 0;
}

void analyse_long(aacenc_core_t *core, aacenc_psy_data_t *pd, aacenc_psy_out_ch_t *po,
                  const aacenc_psy_data_t *first)
{
  const aacenc_psy_config_t *c = &core->psy_long;
  const aacenc_tns_config_t *tc = &core->tns_long;
  int32_t *s = pd->spectrum;
  for (int i = c->lowpass_line; i < 1024; i++)
    s[i] = 0;
  int n = c->band_count;
  band_energy(s, c->band_offset, n, pd->energy, &pd->energy_sum[0]);
  int32_t stop = tc->stop_line < c->lowpass_line ? tc->stop_line : c->lowpass_line;
  int32_t tns = window_tns(tc, c, &pd->tns.win[0], first ? &first->tns.win[0] : nullptr, &po->tns, s,
                           pd->energy, stop, 0, core->work_spectrum);
  // Masking is derived from the energies before TNS filtering. Only afterwards are the energies
  // replaced by those of the filtered lines, which are the ones to be coded.
  block_thresholds(c, pd->mdct_scale, pd->energy, pd->thr);
  if (tns)
    band_energy(s, c->band_offset, n, pd->energy, &pd->energy_sum[0]);
  int ws = pd->bs.window_sequence;
  // prev_thr is shared with analyse_short and may hold thresholds of short bands, which don't
  // correspond to long bands. Resetting it to the maximum at scale 0 drops that history before the
  // limit is applied.
  if (ws == AACENC_STOP) {
    for (int b = 0; b < n; b++)
      pd->prev_thr[b] = INT32_MAX;
    pd->prev_scale = 0;
  }
  pre_echo_control(pd->prev_thr, n, c->min_remaining_thr, pd->thr, pd->mdct_scale, pd->prev_scale);
  // The reset comes after this frame has been limited, so the short windows that follow don't
  // compare their bands with long-band thresholds.
  if (ws == AACENC_START) {
    for (int b = 0; b < n; b++)
      pd->prev_thr[b] = INT32_MAX;
    pd->prev_scale = 0;
  } else {
    pd->prev_scale = pd->mdct_scale;
  }
  // Runs after prev_thr has been stored, so the TNS adjustment does not enter the pre-echo
  // history.
  aacenc_tns_thresholds(tc->band_380hz, tc->start_band, tns, pd->thr);
  spread_energies(c, pd->energy, pd->spread);
}

void analyse_short(aacenc_core_t *core, aacenc_psy_data_t *pd, aacenc_psy_out_ch_t *po,
                   const aacenc_psy_data_t *first)
{
  const aacenc_psy_config_t *c = &core->psy_short;
  const aacenc_tns_config_t *tc = &core->tns_short;
  int n = c->band_count;
  // Window w has its lines at 128 * w and its band values at 15 * w. Slot 0 of energy_sum belongs
  // to long blocks, so the windows use slots 1 to 8.
  for (int w = 0; w < 8; w++) {
    int32_t *s = pd->spectrum + 128 * w;
    for (int i = c->lowpass_line; i < 128; i++)
      s[i] = 0;
    int32_t *en = pd->energy + 15 * w, *thr = pd->thr + 15 * w;
    band_energy(s, c->band_offset, n, en, &pd->energy_sum[1 + w]);
    int32_t tns = window_tns(tc, c, &pd->tns.win[w], first ? &first->tns.win[w] : nullptr, &po->tns, s, en,
                             tc->stop_line, w, core->work_spectrum);
    block_thresholds(c, pd->mdct_scale, en, thr);
    if (tns)
      band_energy(s, c->band_offset, n, en, &pd->energy_sum[1 + w]);
    // prev_thr passes from window to window, so each window is limited by the one before it. Only
    // window 0 can meet a different scale, since the eight windows share mdct_scale.
    pre_echo_control(pd->prev_thr, n, c->min_remaining_thr, thr, pd->mdct_scale,
                     w == 0 ? pd->prev_scale : pd->mdct_scale);
    aacenc_tns_thresholds(tc->band_380hz, tc->start_band, tns, thr);
    spread_energies(c, en, pd->spread + 15 * w);
  }
  pd->prev_scale = pd->mdct_scale;
}

// Groups the eight short windows: band values summed per group, the spectrum
// reordered group by group, band by band, window by window.
void group_short(aacenc_core_t *core, aacenc_psy_data_t *pd, aacenc_psy_out_ch_t *po)
{
  const aacenc_psy_config_t *c = &core->psy_short;
  int n = c->band_count;
  const aacenc_block_switch_t *bs = &pd->bs;
  int maxb = 0;
  for (int w = 0; w < 8; w++) {
    int h = highest_band(pd->spectrum + 128 * w, c->band_offset, n);
    if (h > maxb)
      maxb = h;
  }
  // At least one band is kept for short blocks, even when all eight windows are silent.
  po->max_bands = maxb ? maxb : 1;
  int32_t *tmp = core->work_spectrum;
  // win is the first window of the current group, pos the next output line and idx the next
  // grouped band, so idx equals g * n + b.
  int pos = 0, win = 0, idx = 0;
  po->band_offsets[0] = 0;
  for (int g = 0; g < bs->group_count; g++) {
    int len = bs->group_len[g];
    for (int b = 0; b < n; b++) {
      int32_t e = 0, t = 0, sp = 0, ems = 0;
      for (int w = win; w < win + len; w++) {
        e = aacenc_add_sat(e, pd->energy[15 * w + b]);
        t = aacenc_add_sat(t, pd->thr[15 * w + b]);
        sp = aacenc_add_sat(sp, pd->spread[15 * w + b]);
        ems = aacenc_add_sat(ems, pd->energy_ms[15 * w + b]);
        for (int i = c->band_offset[b]; i < c->band_offset[b + 1]; i++)
          tmp[pos++] = pd->spectrum[128 * w + i];
      }
      po->min_snr[idx] = c->min_snr[b];
      po->energy[idx] = e;
      po->thr[idx] = t;
      po->spread[idx] = sp;
      // Written in place over the per-window values. With at most 15 bands per window, idx never
      // runs ahead of the entries still to be read.
      pd->energy_ms[idx] = ems;  // grouped layout from here on
      idx++;
      po->band_offsets[idx] = pos;
    }
    win += len;
  }
  memcpy(pd->spectrum, tmp, 1024 * sizeof(int32_t));
  po->group_count = bs->group_count;
  for (int g = 0; g < 8; g++)
    po->group_len[g] = bs->group_len[g];
  po->band_count = n * bs->group_count;
  po->bands_per_group = n;
  // One bit per window, first window highest, set when the window continues the group of the one
  // before it. Group lengths 3, 1, 4 give 0 1 1 0 0 1 1 1, or 0x67. The first window always starts
  // a group, so seven bits are enough.
  int32_t mask = 0;
  for (int g = 0; g < bs->group_count; g++)
    for (int k = 0; k < bs->group_len[g]; k++)
      mask = (mask << 1) | (k ? 1 : 0);
  po->grouping_mask = mask & 0x7f;
}

// Chooses L/R or M/S band by band and rotates the chosen bands in place. Both channels are walked
// with the first one's band layout, so they must share window sequence and grouping, and energy_ms
// must already be in the grouped layout.
void ms_decision(aacenc_psy_data_t *pl, aacenc_psy_data_t *pr, aacenc_psy_out_ch_t *ol,
                 aacenc_psy_out_ch_t *orr, aacenc_psy_out_elem_t *eo)
{
  int n = ol->band_count, per = ol->bands_per_group;
  int maxb = ol->max_bands;
  int ms = 0, total = 0;
  int64_t gsum = 0;
  for (int g0 = 0; g0 < n; g0 += per) {
    for (int b = 0; b < maxb; b++) {
      int i = g0 + b;
      int32_t tl = ol->thr[i], tr = orr->thr[i];
      int32_t el = ol->energy[i], er = orr->energy[i];
      int32_t em = pl->energy_ms[i], es = pr->energy_ms[i];
      // Both M and S are held to the stricter of the two thresholds, because noise in either one
      // ends up in both L and R after decoding.
      int32_t t = tl < tr ? tl : tr;
      // Threshold over energy, held just below 1 for a band under its threshold. The added 1 keeps
      // the divisor nonzero when both are 0.
      auto ratio = [](int32_t th, int32_t e) -> int32_t {
        int32_t d = aacenc_add_sat(e > th ? e : th, 1);
        return aacenc_div_frac(th, d);
      };
      int32_t rlr = aacenc_mul_q31(ratio(tl, el), ratio(tr, er));
      int32_t rms = aacenc_mul_q31(ratio(t, em), ratio(t, es));
      total++;
      gsum += (static_cast<int64_t>(rlr) + 1) / (static_cast<int64_t>(rms) + 1);
      // The larger product of ratios needs fewer bits. With thresholds of 100 and L and R energies
      // of 1000, L/R gives about 0.1 x 0.1 = 0.01; M at 990 and S at 10 give about 0.1 x 1, so M/S
      // wins.
      if (rms > rlr) {
        eo->ms_flags[i] = 1;
        ms++;
        for (int k = ol->band_offsets[i]; k < ol->band_offsets[i + 1]; k++) {
          int32_t l = pl->spectrum[k], r = pr->spectrum[k];
          pl->spectrum[k] = aacenc_add_sat(l >> 1, r >> 1);
          pr->spectrum[k] = aacenc_sub_sat(l >> 1, r >> 1);
        }
        ol->thr[i] = orr->thr[i] = t;
        ol->energy[i] = em;
        orr->energy[i] = es;
        int32_t sp = ol->spread[i] < orr->spread[i] ? ol->spread[i] : orr->spread[i];
        ol->spread[i] = orr->spread[i] = sp >> 1;
      } else {
        eo->ms_flags[i] = 0;
      }
    }
  }
  // 0 means no band uses M/S, 2 that all examined bands do, and 1 a mixture that needs the
  // separate flags.
  eo->ms_digest = ms == 0 ? 0 : ms == total ? 2 : 1;
  // PE weight of the pair: how much M/S saves, through a soft limiter.
  int64_t x = 37 * gsum / (total > 0 ? total : 1) - 241;
  x = x < -10000 ? -10000 : x > 10000 ? 10000 : x;
  int64_t y;
  if (x >= 100)
    y = 157 - 100 * x / (x * x / 100 + 28);
  else if (x <= -100)
    y = -157 - 100 * x / (x * x / 100 + 28);
  else
    y = 100 * x / (x * x / 356 + 100);
  eo->pe_weight = static_cast<int32_t>(28 * y / 100 + 125);
}

}  // namespace

// Samples of the two channels alternate in the input, hence in + ch with a stride of 2.
int aacenc_psy_element(aacenc_core_t *core, const aacenc_element_t *el, const int16_t *in,
                       aacenc_psy_out_elem_t *eout)
{
  int nch = el->channel_count;
  aacenc_psy_data_t *pd[2] = {nullptr, nullptr};
  aacenc_psy_out_ch_t *po[2] = {nullptr, nullptr};
  for (int c = 0; c < nch; c++) {
    int ch = el->channel_index[c];
    pd[c] = &core->psy[ch];
    po[c] = &core->psy_out[ch];
    aacenc_block_switching(&pd[c]->bs, in + ch, 2);
  }
  // The window decisions must be settled between the channels before the transform, which takes
  // the window sequence as input.
  aacenc_sync_block_switching(&pd[0]->bs, nch == 2 ? &pd[1]->bs : nullptr, nch);
  int32_t scale = 0;
  for (int c = 0; c < nch; c++) {
    int ch = el->channel_index[c];
    aacenc_transform(pd[c]->delay, in + ch, 2, pd[c]->spectrum, &pd[c]->mdct_scale, pd[c]->bs.window_sequence,
                     core->work_spectrum);
    if (pd[c]->mdct_scale > scale)
      scale = pd[c]->mdct_scale;
  }
  // Both channels are moved to the larger scale, since M/S adds and compares their lines directly.
  // With scales 2 and 4, the first spectrum is shifted right by two bits.
  for (int c = 0; c < nch; c++) {
    for (int i = 0; i < 1024; i++)
      pd[c]->spectrum[i] = aacenc_shl_sat(pd[c]->spectrum[i], pd[c]->mdct_scale - scale);
    pd[c]->mdct_scale = scale;
  }
  for (int c = 0; c < nch; c++) {
    aacenc_psy_out_ch_t *o = po[c];
    int ws = pd[c]->bs.window_sequence;
    o->window_sequence = ws;
    o->window_shape = window_shape_of[ws];
    // Only the pointer is handed over, so later reordering and M/S rotation show up in the output
    // without a copy.
    o->spectrum = pd[c]->spectrum;
    o->mdct_scale = scale;
    if (ws != AACENC_SHORT) {
      const aacenc_psy_config_t *lc = &core->psy_long;
      // The second channel takes its TNS reference from the first, so channel 0 has to be analysed
      // first.
      analyse_long(core, pd[c], o, c == 1 ? pd[0] : nullptr);
      int n = lc->band_count;
      o->band_count = n;
      o->bands_per_group = n;
      o->group_count = 1;
      o->group_len[0] = 1;
      o->grouping_mask = 0;
      for (int b = 0; b <= n; b++)
        o->band_offsets[b] = lc->band_offset[b];
      memcpy(o->energy, pd[c]->energy, n * sizeof(int32_t));
      memcpy(o->thr, pd[c]->thr, n * sizeof(int32_t));
      memcpy(o->spread, pd[c]->spread, n * sizeof(int32_t));
      o->max_bands = highest_band(pd[c]->spectrum, lc->band_offset, n);
      memcpy(o->min_snr, lc->min_snr, n * sizeof(int32_t));
      o->energy_sum = pd[c]->energy_sum[0];
    } else {
      analyse_short(core, pd[c], o, c == 1 ? pd[0] : nullptr);
      int32_t sum = 0;
      for (int w = 0; w < 8; w++)
        sum = aacenc_add_sat(sum, pd[c]->energy_sum[1 + w]);
      o->energy_sum = sum;
    }
  }
  // Measured after TNS, on the lines that would really be rotated, and while short windows still
  // lie 128 lines apart.
  if (nch == 2) {
    // Mid/side energies per block before the grouping sums them.
    if (pd[0]->bs.window_sequence != AACENC_SHORT) {
      const aacenc_psy_config_t *lc = &core->psy_long;
      band_energy_ms(pd[0]->spectrum, pd[1]->spectrum, lc->band_offset, lc->band_count, pd[0]->energy_ms,
                     &pd[0]->energy_sum_ms[0], pd[1]->energy_ms, &pd[1]->energy_sum_ms[0]);
    } else {
      const aacenc_psy_config_t *sc = &core->psy_short;
      for (int w = 0; w < 8; w++)
        band_energy_ms(pd[0]->spectrum + 128 * w, pd[1]->spectrum + 128 * w, sc->band_offset, sc->band_count,
                       pd[0]->energy_ms + 15 * w, &pd[0]->energy_sum_ms[1 + w], pd[1]->energy_ms + 15 * w,
                       &pd[1]->energy_sum_ms[1 + w]);
    }
  }
  for (int c = 0; c < nch; c++) {
    // Frame sums of mid (first channel) and side (second channel).
    int32_t sum_ms = 0;
    if (nch == 2) {
      bool is_short = pd[c]->bs.window_sequence == AACENC_SHORT;
      for (int w = is_short ? 1 : 0; w < (is_short ? 9 : 1); w++)
        sum_ms = aacenc_add_sat(sum_ms, pd[c]->energy_sum_ms[w]);
    }
    po[c]->energy_sum_ms = sum_ms;
  }
  for (int c = 0; c < nch; c++)
    if (pd[c]->bs.window_sequence == AACENC_SHORT)
      group_short(core, pd[c], po[c]);
  eout->common_window = 0;
  eout->ms_digest = 0;
  // 125 is the neutral weight, the value ms_decision gives for y = 0; a single channel keeps it.
  eout->pe_weight = 125;
  memset(eout->ms_flags, 0, sizeof(eout->ms_flags));
  if (nch == 2) {
    eout->common_window = 1;
    // A band that is empty in one channel can have content in both after the rotation, so the pair
    // uses the higher of the two limits.
    int m = po[0]->max_bands > po[1]->max_bands ? po[0]->max_bands : po[1]->max_bands;
    po[0]->max_bands = po[1]->max_bands = m;
    ms_decision(pd[0], pd[1], po[0], po[1], eout);
  }
  return 0;
}
