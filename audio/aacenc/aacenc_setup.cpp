// Core set-up: configuration check, carving of the records, bandwidth,
// element list, band tables of the psychoacoustic model and bit budgets.
#include <cstdio>
#include <cstring>

#include "audio/aac_common/aac_swb.h"
#include "aacenc_core.h"
#include "aacenc_fixed.h"

// Turns a checked configuration into a ready encoder record in the caller's memory, and adjusts
// that record when the rate changes. Opening follows a fixed order: the element list gives the
// channel count, which the bandwidth choice divides by; the bandwidth sets the lowpass lines of
// the psychoacoustic bands; bit budgets and stereo narrowing read those results. Re-configuring
// repeats the rate-dependent steps but keeps the memory, elements and band offsets. The size
// reported here and the space taken on opening are both the rounded record plus 6880 bytes, so
// they must change together.
int32_t aacenc_core_bytes(void) { return static_cast<int32_t>((sizeof(aacenc_core_t) + 7) & ~7u) + 6880; }

namespace {

// Rows cover bits per second per channel, both ends included, and join without gaps; the one
// starting at 200000 ends the search.
const struct {
  int32_t lo, hi, mono, stereo;
} bw_table[] = {
    {0, 11999, 3700, 5000},       {12000, 19999, 5000, 6400},    {20000, 27999, 6900, 8200},
    {28000, 39999, 9600, 11000},  {40000, 55999, 13500, 15500},  {56000, 71999, 15500, 16000},
    {72000, 95999, 17600, 17600}, {96000, 199999, 48000, 48000}, {200000, 0, 0, 0},
};

}  // namespace

// Returns 0 with the bandwidth in out, or 1 with out untouched. A requested bandwidth is an upper
// limit on what the rate can carry; a request of 0 takes the table, whose column follows the
// channel count, so dual mono uses the stereo one.
int aacenc_select_bandwidth(int32_t *out, int32_t requested, int32_t bit_rate, int32_t sample_rate,
                            const aacenc_element_info_t *el, int32_t channel_mode)
{
  int32_t p = bit_rate / el->channels;
  if (requested) {
    int32_t f;
    // Q31 shares of 8 bits per sample at which the full band is coded. For mode 3 that is 0.125,
    // one bit per sample: at 48000 Hz a channel with 32000 bit/s gets two thirds of 24000 Hz,
    // 16000 Hz.
    switch (channel_mode) {
    case 1: f = 0x129ad42c; break;
    case 2: f = 0x11c710cb; break;
    case 3: f = 0x10000000; break;
    default: return 1;
    }
    int64_t d = 8 * static_cast<int64_t>(sample_rate);
    int32_t x = aacenc_div_frac(p, d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d));
    // A rate above the full-band figure codes the whole band up to half
    // the sample rate (the Q31 product of "1.0" would stop one line short).
    int32_t w = x > f ? sample_rate / 2 : aacenc_mul_hi(aacenc_div_frac(x, f), sample_rate);
    if (w > 20000)
      w = 20000;
    *out = requested < w ? requested : w;
    return 0;
  }
  for (int i = 0; bw_table[i].lo < 200000; i++) {
    if (p >= bw_table[i].lo && p <= bw_table[i].hi) {
      // The table ignores the sample rate, hence the cap: one channel at 64000 bit/s and 16000 Hz
      // finds 15500 but gets 8000.
      int32_t b = el->channels == 1 ? bw_table[i].mono : bw_table[i].stereo;
      *out = b > sample_rate / 2 ? sample_rate / 2 : b;
      return 0;
    }
  }
  return 1;
}

