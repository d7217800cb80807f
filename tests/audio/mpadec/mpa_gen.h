// Generator of random valid MPEG audio frames, for the features that no
// encoder on the test machine emits: Layer I, intensity stereo, mixed and
// short blocks with every table. Frames are written with the same Huffman
// tables the decoder uses, so a wrong table shows up as a mismatch against
// the reference decoder.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "audio/mpadec/mpadec_internal.h"

struct mpa_bitw_t {
  std::vector<uint8_t> b;
  uint32_t bits = 0;
  void put(uint32_t v, int n)
  {
    for (int i = n - 1; i >= 0; i--) {
      if (bits % 8 == 0)
        b.push_back(0);
      if ((v >> i) & 1)
        b.back() |= uint8_t(0x80 >> (bits % 8));
      bits++;
    }
  }
  void append(const mpa_bitw_t &o)
  {
    for (uint32_t i = 0; i < o.bits; i++)
      put((o.b[i / 8] >> (7 - i % 8)) & 1, 1);
  }
};

struct mpa_gen_opts_t {
  int version = 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5 (header code)
  int sf_code = 0;  // sampling-frequency code 0..2
  int bitrate_index = 14;
  int mode = 1;  // 0 stereo, 1 joint, 2 dual, 3 mono
  int mode_ext = 1;
  int block = -1;  // -1 random; else 0 long, 1 start, 2 short, 3 mixed, 4 stop
  int gain_lo = 135, gain_hi = 160;
  // Faults to inject (Layer III): region index past the band table, a
  // granule that claims more bits than the frame holds.
  bool bad_region = false;
  bool overlong = false;
};

inline uint32_t mpa_header(const mpa_gen_opts_t &o, int layer, int padding = 0)
{
  uint32_t w = 0x7FFu << 21;
  w |= uint32_t(o.version) << 19;
  w |= uint32_t(4 - layer) << 17;
  w |= 1u << 16;  // no CRC
  w |= uint32_t(o.bitrate_index) << 12;
  w |= uint32_t(o.sf_code) << 10;
  w |= uint32_t(padding) << 9;
  w |= uint32_t(o.mode) << 6;
  w |= uint32_t(o.mode_ext) << 4;
  return w;
}

// Frame length after the header, from the decoder's own header parse.
inline int32_t mpa_frame_len(uint32_t w)
{
  mpadec_state_t *st = new mpadec_state_t{};
  mpadec_header_t h{};
  mpadec_parse_header(st, &h, w);
  delete st;
  return h.frame_len;
}

class mpa_gen_t {
public:
  explicit mpa_gen_t(uint32_t seed) : rng_(seed) {}

  int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // One Layer I frame with random allocations, scale factors and samples.
  std::vector<uint8_t> layer1(const mpa_gen_opts_t &o)
  {
    uint32_t w = mpa_header(o, 1);
    int32_t len = mpa_frame_len(w);
    int nch = o.mode == 3 ? 1 : 2;
    int bound = o.mode == 1 ? 4 * o.mode_ext + 4 : 32;
    if (nch == 1)
      bound = 32;
    int alloc[2][32] = {};
    // Keep the frame within its length: few subbands, modest widths.
    int budget = len * 8 - 32 * 4 * nch;
    for (int sb = 0; sb < 32; sb++)
      for (int ch = 0; ch < nch; ch++) {
        if (sb >= bound && ch == 1) {
          alloc[1][sb] = alloc[0][sb];
          continue;
        }
        int a = rnd(0, 3) == 0 ? rnd(1, 14) : 0;
        int cost = a ? 6 * (sb >= bound ? 2 : 1) + 12 * (a + 1) : 0;
        if (cost > budget)
          a = 0, cost = 0;
        budget -= cost;
        alloc[ch][sb] = a;
      }
    mpa_bitw_t b;
    b.put(w, 32);
    for (int sb = 0; sb < 32; sb++)
      for (int ch = 0; ch < nch; ch++)
        if (!(sb >= bound && ch == 1))
          b.put(uint32_t(alloc[ch][sb]), 4);
    for (int sb = 0; sb < 32; sb++)
      for (int ch = 0; ch < nch; ch++)
        if (alloc[ch][sb])
          b.put(uint32_t(rnd(15, 62)), 6);  // loud enough, never clipping
    for (int blk = 0; blk < 12; blk++)
      for (int sb = 0; sb < 32; sb++)
        for (int ch = 0; ch < nch; ch++) {
          if (!alloc[ch][sb] || (sb >= bound && ch == 1))
            continue;
          int nb = alloc[ch][sb] + 1;
          b.put(uint32_t(rnd(0, (1 << nb) - 2)), nb);  // the all-ones code is forbidden
        }
    b.b.resize(size_t(4 + len), 0);
    return b.b;
  }

