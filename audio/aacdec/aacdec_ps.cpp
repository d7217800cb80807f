// Parametric stereo: the ps_data syntax (header modes, envelopes, IID and
// ICC indices in frequency or time steps) and the mapping of the
// parameters onto the decoder's 20 bands.
#include <cstring>
#include "aacdec_sbr.h"
#include "aacdec_sbr_dec.h"

// Reads one frame of stereo parameters and brings them to 20 bands for the mixing stage.
// aacdec_ps_data fills the state from the bitstream, then aacdec_ps_decode maps each envelope to
// iid20 and icc20. The header fields and the last envelope's indices stay in the state between
// frames, because a later frame may omit the header or code its indices as steps from that
// envelope. Zeroing the state therefore also means no header seen.
void aacdec_ps_open(aacdec_ps_t *ps) { memset(ps, 0, sizeof *ps); }

namespace {

const uint8_t kBands[3] = {10, 20, 34};

// Indices of one envelope: frequency steps from 0 or time steps from the
// previous envelope (the last one of the previous frame for the first),
// limited to [lo, hi].
void read_par(aacdec_bs_t *bs, int dt, const int8_t (*df_book)[2], const int8_t (*dt_book)[2], int n,
              const int8_t *prev, int8_t *out, int lo, int hi)
{
  int v = 0;
  for (int b = 0; b < n; b++) {
    if (dt)
      v = prev[b] + aacdec_sbr_huff(dt_book, bs);
    else
      v += aacdec_sbr_huff(df_book, bs);
    // The limited value is also the base of the next frequency step: with hi = 7, a 6 stepped by
    // +3 gives 7, and a following -1 gives 6, not 8.
    if (v < lo)
      v = lo;
    if (v > hi)
      v = hi;
    out[b] = static_cast<int8_t>(v);
    if (!dt)
      v = out[b];
  }
}

}  // namespace

int aacdec_ps_data(aacdec_ps_t *ps, aacdec_bs_t *bs, int bits)
{
  int32_t start = bs->bits_used;
  // Cleared first, so the early return below leaves it 0 and aacdec_ps_decode holds the old
  // parameters.
  ps->present = 0;
  if (aacdec_getbits(bs, 1)) {  // enable_ps_header
    ps->header_seen = 1;
    ps->enable_iid = static_cast<uint8_t>(aacdec_getbits(bs, 1));
    ps->iid_mode = ps->enable_iid ? static_cast<uint8_t>(aacdec_getbits(bs, 3)) : 0;
    ps->enable_icc = static_cast<uint8_t>(aacdec_getbits(bs, 1));
    ps->icc_mode = ps->enable_icc ? static_cast<uint8_t>(aacdec_getbits(bs, 3)) : 0;
    ps->enable_ext = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  }
  int iid_mode = ps->iid_mode, icc_mode = ps->icc_mode;
  // IID modes 3 to 5 repeat the band counts of 0 to 2 with the fine tables: mode 4 becomes fine
  // with 20 bands.
  int fine = iid_mode >= 3;
  if (iid_mode >= 3)
    iid_mode -= 3;
  if (icc_mode > 2)
    icc_mode -= 3;
  if (!ps->header_seen || iid_mode > 2 || icc_mode > 2) {
    // Modes 6 and 7 (or no header yet): nothing of this frame is used.
    int used = bs->bits_used - start;
    if (bits > used)
      aacdec_skipbits(bs, bits - used);
    return bits > used ? bits : used;
  }
  ps->fine = static_cast<uint8_t>(fine);
  ps->frame_class = static_cast<uint8_t>(aacdec_getbits(bs, 1));
  int idx = static_cast<int>(aacdec_getbits(bs, 2));
  static const uint8_t env_of[4] = {0, 1, 2, 4};
  // Class 0 can signal zero envelopes (idx 0); class 1 has one to four.
  int ne = ps->frame_class ? idx + 1 : env_of[idx];
  ps->num_env = static_cast<uint8_t>(ne);
  ps->border[0] = -1;
  // Borders are the last slot of each envelope, hence -1 before the first. Four even envelopes end
  // at 7, 15, 23 and 31.
  for (int e = 1; e <= ne; e++)
    ps->border[e] = ps->frame_class ? static_cast<int8_t>(aacdec_getbits(bs, 5))
                                    : static_cast<int8_t>(e * 32 / ne - 1);
  ps->nr_iid = kBands[iid_mode];
  ps->nr_icc = kBands[icc_mode];
  // These limits keep the mixing row in its table: coarse -7..7 gives rows 0..14, fine -15..15
  // gives 15..45.
  int lim = fine ? 15 : 7;
  if (ps->enable_iid)
    for (int e = 0; e < ne; e++) {
      ps->iid_dt[e] = static_cast<uint8_t>(aacdec_getbits(bs, 1));
      read_par(bs, ps->iid_dt[e], fine ? aacdec_ps_iid_df1 : aacdec_ps_iid_df0,
               fine ? aacdec_ps_iid_dt1 : aacdec_ps_iid_dt0, ps->nr_iid, e ? ps->iid[e - 1] : ps->iid_last,
               ps->iid[e], -lim, lim);
    }
  if (ps->enable_icc)
    for (int e = 0; e < ne; e++) {
      ps->icc_dt[e] = static_cast<uint8_t>(aacdec_getbits(bs, 1));
      read_par(bs, ps->icc_dt[e], aacdec_ps_icc_df, aacdec_ps_icc_dt, ps->nr_icc,
               e ? ps->icc[e - 1] : ps->icc_last, ps->icc[e], 0, 7);
    }
  if (ps->enable_ext) {  // extension (phase parameters): skipped
    int cnt = static_cast<int>(aacdec_getbits(bs, 4));
    if (cnt == 15)
      cnt += static_cast<int>(aacdec_getbits(bs, 8));
    aacdec_skipbits(bs, 8 * cnt);
  }
  // With no envelopes the saved indices stay as they are. Otherwise disabled parameters are zeroed
  // before the copy, so later time steps start from zero.
  if (ne > 0) {
    if (!ps->enable_iid)
      memset(ps->iid, 0, sizeof ps->iid);
    if (!ps->enable_icc)
      memset(ps->icc, 0, sizeof ps->icc);
    memcpy(ps->iid_last, ps->iid[ne - 1], sizeof ps->iid_last);
    memcpy(ps->icc_last, ps->icc[ne - 1], sizeof ps->icc_last);
  }
  ps->present = 1;
  return bs->bits_used - start;
}

