// Auto focus for lens kinds 5 to 63: per-lens profiles, its own statistics
// over two tile sets (the centre and the whole), a mode machine driven by
// the image mode and the zoom motor, hill-climbing searches within the
// profile's range (a full search, then an in-focus search a u-step at a
// time), a wait that watches the focus value, zoom follow, and an AF data
// log written to the card.
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/img/img_dsp.h"
#include "mw/img/aaa_af.h"
#include "mw/img/aaa_tune.h"
#include "peripheral/hmi.h"
#include "peripheral/ov5653.h"
#include "platform/kernel/itron.h"

namespace {

// Each control call reads the lens position, gain, frame rate and image mode from the caller's
// block, picks a running mode and takes one step of that mode's sub-state machine. The steps only
// choose a target within the current range; the control call writes it back with a speed at its
// end. All state lives in b, except io_b, the caller's block, which the control call stores before
// any helper reads it. Init must come first, because without the profile it selects the control
// call returns at once. While the focus motor reports busy a call stops before the statistics, so
// searches advance only between moves.
constexpr uint32_t EV_IN_FOCUS_SEARCH = 0xf1, EV_WAIT = 0xf2;
constexpr uint16_t DEBUG_WORD = 0x5d27, DEBUG_DETAIL = 0x3c94, DEBUG_LOG = 0x61f3;
constexpr uint8_t SUB_OFF = 15;
// A search gives up after this many steps (ten seconds at 30 fps).
constexpr uint32_t SEARCH_STEPS_MAX = 300;
// The full search turns once the focus value fell this far below its
// maximum (per cent), the in-focus search at the second figure.
constexpr uint32_t FS_FALL_PCT = 80, IFS_FALL_PCT = 92;
// The wait restarts the search after this many steps with the focus value
// off its reference by more than the deviation (per cent).
constexpr uint32_t WAIT_DEV_PCT = 20, WAIT_DEV_STEPS = 5;

struct profile {
  uint32_t info;
  uint8_t shifts[4];
  int32_t bound;      // the range setter's bound offset; -1 the default setter
  uint8_t step_kind;  // 0 first, 1 second, 2 default step routine
  uint16_t other[8];  // FV divisor, gain step, limits at 60, 30 and 15 fps, ...
};

constexpr profile PROFILE_9 = {0x33300001, {6, 6, 7, 7}, 15, 0, {680, 8, 6, 6, 64, 4, 12, 30}};
constexpr profile PROFILE_8_11 = {0x33300001, {6, 6, 7, 7}, 4, 0, {680, 8, 6, 6, 64, 4, 12, 30}};
constexpr profile PROFILE_10 = {0x33300000, {6, 6, 7, 7}, 5, 1, {680, 10, 16, 6, 64, 4, 12, 30}};
constexpr profile PROFILE_DEFAULT = {0x01000001, {3, 3, 3, 3}, -1, 2, {10000, 100, 8, 16, 64, 1, 12, 0}};

// Weights of the 40 tiles: above 2 the centre set, non-zero the whole set.
constexpr uint8_t WEIGHTS[AAA_AF_TILES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 2, 3, 3,
                                           3, 3, 2, 1, 1, 2, 3, 3, 3, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1};

struct af_b_state {
  uint32_t info;
  // Mode 1 runs caf_run, 2 saf_run, 3 and 4 zoom_follow, and 0 and 6 run nothing. In the two
  // search modes sub 0 starts a search, 1 lets a step pass, 2 is the full search, 3 the turn and 4
  // the in-focus search. From 5 on the meaning depends on the mode, and SUB_OFF moves nothing.
  uint8_t mode, req_mode, restart, sub, prev_sub, first, outcome;
  const profile *prof;
  // Lens block.
  uint8_t kind;
  uint16_t focus_speed, zoom_u, focus_u;
  int32_t zoom_wide, zoom_tele, focus_inf, focus_up;
  int32_t pos, lo, hi, in_lo, in_hi, target;
  int32_t seen_pos;  // where the lens was when this step's statistics were taken
  int8_t dir;
  uint32_t step;
  uint16_t speed;
  // Sensor block.
  uint8_t sensor_kind, timing_byte;
  uint32_t max_gain;
  uint16_t gain_prev, gain_now;
  uint32_t gain_level;
  // Rate.
  uint8_t fps_seen, eff_fps, low_light;
  uint8_t speed_pos, param_prev;
  uint16_t debug_prev;
  uint8_t detail_print;
  uint32_t luma_scale, luma_shift;
  // Statistics.
  uint16_t prev_luma[AAA_AF_TILES], prev_fv1[AAA_AF_TILES], prev_fv2[AAA_AF_TILES];
  uint32_t centre_fv2, whole_fv2, centre_luma, whole_luma, prev_avg_luma;
  int32_t luma_change;
  // fv is this step's value, fv_max the largest of the current pass (cleared at the start and
  // again at the turn), and fv_ref the value the wait compares against.
  uint32_t fv, fv_max, fv_ref;
  int32_t peak_pos;
  uint32_t steps, dev_steps;
  SYSTIM start;
  // Log.
  uint8_t log_on, log_active;
  // Records go to log, the aligned address; log_raw is the one that has to be handed back on
  // release.
  int32_t *log;
  void *log_raw;
  uint32_t log_count, log_files;
  lens_curves_t curves;
} b;

aaa_af_io_t *io_b;

// Keeps a divisor from being zero; other values pass unchanged.
uint32_t nz(uint32_t v) { return v ? v : 1; }

void af_b_select_profile()
{
  switch (b.kind) {
  case 9: b.prof = &PROFILE_9; break;
  case 8:
  case 11: b.prof = &PROFILE_8_11; break;
  case 10: b.prof = &PROFILE_10; break;
  default: b.prof = &PROFILE_DEFAULT; break;
  }
  b.info = b.prof->info;
}

// The unsigned difference stays right when ltime wraps once between the two readings.
uint32_t elapsed_ms()
{
  SYSTIM now{};
  (void)get_tim(&now);
  return uint32_t(now.ltime - b.start.ltime);
}

// Rebuilds the step's focus value and luma figures from the tiles. It runs before the mode step
// because the searches and the wait read b.fv. The means tolerate an empty tile set, since nz
// turns a zero count into 1.
void af_b_collect_stats()
{
  const uint16_t *t = io_b->tiles;
  uint32_t n = uint32_t(t[4]) * t[5];
  // The clamp keeps the index inside WEIGHTS and the prev_ arrays, whatever grid the caller's tile
  // settings describe.
  if (n > AAA_AF_TILES)
    n = AAA_AF_TILES;
  // The added 1 keeps the divisor above zero for a tile of no width or height.
  uint32_t area = uint32_t(t[2]) * t[3] + 1;
  // The profiles' divisors are relative to the first profiles' 680.
  uint32_t div = nz(b.prof->other[0] / 680);
  uint64_t cs = 0, ws = 0, cl = 0, wl = 0;
  uint32_t cn = 0, wn = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t *p = io_b->stats + IMG_AAA_AF_OFFSET + 8 * i;
    uint16_t y = uint16_t(p[0] | p[1] << 8), f1 = uint16_t(p[2] | p[3] << 8), f2 = uint16_t(p[4] | p[5] << 8);
    uint32_t luma = uint32_t((uint64_t(y) << b.luma_shift) / area);
    uint32_t v2 = f2 / div;
    if (WEIGHTS[i] > 2)
      cs += v2, cl += luma, cn++;
    if (WEIGHTS[i])
      ws += v2, wl += luma, wn++;
    b.prev_luma[i] = y, b.prev_fv1[i] = f1, b.prev_fv2[i] = f2;
  }
  b.centre_fv2 = uint32_t(cs / nz(cn));
  b.whole_fv2 = uint32_t(ws / nz(wn));
  b.centre_luma = uint32_t(cl / nz(cn));
  b.whole_luma = uint32_t(wl / nz(wn));
  uint32_t a = b.whole_luma, pa = b.prev_avg_luma;
  // Change in per cent of the smaller of the two averages, with 1 added against division by zero:
  // from 100 to 150 gives 50 * 100 / 101 = 49.
  b.luma_change = int32_t(uint64_t(a > pa ? a - pa : pa - a) * 100 / ((a < pa ? a : pa) + 1));
  b.prev_avg_luma = a;
  // The focus value is the sum over the centre set, not its mean; centre_fv2 holds the mean.
  b.fv = uint32_t(cs > 0xffffffffu ? 0xffffffffu : cs);
}

