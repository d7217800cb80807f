// SBR encoder configuration and set-up: the tuning table that decides
// whether a request can be coded with SBR, the configuration defaults, and
// the open that carves the SBR record and builds its band tables.
#include <cstring>

#include "aacenc_sbr.h"

namespace {

// Picks SBR tuning by channel count, core rate and bit rate, and turns it into a ready encoder
// record. The support check and the configure step share one row lookup, so they accept the same
// combinations. The expected order is defaults, then configure, which overwrites only part of the
// configuration, then open. Open places the record in the caller's instance memory, points its
// work rows into scratch memory, and builds the band tables before the per-channel parts are set
// up.
struct tuning_row_t {
  int32_t lo, hi;
  // The fields are signed because the stereo rows carry a max_level of -3. A freq_scale of 3, 2 or
  // 1 selects 8, 10 or 12 bands per octave in the master table, so rows for higher bit rates
  // resolve more finely.
  int8_t start, alt_start, stop, alt_stop, noise_bands, max_level, stereo_mode, freq_scale;
};

// Ties a channel count and core rate to its rows. The rows pointer refers to the static tables
// below and owns nothing.
struct tuning_set_t {
  int32_t channels, core_rate;
  const tuning_row_t *rows;
  int count;
};

// In each table the rows adjoin and rise, with lo included and hi excluded. The last hi is one
// above the highest bit rate accepted: 16001 lets 16000 match and refuses 16001. A new row must
// keep the ranges free of gaps and overlaps.
const tuning_row_t m8000[] = {{8000, 10000, 7, 6, 11, 10, 1, 6, 0, 3},
                              {10000, 12000, 11, 7, 13, 12, 1, 6, 0, 3},
                              {12000, 16001, 14, 10, 13, 13, 1, 6, 0, 3}};
const tuning_row_t m11025[] = {{8000, 10000, 5, 4, 6, 6, 1, 6, 0, 3},
                               {10000, 12000, 8, 5, 12, 9, 1, 6, 0, 3},
                               {12000, 16001, 12, 8, 13, 8, 1, 6, 0, 3}};
const tuning_row_t m12000[] = {{8000, 10000, 4, 3, 6, 6, 1, 6, 0, 3},
                               {10000, 12000, 7, 4, 11, 8, 1, 6, 0, 3},
                               {12000, 16001, 11, 7, 12, 8, 1, 6, 0, 3}};
const tuning_row_t m16000[] = {
    {8000, 10000, 1, 1, 0, 0, 1, 6, 0, 3},      {10000, 12000, 2, 1, 6, 0, 1, 6, 0, 3},
    {12000, 16000, 4, 2, 6, 0, 1, 6, 0, 3},     {16000, 18000, 4, 2, 8, 3, 1, 6, 0, 3},
    {18000, 22000, 6, 5, 11, 7, 2, 6, 0, 2},    {22000, 28000, 10, 9, 12, 8, 2, 6, 0, 2},
    {28000, 36000, 12, 12, 13, 13, 2, 3, 0, 2}, {36000, 44000, 14, 14, 13, 13, 2, 3, 0, 1},
    {44000, 64001, 15, 15, 13, 13, 2, 3, 0, 1}};
const tuning_row_t m22050[] = {
    {8000, 11369, 1, 1, 1, 1, 1, 6, 0, 3},      {11369, 16000, 3, 1, 4, 4, 1, 6, 0, 3},
    {16000, 18000, 3, 1, 5, 4, 1, 6, 0, 3},     {18000, 22000, 4, 4, 8, 5, 2, 6, 0, 2},
    {22000, 28000, 7, 6, 8, 6, 2, 6, 0, 2},     {28000, 36000, 10, 10, 9, 9, 2, 3, 0, 2},
    {36000, 44000, 11, 11, 10, 10, 2, 3, 0, 1}, {44000, 64001, 13, 13, 12, 12, 2, 3, 0, 1}};
const tuning_row_t m24000[] = {
    {8000, 12000, 1, 1, 1, 1, 1, 6, 0, 3},    {12000, 16000, 3, 1, 4, 4, 1, 6, 0, 3},
    {16000, 18000, 3, 1, 5, 4, 1, 6, 0, 3},   {18000, 22000, 4, 3, 8, 5, 2, 6, 0, 2},
    {22000, 28000, 7, 6, 8, 6, 2, 6, 0, 2},   {28000, 36000, 10, 10, 8, 8, 2, 3, 0, 2},
    {36000, 44000, 11, 11, 8, 8, 2, 3, 0, 1}, {44000, 64001, 13, 13, 11, 11, 2, 3, 0, 1}};
const tuning_row_t m32000[] = {{24000, 36000, 4, 4, 4, 4, 2, 3, 0, 3},
                               {36000, 60000, 7, 7, 6, 6, 2, 3, 0, 2},
                               {60000, 72000, 9, 9, 8, 8, 2, 3, 0, 1},
                               {72000, 100000, 11, 11, 10, 10, 2, 3, 0, 1},
                               {100000, 160001, 13, 13, 11, 11, 2, 3, 0, 1}};
const tuning_row_t m48000[] = {{24000, 36000, 4, 4, 9, 9, 2, 3, 0, 3},
                               {36000, 60000, 7, 7, 10, 10, 2, 3, 0, 2},
                               {60000, 72000, 9, 9, 10, 10, 2, 3, 0, 1},
                               {72000, 100000, 11, 11, 11, 11, 2, 3, 0, 1},
                               {100000, 160001, 13, 13, 11, 11, 2, 3, 0, 1}};
const tuning_row_t s16000[] = {
    {16000, 24000, 4, 2, 1, 0, 1, -3, 3, 3},     {24000, 28000, 8, 7, 10, 8, 1, -3, 3, 3},
    {28000, 36000, 10, 9, 12, 11, 2, -3, 3, 2},  {36000, 44000, 13, 13, 13, 13, 2, -3, 3, 2},
    {44000, 52000, 15, 15, 13, 13, 2, -3, 3, 2}, {52000, 60000, 15, 15, 13, 13, 3, -3, 3, 1},
    {60000, 76000, 15, 15, 13, 13, 3, -3, 1, 1}, {76000, 128001, 15, 15, 13, 13, 3, -3, 1, 1}};
const tuning_row_t s22050[] = {
    {16000, 24000, 2, 1, 1, 0, 1, -3, 3, 3},     {24000, 28000, 5, 4, 6, 5, 1, -3, 3, 3},
    {28000, 32000, 5, 4, 8, 7, 2, -3, 3, 2},     {32000, 36000, 7, 6, 8, 7, 2, -3, 3, 2},
    {36000, 44000, 10, 10, 9, 9, 2, -3, 3, 2},   {44000, 52000, 12, 12, 9, 9, 3, -3, 3, 2},
    {52000, 60000, 13, 13, 10, 10, 3, -3, 3, 1}, {60000, 76000, 14, 14, 12, 12, 3, -3, 1, 1},
    {76000, 128001, 14, 14, 12, 12, 3, -3, 1, 1}};
const tuning_row_t s24000[] = {
    {16000, 24000, 2, 1, 1, 0, 1, -3, 3, 3},   {24000, 28000, 5, 5, 6, 6, 1, -3, 3, 3},
    {28000, 36000, 7, 6, 8, 7, 2, -3, 3, 2},   {36000, 44000, 10, 10, 8, 8, 2, -3, 3, 2},
    {44000, 52000, 12, 12, 8, 8, 3, -3, 3, 2}, {52000, 60000, 13, 13, 8, 8, 3, -3, 3, 1},
    {60000, 76000, 14, 14, 8, 8, 3, -3, 1, 1}, {76000, 128001, 15, 15, 12, 12, 3, -3, 1, 1}};
const tuning_row_t s32000[] = {{32000, 60000, 4, 4, 4, 4, 2, -3, 3, 3},
                               {60000, 80000, 7, 7, 6, 6, 3, -3, 3, 2},
                               {80000, 112000, 9, 9, 8, 8, 3, -3, 1, 1},
                               {112000, 144000, 11, 11, 10, 10, 3, -3, 1, 1},
                               {144000, 256001, 13, 13, 11, 11, 3, -3, 1, 1}};
const tuning_row_t s48000[] = {{32000, 60000, 4, 4, 9, 9, 2, -3, 3, 3},
                               {60000, 80000, 7, 7, 10, 10, 3, -3, 3, 2},
                               {80000, 112000, 9, 9, 10, 10, 3, -3, 1, 1},
                               {112000, 144000, 11, 11, 11, 11, 3, -3, 1, 1},
                               {144000, 256001, 13, 13, 11, 11, 3, -3, 1, 1}};

// The count is taken from the array itself, so rows can be added without touching the list. The
// argument has to be an array; a pointer would give a wrong count.
#define SET(ch, rate, rows)                                          \
  {                                                                  \
    ch, rate, rows, static_cast<int>(sizeof(rows) / sizeof(rows[0])) \
  }
// Each pair of channels and core rate appears once. For both mono and stereo, 44100 shares the
// rows of 32000.
const tuning_set_t sets[] = {
    SET(1, 8000, m8000),   SET(1, 11025, m11025), SET(1, 12000, m12000), SET(1, 16000, m16000),
    SET(1, 22050, m22050), SET(1, 24000, m24000), SET(1, 32000, m32000), SET(1, 44100, m32000),
    SET(1, 48000, m48000), SET(2, 16000, s16000), SET(2, 22050, s22050), SET(2, 24000, s24000),
    SET(2, 32000, s32000), SET(2, 44100, s32000), SET(2, 48000, s48000),
};
#undef SET

// Returns a row in static storage, or null when the pair is not listed or the bit rate lies
// outside its rows. Callers use null as the sign that SBR cannot be used.
const tuning_row_t *find_row(int32_t bit_rate, int32_t channels, int32_t core_rate)
{
  for (const tuning_set_t &s : sets) {
    if (s.channels != channels || s.core_rate != core_rate)
      continue;
    for (int i = 0; i < s.count; i++)
      if (bit_rate >= s.rows[i].lo && bit_rate < s.rows[i].hi)
        return &s.rows[i];
  }
  return nullptr;
}

}  // namespace

