// The digital zoom scan test. Each step runs its phases (zoom, recording,
// video capture, still) one after another; before a phase runs its code is
// marked started in the status file, so that a phase which hangs the camera
// is found by the next run and recorded as hung instead of being run again.
// A failed phase, a DSP assertion and the start of each new step reset the
// chip, so every step starts from a fresh boot.
#include "mw/img/img_dzscan.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"

namespace {

// Tests a table of zoom steps and keeps its progress on the card, so that a reset can cut the run
// off and the next call carries it on. dzoom_scan_test loads the status, the step table and the
// error counts into sc, then calls dispatch until sc.s reaches sc.n. dispatch acts on the code of
// step sc.s, may run a phase function that replaces the code and moves sc.s on, and saves status
// and counts before it asks for a reset. Once no step is left, write_result turns table, codes and
// counts into source text.
constexpr uint32_t ZOOM_CHECK_S_LONG = 60, ZOOM_CHECK_S = 1, RECORD_S = 60;
constexpr uint32_t ZOOM_LIMIT = 6, RECORD_LIMIT = 3;
constexpr uint32_t FLAGS_RECORD = 0x30000000u, FLAGS_VCAP = 0x32020000u, FLAGS_STILL = 0x30010000u;
constexpr int VIN_STILL_FROM = 20;  // video-input modes above this test stills only
constexpr int VIN_ZOOM_ONLY = 20;
constexpr uint8_t MODE_PREVIEW = 1, MODE_STILL = 4;
constexpr const char *STAT_FILE = "D:\\dz_scan_stat.bin";
constexpr const char *SEP = "=========================================================";

// n, s and codes mirror the status file, fr_err and drops the count file. There is one instance,
// so one test at a time.
struct scan {
  const dzscan_ops_t *ops;
  int vin, lcd, current;
  char status_name[40], table_name[40], result_name[40];
  uint16_t n, s;
  uint8_t codes[DZSCAN_MAX_STEPS];
  uint8_t table[DZSCAN_MAX_STEPS * DZSCAN_STEP_SIZE];
  uint16_t fr_err[DZSCAN_MAX_STEPS + 1];
  uint32_t drops[DZSCAN_MAX_STEPS + 1];
  // Scratch for loading and for both save functions, so its content must be copied out before the
  // next file operation. The counts need the most: 6 bytes for each of up to 257 entries, 1542 in
  // all.
  uint8_t io[6 * (DZSCAN_MAX_STEPS + 1) + 4];
};
scan sc;

void put16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
// Little-endian on any CPU: 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t *p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }
uint32_t get16(const uint8_t *p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t *p) { return get16(p) | get16(p + 2) << 16; }

void wait(uint32_t ms) { sc.ops->wait_ms(ms); }

// The layout dzoom_scan_test reads back: step count, current step, then one code byte per step, so
// n = 3 gives 7 bytes.
int save_status()
{
  put16(sc.io, sc.n);
  put16(sc.io + 2, sc.s);
  memcpy(sc.io + 4, sc.codes, sc.n);
  int rc = sc.ops->write(sc.status_name, sc.io, 4u + sc.n);
  if (rc != 0)
    printk("dzscan: status file not written (%s)", sc.status_name);
  return rc;
}

int save_stats()
{
  // All 16-bit error counts come first, then all 32-bit drop counts. With n = 3, m is 4, the drops
  // start at byte 8 and the file has 24 bytes.
  uint32_t m = sc.n + 1u;
  for (uint32_t i = 0; i < m; i++) {
    put16(sc.io + 2 * i, sc.fr_err[i]);
    put32(sc.io + 2 * m + 4 * i, sc.drops[i]);
  }
  return sc.ops->write(STAT_FILE, sc.io, 6 * m);
}

// The 15 values of a step record in the order of the result table.
void step_values(const uint8_t *r, int v[15])
{
  // The record is packed: eleven 16-bit and four 8-bit values fill its 26 bytes, some 16-bit ones
  // at odd offsets such as 11. get16 joins single bytes, so alignment does not matter.
  static const uint8_t OFF[15] = {0, 2, 4, 6, 8, 10, 11, 13, 15, 17, 19, 21, 23, 24, 25};
  static const uint8_t WIDE[15] = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 15; i++)
    v[i] = WIDE[i] ? int(get16(r + OFF[i])) : int(r[OFF[i]]);
}

