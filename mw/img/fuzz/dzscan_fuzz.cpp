// Fuzz target of the zoom scan test's card files: any bytes split into the
// status, table and statistics files; the test reads them, runs one stretch
// of steps against a stand-in system (nothing hangs, no reset comes back)
// and writes its files back. A status it accepts never names a step beyond
// its count, and nothing reads or writes past the files.
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mw/img/fuzz/calib_stubs.h"
#include "mw/img/img_dzscan.h"

namespace {

struct file {
  const char *name;
  uint8_t *data;
  uint32_t size;
  bool written;
};
file files[3] = {{"d:\\status_1_0.bin", nullptr, 0, false},
                 {"d:\\table_1_0.bin", nullptr, 0, false},
                 {"D:\\dz_scan_stat.bin", nullptr, 0, false}};
uint8_t mode_byte;
jmp_buf back;

file *find(const char *p)
{
  for (file &f : files)
    if (!strcmp(f.name, p))
      return &f;
  return nullptr;
}
int f_read(const char *p, uint8_t *b, uint32_t cap)
{
  file *f = find(p);
  if (f == nullptr || f->data == nullptr)
    return -1;
  uint32_t n = f->size < cap ? f->size : cap;
  memcpy(b, f->data, n);
  return int(n);
}
int f_write(const char *p, const void *b, uint32_t n)
{
  file *f = find(p);
  if (f == nullptr)
    return 0;  // the result table: not kept
  free(f->data);
  f->data = static_cast<uint8_t *>(malloc(n ? n : 1));
  memcpy(f->data, b, n);
  f->size = n;
  f->written = true;
  return 0;
}
int f_exists(const char *p)
{
  file *f = find(p);
  return f && f->data ? 1 : 0;
}
int f_remove(const char *p)
{
  file *f = find(p);
  if (f == nullptr || f->data == nullptr)
    return -1;
  free(f->data);
  f->data = nullptr;
  f->size = 0;
  return 0;
}
int zero() { return 0; }
int prepare(int, int) { return 0; }
int set_zoom(uint16_t) { return 0; }
void nothing() {}
void counters(uint32_t out[6]) { memset(out, 0, 6 * sizeof(uint32_t)); }
uint32_t no_assert() { return 0; }
int record(int) { return 0; }
int capture(uint32_t) { return 0; }
int still_window(const uint8_t *) { return 0; }
uint8_t image_mode() { return mode_byte; }
int builtin(uint8_t *out, uint32_t steps)
{
  memset(out, 0, steps * DZSCAN_STEP_SIZE);
  return 0;
}
void preproc(dzscan_preproc_t *p) { memset(p, 0, sizeof *p); }
void wait_ms(uint32_t) {}
void wdt(uint32_t) {}
void reset() { longjmp(back, 1); }

const dzscan_ops_t ops = {f_read,  f_write,  f_exists,  f_remove, zero,    prepare,      set_zoom,
                          nothing, counters, no_assert, record,   capture, still_window, image_mode,
                          builtin, preproc,  wait_ms,   wdt,      wdt,     nothing,      reset};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4)
    return 0;
  // Byte 0: the image mode the captures see (bit 0 the input mode, bit 7
  // the current mode); bytes 1-2: the status file's length; byte 3: the
  // table's steps; the rest is the statistics file.
  mode_byte = data[0];
  size_t ns = size_t(data[1] | data[2] << 8) % (size - 3), rest = size - 4 - ns;
  size_t nt = size_t(data[3]) * DZSCAN_STEP_SIZE;
  if (nt > rest)
    nt = rest;
  const uint8_t *p = data + 4;
  size_t len[3] = {ns, nt, rest - nt};
  for (int i = 0; i < 3; i++) {
    files[i].data = static_cast<uint8_t *>(malloc(len[i] ? len[i] : 1));
    memcpy(files[i].data, p, len[i]);
    files[i].size = uint32_t(len[i]);
    files[i].written = false;
    p += len[i];
  }
  int vin = data[0] & 1 ? 20 : 1;
  if (setjmp(back) == 0)
    (void)dzoom_scan_test(vin, 0, data[0] >> 7, &ops);
  // What was written back is a status file of its own count.
  const file &st = files[0];
  if (st.written && st.size >= 4) {
    uint32_t n = uint32_t(st.data[0] | st.data[1] << 8), s = uint32_t(st.data[2] | st.data[3] << 8);
    if (n == 0 || n > DZSCAN_MAX_STEPS || st.size != 4 + n || s > n)
      abort();
  }
  for (file &f : files) {
    free(f.data);
    f.data = nullptr;
    f.size = 0;
  }
  return 0;
}
