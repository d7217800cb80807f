// File and directory commands that change the card: mkdir, mv, rm, rmdir,
// touch, cleandir and pwd.
#include <stdio.h>
#include <string.h>

#include "comsvc/util/util.h"
#include "shell/vexsh_cmds.h"

namespace {

// The mask includes the 0x08 bit of ATTR_VOLUME, so each_entry has to sort volume labels out
// itself.
constexpr uint32_t ATTR_ALL = 0x3f;
constexpr uint8_t ATTR_DIR = 0x10;
constexpr uint8_t ATTR_VOLUME = 0x08;

// Results besides 0.
constexpr int FILE_USAGE = -1;
constexpr int FILE_FAILED = -2;
constexpr int FILE_NOT_FOUND = -3;

// Calls fn with the path and attributes of every entry matching pattern
// except volume labels, "." and ".."; the number of entries handed to fn.
// fn gives non-zero to stop.
typedef int (*entry_fn)(const char *path, const char *name, uint8_t attr, void *ctx);

// The path handed to fn is the pattern's directory part followed by the entry's name: for
// d:\logs\*.txt the first 8 characters are kept, and the entry a.txt arrives as d:\logs\a.txt.
// Path and name live in this frame, so fn must not keep the pointers after it returns.
int each_entry(const char *pattern, entry_fn fn, void *ctx)
{
  FF_DTA dta;
  if (ff_findfirst(pattern, ATTR_ALL, &dta) != 0)
    return 0;
  int dir_len = path_name_offset(pattern);
  int count = 0;
  do {
    // In a do-while loop, continue goes to the condition, so a skipped entry still advances the
    // search through ff_findnext.
    if (dta.attr & ATTR_VOLUME)
      continue;
    const char *name = dta.long_name[0] ? reinterpret_cast<const char *>(dta.long_name)
                                        : reinterpret_cast<const char *>(dta.short_name);
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      continue;
    char path[256 + sizeof dta.long_name];
    snprintf(path, sizeof path, "%.*s%s", dir_len, pattern, name);
    // Counted before the call, so an entry that fn skips or fails on still counts as found.
    count++;
    if (fn(path, name, dta.attr, ctx) != 0)
      break;
  } while (ff_findnext(&dta) == 0);
  return count;
}

// What for_matches shares with the callback. The result starts at 0 and is set only on failure, so
// a later success does not hide an earlier error. The destination is null for rm and rmdir, whose
// callbacks do not read it.
struct each_state {
  vexsh_job_t *job;
  const char *cmd;
  const char *to;
  int result;
};

// A failed stat answers false, so mv takes a destination that does not exist as a new name, not as
// a directory.
bool is_dir(const char *path)
{
  ff_stat_t st;
  return ff_fstat(path, &st) == 0 && (st.attr & ATTR_DIR);
}

// The drive letter a path names, lower case, or the working directory's.
char drive_of(const vexsh_job_t *job, const char *path)
{
  // The test of path[0] keeps an empty path from being read past its terminator. D:\a.txt gives
  // 'd'; logs\a.txt gives the drive of the working directory.
  char c = (path[0] && path[1] == ':') ? path[0] : job->cwd[0];
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

int mv_one(const char *path, const char *name, uint8_t, void *ctx)
{
  each_state &st = *static_cast<each_state *>(ctx);
  // Only this entry is refused: the return of 0 lets the walk go on to the next match.
  if (drive_of(st.job, path) != drive_of(st.job, st.to)) {
    vexsh_printf(st.job, "%s: cannot move across drives (use cp and rm)!\n", st.cmd);
    st.result = FILE_FAILED;
    return 0;
  }
  int rc;
  if (is_dir(st.to)) {
    // Into the directory under the entry's own name.
    char target[512];
    size_t n = strlen(st.to);
    const char *sep = (n > 0 && st.to[n - 1] == '\\') ? "" : "\\";
    int len = snprintf(target, sizeof target, "%s%s%s", st.to, sep, name);
    // A target that does not fit in 512 bytes fails here, so a cut-off name does not reach
    // ff_move.
    rc = (len < 0 || size_t(len) >= sizeof target) ? -1 : ff_move(path, target);
  } else if (strchr(st.to, '\\') || (st.to[0] && st.to[1] == ':')) {
    // A destination with a backslash or a drive, such as sub\b.txt or d:b.txt, is a path; a bare
    // b.txt goes to ff_mv below.
    rc = ff_move(path, st.to);
  } else {
    rc = ff_mv(path, st.to);
  }
  if (rc != 0) {
    vexsh_printf(st.job, "%s: %s!\n", st.cmd, vexsh_strerror());
    st.result = FILE_FAILED;
  }
  return 0;
}

int rm_one(const char *path, const char *, uint8_t attr, void *ctx)
{
  each_state &st = *static_cast<each_state *>(ctx);
  if (attr & ATTR_DIR)
    return 0;  // directories are rmdir's
  if (ff_remove(path) != 0) {
    vexsh_printf(st.job, "%s: '%s': %s!\n", st.cmd, path, vexsh_strerror());
    st.result = FILE_FAILED;
  }
  return 0;
}

int rmdir_one(const char *path, const char *, uint8_t attr, void *ctx)
{
  each_state &st = *static_cast<each_state *>(ctx);
  if (!(attr & ATTR_DIR))
    return 0;
  if (ff_rmdir(path) != 0) {
    vexsh_printf(st.job, "%s: '%s' %s!\n", st.cmd, path, vexsh_strerror());
    st.result = FILE_FAILED;
  }
  return 0;
}

// The common shape of mv, rm and rmdir: usage, the working directory, every
// match, the not-found line.
int for_matches(vexsh_job_t *job, int argc, char **argv, int want, const char *usage, entry_fn fn)
{
  if (argc != want) {
    vexsh_printf(job, usage, argv[0]);
    return FILE_USAGE;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  each_state st = {job, argv[0], want == 3 ? argv[2] : nullptr, 0};
  // Zero means that no entry reached fn; matches that failed are reported through st.result
  // instead.
  if (each_entry(argv[1], fn, &st) == 0) {
    vexsh_printf(job, "%s: %s not found!\n", argv[0], argv[1]);
    return FILE_NOT_FOUND;
  }
  return st.result;
}

}  // namespace

extern "C" {

int vexsh_cmd_mkdir(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [dir]\n", argv[0]);
    return FILE_USAGE;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  if (ff_mkdir(argv[1]) != 0) {
    vexsh_printf(job, "%s: '%s': cannot create directory!\n", argv[0], argv[1]);
    return FILE_FAILED;
  }
  return 0;
}

int vexsh_cmd_mv(vexsh_job_t *job, int argc, char **argv)
{
  return for_matches(job, argc, argv, 3, "Usage: %s [from] [to]\n", mv_one);
}

int vexsh_cmd_rm(vexsh_job_t *job, int argc, char **argv)
{
  return for_matches(job, argc, argv, 2, "Usage: %s [file]\n", rm_one);
}

int vexsh_cmd_rmdir(vexsh_job_t *job, int argc, char **argv)
{
  return for_matches(job, argc, argv, 2, "Usage: %s [dir]\n", rmdir_one);
}

int vexsh_cmd_touch(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [file]\n", argv[0]);
    return FILE_USAGE;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  // Append mode creates a missing file and keeps an existing one whole.
  ff_file_t *f = ff_fopen(argv[1], "a");
  // The null test comes first, so ff_fclose is not called without a file; a failing close counts
  // as a failed touch too.
  if (!f || ff_fclose(f) != 0) {
    vexsh_printf(job, "%s: '%s' %s!\n", argv[0], argv[1], vexsh_strerror());
    return FILE_FAILED;
  }
  return 0;
}

int vexsh_cmd_cleandir(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 3) {
    vexsh_printf(job, "Usage: %s [path] [pattern]\n", argv[0]);
    return FILE_USAGE;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  uint32_t count = 0;
  rc = ff_cleandir(argv[1], argv[2], 0, &count);
  if (rc < 0)
    vexsh_printf(job, "%s: '%s' %s!\n", argv[0], argv[1], vexsh_strerror());
  // A negative code is passed on unchanged instead of becoming FILE_FAILED; other results become
  // 0.
  return rc < 0 ? rc : 0;
}

int vexsh_cmd_pwd(vexsh_job_t *job, int, char **)
{
  vexsh_printf(job, "%s\n", job->cwd);
  return 0;
}

}  // extern "C"