const uint8_t *step_rec(uint32_t s) { return sc.table + s * DZSCAN_STEP_SIZE; }

void print_step()
{
  int v[15];
  step_values(step_rec(sc.s), v);
  printk("%s", SEP);
  printk("Main window id:%d ,VOUT window id:%d", 0, sc.lcd);
  // Character 27 is ESC: ESC[1;34m turns the terminal text bold blue and ESC[m turns it back.
  printk("%c[1;34mTesting step %d%c[m", 27, int(sc.s), 27);
  printk("%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
         v[9], v[10], v[11], v[12], v[13], v[14]);
}

bool zoom_counters_fail(const uint32_t c[6], uint32_t limit)
{
  // Counters 0 and 2 must stay zero, the others tested may reach the limit: with 6, a count of 6
  // passes and 7 fails. Counter 5 is not judged, only recorded by phase_zoom.
  return c[0] != 0 || c[2] != 0 || c[1] > limit || c[3] > limit || c[4] > limit;
}

// The phases: each returns true when it failed or the DSP asserted.
bool phase_zoom()
{
  const dzscan_ops_t &o = *sc.ops;
  (void)o.set_zoom(sc.s);
  // The counters are cleared only after this pause, so errors from the zoom change itself do not
  // count.
  wait(500);
  o.clear_counters();
  uint32_t secs = sc.vin == VIN_ZOOM_ONLY ? ZOOM_CHECK_S_LONG : ZOOM_CHECK_S;
  uint32_t c[6] = {};
  bool failed = false;
  for (uint32_t i = 0; i < secs && !failed; i++) {
    wait(1000);
    o.wdt_restart(DZSCAN_WDT_MS);
    o.counters(c);
    failed = zoom_counters_fail(c, ZOOM_LIMIT);
  }
  if (sc.vin == VIN_ZOOM_ONLY || failed) {
    // A failed zoom is recorded in every mode (the next phases would test
    // a pipeline already known to lose frames).
    sc.codes[sc.s] = failed ? DZS_ZOOM_FAIL : DZS_ZOOM_PASS;
    // c holds the reading that ended the loop, so a failed step keeps the counts seen at its
    // failure.
    sc.fr_err[sc.s] = uint16_t(c[3]);
    sc.drops[sc.s] = c[5];
    sc.s++;
  } else {
    // sc.s stays put: the next dispatch finds this code on the same step and records without a
    // reset in between.
    sc.codes[sc.s] = DZS_RECORD_TEST;
  }
  return failed;
}

bool phase_record()
{
  const dzscan_ops_t &o = *sc.ops;
  (void)o.record(1);
  wait(500);
  o.clear_counters();
  uint32_t c[6] = {};
  bool failed = false, asserted = false;
  for (uint32_t sec = 1; sec <= RECORD_S && !failed && !asserted; sec++) {
    wait(1000);
    o.wdt_restart(DZSCAN_WDT_MS);
    o.counters(c);
    if (sec % 10 == 0)
      printk("AVoffsync num:%d, sec:%d", int(c[4]), int(sec));
    // Tested before the counters, so a second that shows both is recorded as
    // DZS_RECORD_DSP_ASSERT, not as a plain failure.
    if (o.dsp_assert() != 0) {
      printk("Ucode assert IDSP emergency restart!!!");
      asserted = true;
    } else if (c[0] != 0 || c[2] != 0) {
      failed = true;
    } else if (c[1] > RECORD_LIMIT || c[3] > RECORD_LIMIT || c[4] > RECORD_LIMIT) {
      printk("%c[1;34mTesting step %d, Frame Rate Error!!! vin:%d Vdsp:%d %c[m", 27, int(sc.s), sc.vin,
             int(c[3]), 27);
      failed = true;
    }
  }
  (void)o.record(0);
  wait(1500);
  sc.fr_err[sc.s] = uint16_t(c[3]);
  sc.drops[sc.s] = c[5];
  printk("Total vdsp frame rate error number of this step: %d", int(c[3]));
  sc.codes[sc.s] = asserted ? DZS_RECORD_DSP_ASSERT : failed ? DZS_RECORD_FAIL : DZS_RECORD_PASS;
  sc.s++;
  return failed || asserted;
}

