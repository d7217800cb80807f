// The digital zoom scan test against a stand-in system: card files in
// memory, scripted error counters and capture outcomes, and resets (the
// soft reset after each step, the watchdog's after a hang) that end the run
// so that the next run goes on from the status file. A phase that hangs is
// recorded as hung and the scan goes on; a status it cannot go on from
// ends it; the result table compiles (gcc).
#include <gtest/gtest.h>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "comsvc/print/printk_ctrl.h"
#include "mw/img/img_dzscan.h"

namespace {

using bytes = std::vector<uint8_t>;

struct fake_system {
  std::map<std::string, bytes> files;
  std::map<std::pair<int, int>, std::vector<uint32_t>> counts;  // {step, phase 1 zoom / 5 record}
  int zoom_step = 0, phase = 0;
  int hang_step = -1, hang_phase = 0;
  uint8_t mode = 1;
  int resets = 0, hangs = 0, wdt_starts = 0, wdt_stops = 0;
};
fake_system fs;
jmp_buf back;  // where a reset or a hang leaves the run

int f_read(const char *p, uint8_t *b, uint32_t cap)
{
  auto it = fs.files.find(p);
  if (it == fs.files.end())
    return -1;
  uint32_t n = std::min<uint32_t>(cap, uint32_t(it->second.size()));
  memcpy(b, it->second.data(), n);
  return int(n);
}
int f_write(const char *p, const void *b, uint32_t n)
{
  fs.files[p] = bytes(static_cast<const uint8_t *>(b), static_cast<const uint8_t *>(b) + n);
  return 0;
}
int f_exists(const char *p) { return fs.files.count(p) ? 1 : 0; }
int f_remove(const char *p) { return fs.files.erase(p) ? 0 : -1; }
int del_all() { return 0; }
int prepare(int vin, int) { return vin >= 0 && vin <= 36 ? 0 : -1; }
int set_zoom(uint16_t s)
{
  fs.zoom_step = s;
  fs.phase = 1;
  return 0;
}
void clear_counters() {}
void counters(uint32_t out[6])
{
  std::vector<uint32_t> c = fs.counts[{fs.zoom_step, fs.phase}];
  c.resize(6, 0);
  memcpy(out, c.data(), 6 * sizeof(uint32_t));
  if (fs.zoom_step == fs.hang_step && fs.phase == fs.hang_phase) {
    fs.hangs++;
    longjmp(back, 1);  // the camera hangs here; the watchdog resets it
  }
}
uint32_t dsp_assert() { return 0; }
int record(int on)
{
  if (on)
    fs.phase = 5;
  return 0;
}
int capture(uint32_t) { return 0; }
int still_window(const uint8_t *) { return 0; }
uint8_t image_mode() { return fs.mode; }
int builtin(uint8_t *out, uint32_t steps)
{
  memset(out, 0x11, steps * DZSCAN_STEP_SIZE);
  return 0;
}
void preproc(dzscan_preproc_t *p) { *p = {1, 28, 0, 30}; }
void wait_ms(uint32_t) {}
void w_start(uint32_t) { fs.wdt_starts++; }
void w_restart(uint32_t) {}
void w_stop() { fs.wdt_stops++; }
void reset()
{
  fs.resets++;
  longjmp(back, 2);
}

const dzscan_ops_t ops = {f_read,         f_write,  f_exists,   f_remove, del_all,   prepare,      set_zoom,
                          clear_counters, counters, dsp_assert, record,   capture,   still_window, image_mode,
                          builtin,        preproc,  wait_ms,    w_start,  w_restart, w_stop,       reset};

// One step record: ratio, sizes and start, the Bayer byte and the rest.
bytes table_of(int n)
{
  bytes t(size_t(n) * DZSCAN_STEP_SIZE, 0);
  for (int s = 0; s < n; s++) {
    uint8_t *r = t.data() + s * DZSCAN_STEP_SIZE;
    uint16_t w[] = {uint16_t(100 + 10 * s), 1920, 1080, uint16_t(s * 8), uint16_t(s * 4)};
    for (int i = 0; i < 5; i++)
      r[2 * i] = uint8_t(w[i]), r[2 * i + 1] = uint8_t(w[i] >> 8);
    r[10] = 2;  // Bayer
    r[23] = 1;  // binning
  }
  return t;
}

bytes status_of(int n, int s, bytes codes)
{
  bytes b(4 + size_t(n), 0);
  b[0] = uint8_t(n), b[1] = uint8_t(n >> 8), b[2] = uint8_t(s), b[3] = uint8_t(s >> 8);
  for (size_t i = 0; i < codes.size() && i < size_t(n); i++)
    b[4 + i] = codes[i];
  return b;
}

// Runs the test the way the start-up script does after every reset; the
// last run's result, or 99 when it never ended.
int run_until_done(int vin, int lcd, int *runs)
{
  for (*runs = 1; *runs <= 40; (*runs)++) {
    volatile int rc = 0;
    if (setjmp(back) == 0)
      rc = dzoom_scan_test(vin, lcd, 0, &ops);
    else
      continue;
    if (rc != 2)
      return rc;
  }
  return 99;
}

std::string ring() { return std::string(printk_ctrl.ring, printk_ctrl.in_off); }

}  // namespace