// Collects one record per completed step while the image modes match, and writes the file on the
// first step after they stop matching. Nothing reaches the card during a search, where a slow
// write would hold up the steps.
void log_step(int32_t v2, int32_t v3)
{
  if (!b.log_on || !b.log)
    return;
  uint8_t m = io_b->mode, nm = io_b->next_mode;
  bool video = m == 5 && nm == 5, saf = m == 1 && nm == 2;
  if (video || saf) {
    if (!b.log_active) {
      b.log_count = 0;
      b.log_active = 1;
      printk(video ? "start dump caf data\n" : "start dump saf data\n");
    }
    // A full buffer keeps its first records and drops later ones.
    if (b.log_count < AAA_AF_B_LOG_RECORDS) {
      int32_t *r = b.log + AAA_AF_B_LOG_WORDS * b.log_count++;
      int32_t vals[AAA_AF_B_LOG_WORDS] = {b.sub,
                                          int32_t(b.fv),
                                          b.pos,
                                          int32_t(b.fv_max),
                                          b.peak_pos,
                                          b.target,
                                          b.dir,
                                          int32_t(b.step),
                                          b.speed,
                                          b.lo,
                                          b.hi,
                                          b.luma_change,
                                          int32_t(b.whole_fv2),
                                          int32_t(b.gain_level),
                                          v2,
                                          v3};
      memcpy(r, vals, sizeof vals);
    }
    return;
  }
  if (!b.log_active)
    return;
  // Cleared before the file is opened, so a failed open is reported once and not tried again each
  // step. The file number grows only after a file was written, so a failed one is reused.
  b.log_active = 0;
  char name[32];
  snprintf(name, sizeof name, "d:\\log_%d.txt", int(b.log_files));
  ff_file_t *f = ff_fopen(name, "w");
  if (!f) {
    printk("cannot creat af log file\n");
    return;
  }
  char line[AAA_AF_B_LOG_LINE];
  for (uint32_t i = 0; i < b.log_count; i++) {
    aaa_af_b_log_line(b.log + AAA_AF_B_LOG_WORDS * i, line);
    (void)ff_fwrite(line, 1, AAA_AF_B_LOG_LINE, f);
  }
  (void)ff_fclose(f);
  b.log_files++;
  printk("save af log file\n");
}