uint8_t capture_code(uint8_t pass, uint8_t hang)
{
  // A capture is judged only by the mode found after the wait: preview counts as passed, still
  // mode or an unknown one as a hang.
  uint8_t m = sc.ops->image_mode();
  if (m == MODE_PREVIEW)
    return pass;
  if (m != MODE_STILL)
    printk("Unknow flow!!!");
  return hang;
}

bool phase_capture(bool still)
{
  const dzscan_ops_t &o = *sc.ops;
  if (still)
    (void)o.still_window(step_rec(sc.s));
  (void)o.capture(still ? FLAGS_STILL : FLAGS_VCAP);
  wait(8000);
  uint8_t c = still ? capture_code(DZS_STILL_PASS, DZS_STILL_HANG)
                    : capture_code(DZS_VCAP_PASS, DZS_VCAP_HANG);
  sc.codes[sc.s] = c;
  sc.s++;
  return c == DZS_STILL_HANG || c == DZS_VCAP_HANG;
}

// The code a phase that was found started is recorded with.
uint8_t hang_code(uint8_t phase)
{
  switch (phase) {
  case DZS_ZOOM_TEST: return DZS_ZOOM_HANG;
  case DZS_RECORD_TEST: return DZS_RECORD_HANG;
  case DZS_VCAP_TEST: return DZS_VCAP_HANG;
  default: return DZS_STILL_HANG;
  }
}

// One dispatch on the current step's code: -1 to stop the run (reset),
// 1 to end the test, 0 to go on.
int dispatch()
{
  // The reference stays bound to this step even after sc.s moves on, so the check at the end reads
  // sc.codes[sc.s] anew to see the next step.
  uint8_t &code = sc.codes[sc.s];
  bool reset = false;
  if (code & DZS_STARTED) {
    uint8_t phase = code & uint8_t(~DZS_STARTED);
    printk("%c[1;31mstep %d hung in phase %d%c[m", 27, int(sc.s), int(phase), 27);
    code = hang_code(phase);
    sc.s++;
  } else if (code == DZS_NOT_STARTED) {
    int rc = sc.ops->delete_all();
    if (rc != 0)
      printk("%c[1;31mrmdir error, ret num:%d%c[m", 27, rc, 27);
    // Steps 2, 22, 42 and so on begin with this pause. It outlasts the 4-second watchdog, which is
    // therefore restarted each second.
    if (sc.s % 20 == 2) {
      for (int sec = 0; sec < 10; sec++) {
        printk("Cooling chip for %d secs, sec:%d", 10, sec);
        wait(1000);
        sc.ops->wdt_restart(DZSCAN_WDT_MS);
      }
    }
    print_step();
    if (sc.s == 0) {
      printk("Skip step 0, assume pass");
      code = DZS_VCAP_PASS;
      sc.s = 1;
    } else {
      // Modes above 20 go straight to the still test. The others start with the zoom test, which
      // leads on to recording except in mode 20.
      code = sc.vin > VIN_STILL_FROM ? DZS_STILL_TEST : DZS_ZOOM_TEST;
    }
  } else if (code == DZS_ZOOM_TEST || code == DZS_RECORD_TEST || code == DZS_VCAP_TEST ||
             code == DZS_STILL_TEST) {
    // A copy is needed because code changes next: 5 is saved as 0x85, and the phase then
    // overwrites it with a plain outcome such as 6.
    uint8_t phase = code;
    code = uint8_t(phase | DZS_STARTED);
    (void)save_status();
    sc.ops->wdt_restart(DZSCAN_WDT_MS);
    if (phase == DZS_ZOOM_TEST)
      reset = phase_zoom();
    else if (phase == DZS_RECORD_TEST)
      reset = phase_record();
    else
      reset = phase_capture(phase == DZS_STILL_TEST);
  } else if (code == DZS_RECORD_PASS || code == DZS_VCAP_PASS || code == DZS_STILL_PASS) {
    printk(code == DZS_RECORD_PASS ? "TESTING_RECORD_PASS"
           : code == DZS_VCAP_PASS ? "TESTING_VIDEO_CAPTURE_PASS"
                                   : "TESTING_STILL_PASS");
    // The phases move sc.s on themselves, so a pass found here was decided before dispatch reached
    // the step.
    sc.s++;
  } else if (code <= DZS_STILL_HANG) {
    // Indexed by the step code, so the order must follow dzscan_code up to DZS_STILL_HANG.
    static const char *const TXT[] = {"",
                                      "",
                                      "TESTING_ZOOM_PASS",
                                      "TESTING_ZOOM_FAIL",
                                      "TESTING_ZOOM_HANG",
                                      "",
                                      "",
                                      "TESTING_RECORD_FAIL",
                                      "TESTING_RECORD_HANG",
                                      "",
                                      "",
                                      "TESTING_VIDEO_CAPTURE_HANG",
                                      "",
                                      "",
                                      "TESTING_STILL_HANG"};
    printk("###Should not enter!! %s", TXT[code]);
    sc.s++;  // a step already decided: on to the next
  } else {
    printk("dzscan: step %d has status %d, the test ends", int(sc.s), int(code));
    return 1;
  }
  (void)save_status();
  sc.ops->wdt_restart(DZSCAN_WDT_MS);
  wait(1000);
  (void)save_stats();
  sc.ops->wdt_restart(DZSCAN_WDT_MS);
  wait(1000);
  // Apart from failures, a reset comes only ahead of an untested step. If the last step fails, the
  // run after the reset finds sc.s equal to sc.n and just writes the result.
  if (reset || (sc.s < sc.n && sc.codes[sc.s] == DZS_NOT_STARTED))
    return -1;
  return 0;
}

