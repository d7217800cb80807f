// Auto focus for lens kinds 64 to 127: a focus value from the AF tiles, a
// hill-climbing search over the focus positions (a full search, then an
// in-focus search around the peak), a focus monitor that restarts the
// search when the scene changes (continuous AF), and a single search before
// a still (single AF). AF only writes focus targets and speeds into the
// exchange record; the control hook moves the lens.
#include <math.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/img/aaa_af.h"
#include "mw/img/aaa_tune.h"

namespace {

// af_tune_t: the tuning record, overwritten in part per lens kind at init.
struct af_tune_t {
  // The three budgets are reversal counts: a search ends on the reversal that reaches its budget.
  // fv_shift is rewritten by aaa_af_focus_value when its kind is not 2, so the default here is
  // only a starting value.
  uint8_t if_budget, far_budget, near_budget, fv_shift;
  // first_th and the saf_th bases are in 1/1024 of the maximum: 100 means a fall of about 9.8
  // percent. The step_pct values are percentages of a step, and scene_pos_factor counts focus
  // micro steps.
  uint16_t saf_reversals, fps, lookback, first_budget, first_th, v5, v6, saf_th_base, saf_th_base_dz, v9,
      saf_step_pct, step_pct, v12, v13, scene_pos_factor, spread_limit;
};
// The initializer is positional, so its order must follow the fields: a field inserted in the
// middle shifts the values after it without a compile error.
constexpr af_tune_t AF_TUNE_DEFAULT = {2,   2,   2,   9, 2,  30, 2,  4,  100, 111,
                                       600, 200, 200, 3, 90, 90, 90, 90, 200, 5};

// af_tile_masks: the tiles of each AF area index (8 x 5, row by row).
constexpr uint8_t M0[AAA_AF_TILES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1,
                                      1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t M1[AAA_AF_TILES] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1,
                                      1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0};
constexpr uint8_t M2[AAA_AF_TILES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// Areas 0 and 3 read the same 12 centre tiles, area 1 reads 22 and area 2 reads all 40. The
// searches test for index 2 to learn whether they can still widen.
const uint8_t *const AF_MASKS[4] = {M0, M1, M2, M0};

constexpr int HIST = 128, WATCH = 64;

// valid tells a stored entry from a slot zeroed by hist_clear, because 0 can also be a real focus
// value or position.
struct hist_entry {
  uint32_t sos, fv;
  int32_t pos;
  uint8_t valid;
};

// Both modes share sub, but number it differently. Continuous: 0 start, 1 reset, 2 full search, 3
// and 4 in-focus search, 8 wait, 10 and 11 monitor, 12 settling watch. Single: 0 start, 2 full
// search, 3 and 4 fine search, 5 wait, 6 and 7 finish, 18 ended. A change of mode must therefore
// set sub too, as aaa_af_control does.
struct af_state {
  af_tune_t tune;
  lens_info_t lens;
  lens_curves_t curves;
  uint8_t mode, prev_mode, caf_latch, saf_latch;
  uint8_t sub, prev_sub, next_sub;
  uint16_t wait;
  // +1 is toward the far end and -1 toward the near end, whichever way the motor counts; multiply
  // by far_sign() to get a motor direction.
  int8_t dir;
  uint8_t reversals, budget, near_hit, far_hit, peak_found, boundary_armed, first_search, changing;
  uint16_t area;
  uint8_t kind, measure;
  uint32_t fv, fv_prev, max, min;
  int32_t max_pos, best_pos;
  uint32_t best_max;
  uint32_t luma, luma_prev, smooth_luma;
  int32_t luma_change, fv_change;
  hist_entry hist[HIST];
  int hist_w;
  uint32_t watch_v[WATCH], watch_fv[WATCH];
  int watch_w, watch_n, watch_left;
  uint8_t watch_kind, watch_next;
  uint32_t watch_result;
  uint16_t tile_fv1[2][AAA_AF_TILES], tile_fv2[2][AAA_AF_TILES];
  uint16_t seq, seq_prev;
  int32_t near_limit, far_limit;
  uint8_t curve;
  uint32_t step_speed, th;
  uint16_t if_div;
  uint8_t peak_flag;
  // turn[1] is the newest peak position and turn[0] the one before it. maxima runs the other way
  // round: maxima[0] is the newest.
  int32_t turn[2];
  uint32_t maxima[2];
  uint32_t span;
  int32_t start_pos;
  uint8_t search_done;
  // Speed constant, focus ceiling base, focus ends and the speed table.
  uint32_t speed_const, ceiling;
  int32_t upper_end, lower_end;
  uint16_t speeds[5];
  uint8_t luma_lim[2];
  uint32_t saf_runs;
  uint8_t outcome;
  // The focus monitor.
  uint32_t ref_fv, ref_luma;
  // The first two are the monitor's adaptive limits: the deviation in percent, and the count cons
  // must have reached. steps counts monitor steps since entry, and fluct the deviating steps since
  // the last one-second check.
  uint32_t dev_limit, cons_limit, cons, steps, fluct, period;
  uint8_t first_pass, luma_dev_run;
  // Single AF's fine search.
  int32_t travel;
  uint8_t fine_done;
  uint8_t table_pos;
  uint32_t triggers;
  // The target of this step.
  int32_t pos, target;
  uint16_t speed_out;
  uint8_t fps;
} af;

// Set by aaa_af_control before it runs a search. The search functions read the record through it,
// so they must not be called before that.
aaa_af_io_t *cur_io;

uint32_t div1(uint32_t d) { return d ? d : 1; }

bool inf_high() { return af.lens.focus_inf >= af.lens.focus_upper; }

// +1 toward the far end on the motor's scale.
int32_t far_sign() { return inf_high() ? 1 : -1; }

// Beyond the near (side 1) or far (side 0) limit.
bool af_beyond_limit(int32_t p, int side)
{
  // The comparisons are strict, so a position equal to the limit still counts as inside.
  if (side)
    return inf_high() ? p < af.near_limit : p > af.near_limit;
  return inf_high() ? p > af.far_limit : p < af.far_limit;
}

void hist_clear()
{
  memset(af.hist, 0, sizeof af.hist);
  af.hist_w = 0;
}

// Pairs the focus value with the lens position of the same step, so aaa_af_control must have
// refreshed af.fv and af.pos first.
void hist_put(uint32_t sos)
{
  af.hist[af.hist_w] = {sos, af.fv, af.pos, 1};
  af.hist_w = (af.hist_w + 1) % HIST;
}

// The entry n steps before the newest (0 the newest).
const hist_entry &hist_back(int n) { return af.hist[((af.hist_w - 1 - n) % HIST + HIST) % HIST]; }

// Substate 8 is the continuous mode's wait. Single AF must not use this helper; it sets its own
// wait, substate 5, by hand.
void wait_then(uint16_t frames, uint8_t next)
{
  af.wait = frames;
  af.next_sub = next;
  af.sub = 8;
}

// Only notes the wish. aaa_af_control copies it to the record at the end of the step, and a target
// equal to af.pos means no move.
void move_to(int32_t t, uint16_t speed)
{
  af.target = t;
  af.speed_out = speed;
}

void search_limits(bool single)
{
  const lens_focus_status_t &f = cur_io->focus;
  int32_t u = af.lens.focus_micro_step;
  if (af.lens.lens_id == 0x41) {
    // Kind 0x41 takes its far and near points with 20 micro steps of margin, whatever the boundary
    // byte or mode, and then clamps to the ends of its focus range.
    af.far_limit = int32_t(f.far_point) - 20 * u;
    if (af.far_limit < af.lower_end)
      af.far_limit = af.lower_end;
    af.near_limit = int32_t(f.near_point) + 20 * u;
    if (af.near_limit > af.upper_end)
      af.near_limit = af.upper_end;
    return;
  }
  // The macro point splits the range in two: with boundary byte 3 it is the far end of the near
  // part, otherwise it is the near end of the far part.
  bool macro = cur_io->in[AAA_AF_IN_BOUNDARY] == 3;
  int32_t nl = int32_t(macro ? f.near_point : f.macro_point),
          fl = int32_t(macro ? f.macro_point : f.far_point);
  if (!inf_high()) {  // a lens of this family with infinity low: the limits mirrored
    af.far_limit = fl - 30 * u;
    af.near_limit = nl + (single ? 60 : 45) * u;
    return;
  }
  fl += 30 * u;
  if (fl > af.upper_end)
    fl = af.upper_end;
  int32_t ceil = int32_t(af.ceiling) - int32_t(cur_io->zoom.point);
  if (fl > ceil)
    fl = ceil;
  nl -= (single ? 60 : 45) * u;
  if (nl < af.lower_end)
    nl = af.lower_end;
  af.far_limit = fl, af.near_limit = nl;
}

// The curve on which the peak lies at the current zoom.
void af_zoom_track_bracket()
{
  // Takes the first curve whose position at this zoom is at or on the near side of the peak, so it
  // relies on curves ordered from far to near. With infinity high, curves at 900, 700 and 500 and
  // a peak at 650 give index 2. A failed lookup takes the curve before it; a peak nearer than the
  // last curve takes the last one.
  uint32_t z = cur_io->zoom.point;
  uint8_t c = 0;
  bool found = false;
  for (uint8_t i = 0; i < af.curves.count; i++) {
    uint32_t p = 0;
    if (lens_af_op_a(i, z, &p) != 0) {
      c = i ? uint8_t(i - 1) : 0;
      found = true;
      break;
    }
    af.curves.at_zoom[i] = p;
    bool reaches = inf_high() ? int32_t(p) <= af.max_pos : int32_t(p) >= af.max_pos;
    if (reaches) {
      c = i;
      found = true;
      break;
    }
  }
  if (!found)
    c = af.curves.count ? uint8_t(af.curves.count - 1) : 0;
  af.curve = c;
}

// Step speed and the falling threshold factor from the climb's maximum.
void take_step_speed(uint32_t m, uint16_t v)
{
  af_speed_t s = af_step_for_fv(m, v, af.first_search);
  af.step_speed = s.speed;
  af.th = s.th;
}

// The in-focus form: the speed rule on the current focus value, at the
// speed of table index 1.
void af_if_step_for_fv() { take_step_speed(af.fv, af.speeds[1]); }

// A position beyond a limit goes back inside it by four micro steps.
void af_return_inside_limit(int side)
{
  // Both moves go inward: from the near limit toward far, from the far limit toward near. With
  // infinity high, a near limit of 1000 and a micro step of 4, the target is 1016.
  int32_t u = af.lens.focus_micro_step;
  if (side)
    move_to(af.near_limit + 4 * u * far_sign(), af.lens.focus_speed);
  else
    move_to(af.far_limit - 4 * u * far_sign(), af.lens.focus_speed);
}

// Starts a window of n steps, clamped to 1..WATCH so it fits the ring. Substate 12 then runs
// watch_step until the picture has settled, and goes on to next.
void af_start_watch(int n, uint8_t next, uint8_t kind)
{
  af.prev_sub = af.sub;
  memset(af.watch_v, 0, sizeof af.watch_v);
  memset(af.watch_fv, 0, sizeof af.watch_fv);
  af.watch_w = 0;
  af.watch_n = n < 1 ? 1 : n > WATCH ? WATCH : n;
  af.watch_left = af.watch_n;
  af.watch_next = next;
  af.watch_kind = kind;
  // Presets the direction of the search that follows, since substate 1 leaves dir alone: high
  // curves start toward the near end on kind 0x41 and toward the far end on kind 0x40.
  if (af.lens.lens_id == 0x41 && af.curve >= 9)
    af.dir = -1;
  else if (af.lens.lens_id == 0x40 && af.curve >= 6)
    af.dir = 1;
  af.sub = 12;
}

void watch_step()
{
  // Fills the window first, then slides it by one sample a step and leaves only once the spread is
  // below spread_limit. At 30 fps the callers ask for 7 samples; with a limit of 5, luma changes
  // between 0 and 4 percent pass, while one of 5 keeps it waiting.
  uint32_t v = af.watch_kind == 2   ? af.seq
               : af.watch_kind == 0 ? uint32_t(af.luma_change)
                                    : uint32_t(af.fv_change);
  af.watch_v[af.watch_w] = v;
  af.watch_fv[af.watch_w] = af.fv;
  af.watch_w = (af.watch_w + 1) % WATCH;
  if (af.watch_left > 0)
    af.watch_left--;
  if (af.watch_left > 0)
    return;
  uint32_t lo = 0xffffffffu, hi = 0;
  uint64_t sum = 0;
  for (int i = 0; i < af.watch_n; i++) {
    // The second addition is needed because % keeps the sign in C++: with watch_w at 0 the newest
    // slot is -1, which becomes 63.
    int k = ((af.watch_w - 1 - i) % WATCH + WATCH) % WATCH;
    lo = af.watch_v[k] < lo ? af.watch_v[k] : lo;
    hi = af.watch_v[k] > hi ? af.watch_v[k] : hi;
    sum += af.watch_fv[k];
  }
  if (hi - lo < af.tune.spread_limit) {
    af.watch_result = uint32_t(sum / uint32_t(af.watch_n));
    af.sub = af.watch_next;
  }
}

// 1 when a scene change restarted the search.
int af_retrigger_check()
{
  // Turns made while the light keeps changing are not trusted as peaks. The first step with a
  // change of 3 percent or more sets the flag, and further ones in a row take a reversal back.
  if (af.luma_change >= 3) {
    if (af.changing && af.reversals)
      af.reversals--;
    af.changing = 1;
  } else {
    af.changing = 0;
  }
  bool wide_zoom = cur_io->zoom.point > uint32_t(af.tune.scene_pos_factor) * af.lens.focus_micro_step;
  int32_t fv_lim = wide_zoom ? 5 : 7;
  int32_t luma_lim = wide_zoom ? af.luma_lim[1] : af.luma_lim[0];
  if (af.first_pass) {
    af.first_pass = 0;
    return 0;
  }
  // Focus value changes count here only from 60 fps up, while focus_monitor accepts them from 30.
  if (af.luma_change > luma_lim || (af.fv_change > fv_lim && af.fps >= 60)) {
    af.triggers++;
    af.wait = 0;
  }
  if (!af.triggers)
    return 0;
  af.triggers = 0;
  // The restart goes through the settling watch and then substate 1, so the full search begins on
  // a steady scene.
  af_start_watch(af.fps / 4, 1, 0);
  return 1;
}

uint32_t history_len(uint32_t span, uint32_t speed)
{
  // Number of steps needed to cross span, plus 2. With a micro step of 4, speed 180 and 30 fps a
  // step moves 24, so a span of 200 needs 10 entries; a span of 7000 would need 293 and is cut to
  // 128.
  uint32_t per = div1(af.lens.focus_micro_step * speed / div1(af.fps));
  uint32_t n = span / per + 2;
  return n > HIST ? HIST : n;
}

// The climb's maximum and minimum over the last n entries; the maximum's
// position from the entry lookback earlier (or its own when not valid).
void scan_history(uint32_t n, int lookback)
{
  // Recomputed over the window on each call, so a maximum that has left the window no longer holds
  // the threshold up. Entries are read newest first with a strict comparison, so the newest of
  // equal maxima wins.
  af.max = 0;
  af.min = 99999999;
  for (uint32_t i = 0; i < n; i++) {
    const hist_entry &e = hist_back(int(i));
    if (!e.valid)
      continue;
    if (e.fv > af.max) {
      af.max = e.fv;
      const hist_entry &lb = hist_back(int(i) + lookback);
      // The range test keeps the look-back from wrapping round the ring: entry 127 with a lookback
      // of 2 would index 129, which is the recent entry 1.
      af.max_pos = lb.valid && int(i) + lookback < HIST ? lb.pos : e.pos;
    }
    if (e.fv < af.min)
      af.min = e.fv;
  }
  // best_max outlasts the window; both_limits sends the lens to best_pos when the in-focus search
  // fails.
  if (af.max > af.best_max) {
    af.best_max = af.max;
    af.best_pos = af.max_pos;
  }
}

uint16_t focus_speed(uint32_t speed)
{
  // The motor value is inverse to the speed: with a constant of 5000000, a micro step of 4 and
  // speed 180 it is 6944. A slow search gives large values, hence the clamp to 16 bits.
  uint32_t s = af.speed_const / div1(af.lens.focus_micro_step) / div1(speed);
  return uint16_t(s > 0xffff ? 0xffff : s);
}

void turn_at_peak()
{
  // Run on each detected fall, before the budget test, so reversals already counts this turn when
  // the callers compare it.
  af.dir = int8_t(-af.dir);
  af.reversals++;
  af.turn[0] = af.turn[1];
  af.turn[1] = af.max_pos;
  af.maxima[1] = af.maxima[0];
  af.maxima[0] = af.max;
}

// Both limits hit: restart on all tiles, or give up (true).
bool both_limits(bool in_focus)
{
  if (!(af.near_hit && af.far_hit))
    return false;
  // The first time round, the search widens to all tiles and goes on. The history must go, because
  // focus values of different areas cannot be compared.
  if (af.area != 2) {
    af.area = 2;
    af.near_hit = af.far_hit = 0;
    af.reversals = 0;
    hist_clear();
    return false;
  }
  af.peak_flag = 2;
  af.kind = 3;
  af.first_search = 0;
  // The full search leaves the lens where it is, as its caller goes on to the in-focus search. The
  // in-focus search has no further stage, so it returns to the best position seen.
  if (in_focus) {
    af.max_pos = af.best_pos;
    move_to(af.best_pos, focus_speed(af.step_speed));
  }
  af_zoom_track_bracket();
  return true;
}

// Shared by the full search (in_focus false) and the in-focus search.
void caf_search_step(bool in_focus)
{
  if (in_focus && af_retrigger_check())
    return;
  // The full search does not restart on a light change; it only takes reversals back, so that such
  // turns do not use up the budget.
  if (!in_focus) {
    if (af.luma_change >= 3)
      af.changing = 1;
    if (af.changing && af.reversals)
      af.reversals--;
  }
  uint32_t speed = af.step_speed;
  // The in-focus search crawls: at 30 fps a divisor of 7 turns speed 180 into 25.
  if (in_focus)
    speed = af.step_speed / div1(af.if_div);
  uint32_t n = history_len(in_focus ? af.span : 7000, speed);
  hist_put(af.fv);
  scan_history(n, af.tune.lookback);
  // The fall that counts as having passed the peak. With a maximum of 10000 and a factor of 28 it
  // is 273, so the turn comes below 9727. The floor of 5 keeps noise from turning the search when
  // focus values are tiny.
  uint32_t t = (af.max * af.th) >> 10;
  if (t < 5)
    t = 5;
  uint16_t w = in_focus ? 4 : 2;
  if (af.max > af.fv && af.max - af.fv > t) {
    turn_at_peak();
    if (af.first_search || af.reversals >= 2)
      af_zoom_track_bracket();
    if (af.reversals < af.budget) {
      wait_then(w, in_focus ? 4 : 2);
      return;
    }
    // peak_found makes substate 8 bring the lens back to max_pos, which the search has overshot,
    // before the next stage starts.
    af.peak_found = 1;
    af.search_done = 1;
    af.peak_flag = 1;
    if (!in_focus) {
      // The distance between the last two peak positions sets how much history the in-focus search
      // looks at.
      af.span = uint32_t(af.turn[1] > af.turn[0] ? af.turn[1] - af.turn[0] : af.turn[0] - af.turn[1]);
      af.first_search = 0;
      wait_then(2, 3);
    } else {
      wait_then(4, 10);
    }
    af_zoom_track_bracket();
    return;
  }
  uint32_t fps = div1(af.fps);
  uint32_t step = af.lens.focus_micro_step * speed / fps;
  // The shortened step is used only if it is at least one micro step. With a micro step of 4,
  // speed 180 and 30 fps, 24 becomes 21; at speed 25 the step is 3 and stays 3.
  uint32_t lim = step * af.tune.step_pct / 100;
  if (lim >= af.lens.focus_micro_step)
    step = lim;
  // Slow speeds can round the step to 0, which would leave the search standing still.
  if (!step)
    step = af.lens.focus_micro_step;
  int32_t tgt = af.pos + af.dir * far_sign() * int32_t(step);
  const char *tag = in_focus ? "IF" : "FS";
  // The lens is not sent past a limit: the search turns round and waits. This turn does not count
  // as a reversal, because no peak was passed.
  if (af_beyond_limit(tgt, 1) || af_beyond_limit(tgt, 0)) {
    bool near = af_beyond_limit(tgt, 1);
    af.dir = int8_t(-af.dir);
    (near ? af.near_hit : af.far_hit) = 1;
    printk("Detect %s Boundary (CAF: %s)", near ? "NEAR" : "FAR", tag);
    if (both_limits(in_focus)) {
      wait_then(w, in_focus ? 10 : 3);
      return;
    }
    wait_then(w, in_focus ? 4 : 2);
    return;
  }
  move_to(tgt, focus_speed(speed));
}

void focus_monitor()
{
  uint32_t fps = div1(af.fps);
  // Entry step: takes the current scene as the reference and returns, so judging starts with the
  // next step in substate 11.
  if (af.sub == 10) {
    af.ref_fv = af.fv;
    af.ref_luma = af.luma;
    af.dev_limit = 5;
    af.cons_limit = 3;
    af.cons = af.steps = af.fluct = 0;
    af.first_pass = 1;
    af.luma_dev_run = 0;
    if (!af.period)
      af.period = 2 * fps;
    af.sub = 11;
    return;
  }
  // The references follow slowly, by 1/150 a step at 30 fps, so gradual drift is absorbed while a
  // sudden change stands out. The 64-bit product avoids overflow.
  af.ref_fv = uint32_t(((uint64_t(5 * fps - 1) * af.ref_fv) + af.fv) / (5 * fps));
  af.ref_luma = uint32_t(((uint64_t(5 * fps - 1) * af.ref_luma) + af.luma) / (5 * fps));
  // Percent difference relative to the smaller value; the added 1 avoids a division by zero. 110
  // against 100 gives 1000 / 101 = 9.
  auto dev = [](uint32_t a, uint32_t b) {
    uint32_t d = a > b ? a - b : b - a;
    return uint32_t(uint64_t(d) * 100 / ((a < b ? a : b) + 1));
  };
  uint32_t fv_dev = dev(af.fv, af.ref_fv), luma_dev = dev(af.luma, af.ref_luma);
  bool wide_zoom = cur_io->zoom.point > uint32_t(af.tune.scene_pos_factor) * af.lens.focus_micro_step;
  int32_t fv_lim = wide_zoom ? 5 : 7;
  int32_t luma_lim = wide_zoom ? af.luma_lim[1] : af.luma_lim[0];
  if (af.first_pass) {
    af.first_pass = 0;
  } else if (af.luma_change > luma_lim || (af.fv_change > fv_lim && af.fps >= 30)) {
    af_start_watch(af.fps / 4, 1, 0);
    return;
  }
  af.steps++;
  if (af.steps == af.period) {
    af.if_div = uint16_t(af.fps / 2);
    af.period = af.peak_flag == 2 ? 2 * fps : af.period * 2 > 64 * fps ? 64 * fps : af.period * 2;
    return;
  }
  // Once a second the limits adapt. After a found peak, a restless second raises them from 5 and 3
  // through 7 and 4 to 9 and 5; a quiet one lowers them by the same steps.
  if (af.steps % fps == 0) {
    if (af.fluct && af.peak_flag == 1) {
      af.dev_limit = af.dev_limit + 2 > 9 ? 9 : af.dev_limit + 2;
      af.cons_limit = af.cons_limit + 1 > 5 ? 5 : af.cons_limit + 1;
    } else if (!af.fluct) {
      af.dev_limit = af.dev_limit < 7 ? 5 : af.dev_limit - 2;
      af.cons_limit = af.cons_limit < 4 ? 3 : af.cons_limit - 1;
    }
    af.fluct = 0;
  }
  bool start_if = false;
  if (fv_dev >= af.dev_limit) {
    af.fluct++;
    // cons is tested before it is raised, so with a limit of 3 the fourth deviating step in a row
    // starts the search.
    if (af.cons >= af.cons_limit)
      start_if = true;
    af.cons++;
  } else {
    af.cons = 0;
  }
  // When the focus value says little (search given up, all tiles in use, or a low reference), two
  // steps in a row with luma 2 percent or more off its reference also start a search.
  if (af.peak_flag == 2 || af.area == 2 || af.ref_fv <= 1296) {
    af.luma_dev_run = luma_dev >= 2 ? uint8_t(af.luma_dev_run + 1) : 0;
    if (af.luma_dev_run >= 2)
      start_if = true;
  }
  if (start_if) {
    af.if_div = uint16_t(af.fps / 4);
    af.period = 2 * fps;
    af.sub = 3;
  }
}

void caf_run()
{
  // Must come first: the boundary checks and the search targets below use these limits, and they
  // move with the zoom position and the boundary byte.
  search_limits(false);
  int32_t u = af.lens.focus_micro_step;
  // The limits can move past a resting lens. It is then brought back inside and the full search
  // restarts. Not armed until the first search has been set up.
  if (af.boundary_armed && af.sub != 0) {
    if (af_beyond_limit(af.pos, 1)) {
      af_return_inside_limit(1);
      af.sub = 1;
      printk("Out of NEAR Boundary (CAF)");
      return;
    }
    if (af_beyond_limit(af.pos, 0)) {
      af_return_inside_limit(0);
      af.sub = 1;
      printk("Out of FAR Boundary (CAF)");
      return;
    }
  }
  if (af.sub == 2) {
    bool below_mid = inf_high() ? af.pos < int32_t(cur_io->focus.middle_point)
                                : af.pos > int32_t(cur_io->focus.middle_point);
    // first_budget, 4 by default, applies until the first search ends and clears first_search.
    af.budget = af.first_search ? uint8_t(af.tune.first_budget)
                : below_mid     ? af.tune.far_budget
                                : af.tune.near_budget;
  }
  switch (af.sub) {
  case 0:
    // Holds the first search back until two steps in a row report the same statistics set-up.
    if (af.seq != af.seq_prev)
      return;
    af.kind = 3;
    af.area = 0;
    af.sub = 1;
    af.period = 2u * div1(af.fps);
    af.if_div = uint16_t(af.fps / 4);
    af.seq = 0;
    af.boundary_armed = 1;
    af.first_search = 1;
    return;
  case 1:
    // dir is deliberately left alone, so a direction preset by af_start_watch carries into the
    // search. With a maximum of 0 the speed rule gives the full speed.
    hist_clear();
    af.max = 0;
    af.min = 99999999;
    af.best_max = 0;
    af.near_hit = af.far_hit = 0;
    af.reversals = 0;
    take_step_speed(af.max, af.speeds[cur_io->in[AAA_AF_IN_BOUNDARY] == 3 ? 2 : 1]);
    af.peak_found = 0;
    af.sub = 2;
    return;
  case 2:
    take_step_speed(af.max, af.speeds[cur_io->in[AAA_AF_IN_BOUNDARY] == 3 ? 2 : 1]);
    caf_search_step(false);
    return;
  case 3: {
    // best_max and best_pos are kept from the full search, so a failed in-focus search can still
    // return to that peak.
    hist_clear();
    af.budget = af.tune.if_budget;
    af.reversals = 0;
    af.near_hit = af.far_hit = 0;
    af_if_step_for_fv();
    af.start_pos = af.pos;
    af.sub = 4;
    return;
  }
  case 4: {
    af_if_step_for_fv();
    caf_search_step(true);
    return;
  }
  case 8:
    if (af_retrigger_check())
      return;
    if (af.wait)
      af.wait--;
    if (af.peak_found) {
      int32_t d = af.max_pos - af.pos;
      // Returns to the peak by one micro step a step. The early return keeps the state here until
      // the lens is within one micro step, even when the wait has run out.
      if (d > u || d < -u) {
        move_to(af.pos + (d > 0 ? u : -u), af.lens.focus_speed);
        return;
      }
    }
    if (!af.wait)
      af.sub = af.next_sub;
    return;
  case 10:
  case 11:
    af.first_search = 0;
    focus_monitor();
    return;
  case 12: watch_step(); return;
  default: return;
  }
}

// ---- Single AF ----------------------------------------------------------------
void saf_step_speed()
{
  bool dz = cur_io->dzoom != 0;
  af_speed_t s = af_saf_step_for_fv(af.max, dz ? 180 : af.speeds[3], dz);
  af.step_speed = s.speed;
  af.th = s.th;
}

void saf_give_up(bool dark)
{
  // In the dark the found maximum is not used; the lens goes to curve 4's position for this zoom.
  // Otherwise it goes to the best position found since max was last cleared. Both continue in
  // substate 6, which reports not in focus.
  af.peak_flag = 2;
  if (dark) {
    uint32_t p = 0;
    (void)lens_af_op_a(4, cur_io->zoom.point, &p);
    af.outcome = 7;
    printk("NO peak found and DARK in SAF-FS(%d)!!", int(af.measure));
    printk("!!!!!!!! GOTO 2m: %d, current point: %d, fv_max = %d", int(p / div1(af.lens.focus_micro_step)),
           int(af.pos / int32_t(div1(af.lens.focus_micro_step))), int(af.max));
    move_to(int32_t(p), focus_speed(af.step_speed));
  } else {
    af.outcome = 6;
    printk("NO peak found in SAF-FS(%d)!!", int(af.measure));
    printk("!!!!!!!! FOCUS point: %d, current point: %d, fv_max = %d", int(af.max_pos), int(af.pos),
           int(af.max));
    move_to(af.max_pos, focus_speed(af.step_speed));
  }
  af.sub = 6;
  af_zoom_track_bracket();
}

void af_saf_fs_step()
{
  hist_put(af.fv);
  // Unlike scan_history this is a running maximum, so it has to be cleared by hand between passes.
  // The new entry is already stored, so lookback + 1 reads three steps back with the default of 2.
  if (af.fv > af.max) {
    af.max = af.fv;
    const hist_entry &lb = hist_back(af.tune.lookback + 1);
    af.max_pos = lb.valid ? lb.pos : af.pos;
  }
  if (af.max > af.best_max) {
    af.best_max = af.max;
    af.best_pos = af.max_pos;
  }
  saf_step_speed();
  uint32_t t = (af.max * af.th) >> 10;
  if (t < 5)
    t = 5;
  if (!(af.max > af.fv && af.max - af.fv > t)) {
    if (af.search_done)
      return;
    // With a micro step of 4, speed 300 and 30 fps a step is 40, cut to 36 by the default of 90
    // percent.
    uint32_t step = af.lens.focus_micro_step * af.step_speed / div1(af.fps) * af.tune.saf_step_pct / 100;
    if (!step)
      step = af.lens.focus_micro_step;
    int32_t tgt = af.pos + af.dir * far_sign() * int32_t(step);
    if (af_beyond_limit(tgt, 1) || af_beyond_limit(tgt, 0)) {
      bool near = af_beyond_limit(tgt, 1);
      (near ? af.near_hit : af.far_hit) = 1;
      af.dir = int8_t(-af.dir);
      printk("Detect %s Boundary (SAF: FS)", near ? "NEAR" : "FAR");
      if (af.near_hit && af.far_hit) {
        // Only kind 0x41 with a non-zero information word can give up as dark, and then it does so
        // without trying all tiles first.
        bool dark = af.lens.lens_id == 0x41 && cur_io->info_word && af.smooth_luma < 2000;
        if (dark || af.area == 2) {
          saf_give_up(dark);
          return;
        }
        af.area = 2;
        af.near_hit = af.far_hit = 0;
        af.max = 0;
        hist_clear();
      }
      af.wait = 1;
      af.next_sub = 2;
      af.sub = 5;
      return;
    }
    move_to(tgt, focus_speed(af.step_speed));
    return;
  }
  turn_at_peak();
  if (af.reversals < af.tune.saf_reversals) {
    af.max = 0;  // the next pass climbs over the peak again from below
    af.wait = 2;
    af.next_sub = 2;
    af.sub = 5;
    return;
  }
  af.search_done = 1;
  uint32_t dist = uint32_t(af.turn[1] > af.turn[0] ? af.turn[1] - af.turn[0] : af.turn[0] - af.turn[1]);
  af.span = dist * 3 / 2;
  af.peak_flag = 1;
  af.outcome = 5;
  bool one_side = (af.near_hit != 0) != (af.far_hit != 0);
  uint32_t m2 = af.maxima[1], m1 = af.maxima[0];
  // The two passes cross the peak from opposite sides, so their midpoint cancels the overshoot:
  // turns at 1000 and 1040 give 1020. If only one limit was hit, or the older maximum is below 85
  // percent of the best, the newest turn is used alone.
  int32_t peak = one_side || uint64_t(m2) * 100 < uint64_t(af.best_max) * 85 ? af.max_pos
                                                                             : (af.turn[0] + af.turn[1]) / 2;
  af.max_pos = peak;
  printk("Peak found in SAF-FS(%d)!!  M1: %d, M2: %d, r: %d)", int(af.measure), int(m1), int(m2),
         int(uint64_t(m2) * 100 / div1(m1)));
  printk("!!!!!!!! FOCUS point: %d, current point: %d, fv_max = %d", int(peak), int(af.pos),
         int(af.best_max));
  af_zoom_track_bracket();
  // The full search's peak is known to within its span and the look-back's
  // steps: the fine search starts that far before the peak and sweeps
  // through it a u-step at a time, at most twice that far.
  uint32_t fs_step = af.lens.focus_micro_step * af.step_speed / div1(af.fps) * af.tune.saf_step_pct / 100;
  // Example: turns 40 apart give a span of 60; with a full-search step of 36 and a lookback of 2
  // the reach is 30 + 108 = 138, the span 276, and the start 142 from the peak with a micro step
  // of 4.
  uint32_t reach = af.span / 2 + (af.tune.lookback + 1u) * fs_step;
  af.span = 2 * reach;
  int32_t back = int32_t(reach) + int32_t(af.lens.focus_micro_step);
  // Starts from the side the lens is already on, and sets dir so that the sweep runs back through
  // the peak.
  int32_t from_side = af.pos >= peak ? 1 : -1;
  af.dir = int8_t(-from_side * far_sign());
  move_to(peak + from_side * back, af.lens.focus_speed);
  // Otherwise substate 5 would drive the lens to the peak instead of leaving it at the start of
  // the sweep.
  af.peak_found = 0;
  af.wait = 2;
  af.next_sub = 3;
  af.sub = 5;
}

void saf_fine_step()
{
  hist_put(af.fv);
  uint32_t travelled = uint32_t(af.travel < 0 ? -af.travel : af.travel);
  // No clear fall within the allowed distance: settles for the best position seen and passes
  // through substate 7, which may replace the curve.
  if (travelled > af.span + 2u * af.lens.focus_micro_step) {
    move_to(af.max_pos, af.lens.focus_speed);
    af.sub = 7;
    return;
  }
  if (af.fv > af.max) {
    af.max = af.fv;
    const hist_entry &lb = hist_back(1);
    af.max_pos = lb.valid ? lb.pos : af.pos;
  }
  // The fine sweep ends on a fall of more than 9 percent, for instance below 9100 after a maximum
  // of 10000.
  uint32_t th = uint32_t(0.09 * double(af.max));
  if (af.max > af.fv && af.max - af.fv > th) {
    af.dir = int8_t(-af.dir);
    af.fine_done = 1;
    move_to(af.max_pos, af.lens.focus_speed);
    af.sub = 6;
    return;
  }
  const aaa_af_step_t &st = aaa_tune_af_steps[af.table_pos < AAA_AF_STEP_POSITIONS ? af.table_pos : 0];
  int32_t step = int32_t(st.step);
  int32_t tgt = af.pos + af.dir * far_sign() * step;
  if (af_beyond_limit(tgt, 1) || af_beyond_limit(tgt, 0)) {
    bool near = af_beyond_limit(tgt, 1);
    int32_t lim = near ? af.near_limit : af.far_limit;
    af.travel += lim - af.pos;
    af.dir = int8_t(-af.dir);
    printk("Detect %s Boundary (infocus(SAF))", near ? "NEAR" : "FAR");
    // Goes back to substate 4 and not 3, so the maximum and the distance travelled carry over the
    // turn and the sweep still ends.
    af.wait = 4;
    af.next_sub = 4;
    af.sub = 5;
    return;
  }
  af.travel += af.dir * step;
  move_to(tgt, st.speed);
}

void saf_run()
{
  search_limits(true);
  int32_t u = af.lens.focus_micro_step;
  // The waiting and finished states are exempt. For the others the step is spent on the move back
  // and sub is kept, so the search resumes where it was.
  if (af.sub != 6 && af.sub != 18 && af.sub != 5) {
    if (af_beyond_limit(af.pos, 1) || af_beyond_limit(af.pos, 0)) {
      bool near = af_beyond_limit(af.pos, 1);
      move_to((near ? af.near_limit : af.far_limit) + (near ? 4 : -4) * u * far_sign(), af.lens.focus_speed);
      printk("Out of %s Boundary (SAF)", near ? "NEAR" : "FAR");
      return;
    }
  }
  switch (af.sub) {
  case 0: {
    af.kind = 3;
    uint8_t c = cur_io->in[AAA_AF_IN_SAF_CMD];
    // Command 0 takes the 22 tiles of area 1, command 1 the 12 centre tiles through index 3, and
    // other values all tiles.
    af.area = c == 0 ? 1 : c == 1 ? 3 : 2;
    hist_clear();
    af.max = 0;
    af.best_max = 0;
    af.min = 99999999;
    af.reversals = 0;
    af.near_hit = af.far_hit = 0;
    af.search_done = 0;
    af.fine_done = 0;
    af.peak_flag = 0;
    af.turn[0] = af.turn[1] = af.pos;
    saf_step_speed();
    af.sub = 2;
    return;
  }
  case 2: af_saf_fs_step(); return;
  case 3:
    af.max = 0;
    af.min = 99999999;
    hist_clear();
    af.travel = 0;
    af.table_pos = 26;
    af.fine_done = 0;
    af.sub = 4;
    return;
  case 4: saf_fine_step(); return;
  case 5:
    if (af.wait) {
      af.wait--;
      return;
    }
    if (af.peak_found && (af.max_pos - af.pos > u || af.pos - af.max_pos > u)) {
      move_to(af.max_pos, af.lens.focus_speed);
      return;
    }
    // Entries from before the move must not serve as look-back positions for the next pass.
    hist_clear();
    af.sub = af.next_sub;
    return;
  case 6:
    cur_io->busy = 0;
    af.measure = 0;
    // In focus needs a peak, a best focus value above 256 and smoothed luma above 2000; failing
    // one of them gives 0.
    cur_io->result[AAA_AF_RES_IN_FOCUS] = af.peak_flag != 2 && af.best_max > 256 && af.smooth_luma > 2000;
    af.sub = 18;
    return;
  case 7:
    if (cur_io->in[AAA_AF_IN_SAF_CMD] == 0)
      af.curve = 5;
    else if (cur_io->in[AAA_AF_IN_SAF_CMD] == 1)
      af.curve = 1;
    af.sub = 6;
    return;
  // aaa_af_control sets busy to 1 again before each call here, so the ended state has to clear it
  // again.
  case 18: cur_io->busy = 0; return;
  default: return;
  }
}

}  // namespace

extern "C" {

af_speed_t af_step_for_fv(uint32_t m, uint32_t v, int first_search)
{
  af_speed_t s;
  // The pieces meet at their bounds, so speed and threshold do not jump: the roots of 1296 and
  // 11664 are 36 and 108, giving v and v / 3. For m = 5184 the root is 72, so a v of 180 gives
  // speed 90 and threshold 40.
  if (m <= 1296)
    s.speed = v;
  else if (m < 11664)
    s.speed = uint32_t(36.0 * double(v) / sqrt(double(m)));
  else
    s.speed = v / 3;
  if (m <= 1296)
    s.th = 80;
  else if (m < 20736)
    s.th = uint32_t(2880.0 / sqrt(double(m)));
  else
    s.th = 20;
  // Replaces the threshold only; the speed still follows the maximum. The default serves calls
  // made before aaa_af_init, when the tuning record is all zero.
  if (first_search)
    s.th = af.tune.first_th ? af.tune.first_th : AF_TUNE_DEFAULT.first_th;
  return s;
}

af_speed_t af_saf_step_for_fv(uint32_t m, uint32_t v, int dzoom)
{
  // A zero base means aaa_af_init has not run, so the defaults are used.
  const af_tune_t &t = af.tune.saf_th_base ? af.tune : AF_TUNE_DEFAULT;
  uint32_t base = dzoom ? t.saf_th_base_dz : t.saf_th_base;
  af_speed_t s;
  s.speed = v;
  if (dzoom && s.speed < 120)
    s.speed = 120;
  // Falls from base to base / 2 between 1296 and 5184: with a base of 200, a maximum of 2304 gives
  // 36 * 200 / 48 = 150.
  if (m <= 1296)
    s.th = base;
  else if (m < 5184)
    s.th = uint32_t(36.0 * double(base) / sqrt(double(m)));
  else
    s.th = base / 2;
  if (s.th < 1)
    s.th = 1;
  return s;
}

uint32_t aaa_af_focus_value(const uint8_t *stats, uint16_t area, uint8_t kind, const uint16_t *tiles,
                            aaa_af_io_t *io)
{
  // Digital zoom overrides the requested area with all tiles. Without a record the sequence and
  // frame rate stay as they were, but the focus value and luma state below is still updated.
  if (io && io->dzoom)
    area = 2;
  if (io) {
    af.seq_prev = af.seq;
    af.seq = io->stat_seq;
    af.fps = io->fps;
  }
  uint16_t w = tiles[2], h = tiles[3], cols = tiles[4], rows = tiles[5];
  uint32_t ntiles = uint32_t(cols) * rows;
  if (ntiles > AAA_AF_TILES)
    ntiles = AAA_AF_TILES;
  const uint8_t *mask = AF_MASKS[area < 4 ? area : 0];
  uint64_t s2 = 0, s1 = 0, l = 0;
  uint32_t n = 0;
  for (uint32_t t = 0; t < AAA_AF_TILES; t++) {
    const uint8_t *p = stats + IMG_AAA_AF_OFFSET + 8 * t;
    uint16_t y = uint16_t(p[0] | p[1] << 8), f1 = uint16_t(p[2] | p[3] << 8), f2 = uint16_t(p[4] | p[5] << 8);
    // The previous and current tile values are kept for unmasked tiles too, so this must come
    // before the mask test.
    af.tile_fv1[0][t] = af.tile_fv1[1][t];
    af.tile_fv2[0][t] = af.tile_fv2[1][t];
    af.tile_fv1[1][t] = f1;
    af.tile_fv2[1][t] = f2;
    if (t >= ntiles || !mask[t])
      continue;
    n++;
    s2 += uint64_t(f2) * f2;
    s1 += f2;
    l += y;
  }
  // Scales for tile size: a width times height of 14400 gives 100, which the later division by 100
  // turns into a factor of 1; 240 by 200 gives 30.
  uint32_t k = (1440000u / div1(h)) / div1(w);
  uint32_t avg_luma = 0, cube = 0;
  if (n > 0) {
    uint64_t u = uint64_t(k) * s1 / (uint64_t(n) * 100);
    cube = uint32_t((u * u * u) >> 15);
    avg_luma = uint32_t(l / n);
  }
  uint32_t sos = 0;
  // Kind 2 leaves the shift and the smoothed luma untouched and gives a sum of squares of 0.
  if (kind != 2) {
    af.tune.fv_shift = uint32_t(cols) * w + 2u * tiles[0] == 1920 ? 11 : 9;
    avg_luma = uint32_t(uint64_t(k) * avg_luma / 100);
    af.smooth_luma = (9 * af.smooth_luma + avg_luma) / 10;
    uint32_t kk = area == 2 ? 5 * k / div1(rows) : k;
    sos = uint32_t(uint64_t(kk) * (s2 >> af.tune.fv_shift) / 100);
  }
  uint32_t fv = af.measure == 0 ? sos : cube;
  // The changes are taken against the last step before its values are overwritten. af.luma is a
  // sum over the masked tiles and not a mean, so switching to another area also shows up as a luma
  // change.
  uint32_t lp = af.luma;
  af.luma_prev = lp;
  af.luma = uint32_t(l);
  af.fv_prev = af.fv;
  auto change = [](uint32_t a, uint32_t b) {
    uint32_t d = a > b ? a - b : b - a;
    return int32_t(uint64_t(d) * 100 / ((a < b ? a : b) + 1));
  };
  af.luma_change = change(af.luma, lp);
  af.fv_change = change(fv, af.fv);
  af.fv = fv;
  return fv;
}

void aaa_af_init(aaa_af_io_t *io)
{
  // Drops all state, the tuning included, so the defaults and the lens's own values must be set
  // after this line.
  af = {};
  af.tune = AF_TUNE_DEFAULT;
  af.caf_latch = 0;
  af.saf_latch = 1;
  af.mode = 1;
  af.dir = 1;
  af.sub = 0;
  lens_get_info(&af.lens);
  // Steps and limits are multiples of the micro step; with 0 the searches could not move the lens.
  if (!af.lens.focus_micro_step)
    af.lens.focus_micro_step = 1;
  uint16_t u = af.lens.focus_micro_step;
  af.speeds[0] = af.lens.focus_speed;
  af.speeds[1] = 180, af.speeds[2] = 300, af.speeds[3] = 300, af.speeds[4] = 600;
  af.speed_const = 5000000;
  af.upper_end = int32_t(af.lens.focus_inf), af.lower_end = int32_t(af.lens.focus_upper);
  af.luma_lim[0] = af.luma_lim[1] = 2;
  if (af.lens.lens_id == 0x40) {
    af.ceiling = uint32_t(u) * 1780 + 32768;
    af.tune.far_budget = af.tune.near_budget = 4;
    af.tune.scene_pos_factor = 200;
    af.tune.v6 = 600;
    af.tune.spread_limit = 3;
  } else if (af.lens.lens_id == 0x41) {
    af.speed_const = 4500000;
    af.ceiling = uint32_t(u) * 1943;
    af.upper_end = int32_t(af.lens.focus_upper), af.lower_end = int32_t(af.lens.focus_inf);
    af.tune.far_budget = af.tune.near_budget = 3;
    af.tune.scene_pos_factor = 20000;
    af.tune.v6 = 300;
    af.tune.spread_limit = 5;
    af.speeds[3] = 180, af.speeds[4] = 780;
    af.luma_lim[1] = 4;
  } else {
    af.ceiling = 0xffffffffu;
  }
  // The ends were set for a lens with infinity at the high end; here they are swapped so that
  // upper_end stays the larger position.
  if (!inf_high() && af.lens.lens_id != 0x41) {
    af.upper_end = int32_t(af.lens.focus_upper), af.lower_end = int32_t(af.lens.focus_inf);
  }
  (void)lens_af_op_b(&af.curves);
  af.measure = 0;
  if (io)
    io->busy = 0;
}

void aaa_af_control(aaa_af_io_t *io)
{
  if (!io || !io->tiles || !io->stats)
    return;
  cur_io = io;
  if (io->focus.motor == LENS_MOTOR_BUSY || io->zoom.motor == LENS_MOTOR_BUSY)
    return;
  if (io->mode == 1 && io->next_mode == 4) {
    io->busy = 0;
    return;
  }
  (void)aaa_af_focus_value(io->stats, af.area, af.kind, io->tiles, io);
  // Tested after the focus value is taken, so the luma and focus history keeps up while the zoom
  // motor runs, though no search step is made.
  if (io->zoom.motor)
    return;
  af.pos = int32_t(io->focus.point);
  // A target equal to the position is the sign for no move; it must be set before the search,
  // which may return without calling move_to.
  af.target = af.pos;
  af.speed_out = 0;
  io->focus_now = io->focus_target = io->focus.point;
  io->zoom_now = io->zoom_target = io->zoom.point;
  io->busy = 1;
  if (io->mode == 1) {
    // The two latches make each switch happen once: next_mode may keep its value over many steps,
    // and without them the search would be reset on each one.
    if (io->next_mode == 2 && af.saf_latch) {
      af.saf_latch = 0;
      af.caf_latch = 1;
      af.mode = 2;
      af.sub = 0;
      af.measure = 0;
    } else if (io->next_mode == 1 && af.caf_latch) {
      af.caf_latch = 0;
      af.saf_latch = 1;
      af.mode = 1;
      // Back in continuous mode the in-focus search starts near the present position; the full
      // search is skipped.
      af.sub = 3;
      if (af.area != 2)
        af.area = 0;
      af.if_div = uint16_t(io->fps / 2);
      af.search_done = 0;
    }
  }
  // A motor state other than 0 and busy lets only substate 0 go on.
  if (io->focus.motor) {
    if (af.sub != 0)
      return;
    (void)lens_focus_aux_b();
  }
  if (io->fps != af.tune.fps)
    af.tune.fps = io->fps;
  if (af.mode == 1) {
    caf_run();
  } else {
    af.saf_runs++;
    saf_run();
  }
  io->result[AAA_AF_RES_PEAK] = af.peak_flag;
  io->result[AAA_AF_RES_SUBSTATE] = af.sub;
  if (af.target != af.pos) {
    // A target below zero would wrap to a huge unsigned position, so it is cut to 0.
    io->focus_target = uint32_t(af.target < 0 ? 0 : af.target);
    io->focus_speed = af.speed_out;
  }
}

void aaa_af_get_view(af_view_t *out)
{
  if (!out)
    return;
  *out = {af.mode,      af.sub,      af.peak_flag,         uint8_t(af.area),
          af.fv,        af.best_max, uint32_t(af.max_pos), af.near_limit,
          af.far_limit, af.curve};
}

}  // extern "C"