// Can be called with no buffer held: the null log_raw skips the release, and the pointers are
// cleared so that a second call releases nothing.
void log_free()
{
  if (b.log_raw)
    (void)rel_align_buf(b.log_raw, 1);
  b.log = nullptr;
  b.log_raw = nullptr;
  b.log_on = 0;
}

// Acts only when the word changes, so holding the log word does not allocate a new buffer each
// period. Words other than the two known ones turn the prints off and release the log.
void debug_word()
{
  uint16_t w = io_b->debug_cmd;
  if (w == b.debug_prev)
    return;
  b.debug_prev = w;
  if (w == DEBUG_WORD) {
    b.detail_print = io_b->debug_sub == DEBUG_DETAIL ? 1 : 2;
    return;
  }
  if (w == DEBUG_LOG) {
    void *al = nullptr, *raw = nullptr;
    if (get_align_buf(&al, &raw, AAA_AF_B_LOG_RECORDS * AAA_AF_B_LOG_WORDS * 4, 32, 1) != 0) {
      printk("cannot allocate memory!(AF_log)\n");
      return;
    }
    b.log = static_cast<int32_t *>(al);
    b.log_raw = raw;
    b.log_on = 1;
    printk("dump AF data ready\n");
    return;
  }
  b.detail_print = 0;
  log_free();
}

// Refreshes lo and hi from the lens's current points and the boundary setting. It has to run
// before move_to or a direction choice, since both rely on the two limits.
void af_b_range_set()
{
  const lens_focus_status_t &f = io_b->focus;
  int32_t d = b.prof->bound < 0 ? 0 : b.prof->bound;
  int32_t n = int32_t(f.near_point), fa = int32_t(f.far_point), m = int32_t(f.middle_point),
          p = int32_t(f.macro_point);
  aaa_af_b_range(io_b->in[AAA_AF_IN_BOUNDARY] & 3, n, fa, m, p, d, &b.lo, &b.hi);
  b.in_lo = n < fa - d ? n : fa - d;
  b.in_hi = n < fa - d ? fa - d : n;
  printk("BK: %d, FW: %d, F_sp: %d(%d)", int(b.lo), int(b.hi), int(b.speed), int(b.speed_pos));
}