int aacenc_sbr_supported(int32_t bit_rate, int32_t quality, int32_t channels, int32_t in_rate,
                         int32_t *core_rate)
{
  if (in_rate < 32000)
    return 0;
  *core_rate = in_rate / 2;
  // A bit rate of 0 means one is derived from quality, per channel. Quality 50 in stereo gives 2 *
  // 32000 = 64000, which at an input rate of 48000 is looked up among the stereo rows for 24000.
  if (bit_rate == 0) {
    int32_t b = quality < 30   ? 24000
                : quality < 40 ? 28000
                : quality < 60 ? 32000
                : quality > 74 ? 48000
                               : 40000;
    bit_rate = b * channels;
  }
  return find_row(bit_rate, channels, *core_rate) ? 1 : 0;
}

int aacenc_sbr_config_defaults(aacenc_sbr_config_t *c, int32_t a, int32_t b)
{
  if (a != 2 || b != 1024)
    return 1;
  // Clearing first gives every field not set below a defined 0, among them crc, ps_enable and
  // smoothing_mode, which open reads.
  memset(c, 0, sizeof(*c));
  c->header_period_ms = 1000;
  c->xover_track = 1;
  c->sbr_flag_a = 1;
  c->env_compensation = 1;
  c->transient_threshold = 13000;
  c->frame_length = 2048;
  c->amp_res = 1;
  c->max_level = 6;
  c->transient_mode = 1;
  c->spread = 1;
  c->static_env_log2 = 1;
  c->stereo_mode = 3;
  c->delta_time = 1;
  c->invf_mode = 4;
  c->mh_mode = 2;
  c->patch_source = 2;
  c->start_freq = 5;
  c->stop_freq = 9;
  // The values for freq_scale, alter_scale and noise_bands, like those for the limiter and
  // interpolation, are the ones open compares against to leave the extra header parts out.
  // Changing one here also changes which header parts are flagged.
  c->freq_scale = 2;
  c->alter_scale = 1;
  c->noise_bands = 2;
  c->limiter_bands = 2;
  c->limiter_gains = 2;
  c->interpol_freq = 1;
  c->coder_edge_first = 9830;
  c->coder_edge_step = 9830;
  return 1;
}

