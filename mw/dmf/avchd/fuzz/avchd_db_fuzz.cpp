// Fuzz target of the AVCHD database readers: the first input byte chooses
// the file (0 INDEX.BDM, 1 MOVIEOBJ.BDM, 2 THUMB.TID, 3 a playlist file,
// modulo 4), the rest is its bytes. A file the reader takes is composed again from the tables
// (movie objects copied through from the input), and that composition must
// be read back and composed to the same bytes; a refused file leaves the
// tables as they were.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/dmf/avchd/avchd_db.h"
#include "mw/dmf/avchd/avchd_mpls.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "mw/mw_util.h"

// ---- The services the two files call, stood in on the host ----------------

extern "C" int printk(const char *fmt, ...)
{
  if (getenv("AVCHD_FUZZ_PRINT")) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
  }
  return 0;
}

// The clock stands still at zero, so a composition repeats its bytes.
extern "C" int VXP_system_cmd(mw_cmd_t, int32_t, int32_t) { return -1; }
extern "C" int ff_fstat(const void *, ff_stat_t *) { return -1; }
extern "C" int ff_mkdir(const void *) { return -1; }
extern "C" ff_file_t *ff_fopen(const void *, const void *) { return nullptr; }
extern "C" int ff_fclose(ff_file_t *) { return -1; }
extern "C" uint32_t ff_fread(void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
extern "C" uint32_t ff_fwrite(const void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
extern "C" int ff_remove(const void *) { return -1; }
extern "C" int ff_rename(const void *, const void *) { return -1; }
extern "C" uint32_t mw_wcslen(const uint16_t *s)
{
  uint32_t n = 0;
  while (s[n])
    n++;
  return n;
}
extern "C" char *mw_wcs_to_str(char *dst, const uint16_t *src)
{
  uint32_t i = 0;
  for (; src[i]; i++)
    dst[i] = char(src[i]);
  dst[i] = 0;
  return dst;
}

namespace {

avchd_db_t db, before;
avchd_mpls_t pl, pl_before;

// A playlist file: taken, its elements' bodies read, composed from the
// input, read back and composed again to the same bytes.
void playlist(const uint8_t *file, uint32_t len)
{
  memset(&pl, 0x5a, sizeof pl);
  memcpy(&pl_before, &pl, sizeof pl);
  if (avchd_mpls_parse(&pl, file, len) < 0) {
    if (memcmp(&pl_before, &pl, sizeof pl) != 0)
      abort();
    return;
  }
  avchd_pitem_body_t b;
  avchd_mark_body_t m;
  for (uint32_t i = 0; i < pl.pitem_count; i++)
    (void)avchd_mpls_read_pitem(&pl, i, file, len, &b);
  for (uint32_t i = 0; i < pl.mark_count; i++)
    (void)avchd_mpls_read_mark(&pl, i, file, len, &m);
  std::vector<uint8_t> once(AVCHD_MPLS_FILE_MAX), twice(AVCHD_MPLS_FILE_MAX);
  avchd_wr_t w1 = {once.data(), uint32_t(once.size()), 0, false};
  if (avchd_mpls_compose(&pl, file, len, &w1) < 0)
    abort();
  once.resize(w1.len);
  if (avchd_mpls_parse(&pl, once.data(), w1.len) < 0)
    abort();
  avchd_wr_t w2 = {twice.data(), uint32_t(twice.size()), 0, false};
  if (avchd_mpls_compose(&pl, once.data(), w1.len, &w2) < 0)
    abort();
  twice.resize(w2.len);
  if (once != twice)
    abort();
  // The append mode gives the same bytes.
  std::vector<uint8_t> appended(AVCHD_MPLS_FILE_MAX);
  if (avchd_mpls_parse(&pl, once.data(), w1.len) < 0)
    abort();
  avchd_wr_t w3 = {appended.data(), uint32_t(appended.size()), 0, false};
  if (avchd_mpls_compose_mode(&pl, once.data(), w1.len, &w3, AVCHD_MPLS_MODE_APPEND) < 0)
    abort();
  appended.resize(w3.len);
  if (appended != once)
    abort();
}

std::vector<uint8_t> compose(int kind, const uint8_t *old, uint32_t old_len)
{
  std::vector<uint8_t> b(AVCHD_DB_FILE_MAX);
  avchd_wr_t w = {b.data(), uint32_t(b.size()), 0, false};
  int rc = kind == 0   ? avchd_compose_index(&db, &w)
           : kind == 1 ? avchd_compose_mobj(&db, old, old_len, &w)
                       : avchd_compose_thumb_index(&db, &w);
  if (rc < 0)
    abort();  // every table a reader fills fits its file
  b.resize(w.len);
  return b;
}

int parse(int kind, const uint8_t *p, uint32_t n)
{
  return kind == 0   ? avchd_parse_index(&db, p, n)
         : kind == 1 ? avchd_parse_mobj(&db, p, n)
                     : avchd_parse_thumb_index(&db, p, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > AVCHD_DB_FILE_MAX)
    return 0;
  int kind = data[0] % 4;
  const uint8_t *file = data + 1;
  uint32_t len = uint32_t(size - 1);
  if (kind == 3) {
    playlist(file, len);
    return 0;
  }
  static const uint8_t MAKER[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 0};
  (void)avchd_db_fresh(&db, 0x1122, 0, MAKER, 8, 0);
  memcpy(&before, &db, sizeof db);
  if (parse(kind, file, len) < 0) {
    if (memcmp(&before, &db, sizeof db) != 0)
      abort();  // a refusal changed the tables
    return 0;
  }
  std::vector<uint8_t> once = compose(kind, file, len);
  if (parse(kind, once.data(), uint32_t(once.size())) < 0)
    abort();  // the system's own file refused
  std::vector<uint8_t> twice = compose(kind, once.data(), uint32_t(once.size()));
  if (once != twice)
    abort();
  return 0;
}
