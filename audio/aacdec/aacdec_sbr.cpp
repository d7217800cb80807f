// SBR decoder control: opening, the per-frame loop over the SBR payloads of
// the core frame (CRC, header and table rebuilds, element data), the update
// of each channel's history, concealment of bad payloads, and the signal
// path per channel with output at twice the core rate.
#include <cstring>
#include "aacdec.h"
#include "aacdec_sbr_dec.h"

namespace {

aacdec_sbr_t g_sbr;

void aacdec_sbr_channel_open(aacdec_sbr_chstate_t *c)
{
  memset(c, 0, sizeof *c);
  c->last_end = 16;
  c->la_prev = -1;
  c->gain_reset = 1;
}

// The common state: no header yet, the rates and the extension mode.
void aacdec_sbr_common_init(aacdec_sbr_t *s, int32_t core_rate, int frame_length, int downsample, int mono)
{
  memset(s, 0, sizeof *s);
  s->frame_length = static_cast<uint16_t>(frame_length);
  s->core_rate = core_rate;
  s->out_rate = 2 * core_rate;
  s->downsample = static_cast<uint8_t>(downsample);
  s->mono_core = static_cast<uint8_t>(mono);
  s->ext_mode = mono ? 1 : 2;
}

}  // namespace

aacdec_sbr_t *aacdec_sbr_open(int32_t core_rate, int frame_length, int downsample, int mono)
{
  switch (2 * core_rate) {
  case 16000:
  case 22050:
  case 24000:
  case 32000:
  case 44100:
  case 48000: break;
  default: return nullptr;  // no band tables for this rate: the core plays alone
  }
  aacdec_sbr_t *s = &g_sbr;
  aacdec_sbr_common_init(s, core_rate, frame_length, downsample, mono);
  for (auto &c : s->ch)
    aacdec_sbr_channel_open(&c);
  aacdec_ps_open(&s->ps);
  return s;
}

namespace {

// A new header's tables: the channels' histories refer to the old bands.
int rebuild(aacdec_sbr_t *s)
{
  if (aacdec_sbr_freq_tables(&s->tables, &s->header, s->out_rate))
    return -1;
  for (auto &c : s->ch) {
    memset(c.last_env, 0, sizeof c.last_env);
    memset(c.last_noise, 0, sizeof c.last_noise);
    memset(c.sine_prev, 0, sizeof c.sine_prev);
    c.last_res = 0;
    c.have_data = 0;
    c.gain_reset = 1;
  }
  return 0;
}

// Takes a channel's new frame data into its history.
void commit(aacdec_sbr_chstate_t *c, const aacdec_sbr_chdata_t *d)
{
  c->data = *d;
  c->have_data = 1;
  int le = d->grid.n_env - 1;
  memcpy(c->last_env, d->env[le], sizeof c->last_env);
  c->last_res = d->grid.freq_res[le];
  c->last_amp_res = d->amp_res;
  memcpy(c->last_noise, d->noise[d->grid.n_noise - 1], sizeof c->last_noise);
}

// Concealment: one envelope over the rest of the frame, 3 dB below the last
// one (towards the centre for a balance channel), the last noise floors and
// inverse-filtering modes, no sinusoids.
void conceal(const aacdec_sbr_t *s, aacdec_sbr_chstate_t *c)
{
  aacdec_sbr_chdata_t d = c->data;
  int start = c->last_end - 16;
  d.grid.frame_class = AACDEC_SBR_FIXFIX;
  d.grid.n_env = 1;
  d.grid.n_noise = 1;
  d.grid.border[0] = static_cast<uint8_t>(start < 0 ? 0 : start);
  d.grid.border[1] = 16;
  d.grid.noise_border[0] = d.grid.border[0];
  d.grid.noise_border[1] = 16;
  d.grid.freq_res[0] = c->last_res;
  d.la = -1;
  d.env0_shift = 0;
  d.amp_res = c->last_amp_res;
  int nb = c->last_res ? s->tables.n_high : s->tables.n_low;
  int step = d.amp_res ? 1 : 2, centre = d.coupling == 2 ? (d.amp_res ? 12 : 24) : 0;
  for (int k = 0; k < nb; k++) {
    int v = c->last_env[k];
    v = v > centre ? (v - step < centre ? centre : v - step) : (v + step > centre ? centre : v + step);
    d.env[0][k] = static_cast<int16_t>(v);
  }
  memcpy(d.noise[0], c->last_noise, sizeof d.noise[0]);
  memcpy(d.invf, c->last_invf, sizeof d.invf);
  d.add_harmonic_flag = 0;
  memset(d.add_harmonic, 0, sizeof d.add_harmonic);
  commit(c, &d);
}

}  // namespace

