// The data log of a recording: one "[S]" line per G-sensor sample and one
// "[G]" line a second while the GPS has a fix, in "D:\DCIM\INFO\<name>.dat"
// beside the recording of the same 8.3 name. The sampling task is its only
// writer; the file is opened at the first write and written in blocks.
#include "app/app_data_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/app_gps.h"
#include "app/app_gsensor.h"
#include "app/app_rec_presets.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/mw_dmf.h"
#include "mw/vxp/vxp_file.h"

namespace {

constexpr uint32_t BUF_SIZE = 4096, FULL = 3968;
constexpr uint32_t LINES_PER_WRITE = 10;

struct data_log {
  ff_file_t *file;
  uint32_t lines;
  uint8_t flush_factor;
  uint32_t len;
  char buf[BUF_SIZE];
};
data_log dl;

void to_wide(const char *s, uint16_t *w, size_t n)
{
  size_t i = 0;
  for (; s[i] && i + 1 < n; i++)
    w[i] = uint8_t(s[i]);
  w[i] = 0;
}

void add(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void add(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(dl.buf + dl.len, BUF_SIZE - dl.len, fmt, ap);
  va_end(ap);
  if (n > 0)
    dl.len = dl.len + uint32_t(n) < BUF_SIZE ? dl.len + uint32_t(n) : BUF_SIZE - 1;
}

// Writes the buffer to the open file: 0, -1 after a short write (the file
// is closed then).
int write_out()
{
  if (dl.file == nullptr || dl.len == 0)
    return 0;
  uint32_t n = ff_fwrite(dl.buf, 1, dl.len, dl.file);
  if (n != dl.len) {
    printk(">>>Write data log failed! %u of %u", unsigned(n), unsigned(dl.len));
    (void)ff_fclose(dl.file);
    dl.file = nullptr;
    return -1;
  }
  return 0;
}

}  // namespace

int app_info_short_name(const char *path, char *out)
{
  const char *slash = strrchr(path, '\\');
  if (slash == nullptr || strlen(slash) > 13 || strlen(slash) < 6) {
    printk(">>>GetShortName filed 1. %s", path);
    return -1;
  }
  const char *name = slash + 1;
  const char *dot = strchr(name, '.');
  if (dot == nullptr || dot == name || strlen(dot) != 4) {
    printk(">>>GetShortName filed 2. p:%s   len:%d", name, int(strlen(name)));
    return -1;
  }
  memcpy(out, name, strlen(name) + 1);
  return 0;
}

int app_data_log_open(void)
{
  if (dl.file) {
    (void)write_out();
    if (dl.file)
      (void)ff_fclose(dl.file);
    dl.file = nullptr;
  }
  // The recording being made: the name its file was given (an AVCHD clip
  // is listed only at its close); the root's newest file otherwise.
  int32_t root = app_rec_root();
  uint16_t wname[64] = {};
  if (dmf_get_created_file(root, wname, 64) < 0) {
    if (VXP_dmf_get_total_files(root) <= 0)
      return -1;
    if (VXP_dmf_get_last_file(root, wname, 64) < 0)
      return -1;
  }
  char path[64], shortname[13];
  size_t i = 0;
  for (; wname[i] && i + 1 < sizeof path; i++)
    path[i] = char(wname[i]);
  path[i] = 0;
  if (app_info_short_name(path, shortname) != 0)
    return -1;
  uint16_t w[64];
  to_wide("D:\\DCIM\\INFO", w, 64);
  (void)ff_mkdir(w);
  memcpy(shortname + strlen(shortname) - 3, "dat", 3);
  char file[64];
  snprintf(file, sizeof file, "D:\\DCIM\\INFO\\%s", shortname);
  to_wide(file, w, 64);
  static const uint16_t APPEND[] = {'a', '+', 0};
  dl.file = ff_fopen(w, APPEND);
  if (dl.file == nullptr) {
    printk(">>>Create file failed! %s", file);
    return -1;
  }
  return 0;
}

int app_data_log_add(int32_t y, int32_t z, int32_t x, int with_gps)
{
  if (dl.lines >= LINES_PER_WRITE * dl.flush_factor || dl.len >= FULL) {
    if (dl.flush_factor > 1)
      dl.flush_factor = 1;
    if (dl.file == nullptr)
      (void)app_data_log_open();
    if (dl.file) {
      if (write_out() != 0) {
        dl.len = 0;
        dl.lines = 0;
        return -1;
      }
      dl.len = 0;
      dl.lines = 0;
      (void)ff_fsync(dl.file);
    }
  }
  if (dl.len >= FULL)
    return 0;
  if (with_gps && gps_has_fix())
    add("[G]\t%s\t%s\t%s\t%d\t%d\r\n", gps_ctx.time[0] ? gps_ctx.time : "-",
        gps_ctx.lat[0] ? gps_ctx.lat : "0", gps_ctx.lon[0] ? gps_ctx.lon : "0", int(gps_ctx.speed_kmh),
        atoi(gps_ctx.course));
  add("[S]\t%d\t%d\t%d\r\n", int(y), int(z), int(x));
  dl.lines++;
  return 0;
}

void app_log_file_open(void)
{
  dl.flush_factor = 2;
  dl.lines = 0;
  gsensor_state.samples = 0;
  gsensor_state.logging = 1;
}

void app_log_file_close(void)
{
  gsensor_state.logging = 0;
  if (dl.file == nullptr && dl.len)
    (void)app_data_log_open();
  (void)write_out();
  if (dl.file)
    (void)ff_fclose(dl.file);
  dl.file = nullptr;
  dl.len = 0;
  dl.lines = 0;
}

int app_delete_info_files(const uint16_t *path)
{
  char p[64];
  size_t i = 0;
  for (; path && path[i] && i + 1 < sizeof p; i++)
    p[i] = char(path[i]);
  p[i] = 0;
  char shortname[13];
  if (i < 16 || app_info_short_name(p, shortname) != 0)
    return -1;
  memcpy(shortname + strlen(shortname) - 3, "dat", 3);
  char file[64];
  snprintf(file, sizeof file, "D:\\DCIM\\INFO\\%s", shortname);
  printk(">>>> Delete info file %s", file);
  uint16_t w[64];
  to_wide(file, w, 64);
  // Quiet: the deletion's completion word is the one that re-runs loop
  // recording's space check, which the recording's own deletion posts.
  return VXP_async_delete(w, 1) < 0 ? -1 : 0;
}
