// The print-order file MISC\AUTPRINT.MRK: written from the job list in one
// large buffer, read back line by line in either form of the format (with
// blanks around "=" and angle brackets, or without), then written again in
// the writer's form.
#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/dmf/dpof/dpof.h"
#include "mw/dmf/dpof/dpof_internal.h"
#include "mw/mw_util.h"

namespace {

// Turns the job list into print-order text and back. Loading empties the list, reads the whole
// file into one heap buffer, lets dpof_parse hand each picture to add_loaded and stores the result
// again through dpof_write_file. Writing walks the blocks in list order, formats one job at a time
// and collects the text in a writer that goes to the file when full. Both directions work on
// dpof_ctx, whose mutex the caller holds.
const uint16_t MODE_W[] = {'w', 0}, MODE_R[] = {'r', 0};
const char *const TYPE_NAME[] = {"STD", "IDX", "MUL", "SIZ"};
// BUF_MIN must not fall below LINE_MAX: put flushes once and then copies the whole piece, so a
// smaller buffer would be overrun.
constexpr uint32_t BUF_MAX = 128 * 1024, BUF_MIN = 1024;
constexpr uint32_t LINE_MAX = 512;  // the lines of one job, path included

// "X:\MISC" and "X:\MISC\AUTPRINT.MRK" of a drive letter.
void misc_path(uint16_t letter, uint16_t *out, bool file)
{
  char s[32];
  snprintf(s, sizeof s, "%c:\\MISC%s", char(letter), file ? "\\AUTPRINT.MRK" : "");
  (void)mw_str_to_wcs(out, s);
}

bool is_dir(const uint16_t *path)
{
  ff_stat_t st{};
  return ff_fstat(path, &st) == 0 && (st.attr & 0x10) != 0;
}

// The text buffer and the file it goes to; ok drops to false at the first
// short write.
struct writer {
  char *buf;
  uint32_t cap, len;
  ff_file_t *f;
  bool ok;

  void flush()
  {
    if (len && ff_fwrite(buf, 1, len, f) != len)
      ok = false;
    // The length drops to 0 after a failed write too, so put has room again and the walk runs to
    // its end; ok keeps the failure for write_jobs.
    len = 0;
  }
  void put(const char *s, uint32_t n)
  {
    if (cap - len < n)
      flush();
    memcpy(buf + len, s, n);
    len += n;
  }
};

// The file's form of a picture path: "X:" becomes "..", "\" becomes "/".
bool src_path(uint32_t index, char *out)
{
  uint16_t wpath[260];
  // The first two characters are replaced below and the copy needs its terminator, so 2 to 63
  // characters are accepted: C:\DCIM\A.JPG comes out as ../DCIM/A.JPG.
  if (dpof_path_of(index, wpath) < 0 || mw_wcslen(wpath) < 2 || mw_wcslen(wpath) >= DPOF_PATH_CHARS)
    return false;
  out[0] = out[1] = '.';
  uint32_t i = 2;
  for (; wpath[i]; i++)
    out[i] = wpath[i] == '\\' ? '/' : char(wpath[i]);
  out[i] = 0;
  return true;
}

// The lines of one job into line; their length, 0 for a job that writes
// nothing. prev: the print type of the job before.
uint32_t job_lines(const dpof_job_t &j, uint32_t &prev, uint32_t &pid, char *line)
{
  // Consecutive index jobs share one [JOB] section: the first writes the heading, the next ones
  // add a source line each. A standard job has its own section. Types 1, 1, 0 give heading,
  // source, source, blank line, heading, source, and pid goes from 1 to 3.
  uint32_t type = j.type_word >> DPOF_TYPE_SHIFT;
  if (type >= 2 && type <= 3) {
    prev = type;
    return 0;
  }
  if (type > 3)
    type = 0;
  char path[DPOF_PATH_CHARS];
  // A job without a usable path leaves prev and pid untouched, so an index section goes on across
  // it and the numbering has no gap.
  if (!src_path(j.index, path)) {
    printk("DPOF: no picture of index %x, its job is not written", unsigned(j.index));
    return 0;
  }
  int n = 0;
  if (type == 0 && prev == 1)
    n += snprintf(line + n, LINE_MAX - n, "\r\n");
  if (type == 0 || prev != 1) {
    n += snprintf(line + n, LINE_MAX - n,
                  "[JOB]\r\nPRT PID=%03u\r\nPRT TYP=%s\r\nPRT QTY=%03u\r\nIMG FMT=EXIF2 -J\r\n",
                  unsigned(pid++), TYPE_NAME[type], unsigned(j.qty));
  }
  if (type == 0)
    n += snprintf(line + n, LINE_MAX - n, "<IMG SRC = \"%s\">\r\n\r\n", path);
  else
    n += snprintf(line + n, LINE_MAX - n, "IMG SRC = \"%s\"\r\n", path);
  prev = type;
  return uint32_t(n);
}

int write_jobs(writer &w)
{
  char line[LINE_MAX];
  int n = snprintf(line, sizeof line, "[HDR]\r\nGEN REV=%02u.%02u\r\nGEN CRT=\"%s\" -%02u.%02u\r\n\r\n",
                   unsigned(dpof_ctx->rev_major), unsigned(dpof_ctx->rev_minor), dpof_ctx->creator,
                   unsigned(dpof_ctx->rev_major), unsigned(dpof_ctx->rev_minor));
  w.put(line, uint32_t(n));
  uint32_t prev = 0, pid = 1;
  for (dpof_job_block_t *b = dpof_ctx->jobs; b != nullptr; b = b->next)
    for (uint32_t i = 0; i < b->count && i < DPOF_JOBS_PER_BLOCK; i++)
      if (b->job[i].index != 0)
        if (uint32_t len = job_lines(b->job[i], prev, pid, line))
          w.put(line, len);
  w.flush();
  return w.ok ? 0 : -1;
}

int add_loaded(void *, const char *path, uint32_t len, uint32_t qty, uint32_t type_word)
{
  uint16_t wpath[DPOF_PATH_CHARS];
  // Answering 0 skips this one picture; a negative answer would make dpof_parse stop and lose the
  // pictures after it.
  if (len >= DPOF_PATH_CHARS) {
    printk("DPOF: a picture path of %u characters is refused", unsigned(len));
    return 0;
  }
  // The cast to uint8_t keeps bytes from 0x80 up positive: 0xE9 becomes 0x00E9, not 0xFFE9 where
  // char is signed.
  for (uint32_t i = 0; i < len; i++)
    wpath[i] = uint8_t(path[i]);
  wpath[len] = 0;
  return dpof_put_job(type_word, qty, dpof_index_of(wpath));
}

}  // namespace

