// AC-3 parametric bit allocation: PSD integration, excitation with the
// fast and slow leaks and the low-frequency compensation, masking curve and
// pointer lookup.
#include "ac3_bitalloc.h"

// Turns one channel's exponents into a bit-allocation pointer per bin through four integer stages.
// Exponents become a power value per bin and, by logarithmic addition, per band; decaying leaks
// spread the band powers into an excitation; the excitation, raised to at least the hearing
// threshold, becomes the mask; and the height of a bin's power above the adjusted mask picks its
// pointer. ac3_bitalloc runs the stages in that order on stack arrays, each reading what earlier
// ones wrote. Per-band arrays are indexed by absolute band number, so a range starting in band 31
// leaves entries 0 to 30 unwritten.
const uint8_t ac3_ba_slowdec[4] = {0x0f, 0x11, 0x13, 0x15};
const uint8_t ac3_ba_fastdec[4] = {0x3f, 0x53, 0x67, 0x7b};
const uint16_t ac3_ba_slowgain[4] = {0x540, 0x4d8, 0x478, 0x410};
const uint16_t ac3_ba_dbpbtab[4] = {0x000, 0x700, 0x900, 0xb00};
const int16_t ac3_ba_floortab[8] = {0x2f0, 0x2b0, 0x270, 0x230, 0x1f0, 0x170, 0x0f0, int16_t(0xf800)};
const uint16_t ac3_ba_fastgain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};