int aacdec_sbr_decode(aacdec_sbr_t *s, const aacdec_sbr_payload_t *store, int32_t *pcm, int32_t *channels,
                      int downsample, int mono_out, int frame_valid)
{
  s->downsample = static_cast<uint8_t>(downsample ? 1 : 0);
  int was_running = s->sbr_state == 2;
  s->prev_error = s->sbr_error;
  s->sbr_error = frame_valid ? 0 : 1;
  int got[2] = {0, 0}, sbr_ch = 0;
  s->ps.present = 0;
  for (int p = 0; p < store->count && p < 2; p++) {
    const auto &pl = store->p[p];
    int pair = store->count == 1 && pl.element_id == 1;
    int ch = store->count == 2 ? p : 0;
    sbr_ch = pair ? 2 : (ch + 1 > sbr_ch ? ch + 1 : sbr_ch);
    if (pl.byte_count < 1 || pl.byte_count > static_cast<int32_t>(sizeof pl.bytes)) {
      s->sbr_error = 1;
      continue;
    }
    aacdec_bs_t bs;
    aacdec_bs_open_counted(&bs, pl.bytes, pl.byte_count * 8);
    aacdec_skipbits(&bs, 4);
    int invalid = !frame_valid;
    if (pl.extension_type == 14) {
      uint32_t crc = aacdec_getbits(&bs, 10);
      int32_t n = pl.byte_count * 8 - 14;
      if (n < 0) {
        invalid = 1;
      } else {
        aacdec_bs_t copy;
        aacdec_bs_copy(&bs, &copy);
        if (aacdec_sbr_crc10(&copy, n) != crc)
          invalid = 1;
      }
    }
    if (invalid) {
      s->sbr_error = 1;
      continue;
    }
    if (aacdec_getbits(&bs, 1)) {  // bs_header_flag
      int reset = aacdec_sbr_header(&bs, &s->header, s->sbr_state == 2);
      s->ext_mode = pair ? 2 : (s->ext_mode == 4 ? 4 : 1);
      if (reset) {
        if (rebuild(s)) {
          s->sbr_state = 0;
          s->sbr_error = 1;
          continue;
        }
        s->sbr_state = 2;
      }
    }
    if (s->sbr_state == 0)
      continue;
    if (pair && s->ext_mode == 1) {  // the header was for one channel
      s->sbr_state = 0;
      s->sbr_error = 1;
      continue;
    }
    int r = aacdec_sbr_channel_data(s, &bs, pair, ch, !mono_out);
    if (!r && (bs.bits_left >= 8 || bs.bits_left < 0))
      r = -1;
    if (r) {
      s->sbr_error = 1;
      continue;
    }
    got[ch] = 1;
    if (pair)
      got[1] = 1;
  }
  if (s->sbr_state == 0 || (!was_running && s->sbr_error)) {
    s->sbr_state = 0;
    s->ps_stereo = 0;
    return 2;
  }
  if (sbr_ch == 0)
    sbr_ch = *channels;
  // Parametric stereo: a mono core made into two channels (unless mono
  // output is asked for, where the PS data was not read).
  if (s->ext_mode == 4)
    aacdec_ps_decode(&s->ps);
  int nch = *channels > 2 ? 2 : *channels;
  int stereo = s->ext_mode == 4 && nch == 1 && sbr_ch <= 1 && !mono_out;
  if (stereo && !s->ps_stereo) {
    // The right channel's synthesis bank starts from silence.
    memset(s->ch[1].syn, 0, sizeof s->ch[1].syn);
    aacdec_ps_proc_open(&s->ps_proc);
  }
  s->ps_stereo = static_cast<uint8_t>(stereo);
  for (int c = 0; c < sbr_ch && c < 2; c++) {
    if (got[c])
      commit(&s->ch[c], &s->parsed[c]);
    else if (s->ch[c].have_data)
      conceal(s, &s->ch[c]);
  }
  static aacdec_sbr_pf_t env[2][AACDEC_SBR_MAX_ENV][64];
  static aacdec_sbr_pf_t noise[2][2][AACDEC_SBR_MAX_NOISE];
  int coupled = s->ch[0].data.coupling == 1 && s->ch[1].data.coupling == 2 && sbr_ch == 2;
  for (int c = 0; c < nch; c++) {
    if (!s->ch[c].have_data)
      continue;
    if (coupled)
      aacdec_sbr_dequant(s, &s->ch[0].data, &s->ch[1].data, env[c], noise[c], c);
    else
      aacdec_sbr_dequant(s, &s->ch[c].data, nullptr, env[c], noise[c], 0);
  }
  if (mono_out && nch == 2) {
    // One channel out of two: SBR runs once, on the down-mixed core, with
    // the two channels' frame data merged (the channels keep their own
    // data as the history of the next frame).
    for (int i = 0; i < 1024; i++)
      s->core[0][i] = (pcm[i] >> 1) + (pcm[1024 + i] >> 1);
    static aacdec_sbr_chdata_t merged;
    const aacdec_sbr_chdata_t *d = nullptr;
    int from = 0;
    if (sbr_ch == 2 && s->ch[0].have_data && s->ch[1].have_data) {
      merged = s->ch[0].data;
      aacdec_sbr_coupling_merge(s, &merged, &s->ch[1].data, env[0], env[1], noise[0], noise[1]);
      d = &merged;
    } else if (s->ch[0].have_data) {
      d = &s->ch[0].data;
    } else if (sbr_ch == 2 && s->ch[1].have_data) {
      d = &s->ch[1].data;
      from = 1;
    }
    aacdec_sbr_process(s, 0, s->core[0], pcm, d != nullptr, d, env[from], noise[from]);
    // The second channel is not processed: its first envelope is corrected
    // against where the played frame ended.
    s->ch[1].last_end = s->ch[0].last_end;
    *channels = 1;
    return 0;
  }
  for (int c = 0; c < nch; c++)
    memcpy(s->core[c], pcm + 1024 * c, sizeof s->core[c]);
  int stride = s->downsample ? 1024 : 2048;
  for (int c = 0; c < nch; c++)
    aacdec_sbr_process(s, c, s->core[c], pcm + stride * c, c < sbr_ch && s->ch[c].have_data, &s->ch[c].data,
                       env[c], noise[c]);
  *channels = stereo ? 2 : nch;
  return 0;
}