namespace {

// 1000 x atan(x / 1000), in integers.
int32_t atan_k(int64_t x)
{
  // Below 1.0 this is z / (1 + 0.28 z^2): x = 500 gives 500000 / 1070 = 467, against a true 464.
  if (x < 1000)
    return static_cast<int32_t>(1000 * x / (1000 + ((x * x * 589) >> 21)));
  // From 1.0 up the value is taken down from pi / 2, here 1571; x = 1000 gives 1571 - 780 = 791.
  return static_cast<int32_t>(1571 - 1000 * x / (x * x / 1000 + 281));
}

// Band constants of one block type. A re-configuration (off null) keeps the
// band offsets and the lowpass line and recomputes what depends on the rate.
void psy_config_block(aacenc_psy_config_t *c, const int16_t *off, int n, int lines, int32_t sample_rate,
                      int32_t bandwidth, int32_t p, bool is_long)
{
  static const int8_t quiet_db[25] = {15, 10, 7, 2, 0, 0, 0, 0, 0, 0,  0,  0, 0,
                                      0,  0,  0, 0, 0, 0, 0, 3, 5, 10, 20, 30};
  if (off) {
    c->band_count = n;
    for (int i = 0; i <= n; i++)
      c->band_offset[i] = off[i];
    c->lowpass_line = static_cast<int32_t>(static_cast<int64_t>(bandwidth) * 2 * lines / sample_rate);
    if (c->lowpass_line > lines)
      c->lowpass_line = lines;
    c->min_remaining_thr = 0x0147ae14;
    c->clip_energy = is_long ? 2000000000 : 31250000;
    c->ratio = 2703521;
  }
  n = c->band_count;
  c->active_bands = 0;
  // A band counts as active when it starts below the lowpass line, so the band that the line cuts
  // through is included.
  for (int i = 0; i < n; i++)
    if (c->band_offset[i] < c->lowpass_line)
      c->active_bands = i + 1;
  int32_t prev_edge = 0;
  // Upper band edges become hundredths of a Bark by 13.3 atan(0.76 f) + 3.5 atan(f / 7.5)^2, f in
  // kHz; 1000 Hz gives 875. The mean of both edges is stored as the band's centre.
  for (int i = 0; i < n; i++) {
    int64_t f = static_cast<int64_t>(sample_rate) * c->band_offset[i + 1] / (2 * lines);
    int64_t u = atan_k(f * 10 / 75), v = atan_k(f * 76 / 100);
    int32_t edge = static_cast<int32_t>((26600 * v + 7 * u * u) / 20000);
    c->bark[i] = (edge + prev_edge) >> 1;
    prev_edge = edge;
  }
  // A band is taken to reach halfway to its neighbours' centres, and the lower of the quiet values
  // at the two limits counts.
  for (int i = 0; i < n; i++) {
    int32_t lo = i == 0 ? c->bark[0] / 2 : (c->bark[i - 1] + c->bark[i]) / 2;
    int32_t hi = i == n - 1 ? c->bark[i] : (c->bark[i] + c->bark[i + 1]) / 2;
    int a = lo / 100 > 24 ? 24 : lo / 100, b = hi / 100 > 24 ? 24 : hi / 100;
    int q = quiet_db[a] < quiet_db[b] ? quiet_db[a] : quiet_db[b];
    int32_t width = c->band_offset[i + 1] - c->band_offset[i];
    // The divisor 301 is 1000 log10(2), which makes the first argument hundredths of a dB of
    // energy. The result holds for one line, so it is multiplied by the width.
    c->thr_quiet[i] = aacenc_sat32(static_cast<int64_t>(aacenc_pow2_neg_frac(100 * q - 6816, 301)) * width);
  }
  int32_t h = (is_long && p > 22000) ? 20 : 15, l = is_long ? 30 : 20;
  for (int i = 0; i < n; i++) {
    c->mask_high[i] = c->mask_low[i] = c->mask_high_spread_en[i] = c->mask_low_spread_en[i] = 0;
  }
  // The step between bands i - 1 and i is stored at i in the high arrays and at i - 1 in the low
  // ones, so the first high and last low entries keep their zero. At 15 dB per Bark, d = 50 gives
  // 7.5 dB, a factor of about 0.18.
  for (int i = 1; i < n; i++) {
    int32_t d = c->bark[i] - c->bark[i - 1];
    c->mask_high[i] = aacenc_pow2_neg_frac(-15 * d, 301);
    c->mask_low[i - 1] = aacenc_pow2_neg_frac(-30 * d, 301);
    c->mask_high_spread_en[i] = aacenc_pow2_neg_frac(-h * d, 301);
    c->mask_low_spread_en[i - 1] = aacenc_pow2_neg_frac(-l * d, 301);
  }
  // Minimum SNR: the bits a band may expect at this rate, spread by its
  // width in Bark over its lines, give 1 / (2^(x / 1000) - 1.5).
  int64_t bb = static_cast<int64_t>(p) * lines / sample_rate * 118 / 100;
  int32_t w_prev = 0;
  for (int i = 0; i < n; i++) {
    c->min_snr[i] = 0x66666680;
    if (i >= c->active_bands || c->active_bands == 0)
      continue;
    // Undoes the averaging of the edges: twice the centre less the lower edge is the upper edge,
    // so w - w_prev is the width in Bark, up to rounding.
    int32_t w = 2 * c->bark[i] - w_prev;
    int64_t den = static_cast<int64_t>(c->band_offset[i + 1] - c->band_offset[i]) *
                  c->bark[c->active_bands - 1];
    int64_t x = den ? bb * (w - w_prev) * 576 / den : 8400;
    w_prev = w;
    if (x < 1400)
      x = 1400;
    if (x > 8400)
      x = 8400;
    // Subtracting 16000 yields the power in Q15, where 0xc000 is 1.5. With x = 1400 the ratio is 1
    // / 1.139 = 0.88 and is cut to 0.8; with x = 8400 it is 1 / 336 and is raised to 0.003.
    int32_t sv = aacenc_sub_sat(aacenc_pow2_neg_frac(static_cast<int32_t>(x) - 16000, 1000), 0xc000);
    int32_t m = sv > 0x8000 ? aacenc_div_frac(0x8000, sv) : 0x66666680;
    c->min_snr[i] = m < 0x00624dd3 ? 0x00624dd3 : m > 0x66666680 ? 0x66666680 : m;
  }
}

// Re-configuration of the band constants: offsets, lowpass lines, TNS
// switches and band indices stay as opened.
void psy_reconfigure(aacenc_core_t *core, int32_t sample_rate, int32_t bit_rate, int32_t channels)
{
  int32_t p = bit_rate / channels;
  psy_config_block(&core->psy_long, nullptr, 0, 1024, sample_rate, 0, p, true);
  psy_config_block(&core->psy_short, nullptr, 0, 128, sample_rate, 0, p, false);
  aacenc_tns_reconfigure(&core->tns_long, true, sample_rate, p, channels);
  aacenc_tns_reconfigure(&core->tns_short, false, sample_rate, p, channels);
}

}  // namespace