  // One MPEG-1 Layer II frame at 48 kHz, 384 kbit/s stereo (table a): the
  // 3-level quantiser in subband 0 of both channels, one scale factor each,
  // and one group code per granule and channel; bad_granule >= 0 puts the
  // group code 31, which no table holds, into that granule of channel 0.
  std::vector<uint8_t> layer2_grouped(int bad_granule)
  {
    mpa_gen_opts_t o;
    o.sf_code = 1;
    o.bitrate_index = 14;
    o.mode = 0;
    uint32_t w = mpa_header(o, 2);
    int32_t len = mpa_frame_len(w);
    mpa_bitw_t b;
    b.put(w, 32);
    for (int sb = 0; sb < 27; sb++)
      for (int ch = 0; ch < 2; ch++)
        b.put(sb == 0 ? 1 : 0, sb < 3 ? 4 : sb < 11 ? 4 : sb < 23 ? 3 : 2);
    b.put(2, 2);  // scfsi: one factor for the three parts
    b.put(2, 2);
    b.put(8, 6);
    b.put(8, 6);
    for (int gr = 0; gr < 12; gr++)
      for (int ch = 0; ch < 2; ch++) {
        uint32_t code = uint32_t(rnd(0, 26));
        b.put(gr == bad_granule && ch == 0 ? 31 : code, 5);
      }
    b.b.resize(size_t(4 + len), 0);
    return b.b;
  }