// Clamps the target into lo..hi, so callers may pass a position beyond the range, such as one step
// past its end.
void move_to(int32_t t) { b.target = t < b.lo ? b.lo : t > b.hi ? b.hi : t; }

// The speed of the selected table position (the tuning's middle speed
// without a selection).
uint16_t speed_of_pos()
{
  // Undoes aaa_af_b_speed_pos: position 1 gives index 0, 41 gives 2 and 181 gives 9. Both 0 and
  // the initial 0xff take the default.
  uint32_t i = b.speed_pos >= 1 && b.speed_pos <= 181 ? (b.speed_pos - 1u) / 20u : AAA_AF_SPEED_DEFAULT - 1u;
  return aaa_tune_af_b_speeds[i < 10 ? i : 9];
}

// Distance covered in one frame at the selected speed, but at least one u-step so that a sweep
// cannot stall: speed 600 at 30 fps gives 20.
uint32_t frame_step()
{
  uint16_t sp = speed_of_pos();
  uint32_t s = sp / nz(b.eff_fps);
  return s < b.focus_u ? b.focus_u : s;
}

void print_step(const char *tag)
{
  if (b.detail_print == 1)
    printk("fv: %d, fv_max: %d, af_TH: %d, agc: %d, bt: %d, A: %d, fpos: %d(%s)", int(b.fv), int(b.fv_max),
           int(b.fv_max * FS_FALL_PCT / 100), int(b.gain_level), int(b.luma_change), int(b.whole_fv2),
           int(b.pos), tag);
  else if (b.detail_print == 2)
    printk("f-step: %d, rec: %d, fp: %d(%s)", int(b.step), int(b.log_count), int(b.pos), tag);
}

// One search: the full search sweeps the range in frame steps until the
// value falls from its peak, then the in-focus search comes back through
// the peak a u-step at a time. true when it ended (success or not).
bool search_step(bool single)
{
  // The count covers both passes of a search, so the limit also bounds the fine pass. On a
  // time-out the lens goes to the best position seen so far.
  b.steps++;
  if (b.steps > SEARCH_STEPS_MAX) {
    printk(" sf time: %d(t)", int(elapsed_ms()));
    move_to(b.peak_pos);
    return true;
  }
  // The peak is credited to seen_pos, not pos, because the statistics belong to the position held
  // before the latest move. A strict comparison keeps the first of several equal maxima.
  if (b.fv > b.fv_max) {
    b.fv_max = b.fv;
    b.peak_pos = b.seen_pos;
  }
  if (b.sub == 2) {
    print_step(single ? "S-FSP" : "C-FSP");
    // With a maximum of 5000 the sweep turns at 3999 or less; 4000 is exactly 80 per cent and goes
    // on.
    if (b.fv_max && b.fv * 100 < b.fv_max * FS_FALL_PCT) {
      // Past the peak: back a little beyond it, then the fine pass.
      b.dir = int8_t(-b.dir);
      b.step = b.focus_u;
      // dir is already reversed here, so subtracting it leads past the peak in the old direction.
      // Sweeping up with a peak at 300 and a frame step of 20, dir becomes -1 and the target 340,
      // from where the fine pass comes down through 300.
      move_to(b.peak_pos - b.dir * int32_t(2 * frame_step()));
      // Cleared so that the fine pass finds a maximum of its own; against the coarse one its first
      // low values could end it at once.
      b.fv_max = 0;
      b.sub = 3;
      printk("Fpt: %d, Fpn: %d(S)", int(b.peak_pos), int(b.pos));
      return false;
    }
    b.step = frame_step();
    int32_t t = b.pos + b.dir * int32_t(b.step);
    // The range end was reached without the fall that proves a peak, so the search ends without a
    // fine pass, at the best position seen.
    if ((b.dir > 0 && b.pos >= b.hi) || (b.dir < 0 && b.pos <= b.lo)) {
      printk("FAIL_SAF sf time: %d(f)", int(elapsed_ms()));
      move_to(b.peak_pos);
      return true;
    }
    move_to(t);
    return false;
  }
  if (b.sub == 3) {  // the move back has ended
    // This step moves nothing; the fine pass starts on the next one, when seen_pos has caught up
    // with the turning point.
    b.sub = 4;
    if (!single)
      (void)hmi_post_event(EV_IN_FOCUS_SEARCH);
    return false;
  }
  print_step(single ? "S-IFS" : "C-IFS");
  // The fine pass stops at a smaller fall than the sweep: with a maximum of 1000 it ends at 919 or
  // less.
  if (b.fv_max && b.fv * 100 < b.fv_max * IFS_FALL_PCT) {
    printk("a: %d, b: %d", int(b.fv_max), int(b.fv));
    printk("Fpt: %d(F)", int(b.peak_pos));
    printk("DONE_SAF sf time: %d(s)", int(elapsed_ms()));
    move_to(b.peak_pos);
    return true;
  }
  // A fine pass that runs into the range end counts as done, since the sweep has already seen a
  // fall from a peak.
  if ((b.dir > 0 && b.pos >= b.hi) || (b.dir < 0 && b.pos <= b.lo)) {
    printk("DONE_SAF sf time: %d(s)", int(elapsed_ms()));
    move_to(b.peak_pos);
    return true;
  }
  move_to(b.pos + b.dir * int32_t(b.focus_u));
  return false;
}

