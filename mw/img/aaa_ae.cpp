// Auto exposure: step counting on Q10 EV tables, metering of the AE tiles,
// the band control that moves the EV index, and the two exposure lines
// (shutter, AGC, iris and digital gain by EV index) laid out per frame rate
// and flicker frequency so that each line keeps flicker-free exposure times
// while the gain runs.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/img/aaa.h"
#include "mw/img/aaa_still.h"
#include "mw/img/aaa_tune.h"
#include "peripheral/ov5653.h"

ae_state_t ae_state;
ae_line_t ae_lines[2];

namespace {

constexpr int K = AAA_RES;
constexpr int N_STEPS = 768;  // six EV at resolution 128

// 1024 x 2^(n/k) and 1024 x 2^(-n/k), rounded, n = 0..N, for the four
// line resolutions k; computed when the firmware is built (whole octaves
// times the powers within one octave).
template <int KK, int NN, typename W>
struct ev_tables {
  W up[NN + 1];
  W down[NN + 1];
};
template <int KK, int NN, typename W>
constexpr ev_tables<KK, NN, W> make_tables(double root)  // root = 2^(1/k)
{
  ev_tables<KK, NN, W> t{};
  double frac[KK] = {};
  frac[0] = 1.0;
  for (int i = 1; i < KK; i++)
    frac[i] = frac[i - 1] * root;
  for (int n = 0; n <= NN; n++) {
    double up = double(1 << (n / KK)) * frac[n % KK];
    t.up[n] = W(1024.0 * up + 0.5);
    t.down[n] = W(1024.0 / up + 0.5);
  }
  return t;
}
constexpr ev_tables<128, N_STEPS, uint32_t> T = make_tables<128, N_STEPS, uint32_t>(
    1.0054299011128028213513839559347998);
constexpr ev_tables<16, 96, uint32_t> T16 = make_tables<16, 96, uint32_t>(1.0442737824274138403219664787399);
constexpr ev_tables<32, 96, uint16_t> T32 = make_tables<32, 96, uint16_t>(1.0218971486541166782344801347833);
constexpr ev_tables<64, 192, uint16_t> T64 = make_tables<64, 192, uint16_t>(
    1.0108892860517004600204097905619);
static_assert(T.up[128] == 2048 && T.down[128] == 512 && T.up[768] == 65536, "the EV step tables");
static_assert(T16.up[16] == 2048 && T16.up[96] == 65536 && T32.up[96] == 8192 && T64.up[192] == 8192 &&
                  T64.down[64] == 512,
              "the fixed-resolution step tables");

// Steps from measured b to target a on one table set: the largest n with
// b x up[n] / 1024 <= a (negative) or b x down[n] / 1024 >= a.
template <int KK, int NN, typename W>
int count_steps(const ev_tables<KK, NN, W> &t, uint32_t a, uint32_t b)
{
  if (a > b) {
    for (int n = NN; n >= 1; n--)
      if (uint64_t(b) * t.up[n] / 1024 <= a)
        return -n;
    return 0;
  }
  for (int n = NN; n >= 1; n--)
    if (uint64_t(b) * t.down[n] / 1024 >= a)
      return n;
  return 0;
}

// The sensor's shutter positions of the flicker-free times (1/128 EV steps).
constexpr int S_120 = AAA_SHUTTER_T120, S_100 = AAA_SHUTTER_T100, S_60 = OV5653_SHUTTER_T60,
              S_50 = AAA_SHUTTER_T50, S_30 = OV5653_SHUTTER_T30, S_25 = AAA_SHUTTER_T25,
              S_15 = OV5653_SHUTTER_T15;
constexpr int SHUTTER_POSITIONS = OV5653_SHUTTER_ENTRIES;

// Gain families: AGC index and fine gain by gain position 0 (most gain) .. G.
constexpr int GPOS_MAX = 1700;
struct family {
  uint16_t agc[GPOS_MAX];
  uint16_t fine[GPOS_MAX];
};
family fam;
int gtop;  // G, the least-gain position

// The sensor's fine tables: coarse AGC index (one per 1/16 EV, 1 = most
// gain) and the residual gain that makes each 1/128 EV step exact.
constexpr int FINE_LAST = 767;
uint16_t fine_agc(int i) { return uint16_t(i / 8 + 1); }
uint16_t fine_gain(int i) { return uint16_t(T.up[7 - i % 8]); }

// Program arrays of the first part of the lines: shutter and gain position.
struct program {
  int16_t shutter[2][AAA_LINE_MAX];
  int16_t gpos[2][AAA_LINE_MAX];
};
program prog;

void run(int line, int x, int y, int shutter, int g0)
{
  for (int i = x; i <= y && i < AAA_LINE_MAX; i++) {
    if (i < 0)
      continue;
    prog.shutter[line][i] = int16_t(shutter);
    prog.gpos[line][i] = int16_t(g0 + (i - x));
  }
}

void build_families()
{
  int sg = aaa_tune.ceil_sensor_db, dg = aaa_tune.ceil_digital_db;
  if (sg < 9 || sg > 36)
    sg = 36;
  if (dg > 24)
    dg = 24;
  gtop = K * (sg + dg) / 6 + 1;
  if (gtop >= GPOS_MAX)
    gtop = GPOS_MAX - 1;
  int lowest = gtop;
  for (int p = gtop, e = FINE_LAST; p >= 0 && e >= FINE_LAST - K * sg / 6 && e >= 0; p--, e--) {
    fam.agc[p] = fine_agc(e);
    fam.fine[p] = fine_gain(e);
    lowest = p;
  }
  // Beyond the sensor's gain: the lowest position's AGC with digital gain.
  for (int j = 1; lowest - j >= 0; j++) {
    int p = lowest - j;
    fam.agc[p] = fam.agc[lowest];
    uint64_t g = uint64_t(fam.fine[lowest]) * aaa_ev_factor(0, j - 1 > N_STEPS ? N_STEPS : j - 1) / 1024;
    fam.fine[p] = uint16_t(g > 0xffff ? 0xffff : g);
  }
}

int p_ceiling() { return gtop - 1 - K * (aaa_tune.ceil_sensor_db + aaa_tune.ceil_digital_db) / 6; }

// The layout of the last program: the first part's length A, the line
// that holds the second part and the shutter position its entries follow.
struct layout {
  int A, second_line, ts;
};
layout lay = {0, 0, AAA_SHUTTER_T120};

// Lays out the program of effective rate f; the first part's length A and
// the line that holds the second part.
bool lay_out(int f, int &A, int &second_line, int &ts)
{
  memset(&prog, 0, sizeof prog);
  int G = gtop, h = K / 2, E = G - 3 * K / 2;
  int P = p_ceiling() < 0 ? 0 : p_ceiling();  // every family has the same ceilings here
  int P0 = P, P1 = P, P2 = P, P3 = P;
  second_line = 0;
  ae_state.ev_min = ae_state.ev_min_30 = 0;
  if (f == 30 || f == 25) {
    int l30 = f == 30 ? S_30 : S_25, l120 = f == 30 ? S_120 : S_100;
    int l15 = f == 30 ? S_15 : S_25 - K, l60 = f == 30 ? S_60 : S_50;
    int q = P1 < P2 ? P1 : P2, a = P1 + K - q, R = G - P1;
    A = R + 2 * K + a + 1;
    run(0, a, a + R, l30, P1);
    run(0, a + R + 1 + h, A - 1, l120, E + 1);
    run(1, 0, a + h - 1, l15, q);
    run(1, a + R - h + 2, a + R + K, l60, E + 1);
    ae_state.ev_min = ae_state.ev_min_30 = uint16_t(a);
    ts = l120;
  } else if (f == 50) {
    int q = P1 < P2 ? P1 : P2, a = P1 + K - q, R = G - P1;
    A = R + K + a + 1;
    run(0, a, a + R, S_50, P1);
    run(1, 0, a + h - 1, S_25, q);
    run(1, a + R - h + 1, A - 1, S_100, E + 1);
    second_line = 1;
    ae_state.ev_min = ae_state.ev_min_30 = uint16_t(a);
    ts = S_100;
  } else if (f == 60 || f == 100) {
    int m = P0 < P1 ? P0 : P1, q = m < P2 ? m : P2, c = P0 + K - m, d = m + K - q, R = G - P0;
    int l15 = f == 60 ? S_15 : S_25, l60 = f == 60 ? S_60 : S_100, l30 = f == 60 ? S_30 : S_50;
    run(0, 0, d + h - 1, l15, q);
    if (f == 60) {
      A = R + K + c + d + 1;
      run(0, c + d, c + d + R, l60, P0);
      run(1, d, c + d + h - 1, l30, m);
      run(1, R + c + d - h + 1, A - 1, S_120, E + 1);
      second_line = 1;
      ts = S_120;
    } else {
      A = R + c + d + 1;
      run(0, c + d, A - 1, l60, P0);
      run(1, d, c + d + h - 1, l30, m);
      ts = S_100;
    }
    ae_state.ev_min = uint16_t(c + d);
    ae_state.ev_min_30 = uint16_t(d);
  } else if (f == 120) {
    int R = G - P3;
    A = R + 1;
    run(0, 0, R, S_120, P3);
    run(1, 0, R, S_120, P3);
    ts = S_120;
  } else {
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int aaa_ae_line_segments(int eff_fps)
{
  if (eff_fps != 30 && eff_fps != 25 && eff_fps != 50 && eff_fps != 60 && eff_fps != 100 && eff_fps != 120)
    return -1;  // no program: the previous layout and its EV minimums stay
  layout l = {0, 0, S_120};
  if (!lay_out(eff_fps, l.A, l.second_line, l.ts))
    return -1;
  lay = l;
  return 0;
}

// Merges the program with the gain families into the two lines.
void aaa_ae_merge_lines(void)
{
  int A = lay.A, second_line = lay.second_line, ts = lay.ts;
  int B = SHUTTER_POSITIONS - ts - 1;
  if (A + B > AAA_LINE_MAX)
    B = AAA_LINE_MAX - A;
  for (int l = 0; l < 2; l++) {
    ae_line_t &L = ae_lines[l];
    memset(&L, 0, sizeof L);
    L.res = K;
    for (int i = 0; i < A; i++) {
      int sh = prog.shutter[l][i];
      if (sh == 0)
        continue;
      int g = prog.gpos[l][i];
      g = g < 0 ? 0 : g > gtop ? gtop : g;
      L.shutter[i] = uint16_t(sh);
      L.agc[i] = fam.agc[g];
      L.dgain[i] = fam.fine[g];
    }
    if (l == second_line) {
      for (int j = 0; j < B; j++) {
        L.shutter[A + j] = uint16_t(ts + 1 + j);
        L.agc[A + j] = fam.agc[gtop];
        L.dgain[A + j] = fam.fine[gtop];
      }
    }
  }
  ae_state.len_a = uint16_t(A);
  ae_state.len_b = uint16_t(B);
  ae_state.ev_last = uint16_t(A + B - 1);
  ae_state.ev_max = uint16_t(B > 2 * K ? A + B - 1 - 2 * K : A + B - 1);
}

int aaa_ae_build_lines(int eff_fps)
{
  build_families();
  if (aaa_ae_line_segments(eff_fps) != 0)
    return -1;
  aaa_ae_merge_lines();
  return 0;
}

}  // extern "C"

namespace {

void set_bands(int f)
{
  static const int16_t S128A[14] = {1, 2, 6, 16, 32, 48, 72, -1, -2, -6, -16, -32, -48, -72};
  static const int16_t S128B[14] = {1, 2, 4, 12, 24, 48, 72, -1, -2, -4, -12, -24, -48, -72};
  const int16_t *s = (f == 30 || f == 50) ? S128A : S128B;
  memcpy(ae_state.s, s, sizeof ae_state.s);
  memset(ae_state.inc, 1, sizeof ae_state.inc);
  ae_state.tol_narrow = 4;
  ae_state.tol_wide = 32;
  ae_state.tol = ae_state.tol_narrow;
}

uint8_t flicker_setting;
img_ae_info_t cur;  // the video exposure in force

uint8_t sensor_fps()
{
  uint16_t f = ov5653_state.cur_fps;
  return uint8_t(f ? f : 30);
}

const ae_line_t &line_of(int l) { return ae_lines[l & 1]; }

// The tile's luma over all its pixels (bytes 8-9 of its record): the
// luma of byte 4 leaves out pixels beyond the tiles' range, so that an
// over-exposed tile would read dark.
uint32_t tile_luma(const uint8_t *blk, int t) { return uint32_t(blk[12 * t + 8] | blk[12 * t + 9] << 8); }

}  // namespace

extern "C" {

uint32_t aaa_ev_factor(int dir, int n)
{
  if (n < 0)
    n = 0;
  if (n > N_STEPS)
    n = N_STEPS;
  return dir == 0 ? T.up[n] : T.down[n];
}

int aaa_ev_steps_16(uint32_t a, uint32_t b) { return count_steps(T16, a, b); }
int aaa_ev_steps_32(uint32_t a, uint32_t b) { return count_steps(T32, a, b); }
int aaa_ev_steps_64(uint32_t a, uint32_t b) { return count_steps(T64, a, b); }
int aaa_ev_steps_128(uint32_t a, uint32_t b) { return count_steps(T, a, b); }

int aaa_ev_steps(uint32_t a, uint32_t b)
{
  switch (ae_lines[ae_state.line & 1].res) {
  case 16: return aaa_ev_steps_16(a, b);
  case 32: return aaa_ev_steps_32(a, b);
  case 64: return aaa_ev_steps_64(a, b);
  case 128: return aaa_ev_steps_128(a, b);
  default: return 0;
  }
}

void aaa_ae_set_flicker(uint8_t setting) { flicker_setting = setting; }

const img_ae_info_t *aaa_ae_current(void) { return &cur; }

void aaa_ae_agc_to_iso(img_ae_info_t *e)
{
  static const int I[8] = {50, 100, 200, 400, 800, 1600, 3200, 6400};
  const int32_t *P = aaa_tune.iso_break;
  int agc = e->agc_index;
  if (agc >= P[0]) {
    e->iso = 50;
    return;
  }
  for (int i = 1; i < 8; i++) {
    if (agc >= P[i]) {
      int span = P[i - 1] - P[i];
      e->iso = uint16_t(I[i] - (agc - P[i]) * (I[i] - I[i - 1]) / (span ? span : 1));
      return;
    }
  }
  e->iso = 6400;  // more gain than the last breakpoint
}

int aaa_ae_init(void)
{
  uint8_t fps = sensor_fps();
  if (fps != 30 && fps != 60 && fps != 25 && fps != 50 && fps != 120 && fps != 240) {
    printk("------------------- ae algorithm initial error !! -------------------");
    return -1;
  }
  uint8_t sel;
  if (flicker_setting == 1) {
    sel = 1;
    printk("\n-----------Flicker rate : 60Hz.-----------");
  } else if (flicker_setting == 2) {
    sel = 2;
    printk("\n-----------Flicker rate : 50Hz.-----------");
  } else if (img_param.flicker_sel && aaa_flicker_state() != AAA_FLK_DETECTING) {
    sel = img_param.flicker_sel;  // the anti-flicker detector's decision
  } else {
    sel = (fps == 25 || fps == 50) ? 2 : 1;
    printk(sel == 2 ? "\n----------- Flicker rate : 50Hz.-----------"
                    : "\n----------- Flicker rate : 60Hz.-----------");
  }
  int eff = fps;
  if (sel == 1 && fps == 25)
    eff = 30;
  else if (sel == 1 && fps == 50)
    eff = 60;
  else if (sel == 2 && fps == 30)
    eff = 50;
  else if (sel == 2 && fps == 60)
    eff = 100;
  printk("-------------Frame rate : %3d.------------\n", fps);
  uint8_t old_sel = ae_state.flicker_sel;
  if (aaa_ae_build_lines(eff) != 0)
    return -1;  // 240 fps: no program; the previous lines stay
  set_bands(eff);
  ae_state.fps = fps;
  ae_state.eff_fps = uint8_t(eff);
  ae_state.flicker_sel = sel;
  ae_state.target = uint32_t(aaa_tune.target_mult) * aaa_tune.ae_target / 1024;
  int ev = cur.ev_index;
  if (ae_state.built && old_sel && old_sel != sel)
    ev += sel == 2 ? (S_50 - S_60) : (S_60 - S_50);  // keep the exposure across the switch
  // The first exposure: the end of the lines' first part, the shortest
  // flicker-free time at the least gain (about the 10 ms at 0 dB of a
  // daylight scene), from where the AE has least far to go.
  if (!ae_state.built || (ae_state.fps != fps && ae_state.fps != 0))
    ev = ae_state.len_a - 1;
  if (ev < ae_state.ev_min)
    ev = ae_state.ev_min;
  ae_state.line = 0;
  ae_state.built = 1;
  aaa_ae_ev_to_exposure(1, ev, &cur);
  ae_state.reinit = 6;
  ae_state.changed = 1;
  return 0;
}

}  // extern "C"

namespace {

// The sensor's digital-gain table over its shortest shutter positions
// (1728 on): the sensor times those exposures exactly enough that no
// digital gain has to make up for the line rounding.
constexpr int DGAIN_START = 1728, DGAIN_LEN = 320;
struct dgain_table {
  uint16_t v[DGAIN_LEN];
};
constexpr dgain_table make_dgain()
{
  dgain_table t{};
  for (uint16_t &x : t.v)
    x = 1024;
  return t;
}
constexpr dgain_table DGAIN = make_dgain();
constexpr const uint16_t *DGAIN_TABLE = DGAIN.v;

// The sensor's gain range: its AGC step per EV and its least-gain index.
ov5653_agc_range_t agc_range()
{
  ov5653_agc_range_t r{};
  (void)ov5653_get_agc_range(&r);
  return r;
}

// The dark-scene gain reduction (while enabled): at the EV minimum with
// the brightest tile at or below the dark level, the AGC index walks
// towards a goal between it and the least gain (the darker the scene, the
// nearer the least gain) by an eighth of the sensor's AGC step a period;
// away from the minimum the offset walks back to 0.
void dark_gain_reduce(img_ae_info_t *e, bool at_min)
{
  if (!aaa_still_set.dark_reduce) {
    ae_state.dark_acc = 0;
    return;
  }
  ov5653_agc_range_t r = agc_range();
  int amax = r.max_index, agc = e->agc_index, inc = r.step / 8 ? r.step / 8 : 1;
  int32_t level = ae_lib_cfg.dark_level < 0 ? int32_t(ae_state.target / 10) : ae_lib_cfg.dark_level;
  int32_t b = int32_t(ae_state.brightest);
  if (at_min && b <= level) {
    int goal = b <= level / 3       ? (amax + agc) / 2
               : b <= 2 * level / 3 ? (amax + 2 * agc) / 3
                                    : (amax + 3 * agc) / 4;
    if (agc + ae_state.dark_acc < goal)
      ae_state.dark_acc += inc;
  } else if (ae_state.dark_acc > 0) {
    ae_state.dark_acc = ae_state.dark_acc > inc ? ae_state.dark_acc - inc : 0;
  }
  agc += ae_state.dark_acc;
  e->agc_index = uint16_t(agc > amax ? amax : agc);
  aaa_ae_agc_to_iso(e);
}

}  // namespace

extern "C" {

// The EV minimum in use: the normal one, or with the slow-shutter option
// as far down the lines as the lowest slow-shutter rate allows (the whole
// line at 15 fps and below); video-input mode 11 keeps the 30/25 fps one,
// and an automatic flicker setting the normal one while detection runs.
static int ev_floor()
{
  int lo = ae_state.ev_min;
  if (img_config.expo_range == 1) {
    uint8_t f = ae_state.slow_fps;
    lo = f >= 50 ? ae_state.ev_min : f >= 25 ? ae_state.ev_min_30 : 0;
  }
  if (img_config.vin_mode == 11)
    lo = ae_state.ev_min_30;
  if (flicker_setting == 0 && (img_param.flicker_req || aaa_flicker_state() == AAA_FLK_DETECTING))
    lo = ae_state.ev_min;
  return lo;
}

void aaa_ae_ev_to_exposure(int which, int ev, img_ae_info_t *out)
{
  int lo = ev_floor(), hi = ae_state.ev_max;
  if (ev < lo)
    ev = lo;
  if (ev > hi)
    ev = hi;
  const ae_line_t &l0 = ae_lines[0], &l1 = ae_lines[1];
  if (which == 1) {
    ae_state.line = l0.shutter[ev] >= l1.shutter[ev] ? 0 : 1;
  } else {
    const ae_line_t &c = line_of(ae_state.line);
    if (c.shutter[ev] == 0) {
      ae_state.line = l0.shutter[ev] ? 0 : 1;
      ae_state.skip = 0;
      if (ev < K + ae_state.ev_min)
        ae_state.reinit = 6;
      ae_state.changed = 1;
    } else {
      int big = l0.shutter[lo] > l1.shutter[lo] ? l0.shutter[lo] : l1.shutter[lo];
      if (c.shutter[ev] < big)
        ae_state.line = l0.shutter[ev] >= l1.shutter[ev] ? 0 : 1;
    }
  }
  const ae_line_t &L = line_of(ae_state.line);
  img_ae_info_t e = *out;
  e.ev_index = int16_t(ev);
  e.shutter_index = L.shutter[ev];
  e.agc_index = L.agc[ev];
  e.iris_index = L.iris[ev];
  e.dgain = L.dgain[ev] ? L.dgain[ev] : 1024;
  aaa_ae_agc_to_iso(&e);
  dark_gain_reduce(&e, ev == lo);
  e.flash = 0;
  int d = int(e.shutter_index) - DGAIN_START;
  if (d >= 0 && d < DGAIN_LEN)
    e.dgain = DGAIN_TABLE[d];
  *out = e;
}

// ---- Sweeps ----------------------------------------------------------------
// The gain sweep's positions are the sensor's fine gain steps (1/128 EV)
// from the least gain (position 0) up; its tables are the fine tables.
int aaa_ae_agc_sweep(aaa_ae_ctrl_t *c, int sub, int span)
{
  ov5653_agc_range_t r = agc_range();
  int range = K * ((r.max_ev + 999) / 1000);
  if (range > FINE_LAST + 1 || range <= 0)
    range = FINE_LAST + 1;
  int32_t &pos = ae_state.sweep_pos[0];
  pos++;
  if (sub < 2) {
    if (pos < 0 || pos >= range)
      pos = 0;
  } else {
    int lo = (sub - 2) * K, hi = lo + span * K;
    if (hi > range - 1)
      hi = range - 1;
    if (lo > hi)
      lo = hi;
    if (pos < lo || pos > hi)
      pos = lo;
  }
  int e = FINE_LAST - pos;
  uint16_t agc = fine_agc(e), dgain = sub >= 1 ? 1024 : fine_gain(e);
  ae_lib_cfg.sweep_agc = agc;
  ae_lib_cfg.sweep_agc_dgain = dgain;
  uint32_t L = aaa_ae_luma_stat(img_config.next_mode, aaa_tune.metering) / 16;
  ae_state.ae_luma_stat = L;
  printk("-- ae_luma_stat = %5d,agc_index = %5d,dgain = %5d ---", int(L), int(agc), int(dgain));
  c->video.agc_index = agc;
  c->video.dgain = dgain;
  if (ov5653_state.shutter_index)
    c->video.shutter_index = ov5653_state.shutter_index;
  c->video.iris_index = 0;
  aaa_ae_agc_to_iso(&c->video);
  cur = c->video;
  c->updated = 1;
  return sub > 1 ? 3 : span;
}

// The shutter sweep's positions: 576 shutter positions from 1/15 s on
// (4.5 EV of 1/128 EV) at resolution 128, else 256 of the second half of
// the table (1/64 EV each).
int aaa_ae_shutter_sweep(aaa_ae_ctrl_t *c, int mode)
{
  int res = line_of(ae_state.line).res, range = res == K ? 576 : 256, sub = mode - 10;
  int span = ae_state.manual_target;
  int32_t &pos = ae_state.sweep_pos[1];
  pos++;
  if (sub < 2) {
    if (pos < 0 || pos >= range)
      pos = 0;
  } else {
    int lo = (sub - 2) * res, hi = lo + span * res;
    if (hi > range - 1)
      hi = range - 1;
    if (lo > hi)
      lo = hi;
    if (pos < lo || pos > hi)
      pos = lo;
  }
  int sh = res == K ? S_15 + pos : S_15 + 2 * pos;
  int d = sh - DGAIN_START;
  uint16_t dgain = d >= 0 && d < DGAIN_LEN ? DGAIN_TABLE[d] : 1024;
  ae_lib_cfg.sweep_shutter = uint16_t(sh);
  ae_lib_cfg.sweep_shutter_dgain = dgain;
  uint32_t L = aaa_ae_luma_stat(img_config.next_mode, aaa_tune.metering) / 16;
  ae_state.ae_luma_stat = L;
  printk("-- ae_luma_stat = %5d, sht_idx = %5d, dgain = %5d ---", int(L), sh, int(dgain));
  c->video.shutter_index = uint16_t(sh);
  c->video.dgain = dgain;
  if (ov5653_state.gain_entry)
    c->video.agc_index = ov5653_state.gain_entry;
  c->video.iris_index = 0;
  aaa_ae_agc_to_iso(&c->video);
  cur = c->video;
  c->updated = 1;
  return 10;
}

uint32_t aaa_ae_luma_stat(uint8_t phase, uint8_t metering)
{
  const uint8_t *blk = img_aaa_stat_block();
  const uint8_t *curve = (phase == 2 || phase == 4) ? aaa_tune.curve_normal : aaa_tune.curve_normal;
  if (metering > 2)
    metering = 0;
  uint64_t sw = 0, swl = 0;
  uint32_t bright = 0;
  for (int t = 0; t < 96; t++) {
    uint32_t l = tile_luma(blk, t);
    if (l / 16 > bright)
      bright = l / 16;
    uint32_t i = l / 268, lw;
    if (i < 63)
      lw = (curve[i] * (268 - l % 268) + curve[i + 1] * (l % 268)) / 268;
    else
      lw = curve[63];
    uint32_t w = aaa_tune.weights[metering][t] * lw;
    sw += w;
    swl += uint64_t(w) * l;
  }
  ae_state.brightest = bright;
  return sw ? uint32_t(swl / sw) : 0;
}

void aaa_ae_control(aaa_ae_ctrl_t *c)
{
  c->updated = 0;
  if (!ae_state.built && aaa_ae_init() != 0)
    return;
  cur = c->video;
  if (ae_state.reinit > 0) {
    c->updated = 1;
    aaa_ae_ev_to_exposure(0, cur.ev_index, &cur);
    ae_state.reinit--;
    c->video = cur;
    return;
  }
  if (img_config.vin_mode != ae_state.last_vin) {
    ae_state.last_vin = img_config.vin_mode;
    c->updated = 1;
    int ev = cur.ev_index < ae_state.ev_min ? ae_state.ev_min : cur.ev_index;
    aaa_ae_ev_to_exposure(1, ev, &cur);
    ae_state.prev_step = ae_state.acc_step = 0;
    c->video = cur;
    return;
  }
  uint8_t m = img_config.mode, nm = img_config.next_mode;
  if (m == IMG_MODE_STILL || m == IMG_MODE_CAPTURE_READY)
    return;
  bool still_next = nm == IMG_MODE_STILL || nm == IMG_MODE_CAPTURE_READY;
  if ((m == IMG_MODE_PREFLASH && nm == IMG_MODE_PREFLASH) || still_next) {
    ae_state.skip = 0;
  } else if (ae_state.skip) {
    ae_state.skip--;
    return;
  }
  // The sweeps of the calibrations and the tuning command; their result
  // is the skip count.
  if (ae_state.manual_mode >= AAA_AE_PARAM_SHUTTER_SWEEP) {
    ae_state.skip = uint8_t(aaa_ae_shutter_sweep(c, ae_state.manual_mode));
    return;
  }
  if (ae_state.manual_mode >= AAA_AE_PARAM_AGC_SWEEP) {
    ae_state.skip = uint8_t(aaa_ae_agc_sweep(c, ae_state.manual_mode, ae_state.manual_target));
    return;
  }
  // Manual mode 1: the value is the target, on the spot metering table.
  bool manual = ae_state.manual_mode == AAA_AE_PARAM_MANUAL;
  uint32_t T0 = manual ? ae_state.manual_target : ae_state.target;
  uint32_t L = aaa_ae_luma_stat(nm, manual ? 2 : aaa_tune.metering) / 16;
  ae_state.ae_luma_stat = L;
  if (flicker_setting == 0) {
    // The anti-flicker control; the AE pauses while it detects and in the
    // period it applies a decision (which rebuilt the lines).
    uint8_t s = aaa_flicker_control(aaa_flicker_state());
    if (s == AAA_FLK_DETECTING || s == AAA_FLK_APPLIED) {
      c->video = cur;
      return;
    }
  }
  // Region AE: for a still the regions' luma meters it; in video the
  // tracking blends the regions' luma in and holds the exposure once the
  // region set has lasted.
  int region_rc = 0;
  if (aaa_region.ae_on == 1 && still_next) {
    uint32_t rl = aaa_ae_region_luma() / 16;
    if (rl) {
      L = rl;
      T0 = T0 * aaa_region.target_factor / 128;
    }
  } else if (aaa_region.ae_on == 1 && nm != IMG_MODE_PREFLASH) {
    region_rc = aaa_ae_region_track(&T0, &L, ae_lib_cfg.region_restart);
    ae_lib_cfg.region_restart = 0;
    if (region_rc == 2) {
      c->updated = 0;
      c->video = cur;
      return;
    }
  } else if (nm != IMG_MODE_PREFLASH) {
    ae_lib_cfg.region_restart = 1;
  }
  ae_state.ae_luma_stat = L;
  int full = aaa_ev_steps(T0, L);
  if (still_next || nm == IMG_MODE_PREFLASH) {
    // The still exposure: this frame's steps from the video EV, with the
    // flash decision of the exposure in force.
    c->still[0] = cur;
    c->still[0].flash = aaa_ae_flash_decision(full, &cur);
    (void)aaa_ae_still_exposure(nm, cur.ev_index + full, c->still);
    c->still_done = 1;
    return;
  }
  c->still_done = 0;
  int tol = ae_state.tol, half = K / 2;
  // The bands of half an EV and of the tolerance as fractions of the
  // target (Q10 factors, or per cent in manual mode 1).
  uint32_t den = manual ? 100 : 1024;
  uint32_t up_half = manual ? 150 : T.up[half], up_tol = manual ? 105 : T.up[tol];
  uint32_t down_half = manual ? 75 : T.down[half], down_tol = manual ? 95 : T.down[tol];
  uint64_t Lq = uint64_t(L) * den;
  auto above = [&](uint32_t f) { return Lq > uint64_t(T0) * f; };
  auto below = [&](uint32_t f) { return Lq < uint64_t(T0) * f; };
  int band = -1;  // index into s, or -2 / -3 for the fast modes
  if (L > 6 * T0)
    band = -2;
  else if (L > 5 * T0)
    band = 5;
  else if (L > 4 * T0)
    band = 4;
  else if (L > 3 * T0)
    band = 3;
  else if (L > 2 * T0)
    band = 2;
  else if (above(up_half))
    band = 1;
  else if (above(up_tol))
    band = 0;
  else if (uint64_t(L) * 6 < T0)
    band = -3;
  else if (uint64_t(L) * 5 < T0)
    band = 12;
  else if (uint64_t(L) * 4 < T0)
    band = 11;
  else if (uint64_t(L) * 3 < T0)
    band = 10;
  else if (uint64_t(L) * 2 < T0)
    band = 9;
  else if (below(down_half))
    band = 8;
  else if (below(down_tol))
    band = 7;
  if (band == -1) {  // settled
    ae_state.acc_step = 0;
    ae_state.fast_mode = 0;
    ae_state.tol = ae_state.tol_wide;
    if (aaa_flicker_state() >= AAA_FLK_DONE)
      ae_state.skip = uint8_t(ae_state.fps / 3);
    aaa_ae_ev_to_exposure(0, cur.ev_index, &cur);
    c->updated = ae_state.changed;
    if (flicker_setting == 0 && aaa_flicker_state() == AAA_FLK_WAITING) {
      printk("\n-----------Enable anti flicker detection -----------\n");
      aaa_flicker_start();
    }
    ae_state.changed = 0;
    c->video = cur;
    return;
  }
  ae_state.tol = ae_state.tol_narrow;
  ae_state.changed = 0;
  int step;
  if (band >= 0) {
    ae_state.fast_mode = 0;
    int s = ae_state.s[band];
    if ((ae_state.prev_step > 0 && s < 0) || (ae_state.prev_step < 0 && s > 0))
      ae_state.acc_step = 0;
    else if (ae_state.acc_step > s)
      ae_state.acc_step = int16_t(
          ae_state.acc_step - ae_state.inc[band] < s ? s : ae_state.acc_step - ae_state.inc[band]);
    else if (ae_state.acc_step < s)
      ae_state.acc_step = int16_t(
          ae_state.acc_step + ae_state.inc[band] > s ? s : ae_state.acc_step + ae_state.inc[band]);
    ae_state.prev_step = int16_t(s);
    step = ae_state.acc_step;
  } else {
    ae_state.fast_mode = band == -2 ? 2 : 3;
    step = band == -2 ? full / 16 : full / 24;
    ae_state.acc_step = 0;
  }
  ae_state.skip = 0;
  aaa_ae_ev_to_exposure(0, cur.ev_index + step, &cur);
  c->updated = 1;
  c->video = cur;
  if (region_rc == 1 && ae_state.reinit == 0)
    ae_state.skip = uint8_t(ae_state.fps * 5 / 30);
}

}  // extern "C"