  // One Layer III frame (main_data_begin 0) with random blocks, scale
  // factors and spectra; joint stereo frames get intensity-coded bands.
  std::vector<uint8_t> layer3(const mpa_gen_opts_t &o)
  {
    uint32_t w = mpa_header(o, 3);
    int32_t len = mpa_frame_len(w);
    bool lsf = o.version != 3;
    int nch = o.mode == 3 ? 1 : 2;
    int ngr = lsf ? 1 : 2;
    int side = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
    int sf_index = o.sf_code + (o.version == 3 ? 0 : o.version == 2 ? 3 : 6);
    const mpadec_bands_t *bd = &mpadec_bands[sf_index];
    bool is = o.mode == 1 && (o.mode_ext & 1);
    int budget = (len - side) * 8 / (ngr * nch) - 8;

    int kinds[2][2];
    for (int gr = 0; gr < ngr; gr++)
      for (int ch = 0; ch < nch; ch++)
        kinds[gr][ch] = o.block >= 0 ? o.block : rnd(0, 4);
    // Intensity needs both channels to share the block kind.
    if (is)
      for (int gr = 0; gr < ngr; gr++)
        kinds[gr][1] = kinds[gr][0];
    int scfsi[2] = {0, 0};
    if (!lsf)
      for (int ch = 0; ch < nch; ch++)
        if (kinds[0][ch] != 2 && kinds[0][ch] != 3 && kinds[1][ch] != 2 && kinds[1][ch] != 3)
          scfsi[ch] = rnd(0, 15);

    mpadec_gr_t g[2][2] = {};
    int region_counts[2][2][2] = {};
    mpa_bitw_t main;
    for (int gr = 0; gr < ngr; gr++)
      for (int ch = 0; ch < nch; ch++) {
        mpa_bitw_t part;
        bool right_is = is && ch == 1;
        for (int attempt = 0;; attempt++) {
          part = mpa_bitw_t();
          granule(&g[gr][ch], region_counts[gr][ch], kinds[gr][ch], lsf, gr, ch, scfsi[ch], right_is, o, bd,
                  &part, attempt);
          if (int(part.bits) <= budget || attempt > 20)
            break;
        }
        g[gr][ch].part2_3_length = int32_t(part.bits);
        main.append(part);
      }

    mpa_bitw_t b;
    b.put(w, 32);
    b.put(0, lsf ? 8 : 9);  // main_data_begin
    b.put(0, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    if (!lsf)
      for (int ch = 0; ch < nch; ch++)
        b.put(uint32_t(scfsi[ch]), 4);
    for (int gr = 0; gr < ngr; gr++)
      for (int ch = 0; ch < nch; ch++) {
        const mpadec_gr_t &x = g[gr][ch];
        bool last = gr == ngr - 1 && ch == nch - 1;
        b.put(uint32_t(o.overlong && last ? std::min(4095, x.part2_3_length + 3000) : x.part2_3_length), 12);
        b.put(uint32_t(o.overlong && last ? 288 : x.big_values), 9);
        b.put(uint32_t(x.global_gain), 8);
        b.put(uint32_t(x.scalefac_compress), lsf ? 9 : 4);
        b.put(uint32_t(x.window_switching), 1);
        if (x.window_switching) {
          b.put(uint32_t(x.block_type), 2);
          b.put(uint32_t(x.mixed_block), 1);
          b.put(uint32_t(o.overlong && last ? 1 : x.table_select[0]), 5);
          b.put(uint32_t(o.overlong && last ? 1 : x.table_select[1]), 5);
          for (int k = 0; k < 3; k++)
            b.put(uint32_t(x.subblock_gain[k]), 3);
        } else {
          for (int k = 0; k < 3; k++)
            b.put(uint32_t(o.overlong && last ? 1 : x.table_select[k]), 5);
          b.put(uint32_t(region_counts[gr][ch][0]), 4);
          b.put(uint32_t(region_counts[gr][ch][1]), 3);
        }
        if (!lsf)
          b.put(uint32_t(x.preflag), 1);
        b.put(uint32_t(x.scalefac_scale), 1);
        b.put(uint32_t(x.count1table_select), 1);
      }
    b.append(main);
    b.b.resize(size_t(4 + len), 0);
    return b.b;
  }

private:
  std::mt19937 rng_;

  void huff(mpa_bitw_t *b, int t, int x, int y)
  {
    const mpadec_huff_code_t &c = mpadec_huff_codes[t];
    if (!c.code)
      return;
    int ax = std::abs(x), ay = std::abs(y);
    int cx = c.linbits && ax >= 15 ? 15 : ax;
    int cy = c.linbits && ay >= 15 ? 15 : ay;
    int i = cx * c.ysize + cy;
    b->put(c.code[i], c.len[i]);
    if (cx == 15 && c.linbits)
      b->put(uint32_t(ax - 15), c.linbits);
    if (ax)
      b->put(x < 0, 1);
    if (cy == 15 && c.linbits)
      b->put(uint32_t(ay - 15), c.linbits);
    if (ay)
      b->put(y < 0, 1);
  }

  int value(int t)
  {
    const mpadec_huff_code_t &c = mpadec_huff_codes[t];
    if (!c.code)
      return 0;
    int maxv = c.ysize - 1;
    int v = rnd(0, 2) == 0 ? 0 : rnd(0, std::min(maxv, 3));
    if (c.linbits && rnd(0, 15) == 0)
      v = 15 + rnd(0, std::min((1 << c.linbits) - 1, 40));
    else if (rnd(0, 7) == 0)
      v = rnd(0, maxv);
    return rnd(0, 1) ? -v : v;
  }

  int table()
  {
    static const int usable[] = {0,  1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13, 15, 16,
                                 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    return usable[rnd(0, int(sizeof(usable) / sizeof(usable[0])) - 1)];
  }

  void granule(mpadec_gr_t *g, int *rc, int kind, bool lsf, int gr, int ch, int scfsi, bool right_is,
               const mpa_gen_opts_t &o, const mpadec_bands_t *bd, mpa_bitw_t *b, int attempt)
  {
    *g = mpadec_gr_t{};
    g->window_switching = kind != 0;
    g->block_type = kind == 0 ? 0 : kind == 1 ? 1 : kind == 4 ? 3 : 2;
    g->mixed_block = kind == 3;
    g->global_gain = rnd(o.gain_lo, o.gain_hi);
    g->scalefac_scale = rnd(0, 1);
    g->count1table_select = rnd(0, 1);
    g->preflag = lsf ? 0 : rnd(0, 1);
    for (int k = 0; k < 3; k++)
      g->subblock_gain[k] = g->window_switching ? rnd(0, 2) : 0;
    g->table_select[0] = table();
    g->table_select[1] = table();
    g->table_select[2] = g->window_switching ? 0 : table();

    // Scale factors.
    bool shortb = g->block_type == 2;
    if (!lsf) {
      g->scalefac_compress = rnd(0, 15);
      static const int s1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
      static const int s2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
      int slen1 = s1[g->scalefac_compress], slen2 = s2[g->scalefac_compress];
      auto sfv = [&](int len) {
        int maxv = (1 << len) - 1;
        if (right_is)
          return rnd(0, std::min(maxv, 7));
        return rnd(0, std::min(maxv, 3));
      };
      if (shortb) {
        if (g->mixed_block)
          for (int k = 0; k < 8; k++)
            b->put(uint32_t(sfv(slen1)), slen1);
        for (int band = g->mixed_block ? 3 : 0; band < 12; band++)
          for (int w = 0; w < 3; w++) {
            int n = band < 6 ? slen1 : slen2;
            b->put(uint32_t(sfv(n)), n);
          }
      } else {
        static const int starts[5] = {0, 6, 11, 16, 21};
        for (int grp = 0; grp < 4; grp++) {
          if (gr == 1 && (scfsi & (8 >> grp)))
            continue;
          int n = grp < 2 ? slen1 : slen2;
          for (int band = starts[grp]; band < starts[grp + 1]; band++)
            b->put(uint32_t(sfv(n)), n);
        }
      }
    } else {
      static const uint8_t nr[6][3][4] = {
          {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
          {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
          {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}}};
      int slen[4] = {0, 0, 0, 0};
      int variant;
      if (right_is) {
        // Groups of at least 3 bits and positions below 7: the reference
        // decoders disagree with each other on the marks of narrower groups
        // and on position 7 of wider ones.
        int c;
        do
          c = rnd(0, 179);
        while (c / 36 < 3 || (c % 36) / 6 < 3 || (c % 36) % 6 < 3);
        slen[0] = c / 36;
        slen[1] = (c % 36) / 6;
        slen[2] = (c % 36) % 6;
        variant = 3;
        g->scalefac_compress = c * 2 + rnd(0, 1);
      } else {
        int c = rnd(0, 399);
        slen[0] = (c >> 4) / 5;
        slen[1] = (c >> 4) % 5;
        slen[2] = (c % 16) >> 2;
        slen[3] = c % 4;
        variant = 0;
        g->scalefac_compress = c;
      }
      int k = shortb ? (g->mixed_block ? 2 : 1) : 0;
      for (int grp = 0; grp < 4; grp++)
        for (int i = 0; i < nr[variant][k][grp]; i++) {
          int maxv = (1 << slen[grp]) - 1;
          b->put(uint32_t(rnd(0, right_is ? 6 : std::min(maxv, 3))), slen[grp]);
        }
    }

    // Spectrum: the intensity channel is coded only at low frequencies.
    int maxpairs = right_is ? rnd(0, 20) : rnd(0, 200 >> std::min(attempt, 4));
    g->big_values = maxpairs;
    if (g->window_switching) {
      g->region1_start = g->block_type == 2 ? 3 * bd->s[3] : bd->l[8];
      g->region2_start = 576;
    } else {
      int r0 = rnd(0, 15), r1 = rnd(0, 7);
      if (o.bad_region) {
        r0 = 15;
        r1 = 7;
      }
      while (!o.bad_region && r0 + r1 + 2 > 22)
        r1--;
      rc[0] = r0;
      rc[1] = r1;
      g->region1_start = bd->l[r0 + 1];
      g->region2_start = bd->l[std::min(r0 + r1 + 2, 22)];
    }
    for (int i = 0; i < 2 * maxpairs; i += 2) {
      int region = i < g->region1_start ? 0 : i < g->region2_start ? 1 : 2;
      int t = g->table_select[region];
      huff(b, t, value(t), value(t));
    }
    int quads = right_is ? rnd(0, 3) : rnd(0, 30);
    quads = std::min(quads, (576 - 2 * maxpairs) / 4);
    const mpadec_huff_code_t &c1 = mpadec_huff_codes[32 + g->count1table_select];
    for (int q = 0; q < quads; q++) {
      int v = rnd(0, 2) ? rnd(0, 15) : 0;
      b->put(c1.code[v], c1.len[v]);
      for (int k = 0; k < 4; k++)
        if (v & (8 >> k))
          b->put(uint32_t(rnd(0, 1)), 1);
    }
  }
};