namespace {

// 34 parameter bands onto 20, by their frequency ranges.
void map34(const int8_t *p, int8_t *o)
{
  // Weights are 2:1 where a band is split between two outputs: 6 and 3 give 15 / 3 = 5. Division
  // truncates towards zero, also for negative IID.
  o[0] = static_cast<int8_t>((2 * p[0] + p[1]) / 3);
  o[1] = static_cast<int8_t>((p[1] + 2 * p[2]) / 3);
  o[2] = static_cast<int8_t>((2 * p[3] + p[4]) / 3);
  o[3] = static_cast<int8_t>((p[4] + 2 * p[5]) / 3);
  o[4] = static_cast<int8_t>((p[6] + p[7]) / 2);
  o[5] = static_cast<int8_t>((p[8] + p[9]) / 2);
  o[6] = p[10];
  o[7] = p[11];
  o[8] = static_cast<int8_t>((p[12] + p[13]) / 2);
  o[9] = static_cast<int8_t>((p[14] + p[15]) / 2);
  o[10] = p[16];
  o[11] = p[17];
  o[12] = p[18];
  o[13] = p[19];
  o[14] = static_cast<int8_t>((p[20] + p[21]) / 2);
  o[15] = static_cast<int8_t>((p[22] + p[23]) / 2);
  o[16] = static_cast<int8_t>((p[24] + p[25]) / 2);
  o[17] = static_cast<int8_t>((p[26] + p[27]) / 2);
  o[18] = static_cast<int8_t>((p[28] + p[29] + p[30] + p[31]) / 4);
  o[19] = static_cast<int8_t>((p[32] + p[33]) / 2);
}

void map20(const int8_t *p, int n, int8_t *o)
{
  // Ten bands are each doubled, so p[9] fills o[18] and o[19].
  if (n == 34)
    map34(p, o);
  else if (n == 10)
    for (int b = 0; b < 20; b++)
      o[b] = p[b / 2];
  else
    memcpy(o, p, 20);
}

}  // namespace

void aacdec_ps_decode(aacdec_ps_t *ps)
{
  if (!ps->present) {
    ps->num_env = 0;  // the previous parameters hold
    return;
  }
  for (int e = 0; e < ps->num_env; e++) {
    // IID and ICC may have different band counts, so each is mapped by its own.
    map20(ps->iid[e], ps->nr_iid, ps->iid20[e]);
    map20(ps->icc[e], ps->nr_icc, ps->icc20[e]);
  }
}
