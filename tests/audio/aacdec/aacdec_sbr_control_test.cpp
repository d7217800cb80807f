// SBR band tables against a double-precision model of their formulas; the
// header, the time grid and the CRC-10 on hand-built payloads.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "audio/aacdec/aacdec_sbr_dec.h"

namespace {

using V = std::vector<int>;

// Halves round towards plus infinity: 2.5 gives 3 and -2.5 gives -2. The band formulas depend on
// this at their borders.
int nint(double x) { return (int)std::floor(x + 0.5); }

// The standard's derivation in double precision.
struct Model {
  // The border arrays hold QMF subband numbers, so a table of n bands has n + 1 entries; pcount
  // and pstart hold one entry per patch.
  int k0, k2, kx, m, nq;
  V master, high, low, noise, pcount, pstart, lim;
  // Stays false on every early return of model(), so a refused header is one whose derivation did
  // not reach the end. The other fields may then be partly filled.
  bool ok = false;
};

// Widths of n bands spaced geometrically from a to b, in ascending order. Borders are rounded
// before they are subtracted, so the widths add up to exactly b - a. For 8, 16 and 4 the rounded
// borders 8, 10, 11, 13, 16 give 2, 1, 2, 3, sorted to 1, 2, 2, 3. With too many bands a width can
// be 0, which model() refuses later.
V log_dk(int a, int b, int n)
{
  V dk(n);
  for (int k = 0; k < n; k++)
    dk[k] = nint(a * std::pow((double)b / a, (k + 1.0) / n)) -
            nint(a * std::pow((double)b / a, (double)k / n));
  std::sort(dk.begin(), dk.end());
  return dk;
}

// Follows the chain start and stop subband, master table, high, low and noise tables, patches,
// limiter bands. A later stage reads the earlier ones, so the order matters. The rate is the SBR
// output rate and must be one of the six in the offset table: for another one, off stays empty and
// cannot be indexed.
Model model(const aacdec_sbr_header_t &h, int fs)
{
  Model r;
  static const std::vector<std::pair<int, V>> offsets = {
      {16000, {-8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}},
      {22050, {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13}},
      {24000, {-5, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16}},
      {32000, {-6, -4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16}},
      {44100, {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20}},
      {48000, {-4, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20}}};
  V off;
  for (auto &o : offsets)
    if (o.first == fs)
      off = o.second;
  // Hertz to subbands: 64 subbands span fs / 2, hence the factor 128 / fs. At 44100 Hz these are
  // nint(11.61) = 12 and nint(23.22) = 23, and start_freq 5 with offset 2 gives k0 = 14.
  int smin = nint((fs < 32000 ? 3000 : 4000) * 128.0 / fs),
      tmin = nint((fs < 32000 ? 6000 : 8000) * 128.0 / fs);
  r.k0 = smin + off[h.start_freq];
  if (h.stop_freq == 14)
    r.k2 = 2 * r.k0;
  else if (h.stop_freq == 15)
    r.k2 = 3 * r.k0;
  else {
    // The stop subband climbs by the narrowest of 13 widths first, so higher stop_freq values take
    // larger steps. At 44100 Hz stop_freq 0 stays at 23, and 13 would add the whole list and reach
    // 64.
    V dk = log_dk(tmin, 64, 13);
    r.k2 = tmin;
    for (int i = 0; i < h.stop_freq; i++)
      r.k2 += dk[i];
  }
  // Tripling k0 can pass the end of the filter bank: 3 x 31 = 93 becomes 64.
  r.k2 = std::min(r.k2, 64);
  if (r.k2 <= r.k0)
    return r;
  V dk;
  if (h.freq_scale == 0) {
    // Linear spacing with an even band count. From 14 to 33 with alter_scale set, n = 2 * (19 / 4)
    // = 8 bands of 2 cover 16 subbands and leave diff = 3.
    int step = h.alter_scale ? 2 : 1, n = h.alter_scale ? 2 * ((r.k2 - r.k0) / 4) : 2 * ((r.k2 - r.k0) / 2);
    if (n <= 0)
      return r;
    dk.assign(n, step);
    int diff = r.k2 - (r.k0 + n * step), incr = diff > 0 ? -1 : 1, k = diff > 0 ? n - 1 : 0;
    // Missing subbands go one each to the top bands, working downwards; with 3 missing the last
    // three widths become 3. The bounds on k end the loop when there are fewer bands than missing
    // subbands: 7 subbands in 2 bands give 3 and 3, one short of k2.
    while (diff != 0 && k >= 0 && k < n) {
      dk[k] -= incr;
      k += incr;
      diff += incr;
    }
  } else {
    // Bands per octave. The warp of 1.3 applies just to the region above k1 and makes its bands
    // wider.
    int bands = h.freq_scale == 1 ? 12 : h.freq_scale == 2 ? 10 : 8;
    double warp = h.alter_scale ? 1.3 : 1.0;
    // A wide range is split at one octave above k0, and the two parts get their own band counts.
    bool two = (double)r.k2 / r.k0 > 2.2449;
    int k1 = two ? 2 * r.k0 : r.k2;
    // Halving before rounding and doubling after keeps the count even. A full octave at 10 bands
    // gives 2 * nint(5) = 10; the upper part from 28 to 64 with warp 1.3 gives 2 * nint(4.59) =
    // 10.
    int n0 = 2 * nint(bands * std::log((double)k1 / r.k0) / (2 * std::log(2.0)));
    if (n0 <= 0)
      return r;
    dk = log_dk(r.k0, k1, n0);
    if (two) {
      int n1 = 2 * nint(bands * std::log((double)r.k2 / k1) / (2 * std::log(2.0) * warp));
      if (n1 > 0) {
        V d1 = log_dk(k1, r.k2, n1);
        // Widths should not shrink across the split. The first upper band is raised to the last
        // lower width and the last upper band pays for it, so the sum still ends at k2: after a
        // lower width of 4, the widths 3, 4, 5, 6 become 4, 4, 5, 5. n1 is even and positive here,
        // so the first and last are different bands.
        if (d1[0] < dk.back()) {
          int change = dk.back() - d1[0];
          d1[0] += change;
          d1[n1 - 1] -= change;
          std::sort(d1.begin(), d1.end());
        }
        dk.insert(dk.end(), d1.begin(), d1.end());
      }
    }
  }
  r.master = {r.k0};
  for (int d : dk) {
    // Rounding or the transfer above can leave an empty or negative band; such a table is refused,
    // as its borders would not increase.
    if (d <= 0)
      return r;
    r.master.push_back(r.master.back() + d);
  }
  int nm = (int)dk.size();
  // The crossover drops this many of the lowest master bands, and at least one has to remain.
  if (h.xover_band >= nm)
    return r;
  r.high.assign(r.master.begin() + h.xover_band, r.master.end());
  int nh = (int)r.high.size() - 1;
  r.kx = r.high[0];
  r.m = r.high[nh] - r.kx;
  // The core runs at half the output rate and fills 32 of the 64 subbands, so an SBR range
  // starting above 32 would leave a gap.
  if (r.kx > 32)
    return r;
  int nl = nh / 2 + nh % 2;
  if (nl <= 0 || nl > 24)
    return r;
  // Low bands join pairs of high bands. With an odd count the first low band holds a single high
  // band: 5 high bands use borders 0, 1, 3, 5, while 4 use 0, 2, 4.
  for (int k = 0; k <= nl; k++)
    r.low.push_back(r.high[k == 0 ? 0 : 2 * k - nh % 2]);
  // noise_bands counts bands per octave of the SBR range; the lower limit of 1 also covers
  // noise_bands 0.
  r.nq = std::max(1, nint(h.noise_bands * std::log((double)r.k2 / r.kx) / std::log(2.0)));
  if (r.nq > 5)
    return r;
  r.noise = {r.low[0]};
  for (int k = 1, i = 0; k <= r.nq; k++) {
    // The low bands still left are shared among the noise bands still left, so the last border
    // lands on nl. Five low bands in three noise bands end at 1, 3 and 5.
    i += (nl - i) / (r.nq + 1 - k);
    r.noise.push_back(r.low[i]);
  }
  // Patches.
  int msb = r.k0, usb = r.kx, goal = nint(2.048e6 / fs), k = nm, sb = 0;
  // Patching aims first at the master border at or above goal (46 at 44100 Hz) if the SBR range
  // extends past it, otherwise at the top border.
  if (goal < r.kx + r.m)
    for (k = 0; k < nm && r.master[k] < goal; k++) {
    }
  int rounds = 0;
  do {
    int j = k + 1, odd;
    // Steps down from border k until a patch ending at sb can be filled from below k0. odd makes
    // the shift sb - (k0 - odd) even: k0 = 14 and sb = 25 give odd = 1 and a shift of 12. The
    // bound on sb also keeps the source from reaching down to subband 0.
    do {
      j--;
      sb = r.master[j];
      odd = (sb - 2 + r.k0) % 2;
    } while (j > 0 && sb > r.k0 - 1 + msb - odd);
    // Some layouts make no further progress and would repeat forever; the round limit turns them
    // into refusals.
    if (++rounds > 64)
      return r;  // no way up to the stop band
    int cnt = std::max(sb - usb, 0);
    // An empty patch is not stored. msb is then moved to kx, which changes the bound on sb for the
    // next round.
    if (cnt > 0) {
      r.pcount.push_back(cnt);
      r.pstart.push_back(r.k0 - odd - cnt);
      usb = msb = sb;
    } else
      msb = r.kx;
    // Once sb comes within 3 subbands of the current target, the target becomes the top of the
    // range.
    if (r.master[k] - sb < 3)
      k = nm;
  } while (sb != r.kx + r.m);
  // A last patch narrower than 3 subbands is dropped unless it is the sole one, so the patches can
  // end below kx + m.
  if (r.pcount.size() > 1 && r.pcount.back() < 3) {
    r.pcount.pop_back();
    r.pstart.pop_back();
  }
  if (r.pcount.size() > 6)
    return r;
  // Limiter bands.
  if (h.limiter_bands == 0) {
    r.lim = {r.low[0], r.low[nl]};
  } else {
    // Limiter bands per octave for settings 1 to 3; setting 0 was handled above as one band over
    // the whole range.
    double lb = h.limiter_bands == 1 ? 1.2 : h.limiter_bands == 2 ? 2.0 : 3.0;
    V pb = {r.kx};
    for (int c : r.pcount)
      pb.push_back(pb.back() + c);
    auto is_pb = [&](int v) { return std::find(pb.begin(), pb.end(), v) != pb.end(); };
    r.lim = r.low;
    // Just the inner patch borders are added: the first is kx, already in the low table, and the
    // last ends the patches.
    r.lim.insert(r.lim.end(), pb.begin() + 1, pb.end() - 1);
    std::sort(r.lim.begin(), r.lim.end());
    for (size_t i = 1; i < r.lim.size();) {
      // Borders closer than about half a limiter band are merged. At 2 bands per octave, 20 and 23
      // give 0.40 and merge, while 20 and 24 give 0.53 and stay. After an erase i is not advanced,
      // so the next border is tested against the one that was kept.
      if (std::log2((double)r.lim[i] / r.lim[i - 1]) * lb < 0.49) {
        if (r.lim[i] == r.lim[i - 1])
          r.lim.erase(r.lim.begin() + i);
        else if (is_pb(r.lim[i])) {
          // Patch borders win over ordinary ones, and two of them both stay however close. kx is
          // itself in pb, so the first border is never the one erased here.
          if (is_pb(r.lim[i - 1]))
            i++;
          else
            r.lim.erase(r.lim.begin() + i - 1);
        } else
          r.lim.erase(r.lim.begin() + i);
      } else
        i++;
    }
  }
  r.ok = true;
  return r;
}

// n counts entries, so callers pass bands + 1 for border tables. Widening to int also makes a
// failed comparison print numbers rather than characters.
V as_vec(const uint8_t *p, int n) { return V(p, p + n); }

TEST(AacdecSbrTables, MatchTheDoubleModelForEveryHeaderAndRate)
{
  // The loops make 6 x 16 x 16 x 4 x 2 x 4 = 49152 headers; valid counts those the model accepts.
  int checked = 0, valid = 0;
  for (int fs : {16000, 22050, 24000, 32000, 44100, 48000})
    for (int start = 0; start < 16; start++)
      for (int stop = 0; stop < 16; stop++)
        for (int scale = 0; scale < 4; scale++)
          for (int alter = 0; alter < 2; alter++)
            for (int var = 0; var < 4; var++) {
              // xover, noise and limiter settings vary with the other fields to cover them all.
              aacdec_sbr_header_t h{};
              h.start_freq = (uint8_t)start, h.stop_freq = (uint8_t)stop, h.freq_scale = (uint8_t)scale;
              h.alter_scale = (uint8_t)alter, h.xover_band = (uint8_t)((var + start) % 3);
              h.noise_bands = (uint8_t)((var + stop) % 4), h.limiter_bands = (uint8_t)var;
              Model m = model(h, fs);
              aacdec_sbr_tables_t t{};
              int rc = aacdec_sbr_freq_tables(&t, &h, fs);
              checked++;
              // Called from the failure messages, so the text is built just when an assertion
              // fails.
              auto at = [&] {
                return std::to_string(fs) + " start " + std::to_string(start) + " stop " +
                       std::to_string(stop) + " scale " + std::to_string(scale) + " alter " +
                       std::to_string(alter) + " var " + std::to_string(var);
              };
              // Refusals must agree too: the decoder may neither accept a header the model rejects
              // nor the reverse.
              ASSERT_EQ(rc == 0, m.ok)
                  << at() << " model master " << ::testing::PrintToString(m.master) << " kx " << m.kx
                  << " nq " << m.nq << " patches " << ::testing::PrintToString(m.pcount);
              if (!m.ok)
                continue;
              valid++;
              ASSERT_EQ(as_vec(t.f_master, t.n_master + 1), m.master) << at();
              ASSERT_EQ(as_vec(t.f_high, t.n_high + 1), m.high) << at();
              ASSERT_EQ(as_vec(t.f_low, t.n_low + 1), m.low) << at();
              ASSERT_EQ(as_vec(t.f_noise, t.n_noise + 1), m.noise) << at();
              ASSERT_EQ(as_vec(t.patch_count, t.n_patches), m.pcount) << at();
              ASSERT_EQ(as_vec(t.patch_start, t.n_patches), m.pstart) << at();
              ASSERT_EQ(as_vec(t.f_limit, t.n_limit + 1), m.lim) << at();
              ASSERT_EQ(t.kx, m.kx) << at();
            }
  EXPECT_GT(valid, checked / 4);  // the comparison is not carried by refusals alone
}

TEST(AacdecSbrTables, RefusesUnsupportedRatesAndImpossibleLayouts)
{
  aacdec_sbr_header_t h{};
  h.start_freq = 5, h.stop_freq = 9, h.freq_scale = 2, h.alter_scale = 1, h.noise_bands = 2;
  aacdec_sbr_tables_t t{};
  // The same header succeeds at a supported rate first, so the refusals below come from the rate.
  EXPECT_EQ(aacdec_sbr_freq_tables(&t, &h, 44100), 0);
  for (int fs : {8000, 11025, 64000, 88200, 96000})
    EXPECT_EQ(aacdec_sbr_freq_tables(&t, &h, fs), -1) << fs;
  h.xover_band = 7;  // beyond a master table of a few bands
  // At 16000 Hz this gives k0 = 24 + 7 = 31 and k2 = 48, and 8 bands per octave make 2 *
  // nint(2.52) = 6 master bands, fewer than the crossover of 7.
  h.stop_freq = 0, h.start_freq = 15, h.freq_scale = 3;
  EXPECT_EQ(aacdec_sbr_freq_tables(&t, &h, 16000), -1);
}

TEST(AacdecSbrTables, Log2AndShellSort)
{
  // 268435456 is 2^28. The input 255 gives 7.994, just below the 8.0 where a signed 32-bit Q28
  // value ends, and 1e-8 allows under 3 units of the last place.
  for (int x : {1, 2, 3, 7, 64, 127, 255})
    EXPECT_NEAR(aacdec_sbr_log2_q28((uint32_t)x) / 268435456.0, std::log2((double)x), 1e-8) << x;
  uint8_t v[40];
  // The 40 values fall on 23 residues, so the sort meets duplicates as well as disorder.
  for (int i = 0; i < 40; i++)
    v[i] = (uint8_t)((i * 37 + 11) % 23);
  std::vector<uint8_t> want(v, v + 40);
  std::sort(want.begin(), want.end());
  aacdec_sbr_shell_sort(v, 40);
  EXPECT_EQ(std::vector<uint8_t>(v, v + 40), want);
}

// MSB-first bit writer for hand-built payloads.
struct Bits {
  std::vector<uint8_t> b;
  int n = 0;
  // Writes the low len bits of v and ignores higher ones. Returning the object lets a payload be
  // written as one chain of fields.
  Bits &put(uint32_t v, int len)
  {
    for (int i = len - 1; i >= 0; i--, n++) {
      if (n % 8 == 0)
        b.push_back(0);
      if ((v >> i) & 1)
        b.back() |= (uint8_t)(0x80 >> (n % 8));
    }
    return *this;
  }
  // Appends 8 zero bytes behind the payload while n still counts just the written bits. Call it
  // after the last put: a later put would land in or after the padding.
  aacdec_bs_t reader()
  {
    aacdec_bs_t bs;
    b.resize(b.size() + 8);
    aacdec_bs_open_counted(&bs, b.data(), n);
    return bs;
  }
};

TEST(AacdecSbrSyntax, HeaderDefaultsExtrasAndResetRule)
{
  aacdec_sbr_header_t h{};
  Bits a;
  // 1 + 4 + 4 + 3 + 2 + 1 + 1 = 16 bits. Both extra flags are 0, so the remaining fields must take
  // the defaults checked below.
  a.put(1, 1).put(5, 4).put(9, 4).put(1, 3).put(0, 2).put(0, 1).put(0, 1);
  aacdec_bs_t bs = a.reader();
  EXPECT_EQ(aacdec_sbr_header(&bs, &h, 0), 1);
  EXPECT_EQ(bs.bits_used, 16);
  EXPECT_EQ(h.amp_res, 1);
  EXPECT_EQ(h.start_freq, 5);
  EXPECT_EQ(h.stop_freq, 9);
  EXPECT_EQ(h.xover_band, 1);
  EXPECT_EQ((V{h.freq_scale, h.alter_scale, h.noise_bands}), (V{2, 1, 2}));
  EXPECT_EQ((V{h.limiter_bands, h.limiter_gains, h.interpol_freq, h.smoothing_mode}), (V{2, 2, 1, 1}));

  struct Case {
    const char *what;
    int extra2_gains, start, scale;
    int reset;
  };
  const Case cases[] = {
      {"same header", 2, 5, 2, 0},
      {"only the limiter gains", 3, 5, 2, 0},
      {"start frequency", 2, 6, 2, 1},
      {"frequency scale", 2, 5, 1, 1},
  };
  // Each case parses over a copy of h, because the result depends on the previous header. The
  // return value asks for a reset when a field feeding the band tables changed. Smoothing changes
  // from 1 to 0 in all four cases and does not cause one by itself.
  for (const Case &c : cases) {
    aacdec_sbr_header_t cur = h;
    Bits p;
    p.put(1, 1).put((uint32_t)c.start, 4).put(9, 4).put(1, 3).put(0, 2).put(1, 1).put(1, 1);
    p.put((uint32_t)c.scale, 2).put(1, 1).put(2, 2);                   // extra 1
    // The 16 bits of the basic header, 5 of extra 1 and 6 of extra 2 make the 27 expected below.
    p.put(2, 2).put((uint32_t)c.extra2_gains, 2).put(1, 1).put(0, 1);  // extra 2
    aacdec_bs_t r = p.reader();
    EXPECT_EQ(aacdec_sbr_header(&r, &cur, 1), c.reset) << c.what;
    EXPECT_EQ(cur.limiter_gains, c.extra2_gains) << c.what;
    EXPECT_EQ(cur.smoothing_mode, 0) << c.what;
    EXPECT_EQ(r.bits_used, 27) << c.what;
  }
  aacdec_sbr_header_t cur = h;
  Bits p;
  p.put(1, 1).put(5, 4).put(9, 4).put(1, 3).put(0, 2).put(0, 1).put(0, 1);
  aacdec_bs_t r = p.reader();
  EXPECT_EQ(aacdec_sbr_header(&r, &cur, 0), 1) << "no valid tables yet";
}

TEST(AacdecSbrSyntax, GridsOfEachFrameClass)
{
  struct Case {
    const char *what;
    std::vector<std::pair<uint32_t, int>> fields;
    V border, noise_border, freq_res;
  };
  // A relative border field v stands for 2v + 2 slots. In VARVAR the values 1 and 0 put the inner
  // borders at 1 + 4 = 5 and 17 - 2 = 15; pointer 0 puts the middle noise border at 15.
  const Case cases[] = {
      {"FIXFIX 1", {{0, 2}, {0, 2}, {1, 1}}, {0, 16}, {0, 16}, {1}},
      {"FIXFIX 4", {{0, 2}, {2, 2}, {0, 1}}, {0, 4, 8, 12, 16}, {0, 8, 16}, {0, 0, 0, 0}},
      // var_bord_1 1, two relative borders 4 and 2 from the end, pointer 0, resolutions reversed.
      {"FIXVAR",
       {{1, 2}, {1, 2}, {2, 2}, {0, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 1}, {1, 1}},
       {0, 11, 15, 17},
       {0, 15, 17},
       {1, 0, 0}},
      // var_bord_0 2, one relative border 6, pointer 2 (the last border but one), resolutions 0 1.
      {"VARFIX", {{2, 2}, {2, 2}, {1, 2}, {2, 2}, {2, 2}, {0, 1}, {1, 1}}, {2, 8, 16}, {2, 8, 16}, {0, 1}},
      {"VARVAR",
       {{3, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}, {0, 2}, {0, 2}, {1, 1}, {1, 1}, {0, 1}},
       {1, 5, 15, 17},
       {1, 15, 17},
       {1, 1, 0}},
  };
  for (const Case &c : cases) {
    Bits p;
    for (auto &f : c.fields)
      p.put(f.first, f.second);
    aacdec_bs_t bs = p.reader();
    aacdec_sbr_grid_t g{};
    ASSERT_EQ(aacdec_sbr_grid(&bs, &g), 0) << c.what;
    // Using exactly the written bits shows that field widths depending on the envelope count, such
    // as the pointer's, were read correctly.
    EXPECT_EQ(bs.bits_used, p.n) << c.what;
    EXPECT_EQ(as_vec(g.border, g.n_env + 1), c.border) << c.what;
    EXPECT_EQ(as_vec(g.noise_border, g.n_noise + 1), c.noise_border) << c.what;
    EXPECT_EQ(as_vec(g.freq_res, g.n_env), c.freq_res) << c.what;
  }
}

TEST(AacdecSbrSyntax, GridsThatFailTheFrameCheck)
{
  struct Case {
    const char *what;
    std::vector<std::pair<uint32_t, int>> fields;
  };
  // The last case runs from 3 in steps of 8 to 27, then takes -8, 0, 8 and 16 from the end border,
  // so its borders go backwards.
  const Case cases[] = {
      {"eight envelopes", {{0, 2}, {3, 2}, {0, 1}}},
      {"pointer above the envelope count", {{2, 2}, {0, 2}, {1, 2}, {0, 2}, {3, 2}}},
      {"first border above 3 slots is impossible; borders not increasing",
       {{3, 2},
        {3, 2},
        {0, 2},
        {3, 2},
        {3, 2},
        {3, 2},
        {3, 2},
        {3, 2},
        {3, 2},
        {0, 3},
        {0, 1},
        {0, 1},
        {0, 1},
        {0, 1},
        {0, 1},
        {0, 1},
        {0, 1}}},
  };
  for (const Case &c : cases) {
    Bits p;
    for (auto &f : c.fields)
      p.put(f.first, f.second);
    aacdec_bs_t bs = p.reader();
    aacdec_sbr_grid_t g{};
    EXPECT_EQ(aacdec_sbr_grid(&bs, &g), -1) << c.what;
  }
  // A hand-filled grid passes first, so the refusal after moving the noise border to 9 is due to
  // that change.
  aacdec_sbr_grid_t g{};
  g.n_env = 2, g.n_noise = 2;
  g.border[0] = 0, g.border[1] = 8, g.border[2] = 16;
  g.noise_border[0] = 0, g.noise_border[1] = 8, g.noise_border[2] = 16;
  EXPECT_EQ(aacdec_sbr_grid_check(&g), 0);
  g.noise_border[1] = 9;
  EXPECT_EQ(aacdec_sbr_grid_check(&g), -1) << "noise border not an envelope border";
  g.noise_border[1] = 8, g.border[2] = 20;
  EXPECT_EQ(aacdec_sbr_grid_check(&g), -1) << "last border past 19";
}

TEST(AacdecSbrSyntax, Crc10IsTheRemainderOfPolynomialDivision)
{
  Bits p;
  for (int i = 0; i < 37; i++)
    p.put((uint32_t)(i * 7 + 3) & 0xff, 8);
  // 291 bits end inside a byte, so the CRC has to handle a length that is not a multiple of 8.
  int n = p.n - 5;
  // Long division of message * x^10 by x^10 + x^9 + x^5 + x^4 + x + 1.
  std::vector<int> bits;
  for (int i = 0; i < n; i++)
    bits.push_back((p.b[i / 8] >> (7 - i % 8)) & 1);
  // Ten appended zeros multiply the message by x^10 and leave room for the remainder.
  bits.resize(bits.size() + 10, 0);
  // Each set bit is cancelled by the polynomial's leading term, so after the loop just the last
  // ten bits can be nonzero.
  for (int i = 0; i < n; i++)
    if (bits[i])
      for (int j = 0; j <= 10; j++)
        bits[i + j] ^= (0x633 >> (10 - j)) & 1;
  uint32_t want = 0;
  for (int i = n; i < n + 10; i++)
    want = want << 1 | (uint32_t)bits[i];
  aacdec_bs_t bs = p.reader();
  EXPECT_EQ(aacdec_sbr_crc10(&bs, n), want);
  // A zero remainder would let a function that returns 0 pass.
  EXPECT_NE(want, 0u);
}

// Mono output of a stereo stream: two channels' frame data merged into one,
// against a double-precision model of the rule.
struct MergeCh {
  // border and noise_border are in time slots; res has one entry per envelope, 1 for the
  // high-resolution table and 0 for the low one. la is the transient's envelope, or -1 for none.
  V border, res, noise_border;
  int la;
};
struct MergeCase {
  const char *what;
  MergeCh a, b;
  V borders;          // expected merged borders
  int noise_mid, la;  // expected middle noise border (-1: one noise floor), transient envelope
};

double pf_value(aacdec_sbr_pf_t v) { return v.m ? std::ldexp((double)v.m, v.e) : 0.0; }

// Energy of channel c, envelope l, band (at that envelope's resolution).
double energy(int c, int l, int band)
{
  // Half-octave steps between 1000 and 256000. Envelope, band and channel enter with different
  // weights, so picking a wrong neighbour changes the value: channel 0, envelope 1, band 2 gives
  // step 13.
  return 1000.0 * std::pow(2.0, ((l * 7 + band * 3 + c * 11) % 17) / 2.0);
}

aacdec_sbr_chdata_t chdata_of(const MergeCh &m)
{
  aacdec_sbr_chdata_t d{};
  d.grid.n_env = (uint8_t)(m.border.size() - 1);
  for (size_t i = 0; i < m.border.size(); i++)
    d.grid.border[i] = (uint8_t)m.border[i];
  for (size_t i = 0; i < m.res.size(); i++)
    d.grid.freq_res[i] = (uint8_t)m.res[i];
  d.grid.n_noise = (uint8_t)(m.noise_border.size() - 1);
  for (size_t i = 0; i < m.noise_border.size(); i++)
    d.grid.noise_border[i] = (uint8_t)m.noise_border[i];
  d.la = (int8_t)m.la;
  return d;
}

// The channel's segment (envelope or noise floor) that shares most slots
// with [lo, hi); without any overlap, the nearest.
int model_cover(const V &b, int lo, int hi)
{
  // A negative entry is the size of a gap, so the maximum also finds the nearest segment. On a tie
  // the earlier one wins: [4, 12) over borders 0, 8, 16 gives segment 0.
  std::vector<int> overlap;
  for (size_t l = 0; l + 1 < b.size(); l++)
    overlap.push_back(std::min(hi, b[l + 1]) - std::max(lo, b[l]));
  return (int)(std::max_element(overlap.begin(), overlap.end()) - overlap.begin());
}

TEST(AacdecSbrMerge, TwoChannelsGridsAndEnergiesAgainstTheModel)
{
  // Merged grids run from the earlier start to the later end. In the first case 0, 1, 4, 5, 9, 10,
  // 12, 16, 17 thins to 0, 4, 9, 12, 17, and the transient at slot 10 falls in envelope 2. In the
  // last case it sits at the end border 16, so la equals the envelope count, 3.
  const MergeCase cases[] = {
      {"close borders dropped, the later transient's envelope",
       {{0, 4, 9, 16}, {1, 0, 1}, {0, 9, 16}, -1},
       {{1, 5, 10, 12, 17}, {0, 1, 1, 0}, {1, 10, 17}, 2},
       {0, 4, 9, 12, 17},
       9,
       2},
      {"eight envelopes joined to five, the earlier transient",
       {{0, 2, 4, 6, 8, 16}, {1, 1, 0, 1, 0}, {0, 16}, 3},
       {{0, 3, 7, 11, 14, 18}, {0, 0, 1, 1, 1}, {0, 7, 18}, 1},
       {0, 4, 8, 11, 14, 18},
       8,
       0},
      {"six envelopes, the shortest joined with the earlier of equal neighbours",
       {{0, 3, 8, 11, 16}, {1, 0, 0, 1}, {0, 8, 16}, -1},
       {{0, 5, 13, 16}, {1, 1, 0}, {0, 16}, 1},
       {0, 5, 8, 11, 13, 16},
       8,
       1},
      {"transient on the next frame's first envelope, one noise floor",
       {{0, 8, 16}, {0, 1}, {0, 16}, 2},
       {{2, 16}, {1}, {2, 16}, -1},
       {0, 2, 8, 16},
       -1,
       3},
  };
  static aacdec_sbr_t s;
  aacdec_sbr_header_t h{};
  h.start_freq = 5, h.stop_freq = 9, h.freq_scale = 2, h.alter_scale = 1, h.noise_bands = 2;
  ASSERT_EQ(aacdec_sbr_freq_tables(&s.tables, &h, 44100), 0);
  const aacdec_sbr_tables_t &t = s.tables;
  // With more than one noise band, a mix-up of band indices shows.
  ASSERT_GT(t.n_noise, 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const MergeCh *ch[2] = {&c.a, &c.b};
    aacdec_sbr_chdata_t d[2] = {chdata_of(c.a), chdata_of(c.b)};
    static aacdec_sbr_pf_t env[2][AACDEC_SBR_MAX_ENV][64], noise[2][2][AACDEC_SBR_MAX_NOISE];
    for (int k = 0; k < 2; k++) {
      for (int l = 0; l < d[k].grid.n_env; l++)
        for (int b = 0; b < (d[k].grid.freq_res[l] ? t.n_high : t.n_low); b++)
          env[k][l][b] = aacdec_sbr_pf((uint64_t)energy(k, l, b), 0);
      // The offset of 5 gives the noise floors other values than the envelopes with the same
      // indices.
      for (int n = 0; n < d[k].grid.n_noise; n++)
        for (int q = 0; q < t.n_noise; q++)
          noise[k][n][q] = aacdec_sbr_pf((uint64_t)energy(k, n + 5, q), 0);
    }
    // The merge writes its result over channel 0's grid, envelopes and noise floors, so the inputs
    // are saved before the call.
    double want_noise[2][2][AACDEC_SBR_MAX_NOISE];
    for (int k = 0; k < 2; k++)
      for (int n = 0; n < 2; n++)
        for (int q = 0; q < t.n_noise; q++)
          want_noise[k][n][q] = pf_value(noise[k][n][q]);
    double want_env[2][AACDEC_SBR_MAX_ENV][64];
    for (int k = 0; k < 2; k++)
      for (int l = 0; l < AACDEC_SBR_MAX_ENV; l++)
        for (int b = 0; b < 64; b++)
          want_env[k][l][b] = pf_value(env[k][l][b]);

    aacdec_sbr_coupling_merge(&s, &d[0], &d[1], env[0], env[1], noise[0], noise[1]);
    const aacdec_sbr_grid_t &g = d[0].grid;
    EXPECT_EQ(V(g.border, g.border + g.n_env + 1), c.borders);
    EXPECT_EQ(aacdec_sbr_grid_check(&g), 0) << "a grid the frame-info check accepts";
    EXPECT_EQ(d[0].la, c.la);
    ASSERT_EQ(g.n_noise, c.noise_mid < 0 ? 1 : 2);
    if (c.noise_mid >= 0) {
      EXPECT_EQ(g.noise_border[1], c.noise_mid);
    }
    // Energies: every merged envelope at high resolution, the mean of the
    // two channels' envelopes that share most slots with it (a low-resolution
    // band standing for each high band it holds).
    for (int l = 0; l < g.n_env; l++) {
      EXPECT_EQ(g.freq_res[l], 1);
      for (int b = 0; b < t.n_high; b++) {
        double sum = 0;
        for (int k = 0; k < 2; k++) {
          int from = model_cover(ch[k]->border, c.borders[l], c.borders[l + 1]);
          int band = b;
          // A low-resolution envelope has fewer bands, so the search finds the low band that
          // contains high band b.
          if (!ch[k]->res[from]) {
            band = 0;
            while (band + 1 < t.n_low && t.f_low[band + 1] <= t.f_high[b])
              band++;
          }
          sum += want_env[k][from][band];
        }
        EXPECT_NEAR(pf_value(env[0][l][b]) / (sum / 2), 1.0, 1e-6) << "envelope " << l << " band " << b;
      }
    }
    V nb(g.noise_border, g.noise_border + g.n_noise + 1);
    for (int n = 0; n < g.n_noise; n++)
      for (int q = 0; q < t.n_noise; q++) {
        double sum = 0;
        for (int k = 0; k < 2; k++)
          sum += want_noise[k][model_cover(ch[k]->noise_border, nb[n], nb[n + 1])][q];
        EXPECT_NEAR(pf_value(noise[0][n][q]) / (sum / 2), 1.0, 1e-6) << "noise floor " << n << " band " << q;
      }
  }
}

}  // namespace
