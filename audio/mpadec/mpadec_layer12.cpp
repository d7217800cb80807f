// Layer I and Layer II audio data: bit allocation, scale factors, sample
// codes, requantisation into Q29 subband samples and synthesis.
#include <cstring>

#include "audio/codec_common/codec_const_math.h"
#include "mpadec_internal.h"

namespace {

// Requantisation factors times the scale factor 2^(1 - s/3), Q30; column 63
// is silence. Rows: 0 zero; 1, 2 = -2/3, +2/3; 3..16 the factor of an
// ungrouped r-bit sample; 17..20 the 5-level and 21..26 the 9-level values.
struct requant_t {
  int32_t t[27][64];
};
constexpr double requant_factor(int r)
{
  constexpr double grouped[27] = {
      0, -2.0 / 3, 2.0 / 3, 0,    0,    0,   0,   0,        0,        0,        0,       0,       0,      0,
      0, 0,        0,       -0.8, -0.4, 0.4, 0.8, -8.0 / 9, -4.0 / 9, -2.0 / 9, 2.0 / 9, 4.0 / 9, 8.0 / 9};
  if (r >= 3 && r <= 16) {
    double full = double(1 << r);
    return full / (full - 1) / double(1 << (r - 1));
  }
  return grouped[r];
}
constexpr requant_t make_requant()
{
  requant_t q{};
  // The loop over s stops before 63, so that column keeps the zeros of q{}. The largest entry, 8/9
  // x 2 = 1.78 in row 26, still fits a signed Q30 word.
  for (int r = 0; r < 27; r++)
    for (int s = 0; s < 63; s++)
      q.t[r][s] = codec_cm::to_fixed(requant_factor(r) * codec_cm::exp2(1.0 - s / 3.0), 30);
  return q;
}
constexpr requant_t requant = make_requant();

// Group code -> three rows of the requantisation table.
uint8_t degroup3[27][3];
uint8_t degroup5[125][3];
uint8_t degroup9[729][3];

// The first sample is the least significant base-n digit of the code. With n = 3, code 5 = 2 + 3 x
// 1 + 9 x 0 gives map[2], map[1], map[0], which map3 turns into +2/3, 0, -2/3.
void build_degroup(uint8_t (*tab)[3], int n, const uint8_t *map)
{
  for (int k = 0; k < n; k++)
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++) {
        uint8_t *e = tab[i + n * j + n * n * k];
        e[0] = map[i];
        e[1] = map[j];
        e[2] = map[k];
      }
}

// Q30 table entry times v, doubled with saturation, to Q29.
int32_t requantise(int32_t v, int row, int scf)
{
  // The product is formed in 64 bits because v x entry x 2 can pass full scale: v = 1 on row 2
  // with scale factor 0 is 1.33 and clips to 2^29 - 1 after the shift.
  int64_t p = int64_t(v) * requant.t[row][scf] * 2;
  return codec_sat32(p) >> 2;
}