// Leaves dir pointing into the range from the end the lens is sent to. With a range of 100 to 500
// and the lens at 200, the lower end is nearer, so it starts at 100 and sweeps up; a tie also
// takes the lower end.
void start_search()
{
  af_b_range_set();
  (void)get_tim(&b.start);
  printk(" sf time: %d", 0);
  b.fv_max = 0;
  b.steps = 0;
  // From the range end nearer the lens.
  bool from_lo = b.pos - b.lo <= b.hi - b.pos;
  b.dir = from_lo ? 1 : -1;
  move_to(from_lo ? b.lo : b.hi);
}

void caf_run()
{
  switch (b.sub) {
  case 0:
    start_search();
    b.sub = 1;
    return;
  // One step passes unused because its statistics and seen_pos still belong to the position before
  // the start move, which could otherwise be taken for the peak.
  case 1: b.sub = 2; return;
  case 2:
  case 3:
  case 4:
    if (search_step(false)) {
      b.sub = 5;
      (void)hmi_post_event(EV_WAIT);
    }
    return;
  case 5:
    // The reference is the peak the search found: a scene that changed as
    // the search ended is off it from the start.
    b.fv_ref = b.fv_max > b.fv ? b.fv_max : b.fv;
    b.dev_steps = 0;
    b.sub = 6;
    return;
  case 6: {
    // A rise counts as much as a fall. With a reference of 1000, a value of 790 is 21 per cent off
    // and counts, while 800 is exactly 20 and does not.
    uint32_t d = b.fv > b.fv_ref ? b.fv - b.fv_ref : b.fv_ref - b.fv;
    uint32_t pct = uint32_t(uint64_t(d) * 100 / nz(b.fv_ref));
    if (b.detail_print == 1)
      printk("sec_v: %d, sec_th: %d, fv: %d, fv_th: %d,A: %d(C-WT)", int(b.dev_steps), int(WAIT_DEV_STEPS),
             int(b.fv), int(b.fv_ref), int(b.whole_fv2));
    // The steps must follow one another: a single one within the limit sets the count back to
    // zero.
    b.dev_steps = pct > WAIT_DEV_PCT ? b.dev_steps + 1 : 0;
    if (b.dev_steps >= WAIT_DEV_STEPS)
      b.sub = 0;
    return;
  }
  case 7: return;
  default: return;
  }
}

// One search per entry into the mode. busy is raised at the start and dropped the step after the
// search ended, and sub 14 then falls to the default case, so nothing repeats until take_mode sets
// sub back to 0.
void saf_run()
{
  switch (b.sub) {
  case 0:
    start_search();
    b.sub = 1;
    io_b->busy = 1;
    return;
  case 1: b.sub = 2; return;
  case 2:
  case 3:
  case 4:
    if (search_step(true))
      b.sub = 5;
    return;
  case 5:
    io_b->result[AAA_AF_RES_IN_FOCUS] = b.fv_max > 0;
    io_b->busy = 0;
    b.sub = 14;
    return;
  default: io_b->busy = 0; return;
  }
}