// Returns 1 when the sample rate has no band table. The band blocks are filled first because the
// TNS set-up is handed them; bit 1 of tns_mask stands for long blocks, bit 0 for short ones.
int aacenc_psy_configure(aacenc_core_t *core, int32_t sample_rate, int32_t bit_rate, int32_t channels,
                         int32_t tns_mask, int32_t bandwidth)
{
  const aac_swb_row_t *row = aac_swb_for_rate(sample_rate);
  if (!row)
    return 1;
  int32_t p = bit_rate / channels;
  psy_config_block(&core->psy_long, row->long_offsets, row->long_count, 1024, sample_rate, bandwidth, p,
                   true);
  psy_config_block(&core->psy_short, row->short_offsets, row->short_count, 128, sample_rate, bandwidth, p,
                   false);
  aacenc_tns_configure(&core->tns_long, &core->psy_long, true, sample_rate, p, channels, tns_mask & 2);
  aacenc_tns_configure(&core->tns_short, &core->psy_short, false, sample_rate, p, channels, tns_mask & 1);
  return 0;
}

namespace {

// Callers must have stored configuration, elements and bandwidth. Stereo at 128000 bit/s and 48000
// Hz averages 2730 bits a frame of at most 12288, leaving 9558 for the reservoir.
int set_budgets(aacenc_core_t *core)
{
  const aacenc_config_t *c = &core->config;
  aacenc_qc_state_t *qc = &core->qc;
  aacenc_element_info_t *el = &core->elements;
  int32_t a = static_cast<int32_t>(static_cast<int64_t>(c->bit_rate) * 1024 / c->sample_rate);
  qc->frame_average_bits = a;
  qc->frame_max_bits = el->channels * 6144;
  qc->header_bits = 3;
  qc->channels = el->channels;
  qc->element_count = el->element_count;
  qc->reservoir_total = el->channels * 6144 - a;
  qc->scf_search_level = c->scf_search_level;
  qc->adts_enabled = c->adts_enable;
  qc->crc_enabled = c->crc_enable;
  qc->max_bit_factor = el->channels * 540000 / (a ? a : 1);
  qc->padding_rest = c->sample_rate;
  if (el->channel_mode == 1 || el->channel_mode == 3) {
    aacenc_element_bits_t *e = &qc->element_bits[0];
    e->bitrate = c->bit_rate;
    e->average_bits = a - 3;
    e->max_bits = el->channel_mode == 1 ? 6144 : 12288;
    e->reservoir_level = e->reservoir_max = (e->max_bits - a) & ~7;
    e->bit_share = 0x7fff;
  } else if (el->channel_mode == 2) {
    for (int i = 0; i < 2; i++) {
      aacenc_element_bits_t *e = &qc->element_bits[i];
      e->bitrate = c->bit_rate / 2;
      // The second element takes the odd bit, so nothing is lost: 2727 splits into 1363 and 1364.
      e->average_bits = i == 0 ? (a - 3) / 2 : (a - 3) - (a - 3) / 2;
      e->max_bits = 6144;
      e->reservoir_level = e->reservoir_max = (6144 - a / 2) & ~7;
      e->bit_share = 0x4000;
    }
  } else {
    return 1;
  }
  aacenc_adj_thr_init(&qc->adj_thr, el, qc->element_bits, core->bandwidth, c->sample_rate);
  return 0;
}

int check_config(const aacenc_config_t *c)
{
  if (c->channels_in < 1 || c->channels_in > 2 || c->channels_out < 1 || c->channels_out > 2)
    return 1;
  if (c->bit_rate == 0)
    return 1;
  int32_t per = c->bit_rate / c->channels_out;
  if (per < 8000 || per > 160000)
    return 1;
  // At most 5400 bits per channel and frame: 16000 Hz allows 84375 bit/s per channel. A sample
  // rate of zero or less also fails here, ahead of later divisions by it.
  if (static_cast<int64_t>(c->bit_rate) >
      static_cast<int64_t>(c->channels_out) * c->sample_rate * 5400 / 1024)
    return 1;
  return 0;
}

}  // namespace