// Layer II quantisers of an allocation row, by level count (0 = none).
constexpr int32_t QA[16] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr int32_t QB[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
constexpr int32_t QC[8] = {0, 3, 5, 7, 9, 15, 31, 65535};
constexpr int32_t QD[4] = {0, 3, 5, 65535};
constexpr int32_t QE[16] = {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr int32_t QF[8] = {0, 3, 5, 9, 15, 31, 63, 127};
constexpr int32_t QG[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
constexpr int32_t QH[4] = {0, 3, 5, 9};

// The nbal bits read from the stream index levels directly, so levels must point to 2^nbal
// entries.
struct alloc_row_t {
  int32_t nbal;
  const int32_t *levels;
};
struct alloc_table_t {
  int32_t sblimit;
  alloc_row_t rows[30];
};

constexpr alloc_table_t make_ab(int sblimit)
{
  // Rows from sblimit up keep nbal 0 and a null levels pointer; readers must stop at sblimit.
  alloc_table_t t{};
  t.sblimit = sblimit;
  for (int sb = 0; sb < sblimit; sb++)
    t.rows[sb] = sb < 3    ? alloc_row_t{4, QA}
                 : sb < 11 ? alloc_row_t{4, QB}
                 : sb < 23 ? alloc_row_t{3, QC}
                           : alloc_row_t{2, QD};
  return t;
}
constexpr alloc_table_t make_cd(int sblimit)
{
  alloc_table_t t{};
  t.sblimit = sblimit;
  for (int sb = 0; sb < sblimit; sb++)
    t.rows[sb] = sb < 2 ? alloc_row_t{4, QE} : alloc_row_t{3, QF};
  return t;
}
constexpr alloc_table_t make_lsf()
{
  alloc_table_t t{};
  t.sblimit = 30;
  for (int sb = 0; sb < 30; sb++)
    t.rows[sb] = sb < 4 ? alloc_row_t{4, QG} : sb < 11 ? alloc_row_t{3, QF} : alloc_row_t{2, QH};
  return t;
}
constexpr alloc_table_t table_a = make_ab(27);
constexpr alloc_table_t table_b = make_ab(30);
constexpr alloc_table_t table_c = make_cd(8);
constexpr alloc_table_t table_d = make_cd(12);
constexpr alloc_table_t table_lsf = make_lsf();

// MPEG-1 table by sampling frequency and bit rate per channel (kbit/s).
const alloc_table_t *choose_table(const mpadec_header_t *h)
{
  if (h->lsf)
    return &table_lsf;
  // The table has 15 entries, so bitrate_index must be 0..14 on entry. Example: index 10 is 192,
  // which for two channels is 96 each and selects table_b unless sf_index is 1.
  constexpr int16_t kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  int per_ch = kbps[h->bitrate_index] / h->channels;
  if (h->bitrate_index == 0)
    return &table_a;
  if (per_ch <= 48)
    return h->sf_index == 2 ? &table_d : &table_c;
  if (per_ch <= 80 || h->sf_index == 1)
    return &table_a;
  return &table_b;
}

// Meant for the ungrouped level counts: 7 gives 3 and 65535 gives 16.
int bits_of(int32_t levels)
{
  int b = 0;
  while ((1 << b) <= levels)
    b++;
  return b;  // levels = 2^b - 1
}

// Both channels interleave into the same 128 bytes, so channel 0 advances a copy of the position
// and channel 1 the real one. Channel 0 must go first, since its synthesis steps the ring phase
// that channel 1 then uses.
void synth_blocks(mpadec_state_t *st, int32_t (*s)[3][32], int nblocks, uint8_t *out, int32_t *pos)
{
  for (int b = 0; b < nblocks; b++) {
    if (st->hdr.channels == 1) {
      mpadec_synth_mono(st, s[0][b], out, pos);
    } else {
      int32_t p0 = *pos;
      mpadec_synth_channel(st, s[0][b], 0, out, &p0);
      mpadec_synth_channel(st, s[1][b], 1, out, pos);
    }
  }
}

}  // namespace

// Must run before Layer II decoding: until then the group tables hold only row 0 and grouped
// samples come out as zero. In map9 the digits 1 and 7 reuse rows 1 and 2, because -6/9 and 6/9
// equal -2/3 and +2/3.
void mpadec_degroup_init()
{
  static const uint8_t map3[3] = {1, 0, 2};
  static const uint8_t map5[5] = {17, 18, 0, 19, 20};
  static const uint8_t map9[9] = {21, 1, 22, 23, 0, 24, 25, 2, 26};
  build_degroup(degroup3, 3, map3);
  build_degroup(degroup5, 5, map5);
  build_degroup(degroup9, 9, map9);
}

int mpadec_layer1_decode(mpadec_state_t *st, uint8_t *out, int32_t *pos)
{
  const mpadec_header_t *h = &st->hdr;
  int nch = h->channels;
  // In joint stereo (mode 1) the subbands from the bound up share one set of samples: mode_ext 2
  // puts the bound at 12.
  st->jsbound = h->mode == 1 ? 4 * h->mode_ext + 4 : 32;
  int bound = nch == 2 ? st->jsbound : 32;
  uint8_t alloc[2][32] = {};
  uint8_t scf[2][32] = {};
  for (int sb = 0; sb < 32; sb++)
    for (int ch = 0; ch < nch; ch++) {
      if (sb >= bound && ch == 1) {
        // The shared allocation is sent once; channel 0 has just read it in this same pass. Scale
        // factors below are still read for each channel.
        alloc[1][sb] = alloc[0][sb];
        continue;
      }
      alloc[ch][sb] = uint8_t(mpadec_getbits(st, 4));
    }
  for (int sb = 0; sb < 32; sb++)
    for (int ch = 0; ch < nch; ch++)
      if (alloc[ch][sb])
        scf[ch][sb] = uint8_t(mpadec_getbits16(st, 6));
  int32_t s[2][3][32];
  // Blocks are gathered in threes, so synthesis runs four times a frame.
  for (int blk = 0; blk < 12; blk++) {
    int b3 = blk % 3;
    for (int sb = 0; sb < 32; sb++) {
      for (int ch = 0; ch < nch; ch++) {
        int a = alloc[ch][sb];
        if (!a) {
          s[ch][b3][sb] = 0;
          if (sb >= bound && nch == 2)
            s[1][b3][sb] = 0;
          // A shared subband without allocation has no bits for either channel, and both outputs
          // are already cleared.
          if (sb >= bound)
            break;
          continue;
        }
        int nb = a + 1;
        if (sb >= bound && ch == 1)
          break;  // read with channel 0
        int32_t m = int32_t(mpadec_getbits(st, nb));
        // Centres the code on zero: with nb = 4, codes 0..14 become -7..7.
        int32_t v = m - (1 << (nb - 1)) + 1;
        s[ch][b3][sb] = requantise(v, nb, scf[ch][sb]);
        if (sb >= bound && nch == 2)
          s[1][b3][sb] = alloc[1][sb] ? requantise(v, nb, scf[1][sb]) : 0;
      }
    }
    if (b3 == 2)
      synth_blocks(st, s, 3, out, pos);
  }
  if (mpadec_overrun(st))
    st->frame_errors++;
  return 0;
}

int mpadec_layer2_decode(mpadec_state_t *st, uint8_t *out, int32_t *pos)
{
  const mpadec_header_t *h = &st->hdr;
  int nch = h->channels;
  const alloc_table_t *tab = choose_table(h);
  st->alloc = tab;
  st->sblimit = tab->sblimit;
  int sblimit = tab->sblimit;
  int bound = h->mode == 1 ? 4 * h->mode_ext + 4 : sblimit;
  // The bound can lie above the table's limit: mode_ext 3 gives 16, but table_c has only 8
  // subbands.
  if (bound > sblimit)
    bound = sblimit;
  if (nch == 1)
    bound = sblimit;
  st->jsbound = bound;

  uint8_t alloc[2][32] = {};
  uint8_t scfsi[64] = {};
  uint8_t scf[2][32][3] = {};
  for (int sb = 0; sb < sblimit; sb++) {
    int nbal = tab->rows[sb].nbal;
    if (sb < bound) {
      for (int ch = 0; ch < nch; ch++)
        alloc[ch][sb] = uint8_t(mpadec_getbits(st, nbal));
    } else {
      alloc[0][sb] = alloc[1][sb] = uint8_t(mpadec_getbits(st, nbal));
    }
  }
  // Allocations, selectors and scale factors lie in the stream as three separate runs, so these
  // passes cannot be merged.
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < nch; ch++)
      if (alloc[ch][sb])
        scfsi[ch * 32 + sb] = uint8_t(mpadec_getbits16(st, 2));
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < nch; ch++) {
      if (!alloc[ch][sb])
        continue;
      uint8_t *f = scf[ch][sb];
      // The selector tells which of the three parts of the frame share a scale factor; all three
      // entries are filled whichever way they were sent.
      switch (scfsi[ch * 32 + sb]) {
      case 0:
        f[0] = uint8_t(mpadec_getbits16(st, 6));
        f[1] = uint8_t(mpadec_getbits16(st, 6));
        f[2] = uint8_t(mpadec_getbits16(st, 6));
        break;
      case 1:
        f[0] = f[1] = uint8_t(mpadec_getbits16(st, 6));
        f[2] = uint8_t(mpadec_getbits16(st, 6));
        break;
      case 2: f[0] = f[1] = f[2] = uint8_t(mpadec_getbits16(st, 6)); break;
      default:
        f[0] = uint8_t(mpadec_getbits16(st, 6));
        f[1] = f[2] = uint8_t(mpadec_getbits16(st, 6));
        break;
      }
    }

  bool damaged = false;
  int32_t s[2][3][32];
  // Each of the 12 steps carries three samples per subband, and each scale factor serves four
  // steps.
  for (int gr = 0; gr < 12; gr++) {
    int part = gr / 4;
    // Subbands without allocation or from sblimit up are skipped below and rely on this clearing.
    memset(s, 0, sizeof(s));
    for (int sb = 0; sb < sblimit; sb++) {
      int chans = sb < bound ? nch : 1;
      for (int ch = 0; ch < chans; ch++) {
        int a = alloc[ch][sb];
        if (!a)
          continue;
        int32_t levels = tab->rows[sb].levels[a];
        int rows[3];
        int32_t v[3] = {0, 0, 0};
        bool grouped = levels == 3 || levels == 5 || levels == 9;
        int nb = 0;
        if (grouped) {
          // The widths hold 27, 125 and 729 combinations, leaving spare codes such as 27..31. The
          // limit check has to come before the lookup, as those would index past the group tables.
          int width = levels == 3 ? 5 : levels == 5 ? 7 : 10;
          uint32_t code = mpadec_getbits(st, width);
          uint32_t limit = uint32_t(levels * levels * levels);
          if (code >= limit) {
            damaged = true;  // no valid stream carries it
            rows[0] = rows[1] = rows[2] = 0;
          } else {
            const uint8_t *e = levels == 3 ? degroup3[code] : levels == 5 ? degroup5[code] : degroup9[code];
            rows[0] = e[0];
            rows[1] = e[1];
            rows[2] = e[2];
          }
        } else {
          nb = bits_of(levels);
          for (int k = 0; k < 3; k++)
            v[k] = int32_t(mpadec_getbits(st, nb)) - ((1 << (nb - 1)) - 1);
        }
        // Above the bound the codes serve both channels with their own factors.
        int last = sb < bound ? ch : 1;
        // A grouped row already holds the sample's value, hence the multiplier 1; an ungrouped
        // sample is scaled by the row of its bit width.
        for (int c = ch; c <= last && c < nch; c++) {
          int f = scf[c][sb][part];
          for (int k = 0; k < 3; k++)
            s[c][k][sb] = grouped ? requantise(1, rows[k], f) : requantise(v[k], nb, f);
        }
      }
    }
    // damaged stays set until the frame ends. Silence is still synthesised, so pos advances by the
    // full 4608 bytes and the filter history stays in step.
    if (damaged || mpadec_overrun(st))
      memset(s, 0, sizeof(s));  // conceal: the rest of the frame is silent
    synth_blocks(st, s, 3, out, pos);
  }
  if (damaged || mpadec_overrun(st))
    st->frame_errors++;
  return 0;
}