// Moves only with both motors at rest, one frame step at a time, and turns round at either end of
// the range. The limits are read again each time because the lens points can change with the zoom.
void zoom_follow()
{
  if (io_b->zoom.motor || io_b->focus.motor)
    return;
  af_b_range_set();
  b.step = frame_step();
  int32_t t = b.pos + b.dir * int32_t(b.step);
  if (t >= b.hi || t <= b.lo) {
    b.dir = int8_t(-b.dir);
    t = t >= b.hi ? b.hi : b.lo;
  }
  move_to(t);
}

void take_mode(uint8_t m)
{
  bool allowed = b.mode == 1 || b.mode == 2 || b.mode == 6 || b.mode == 0 ||
                 ((b.mode == 3 || b.mode == 4) && (m == 3 || m == 4));
  // Asking for the current mode changes nothing unless restart is set; otherwise each period would
  // throw a running search back to sub 0.
  if (!allowed || (m == b.mode && !b.restart))
    return;
  b.mode = m;
  b.restart = 0;
  uint8_t bits = io_b->in[AAA_AF_IN_PARAM];
  uint8_t bit = m == 1 ? 1 : m == 2 ? 2 : 4;
  // Bit 0 enables mode 1, bit 1 mode 2 and bit 2 the others. With its bit clear, a search mode is
  // entered but parked in SUB_OFF.
  b.sub = bits & bit ? 0 : SUB_OFF;
}

}  // namespace