// Applies the matching row to a configuration that already holds the defaults; alter_scale and the
// limiter settings, for example, are not set here. Returns 1 on success and 0, with the record
// unchanged, when no row matches, the reverse of open's convention.
int aacenc_sbr_configure(aacenc_sbr_config_t *c, int32_t bit_rate, int32_t channels, int32_t core_rate,
                         int32_t alt_tuning, int32_t ps)
{
  const tuning_row_t *r = find_row(bit_rate, channels, core_rate);
  if (!r)
    return 0;
  c->bit_rate = bit_rate;
  c->channels = static_cast<int16_t>(channels);
  c->core_rate = core_rate;
  c->reserved_word = 8;
  c->ref_bit_rate = 24000;
  c->header_period_ms = 1000;
  c->start_freq = alt_tuning ? r->alt_start : r->start;
  c->stop_freq = alt_tuning ? r->alt_stop : r->stop;
  c->noise_bands = r->noise_bands;
  c->noise_floor_offset = 0;
  c->max_level = r->max_level;
  c->stereo_mode = r->stereo_mode;
  c->freq_scale = r->freq_scale;
  // This only clears the flag, so the default of 1 survives for normal tuning at 16000 and above
  // in mono or 20000 and above in stereo.
  if (alt_tuning || bit_rate < (channels == 1 ? 16000 : 20000))
    c->env_compensation = 0;
  c->alt_tuning = static_cast<int16_t>(alt_tuning);
  c->mono_switch = 0;
  if (ps) {
    c->ps_enable = 1;
    // Below 21000 open picks 10 bands for this part, otherwise 20.
    c->ps_low_rate = bit_rate < 21000 ? 1 : 0;
  }
  return 1;
}

