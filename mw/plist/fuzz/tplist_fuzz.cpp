// Fuzz target of the text playlist readers: each input is a playlist file
// (UTF-16LE). The header is read, then the play-item and mark sections are
// walked from the header's positions as the operations step through them;
// every section taken must lie inside the file and a mark section's length
// must match its count.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "mw/plist/tplist_file.h"

extern "C" int printk(const char *fmt, ...)
{
  if (getenv("TPLIST_FUZZ_PRINT")) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
  }
  return 0;
}

extern "C" uint32_t mw_wcslen(const uint16_t *s)
{
  uint32_t n = 0;
  while (s[n])
    n++;
  return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  std::vector<uint16_t> t(size / 2);
  for (size_t i = 0; i < t.size(); i++)
    t[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
  uint32_t n = uint32_t(t.size());
  tplist_info_t info;
  if (tplist_parse_info(&info, t.data(), n) < 0)
    return 0;
  uint32_t pos = info.pi_start / 2;
  for (uint32_t i = 0; i < info.pi_count && pos < n; i++) {
    tplist_pi_t pi;
    uint16_t path[32];
    tplist_seg_t segs[4];
    if (tplist_parse_pi(&pi, path, 32, segs, 4, t.data() + pos, n - pos) < 0)
      break;
    if (pi.length > n - pos || pi.path_len > pi.length)
      abort();
    pos += pi.length + 2;
  }
  pos = info.mark_start / 2;
  for (uint32_t i = 0; i < info.pi_count && pos < n; i++) {
    uint32_t len, count;
    tplist_mark_t marks[4];
    if (tplist_parse_marks(&len, marks, 4, &count, t.data() + pos, n - pos) < 0)
      break;
    if (len > n - pos || len != TPLIST_MARK_EMPTY + TPLIST_MARK_CHARS * count)
      abort();
    pos += len + 2;
  }
  return 0;
}