namespace {

// Band edges: single bins up to 28, then bands ending at these bins.
constexpr uint8_t band_ends[22] = {31, 34, 37, 40,  43,  46,  49,  55,  61,  67,  73,
                                   79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253};

struct bands_t {
  uint8_t start[AC3_BA_BANDS];
  uint8_t size[AC3_BA_BANDS];
  uint8_t mask[AC3_BA_BINS];
};
// Builds the lookup tables at compile time. Bands 0 to 27 hold one bin each; from there each band
// starts where the last one ended, so band 28 covers bins 28 to 30 and band 49 covers bins 229 to
// 252.
constexpr bands_t make_bands()
{
  bands_t b{};
  for (int k = 0; k < 28; k++) {
    b.start[k] = uint8_t(k);
    b.size[k] = 1;
  }
  int s = 28;
  for (int k = 0; k < 22; k++) {
    b.start[28 + k] = uint8_t(s);
    b.size[28 + k] = uint8_t(band_ends[k] - s);
    s = band_ends[k];
  }
  for (int k = 0; k < AC3_BA_BANDS; k++)
    for (int i = b.start[k]; i < b.start[k] + b.size[k]; i++)
      b.mask[i] = uint8_t(k);
  // Bins 253 to 255 lie in no band, but are mapped to the last one so that every index from 0 to
  // 255 gives a valid band.
  for (int i = 253; i < AC3_BA_BINS; i++)
    b.mask[i] = AC3_BA_BANDS - 1;
  return b;
}
constexpr bands_t bands = make_bands();

// Correction for adding two powers in the log domain, indexed by half their difference. Equal
// powers add 64, half of one exponent step (128); entries not listed are zero-initialised, so a
// far weaker bin adds nothing.
constexpr uint8_t latab[256] = {
    0x40, 0x3f, 0x3e, 0x3d, 0x3c, 0x3b, 0x3a, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x34, 0x33, 0x32, 0x31,
    0x30, 0x2f, 0x2f, 0x2e, 0x2d, 0x2c, 0x2c, 0x2b, 0x2a, 0x29, 0x29, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24,
    0x24, 0x23, 0x23, 0x22, 0x21, 0x21, 0x20, 0x20, 0x1f, 0x1e, 0x1e, 0x1d, 0x1d, 0x1c, 0x1c, 0x1b, 0x1b,
    0x1a, 0x1a, 0x19, 0x19, 0x18, 0x18, 0x17, 0x17, 0x16, 0x16, 0x15, 0x15, 0x15, 0x14, 0x14, 0x13, 0x13,
    0x13, 0x12, 0x12, 0x12, 0x11, 0x11, 0x11, 0x10, 0x10, 0x10, 0x0f, 0x0f, 0x0f, 0x0e, 0x0e, 0x0e, 0x0d,
    0x0d, 0x0d, 0x0d, 0x0c, 0x0c, 0x0c, 0x0c, 0x0b, 0x0b, 0x0b, 0x0b, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x09,
    0x09, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x06,
    0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x04, 0x04,
    0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01};  // 0 from index 210 on

constexpr uint16_t hth[3][AC3_BA_BANDS] = {
    {0x04d0, 0x04d0, 0x0440, 0x0400, 0x03e0, 0x03c0, 0x03b0, 0x03b0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0,
     0x0390, 0x0390, 0x0390, 0x0380, 0x0380, 0x0370, 0x0370, 0x0360, 0x0360, 0x0350, 0x0350, 0x0340, 0x0340,
     0x0330, 0x0320, 0x0310, 0x0300, 0x02f0, 0x02f0, 0x02f0, 0x02f0, 0x0300, 0x0310, 0x0340, 0x0390, 0x03e0,
     0x0420, 0x0460, 0x0490, 0x04a0, 0x0460, 0x0440, 0x0440, 0x0520, 0x0800, 0x0840, 0x0840},
    {0x04f0, 0x04f0, 0x0460, 0x0410, 0x03e0, 0x03d0, 0x03c0, 0x03b0, 0x03b0, 0x03a0, 0x03a0, 0x03a0, 0x03a0,
     0x03a0, 0x0390, 0x0390, 0x0390, 0x0380, 0x0380, 0x0380, 0x0370, 0x0370, 0x0360, 0x0360, 0x0350, 0x0350,
     0x0340, 0x0340, 0x0320, 0x0310, 0x0300, 0x02f0, 0x02f0, 0x02f0, 0x02f0, 0x0300, 0x0320, 0x0350, 0x0390,
     0x03e0, 0x0420, 0x0450, 0x04a0, 0x0490, 0x0460, 0x0440, 0x0480, 0x0630, 0x0840, 0x0840},
    {0x0580, 0x0580, 0x04b0, 0x0450, 0x0420, 0x03f0, 0x03e0, 0x03d0, 0x03c0, 0x03b0, 0x03b0, 0x03b0, 0x03a0,
     0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x03a0, 0x0390, 0x0390, 0x0390, 0x0390, 0x0380, 0x0380,
     0x0380, 0x0370, 0x0360, 0x0350, 0x0340, 0x0330, 0x0320, 0x0310, 0x0300, 0x02f0, 0x02f0, 0x02f0, 0x0300,
     0x0310, 0x0330, 0x0350, 0x03c0, 0x0410, 0x0470, 0x04a0, 0x0460, 0x0440, 0x0450, 0x04e0},
};

constexpr uint8_t baptab[64] = {0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,
                                6,  6,  6,  7,  7,  7,  7,  8,  8,  8,  8,  9,  9,  9,  9,  10,
                                10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 13, 14,
                                14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15};

int16_t max16(int a, int b) { return int16_t(a > b ? a : b); }

// Returns the updated low-frequency compensation, which the caller carries from band to band. A
// rise of exactly 256 (two exponent steps) to the next band sets it afresh, a fall lowers it by
// 64, and anything else below bin 20 leaves it alone. From bin 20 on it only decays, by 128 a
// band, and never goes below 0.
int lowcomp(int a, int b0, int b1, int bin)
{
  if (bin < 7) {
    if (b0 + 256 == b1)
      a = 384;
    else if (b0 > b1)
      a = a - 64 > 0 ? a - 64 : 0;
  } else if (bin < 20) {
    if (b0 + 256 == b1)
      a = 320;
    else if (b0 > b1)
      a = a - 64 > 0 ? a - 64 : 0;
  } else {
    a = a - 128 > 0 ? a - 128 : 0;
  }
  return a;
}

}  // namespace