// Returns 0 with the record in handle, or 1. The record and its buffers lie in the caller's three
// areas, which must outlive it; the area pointers have moved on even when a check after the
// carving fails.
int aacenc_core_open(aacenc_core_t **handle, const aacenc_config_t *cfg, const aacenc_anc_config_t *anc,
                     uint8_t **inst, uint8_t **scr_a, uint8_t **scr_b)
{
  if (!handle)
    return 1;
  *handle = nullptr;
  aacenc_core_t *core = reinterpret_cast<aacenc_core_t *>(*inst);
  memset(core, 0, sizeof(*core));
  *inst += (sizeof(aacenc_core_t) + 7) & ~7u;
  int16_t *delay = reinterpret_cast<int16_t *>(*inst);
  int32_t *spectra = reinterpret_cast<int32_t *>(*scr_b);
  int32_t *work = spectra + 2 * 1024;
  int16_t *quant = reinterpret_cast<int16_t *>(*scr_a);
  int16_t *scf = delay + 2 * AACENC_DELAY;
  uint16_t *maxv = reinterpret_cast<uint16_t *>(scf + 2 * AACENC_MAX_BANDS);
  *inst += 6880;
  *scr_b += 15688;
  *scr_a += 4096;

  if (check_config(cfg) || aac_sf_index(cfg->sample_rate) < 0 || cfg->sample_rate > 48000 ||
      cfg->sample_rate == 64000)
    return 1;
  if (anc && anc->enable) {
    // Ancillary data: at most 15 % of the bit rate and below 19200 bit/s.
    aacenc_anc_state_t *a = &core->anc;
    a->enabled = anc->enable;
    if (anc->mode != 0 || anc->rate < -1 || cfg->bit_rate == 0)
      return 1;
    if (anc->rate == -1)
      a->anc_rate = cfg->bit_rate < 192000 ? cfg->bit_rate / 10 : 19199;
    else if (anc->rate == 0)
      a->anc_rate = 0;
    else if (anc->rate < 19200 &&
             3 * static_cast<int64_t>(cfg->bit_rate) >= 20 * static_cast<int64_t>(anc->rate))
      a->anc_rate = anc->rate;
    else
      return 1;
    // Rounded down to whole bytes: 12800 bit/s at 48000 Hz is 273 bits a frame, kept as 272.
    a->dse_max_bits = static_cast<int32_t>(static_cast<int64_t>(a->anc_rate) * 1024 / cfg->sample_rate) & ~7;
    if (cfg->crc_enable)
      return 1;  // CRC regions are not kept for data stream elements
  }
  core->config = *cfg;
  aacenc_element_info_t *el = &core->elements;
  el->channel_mode = cfg->channels_out == 1 ? 1 : (cfg->dual_mono ? 2 : 3);
  if (el->channel_mode == 1) {
    el->channels = 1;
    el->element_count = 1;
    el->el[0] = {AACENC_EL_SCE, 0, 1, {0, 0}};
  } else if (el->channel_mode == 2) {
    el->channels = 2;
    el->element_count = 2;
    el->el[0] = {AACENC_EL_SCE, 0, 1, {0, 0}};
    el->el[1] = {AACENC_EL_SCE, 1, 1, {1, 0}};
  } else {
    el->channels = 2;
    el->element_count = 1;
    el->el[0] = {AACENC_EL_CPE, 0, 2, {0, 1}};
  }
  // The data element raises the element count but not the channel count, so the rate per channel
  // is unaffected.
  if (anc && anc->enable == 1)
    el->el[el->element_count++] = {AACENC_EL_DSE, 0, 0, {0, 0}};
  if (aacenc_select_bandwidth(&core->bandwidth, cfg->bandwidth, cfg->bit_rate, cfg->sample_rate, el,
                              el->channel_mode))
    return 1;
  core->config.bandwidth = core->bandwidth;
  for (int ch = 0; ch < 2; ch++) {
    aacenc_psy_data_t *pd = &core->psy[ch];
    pd->delay = delay + ch * AACENC_DELAY;
    memset(pd->delay, 0, AACENC_DELAY * sizeof(int16_t));
    pd->spectrum = spectra + ch * 1024;
    memset(pd->spectrum, 0, 1024 * sizeof(int32_t));
  }
  core->work_spectrum = work;
  memset(work, 0, 1024 * sizeof(int32_t));
  if (aacenc_psy_configure(core, cfg->sample_rate, cfg->bit_rate, el->channels, cfg->tns_enable ? 3 : 0,
                           core->bandwidth))
    return 1;
  // The quiet thresholds stand in for those of a previous frame, so this must follow the band
  // configuration.
  for (int ch = 0; ch < 2; ch++) {
    for (int b = 0; b < core->psy_long.band_count; b++)
      core->psy[ch].prev_thr[b] = core->psy_long.thr_quiet[b];
    aacenc_qc_out_ch_t *q = &core->qc_out.ch[ch];
    q->quant = quant + ch * 1024;
    q->max_value = maxv + ch * AACENC_MAX_BANDS;
    q->scf = scf + ch * AACENC_MAX_BANDS;
    memset(q->quant, 0, 2048);
    memset(q->max_value, 0, 120);
    memset(q->scf, 0, 120);
  }
  if (set_budgets(core))
    return 1;
  // Low-rate channel pairs are narrowed before the analysis.
  int32_t per_channel = cfg->bit_rate / el->channels;
  // Stereo at 48000 Hz and 96000 bit/s has 48000 per channel and is narrowed. A pair at or above
  // the limit keeps its zeroed record, whose active flag of 0 makes the pre-processing return at
  // once.
  int32_t narrow_below = cfg->sample_rate <= 24000 ? 30000 : 60000;
  for (int e = 0; e < el->element_count; e++)
    if (!cfg->stereo_prepro_off && el->el[e].type == AACENC_EL_CPE && per_channel < narrow_below)
      aacenc_stereo_prepro_init(&core->prepro[e], cfg->bit_rate, cfg->sample_rate, &core->psy_long);
  if (cfg->adts_enable) {
    int idx = aac_sf_index(cfg->sample_rate);
    core->adts.protection_absent = cfg->crc_enable ? 0 : 1;
    core->adts.profile = 1;
    core->adts.sf_index = idx;
    // Dual mono has no predefined layout in ADTS and is signalled as 0.
    core->adts.channel_configuration = el->channel_mode == 1 ? 1 : el->channel_mode == 3 ? 2 : 0;
    if (cfg->crc_enable) {
      core->qc.crc.poly = 0x8005;
      core->qc.crc.mask = 0x8000;
      core->qc.crc.crc_start = 0xffff;
    }
  }
  *handle = core;
  return 0;
}