int32_t aacenc_sbr_scratch_bytes(void)
{
  // For one channel this is 8192 bytes of energy rows plus two QMF blocks of 8192 each, 24576 in
  // all. The pointer layout in open must add up to the same size.
  return static_cast<int32_t>(16 * 64 * sizeof(int64_t) + 2 * 32 * 64 * sizeof(int32_t));
}

// Rounds up to a multiple of 8, so 1001 would become 1008, and whatever is carved next keeps the
// alignment of this record.
int32_t aacenc_sbr_record_bytes(void) { return static_cast<int32_t>((sizeof(aacenc_sbr_t) + 7) & ~7u); }

// Returns 0 on success, 2 when instance or scratch memory is too small and 1 for a configuration
// it cannot use. Only success moves *inst forward and sets *handle and *xover. The record keeps
// pointers into scr_b, so that memory must outlive its use.
int aacenc_sbr_open(aacenc_sbr_t **handle, const aacenc_sbr_config_t *c, int32_t *xover, uint8_t **inst,
                    uint8_t *inst_end, uint8_t *scr_b, int32_t scr_b_bytes)
{
  *handle = nullptr;
  int32_t need = aacenc_sbr_record_bytes();
  if (inst_end - *inst < need)
    return 2;
  if (c->channels != 1 && c->channels != 2)
    return 1;
  if (scr_b_bytes < c->channels * aacenc_sbr_scratch_bytes())
    return 2;
  aacenc_sbr_t *s = reinterpret_cast<aacenc_sbr_t *>(*inst);
  memset(s, 0, sizeof(*s));
  s->channels = c->channels;
  s->stereo_mode = c->channels == 2 ? c->stereo_mode : 0;
  // Rate mode 1: the core runs at half the SBR rate.
  s->header.rate_mode = c->core_rate <= 24000 ? 1 : 0;
  // A core of 24000 gives an SBR rate of 48000, while a core of 32000 keeps 32000 for both. The
  // header period and the band tables below depend on this rate.
  s->sbr_rate = s->header.rate_mode ? 2 * c->core_rate : c->core_rate;
  aacenc_sbr_hdr_rep_t *hr = &s->hdr_rep;
  hr->crc = c->crc;
  if (c->header_period_ms == 0) {
    hr->period = 0;
  } else {
    // Converts milliseconds to whole frames, rounding down: 1000 ms at 48000 with 2048 samples per
    // frame is 23.4, so 23. A short period is raised to 1, because 0 is kept for a configured
    // period of 0.
    int32_t p = static_cast<int32_t>(c->header_period_ms * 0.001 * s->sbr_rate / c->frame_length);
    hr->period = p < 1 ? 1 : p;
  }
  aacenc_sbr_header_t *h = &s->header;
  h->amp_res = c->amp_res;
  h->start_freq = c->start_freq;
  h->stop_freq = c->stop_freq;
  h->xover_band = 0;
  h->noise_bands = c->noise_bands;
  h->header_extra_1 = c->freq_scale == 2 && c->alter_scale == 1 && c->noise_bands == 2 ? 0 : 1;
  h->header_extra_2 = c->limiter_bands == 2 && c->limiter_gains == 2 && c->interpol_freq == 1 &&
                              c->smoothing_mode == 0
                          ? 0
                          : 1;
  h->limiter_bands = c->limiter_bands;
  h->limiter_gains = c->limiter_gains;
  h->interpol_freq = c->interpol_freq;
  h->smoothing_mode = c->smoothing_mode;
  h->alter_scale = c->alter_scale;
  h->freq_scale = c->freq_scale;
  s->coder_edge_first = c->coder_edge_first;
  s->coder_edge_step = c->coder_edge_step;
  s->delta_time = c->delta_time;
  s->payload_limit = AACENC_SBR_PAYLOAD_BYTES;
  // The header fields and the SBR rate must be in place by now. This also sets start_freq_hz,
  // which is handed back through xover at the end.
  if (aacenc_sbr_update_freq_tables(s, h, 64) != 0)
    return 1;
  if (c->ps_enable) {
    s->ps.enabled = 1;
    s->ps.band_mode = c->ps_low_rate ? 0 : 1;
    s->ps.band_count = c->ps_low_rate ? 10 : 20;
  }
  s->env_compensation = c->env_compensation;
  s->patch_source = c->patch_source;
  if (c->mh_mode == 4)
    s->header.prev_coupling = 1;
  for (int ch = 0; ch < s->channels; ch++) {
    aacenc_sbr_channel_t *r = &s->ch[ch];
    // Per channel in scratch B: the energy rows, then the QMF rows.
    uint8_t *area = scr_b + ch * aacenc_sbr_scratch_bytes();
    // The 64-bit energy rows come first, so an area aligned to 8 bytes suits them as it is. The
    // real rows start 8192 bytes in and the imaginary rows 16384 bytes in.
    r->energy = reinterpret_cast<int64_t(*)[64]>(area);
    area += 16 * 64 * sizeof(int64_t);
    r->qmf_re = reinterpret_cast<int32_t(*)[64]>(area);
    r->qmf_im = reinterpret_cast<int32_t(*)[64]>(area + 32 * 64 * sizeof(int32_t));
    r->qmf_exp = 0;
    if (aacenc_sbr_ton_setup(&r->ton, s, c))
      return 1;
    r->mh_mode = c->mh_mode == 4 ? 0 : c->mh_mode;
  }
  // Both channel records are prepared even for mono, but the second one then has no scratch rows
  // or ton set-up from the loop above.
  for (int ch = 0; ch < 2; ch++) {
    aacenc_sbr_channel_t *p = &s->ch[ch];
    // The row pointers start in storage order and point into the record itself, so the record must
    // not be copied or moved once open.
    for (int r = 0; r < 32; r++)
      p->erow[r] = p->ering[r];
    aacenc_sbr_tran_setup(&p->tran, c, s->sbr_rate);
    aacenc_sbr_grid_setup(&p->grid_gen, c);
    // The copy has to follow the grid set-up, which fills info with a single envelope over slots 0
    // to 16.
    p->frame = p->grid_gen.info;
  }
  *inst += need;
  *handle = s;
  *xover = s->start_freq_hz;
  return 0;
}