int write_result()
{
  static char text[DZSCAN_MAX_STEPS * 200 + 1024];
  size_t k = 0, cap = sizeof text;
  auto add = [&](const char *fmt, auto... a) {
    // snprintf returns the length it wanted, which may exceed the room left. k then stops at cap -
    // 1, so cap - k cannot wrap and later calls add nothing.
    int w = snprintf(text + k, cap - k, fmt, a...);
    if (w > 0)
      k = k + size_t(w) < cap ? k + size_t(w) : cap - 1;
  };
  add("%s", "dzoom_step_t dzoom_table_custom[CUSTOM_DZ_MAX_NUMSTEPS+1] = {\n");
  add("%s",
      "//ratio,cap_w,cap_h,start_x,start_y,bayer,col_start,row_start,col_size,row_size,blank_h,blank_v,binning,"
      "status\n");
  for (uint32_t s = 0; s < sc.n; s++) {
    int v[15];
    step_values(step_rec(s), v);
    v[13] = sc.codes[s];  // the status column: the step's outcome
    add("\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d,\t%d", v[0], v[1], v[2], v[3],
        v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14]);
    // Each row ends with its comma, so that the rows make one initialiser.
    add(", // fr_error, %d, drop_smp_num, %d\n", int(sc.fr_err[s]), int(sc.drops[s]));
  }
  add("%s", "};\n");
  dzscan_preproc_t p = {};
  sc.ops->preproc(&p);
  add("%s", "--Video preproc info--\n");
  add("Input format:%d\n", int(p.input_format));
  add("Sensor id:%d\n", int(p.sensor_id));
  add("keep_states:%d\n", int(p.keep_states));
  add("vin_frame_rate:%d\n", int(p.vin_frame_rate));
  return sc.ops->write(sc.result_name, text, uint32_t(k));
}

}  // namespace