TEST(DzoomScan, APhaseThatHangsIsRecordedAndTheScanGoesOn)
{
  fs = {};
  fs.files["d:\\status_1_0.bin"] = status_of(4, 0, {});
  fs.files["d:\\table_1_0.bin"] = table_of(4);
  fs.counts[{1, 5}] = {0, 0, 0, 2, 1, 7};  // step 1 records with 2 frame-rate errors, 7 dropped samples
  fs.counts[{3, 1}] = {1};                 // step 3's zoom loses frames
  fs.hang_step = 2, fs.hang_phase = 5;     // step 2 hangs while recording
  std::string from = ring();
  int runs = 0;
  ASSERT_EQ(run_until_done(1, 0, &runs), 0);
  EXPECT_EQ(fs.hangs, 1) << "the hung phase is not run again";
  EXPECT_LE(runs, 8);
  const bytes &st = fs.files["d:\\status_1_0.bin"];
  ASSERT_EQ(st.size(), 8u);
  EXPECT_EQ(st[2], 4) << "the current step is the end";
  EXPECT_EQ(bytes(st.begin() + 4, st.end()),
            (bytes{DZS_VCAP_PASS, DZS_RECORD_PASS, DZS_RECORD_HANG, DZS_ZOOM_FAIL}));
  std::string said = ring().substr(from.size());
  EXPECT_NE(said.find("Skip step 0, assume pass"), std::string::npos);
  EXPECT_NE(said.find("step 2 hung in phase 5"), std::string::npos);
  EXPECT_NE(said.find("####Dzoom scan test done"), std::string::npos);
  EXPECT_EQ(fs.wdt_starts, fs.wdt_stops + fs.hangs) << "every run but a hung one stops the watchdog";
  // The statistics: frame-rate errors, then dropped samples, per step.
  const bytes &sf = fs.files["D:\\dz_scan_stat.bin"];
  ASSERT_EQ(sf.size(), 30u);
  EXPECT_EQ(sf[2], 2);
  EXPECT_EQ(sf[10 + 4], 7);
}

TEST(DzoomScan, TheResultTableCompiles)
{
  fs = {};
  fs.files["d:\\status_20_1.bin"] = status_of(3, 0, {});
  fs.files["d:\\table_20_1.bin"] = table_of(3);
  fs.counts[{2, 1}] = {0, 0, 0, 4, 0, 9};
  int runs = 0;
  ASSERT_EQ(run_until_done(20, 1, &runs), 0);
  std::string text(fs.files["d:\\table_20_1.h"].begin(), fs.files["d:\\table_20_1.h"].end());
  EXPECT_NE(text.find("\t120,\t1920,\t1080,\t16,\t8,\t2,\t0,\t0,\t0,\t0,\t0,\t0,\t1,\t" +
                      std::to_string(DZS_ZOOM_PASS) + ",\t0, // fr_error, 4, drop_smp_num, 9\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("--Video preproc info--\nInput format:1\nSensor id:28\n"), std::string::npos);
  // The table part, with the type it names, through the compiler.
  std::string c = "/tmp/aaa_dzscan_table.c";
  FILE *f = fopen(c.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f,
          "typedef struct { unsigned short ratio, cap_w, cap_h, start_x, start_y; unsigned char bayer;\n"
          "  unsigned short col_start, row_start, col_size, row_size, blank_h, blank_v;\n"
          "  unsigned char binning, status, spare; } dzoom_step_t;\n#define CUSTOM_DZ_MAX_NUMSTEPS 2\n%s",
          text.substr(0, text.find("--Video preproc info--")).c_str());
  fclose(f);
  EXPECT_EQ(system(("gcc -std=c99 -Wall -Werror -Wno-missing-braces -fsyntax-only " + c + " 2>&1").c_str()),
            0)
      << text;
  unlink(c.c_str());
}

TEST(DzoomScan, MissingFilesAndStatusesItCannotGoOnFrom)
{
  std::string from = ring();
  fs = {};
  int runs = 0;
  EXPECT_EQ(run_until_done(1, 0, &runs), -1);
  EXPECT_NE(ring().find("status.bin or table.bin not exist!!!", from.size()), std::string::npos);
  EXPECT_NE(ring().find("Usage: t img -dzscan  [vin] [lcd]", from.size()), std::string::npos);
  // A status above the last code ends the test instead of waiting for ever.
  fs.files["d:\\status_1_0.bin"] = status_of(3, 1, {DZS_VCAP_PASS, 16});
  fs.files["d:\\table_1_0.bin"] = table_of(3);
  EXPECT_EQ(run_until_done(1, 0, &runs), 1);
  EXPECT_NE(ring().find("dzscan: step 1 has status 16, the test ends", from.size()), std::string::npos);
  // A decided step at the current position is passed over.
  fs.files["d:\\status_1_0.bin"] = status_of(3, 1, {DZS_VCAP_PASS, DZS_ZOOM_HANG, DZS_RECORD_PASS});
  EXPECT_EQ(run_until_done(1, 0, &runs), 0);
  EXPECT_NE(ring().find("###Should not enter!! TESTING_ZOOM_HANG", from.size()), std::string::npos);
  EXPECT_NE(ring().find("TESTING_RECORD_PASS", from.size()), std::string::npos);
  // A short table file and an unknown video-input mode.
  fs.files["d:\\status_1_0.bin"] = status_of(3, 0, {});
  fs.files["d:\\table_1_0.bin"] = table_of(2);
  EXPECT_EQ(run_until_done(1, 0, &runs), -1);
  fs.files["d:\\status_40_0.bin"] = status_of(3, 0, {});
  fs.files["d:\\table_40_0.bin"] = table_of(3);
  EXPECT_EQ(run_until_done(40, 0, &runs), -1);
  EXPECT_NE(ring().find("Unknown Enc mode!!", from.size()), std::string::npos);
}