int aacenc_core_reconfigure(aacenc_core_t *core, const aacenc_config_t *cfg)
{
  if (!core || check_config(cfg))
    return 1;
  int32_t mode = core->elements.channel_mode;
  // Held in a local so that a refused bandwidth leaves the record as it was.
  int32_t bw;
  if (aacenc_select_bandwidth(&bw, cfg->bandwidth, cfg->bit_rate, cfg->sample_rate, &core->elements, mode))
    return 1;
  // The ADTS and CRC fields are filled on opening, so these two settings must survive the copy.
  int32_t adts = core->config.adts_enable, crc = core->config.crc_enable;
  core->config = *cfg;
  core->config.adts_enable = adts;
  core->config.crc_enable = crc;
  core->config.bandwidth = core->bandwidth = bw;
  psy_reconfigure(core, cfg->sample_rate, cfg->bit_rate, core->elements.channels);
  // Budgets and threshold adaptation afresh; the bit reservoir restarts full.
  if (set_budgets(core))
    return 1;
  const aacenc_element_info_t *el = &core->elements;
  int32_t per_channel = cfg->bit_rate / el->channels;
  int32_t narrow_below = cfg->sample_rate <= 24000 ? 30000 : 60000;
  for (int e = 0; e < el->element_count; e++)
    if (!cfg->stereo_prepro_off && el->el[e].type == AACENC_EL_CPE && per_channel < narrow_below)
      aacenc_stereo_prepro_reconfigure(&core->prepro[e], cfg->bit_rate, cfg->sample_rate, &core->psy_long);
  return 0;
}