extern "C" {

int dzoom_scan_test(int vin, int lcd, int current, const dzscan_ops_t *ops)
{
  if (ops == nullptr)
    return -1;
  sc.ops = ops;
  sc.vin = vin, sc.lcd = lcd, sc.current = current;
  // Each return past this point stops the watchdog first, or it would reset the camera after the
  // test has ended.
  ops->wdt_start(DZSCAN_WDT_MS);
  snprintf(sc.status_name, sizeof sc.status_name,
           current ? "d:\\cur_status_%d_%d.bin" : "d:\\status_%d_%d.bin", vin, lcd);
  snprintf(sc.table_name, sizeof sc.table_name, "d:\\table_%d_%d.bin", vin, lcd);
  snprintf(sc.result_name, sizeof sc.result_name, current ? "d:\\cur_table_%d_%d.h" : "d:\\table_%d_%d.h",
           vin, lcd);
  if (ops->exists(sc.status_name) != 1 || (!current && ops->exists(sc.table_name) != 1)) {
    ops->wdt_stop();
    printk("status.bin or table.bin not exist!!!");
    printk("Usage: t img -dzscan  [vin] [lcd] \n");
    return -1;
  }
  int got = ops->read(sc.status_name, sc.io, sizeof sc.io);
  uint32_t n = got >= 4 ? get16(sc.io) : 0;
  // Checked before n and s serve as bounds. s may equal n: all steps are done and only the result
  // is left to write.
  if (got < 4 || n == 0 || n > DZSCAN_MAX_STEPS || uint32_t(got) < 4 + n || get16(sc.io + 2) > n) {
    ops->wdt_stop();
    printk("dzscan: %s is not a status file", sc.status_name);
    return -1;
  }
  sc.n = uint16_t(n);
  sc.s = uint16_t(get16(sc.io + 2));
  memcpy(sc.codes, sc.io + 4, n);
  memset(sc.fr_err, 0, sizeof sc.fr_err);
  memset(sc.drops, 0, sizeof sc.drops);
  // The count file has one name for all mode pairs, so a fresh test replaces it; otherwise it
  // could load the counts of another.
  if (sc.s == 0) {
    if (ops->exists(STAT_FILE) == 1) {
      (void)ops->remove(STAT_FILE);
      wait(1000);
    }
    (void)save_stats();
    wait(1000);
  }
  uint32_t steps = current ? n - 1 : n;
  printk("numsteps:%d curr_test_step:%d", int(n), int(sc.s));
  // With current set one record fewer is loaded, so the last of the n rows stays zero.
  memset(sc.table, 0, sizeof sc.table);
  int tb = current ? ops->builtin_table(sc.table, steps)
           : ops->read(sc.table_name, sc.table, steps * DZSCAN_STEP_SIZE) == int(steps * DZSCAN_STEP_SIZE)
               ? 0
               : -1;
  if (tb != 0) {
    ops->wdt_stop();
    printk("dzscan: %s holds fewer than %d steps", current ? "the zoom table" : sc.table_name, int(steps));
    return -1;
  }
  uint32_t m = n + 1;
  // Only a file long enough for this n is taken; otherwise the zeros set above stay.
  if (ops->read(STAT_FILE, sc.io, 6 * m) == int(6 * m)) {
    for (uint32_t i = 0; i < m; i++) {
      sc.fr_err[i] = uint16_t(get16(sc.io + 2 * i));
      sc.drops[i] = get32(sc.io + 2 * m + 4 * i);
    }
  }
  if (ops->prepare(vin, lcd) != 0) {
    ops->wdt_stop();
    printk("Unknown Enc mode!!");
    return -1;
  }
  while (sc.s < sc.n) {
    int rc = dispatch();
    if (rc == 1) {
      ops->wdt_stop();
      return 1;
    }
    if (rc < 0) {
      ops->wdt_stop();
      ops->reset();
      return 2;  // only where the reset comes back (a stand-in)
    }
  }
  ops->wdt_stop();
  printk("%s", SEP);
  printk("####Dzoom scan test done");
  return write_result() == 0 ? 0 : -1;
}

}  // extern "C"