int dpof_write_file(void)
{
  int slot = dpof_active_slot();
  if (slot < 0)
    return -1;
  uint16_t letter = uint16_t('A' + slot), path[32];
  misc_path(letter, path, false);
  if (!is_dir(path) && ff_mkdir(path) != 0) {
    printk("DPOF: cannot make the folder MISC");
    return -1;
  }
  void *buf = nullptr;
  uint32_t cap = BUF_MAX;
  // Halves the request from 128 KB down to 1 KB, eight sizes at most. A smaller buffer costs more
  // flushes but gives the same file.
  while (cap >= BUF_MIN && (mw_mpl_get(MW_POOL_HEAP, &buf, nullptr, cap) != 0 || buf == nullptr)) {
    printk("Fail to get mpl, size %x", unsigned(cap));
    buf = nullptr;
    cap /= 2;
  }
  if (buf == nullptr)
    return -1;
  misc_path(letter, path, true);
  int rc = -1;
  if (ff_file_t *f = ff_fopen(path, MODE_W)) {
    writer w = {static_cast<char *>(buf), cap, 0, f, true};
    rc = write_jobs(w);
    if (ff_fclose(f) != 0)
      rc = -1;
  }
  (void)mw_mpl_rel(MW_POOL_HEAP, buf);
  if (rc < 0)
    printk("DPOF: the print order file could not be written");
  return rc;
}

int dpof_load_file(uint16_t letter)
{
  if (dpof_ctx->ready == 0)
    return -1;
  uint16_t path[32];
  misc_path(letter, path, false);
  if (dpof_ctx->enable != 0 && !is_dir(path))
    (void)ff_mkdir(path);
  if (dpof_ctx->enable == 0)
    return 0;
  // The list is emptied before the file is looked at, so a missing, empty or unreadable file
  // leaves no jobs of an earlier load.
  dpof_free_jobs();
  misc_path(letter, path, true);
  ff_stat_t st{};
  if (ff_fstat(path, &st) != 0 || st.size_lo == 0 || st.size_hi != 0 || dpof_active_slot() < 0)
    return 0;
  uint32_t size = st.size_lo;
  void *buf = nullptr;
  // No smaller size is tried as in dpof_write_file: the parser needs the text in one piece.
  if (mw_mpl_get(MW_POOL_HEAP, &buf, nullptr, size) != 0 || buf == nullptr) {
    printk("Fail to get mpl, size %x", unsigned(size));
    return 0;
  }
  ff_file_t *f = ff_fopen(path, MODE_R);
  bool ok = f != nullptr && ff_fread(buf, 1, size, f) == size;
  if (f != nullptr)
    (void)ff_fclose(f);
  if (!ok) {
    printk("DPOF: the print order file could not be read");
    (void)mw_mpl_rel(MW_POOL_HEAP, buf);
    return 0;
  }
  (void)dpof_parse(static_cast<const char *>(buf), size, add_loaded, nullptr);
  (void)mw_mpl_rel(MW_POOL_HEAP, buf);
  return dpof_write_file();
}