int ac3_ba_band_of(int bin) { return bands.mask[bin & 255]; }
int ac3_ba_band_start(int band) { return bands.start[band < AC3_BA_BANDS ? band : AC3_BA_BANDS - 1]; }

// Needs end > start, because the band loop runs once before it tests the range. An exponent of 0
// gives a power of 3072 and each step takes off 128, so 24 gives 0.
void ac3_ba_psd(const uint8_t *exps, int start, int end, int16_t *psd, int16_t *bndpsd)
{
  for (int bin = start; bin < end; bin++)
    psd[bin] = int16_t(3072 - (exps[bin] << 7));
  int j = start;
  int k = bands.mask[start];
  int lastbin;
  do {
    lastbin = bands.start[k] + bands.size[k];
    if (lastbin > end)
      lastbin = end;
    int v = psd[j++];
    for (; j < lastbin; j++) {
      // The larger power is kept and the table adds the share of the smaller. Three bins of 1792:
      // the first two give 1792 + 64 = 1856, then the difference 64 looks up entry 32, which is
      // 37, for 1893.
      int c = v - psd[j];
      int a = (c < 0 ? -c : c) >> 1;
      if (a > 255)
        a = 255;
      v = (c >= 0 ? v : psd[j]) + latab[a];
    }
    bndpsd[k] = int16_t(v);
    k++;
  } while (end > lastbin);
}