extern "C" {

// Mode 0 spans n to f - d, 1 p to f - d, 2 the single point f, and 3 n to m. The ends are sorted,
// so lo <= hi holds whichever way the lens counts: n = 100, f = 500, d = 15 gives 100 to 485 in
// mode 0.
void aaa_af_b_range(int mode, int32_t n, int32_t f, int32_t m, int32_t p, int32_t d, int32_t *lo, int32_t *hi)
{
  int32_t a = n, c = f - d;
  switch (mode) {
  case 1: a = p, c = f - d; break;
  case 2: a = f, c = f; break;
  case 3: a = n, c = m; break;
  default: break;
  }
  *lo = a < c ? a : c;
  *hi = a < c ? c : a;
}

// 120 and 240 fps count as 30, so a frame step there is as long as at 30 fps. An unlisted rate
// also counts as 30 but sets the low light mark.
void aaa_af_b_rate(uint8_t fps, uint32_t max_gain, uint32_t limit, uint8_t *eff, uint8_t *low_light)
{
  if (fps == 60 || fps == 30 || fps == 15) {
    *eff = fps;
    *low_light = max_gain < limit ? 1 : 0;
  } else if (fps == 120 || fps == 240) {
    *eff = 30;
    *low_light = 0;
  } else {
    *eff = 30;
    *low_light = 1;
  }
}

// Maps settings 1 to 10 onto positions 1, 21, up to 181; others give 0, which speed_of_pos reads
// as no selection.
uint8_t aaa_af_b_speed_pos(uint8_t v) { return v >= 1 && v <= 10 ? uint8_t(1 + 20 * (v - 1)) : 0; }

void aaa_af_b_log_line(const int32_t *r, char *out)
{
  // Room for 16 values of up to 11 characters with their separators, so the longest int values
  // still fit before the cut.
  char line[16 * 12 + 16];
  snprintf(line, sizeof line, "%5d %8d %5d %8d %8d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d\n", int(r[0]),
           int(r[1]), int(r[2]), int(r[3]), int(r[4]), int(r[5]), int(r[6]), int(r[7]), int(r[8]), int(r[9]),
           int(r[10]), int(r[11]), int(r[12]), int(r[13]), int(r[14]), int(r[15]));
  // A line whose values fit their fields is 105 bytes; a longer one is cut.
  size_t n = strlen(line);
  // out must hold AAA_AF_B_LOG_LINE bytes. It is padded with blanks and gets no terminating zero,
  // which gives records of equal length in the file.
  memset(out, ' ', AAA_AF_B_LOG_LINE);
  memcpy(out, line, n < AAA_AF_B_LOG_LINE ? n : AAA_AF_B_LOG_LINE);
}

void aaa_af_init_lens_b(aaa_af_io_t *io)
{
  // Released before b is cleared, as clearing would lose the only pointer to the buffer.
  log_free();
  b = {};
  b.first = 1;
  b.speed_pos = 0xff;
  b.mode = b.req_mode = 6;
  b.sub = b.prev_sub = SUB_OFF;
  lens_info_t li{};
  lens_get_info(&li);
  b.kind = li.lens_id;
  b.focus_speed = li.focus_speed;
  b.zoom_u = li.zoom_micro_step;
  // A u-step of zero would leave the fine pass standing still, so at least 1 is used.
  b.focus_u = li.focus_micro_step ? li.focus_micro_step : 1;
  b.zoom_wide = int32_t(li.zoom_wide), b.zoom_tele = int32_t(li.zoom_tele);
  b.focus_inf = int32_t(li.focus_inf), b.focus_up = int32_t(li.focus_upper);
  (void)lens_af_op_b(&b.curves);
  ov5653_status_t st{};
  (void)ov5653_get_status(&st);
  b.sensor_kind = st.kind;
  af_b_select_profile();
  if (io)
    io->info_word = b.info;
}

void aaa_af_control_lens_b(aaa_af_io_t *io)
{
  if (!io || !io->tiles || !io->stats || !b.prof)
    return;
  io_b = io;
  b.pos = int32_t(io->focus.point);
  if (b.first)
    b.seen_pos = b.pos;
  // Holding the position is the default; a mode step that wants a move overwrites it through
  // move_to.
  b.target = b.pos;
  if (b.first) {
    b.first = 0;
    b.luma_shift = 0;
  }
  b.gain_prev = b.gain_now;
  b.gain_now = io->fine_gain;
  // Together with the decrement below, the level is the quotient but at least 1: a gain of 5000
  // with a gain step of 8 gives 30 / 8 = 3.
  b.gain_level = b.gain_now / 166 / nz(b.prof->other[1]) + 1;
  if (b.gain_level > 1)
    b.gain_level--;
  if (io->fps != b.fps_seen) {
    b.fps_seen = io->fps;
    uint32_t lim = io->fps == 60 ? b.prof->other[2] : io->fps == 30 ? b.prof->other[3] : b.prof->other[4];
    aaa_af_b_rate(io->fps, b.max_gain, lim, &b.eff_fps, &b.low_light);
  }
  uint8_t req = b.mode;
  if (io->mode == 1 && (io->next_mode == 2 || io->next_mode == 4))
    req = 2;
  else if ((io->mode == 1 && io->next_mode == 1) || (io->mode == 5 && io->next_mode == 5))
    req = io->zoom.motor == 2 ? 3 : io->zoom.motor == 1 ? 4 : 1;
  // A changed parameter word restarts even the mode already running, so clearing an enable bit
  // stops a search under way.
  if (io->in[AAA_AF_IN_PARAM] != b.param_prev) {
    b.param_prev = io->in[AAA_AF_IN_PARAM];
    b.restart = 1;
  }
  take_mode(req);
  b.speed_pos = aaa_af_b_speed_pos(io->in[AAA_AF_IN_SPEED]);
  debug_word();
  // Mode requests and debug words are still taken above while the lens moves, but a search step
  // now would pair statistics with a position in mid-move.
  if (io->focus.motor == LENS_MOTOR_BUSY)
    return;
  af_b_collect_stats();
  switch (b.mode) {
  case 1: caf_run(); break;
  case 2: saf_run(); break;
  case 3:
  case 4: zoom_follow(); break;
  default: break;
  }
  if (b.target != b.pos) {
    io->focus_target = uint32_t(b.target);
    // The reciprocal of the table speed: 2000 gives 500. Table speeds must be at least 16 for the
    // result to fit 16 bits.
    io->focus_speed = uint16_t(1000000u / nz(speed_of_pos()));
  } else {
    io->focus_target = io->focus.point;
  }
  log_step(int32_t(b.centre_luma), int32_t(b.whole_luma));
  // Has to stay last: during the step, seen_pos must still be the position of the previous one.
  b.seen_pos = b.pos;
}

void aaa_af_b_get_view(af_b_view_t *out)
{
  if (!out)
    return;
  *out = {b.mode, b.sub, b.low_light, b.eff_fps, b.speed_pos,          b.info,
          b.lo,   b.hi,  b.fv,        b.fv_max,  uint32_t(b.peak_pos), b.log_on};
}

}  // extern "C"