// A range starting in band 0 sets up its own leaks and ignores those in p. Any other range starts
// from the leaks in p and gets no low-frequency compensation. Since p is overwritten with the
// final leaks, its initial values must be loaded again before another run.
int ac3_ba_excitation(ac3_ba_params_t *p, const int16_t *bndpsd, int16_t *excite)
{
  int bndstrt = bands.mask[p->start];
  int bndend = bands.mask[p->end - 1] + 1;
  int fastleak = p->fastleak, slowleak = p->slowleak;
  int begin;
  if (bndstrt == 0) {
    int lc = 0;
    lc = lowcomp(lc, bndpsd[0], bndpsd[1], 0);
    excite[0] = int16_t(bndpsd[0] - p->fgain - lc);
    lc = lowcomp(lc, bndpsd[1], bndpsd[2], 1);
    excite[1] = int16_t(bndpsd[1] - p->fgain - lc);
    begin = 7;
    for (int bin = 2; bin < 7; bin++) {
      // A range of seven bands ends at bin 6, so there is no next band to compare with and the
      // compensation stays as it was.
      bool lfe_edge = bndend == 7 && bin == 6;
      if (!lfe_edge)
        lc = lowcomp(lc, bndpsd[bin], bndpsd[bin + 1], bin);
      // While the power keeps falling, the leaks are set straight from the current band without
      // decay. The first band that is not above its successor ends this phase, and decaying starts
      // at the band after it.
      fastleak = bndpsd[bin] - p->fgain;
      slowleak = bndpsd[bin] - p->sgain;
      excite[bin] = int16_t(fastleak - lc);
      if (!lfe_edge && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    int stop = bndend < 22 ? bndend : 22;
    for (int bin = begin; bin < stop; bin++) {
      if (!(bndend == 7 && bin == 6))
        lc = lowcomp(lc, bndpsd[bin], bndpsd[bin + 1], bin);
      // Each leak drops by its decay but never below the current band's power less its gain, so a
      // loud band goes on masking the higher bands after it. The compensation lowers only the fast
      // leak here.
      fastleak -= p->fdecay;
      fastleak = max16(fastleak, bndpsd[bin] - p->fgain);
      slowleak -= p->sdecay;
      slowleak = max16(slowleak, bndpsd[bin] - p->sgain);
      excite[bin] = max16(fastleak - lc, slowleak);
    }
    begin = 22;
  } else {
    begin = bndstrt;
  }
  for (int bin = begin; bin < bndend; bin++) {
    fastleak -= p->fdecay;
    fastleak = max16(fastleak, bndpsd[bin] - p->fgain);
    slowleak -= p->sdecay;
    slowleak = max16(slowleak, bndpsd[bin] - p->sgain);
    excite[bin] = max16(fastleak, slowleak);
  }
  p->fastleak = int16_t(fastleak);
  p->slowleak = int16_t(slowleak);
  return bndend - bndstrt;
}

void ac3_ba_mask(const ac3_ba_params_t *p, const int16_t *bndpsd, const int16_t *excite, const int16_t *delta,
                 int16_t *mask)
{
  int bndstrt = bands.mask[p->start];
  int bndend = bands.mask[p->end - 1] + 1;
  for (int b = bndstrt; b < bndend; b++) {
    int e = excite[b];
    // Bands below the knee have their excitation raised by a quarter of the shortfall: knee 2304
    // and power 1792 give 512 >> 2 = 128.
    if (bndpsd[b] < p->dbknee)
      e += (p->dbknee - bndpsd[b]) >> 2;
    int h = hth[p->fscod][b >> p->halfrate];
    int m = e > h ? e : h;
    // Added after the threshold comparison, so a negative offset can bring the mask below the
    // hearing threshold.
    if (delta)
      m += delta[b];
    mask[b] = int16_t(m);
  }
}

// Needs end > start unless all_zero is set. counts is added to and never cleared, so totals can
// run over several channels; the caller has to zero it first.
int ac3_ba_bap(const ac3_ba_params_t *p, const int16_t *psd, const int16_t *mask, uint8_t *bap,
               uint16_t *counts, int strict)
{
  int rc = 0;
  if (p->all_zero) {
    for (int i = p->start; i < p->end; i++)
      bap[i] = 0;
    if (counts)
      counts[0] = uint16_t(counts[0] + (p->end - p->start));
    return 0;
  }
  int i = p->start;
  int j = bands.mask[p->start];
  int lastbin;
  do {
    lastbin = bands.start[j] + bands.size[j];
    if (lastbin > p->end)
      lastbin = p->end;
    // The floor is taken off before limiting and rounding and put back afterwards, so the mask is
    // rounded down to steps of 32 relative to the floor. With mask 1000, offset 0 and floor 496,
    // 504 becomes 480 and m is 976; a power of 1792 then gives (1792 - 976) >> 5 = 25, which is
    // pointer 8.
    int m = mask[j] - p->snroffset - p->floor;
    if (m < 0)
      m = 0;
    if (m > 0x1FE0) {
      if (strict)
        rc = -1;
      m = 0x1FE0;
    }
    m = (m & 0x1FE0) + p->floor;
    for (; i < lastbin; i++) {
      int a = (psd[i] - m) >> 5;
      a = a < 0 ? 0 : a > 63 ? 63 : a;
      bap[i] = baptab[a];
      if (counts)
        counts[bap[i]]++;
    }
    j++;
  } while (p->end > lastbin);
  return rc;
}

int ac3_bitalloc(ac3_ba_params_t *p, const uint8_t *exps, const int16_t *delta, uint8_t *bap,
                 uint16_t *counts, int strict)
{
  int16_t psd[AC3_BA_BINS], bndpsd[AC3_BA_BANDS], excite[AC3_BA_BANDS], mask[AC3_BA_BANDS];
  // An empty range must leave here, since the stages below process at least one band and look up
  // bin end - 1.
  if (p->end <= p->start)
    return 0;
  ac3_ba_psd(exps, p->start, p->end, psd, bndpsd);
  ac3_ba_excitation(p, bndpsd, excite);
  ac3_ba_mask(p, bndpsd, excite, delta, mask);
  return ac3_ba_bap(p, psd, mask, bap, counts, strict);
}
