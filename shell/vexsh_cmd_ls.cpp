// ls: the entries of a directory, one line each, and with -R the whole tree
// below the working directory.
//
// The tree is walked depth first without recursion: a search record is
// 3304 bytes and the job's stack is 32 KB, so every level keeps only the
// index of the subdirectory it is in and the search is made again.
#include <stdio.h>
#include <string.h>

#include "comsvc/util/util.h"
#include "shell/vexsh_cmds.h"

namespace {

constexpr uint32_t ATTR_ALL = 0x7f;
constexpr uint8_t ATTR_RDONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_LABEL = 0x08;
constexpr uint8_t ATTR_DIR = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr int MAX_DEPTH = 128;  // a 256-byte path holds no deeper tree

const char *const month_names[13] = {"Nul", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char *entry_name(const FF_DTA &dta)
{
  return dta.long_name[0] ? reinterpret_cast<const char *>(dta.long_name)
                          : reinterpret_cast<const char *>(dta.short_name);
}

bool is_dot(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

void print_entry(vexsh_job_t *job, const FF_DTA &dta)
{
  uint8_t a = dta.attr;
  unsigned month = (dta.date >> 5) & 0xfu;
  uint64_t size = uint64_t(dta.size_hi) << 32 | dta.size_lo;
  vexsh_printf(job, "%c%c%c%c%c %s %2d %4d %.2d:%.2d:%.2d %12lld ", (a & ATTR_DIR) ? 'd' : 'f',
               (a & ATTR_RDONLY) ? 'r' : '-', (a & ATTR_ARCHIVE) ? 'a' : '-', (a & ATTR_SYSTEM) ? 's' : '-',
               (a & ATTR_HIDDEN) ? 'h' : '-', month_names[month <= 12 ? month : 0], dta.date & 0x1f,
               1980 + (dta.date >> 9), dta.time >> 11, (dta.time >> 5) & 0x3f, 2 * (dta.time & 0x1f),
               static_cast<long long>(size));
  vexsh_printf(job, (a & ATTR_DIR) ? "[%s]\n" : "%s\n", entry_name(dta));
}

// dir + name into out: a backslash between them unless dir is empty or ends
// in one. False when it does not fit.
bool join(char *out, size_t size, const char *dir, const char *name)
{
  size_t n = strlen(dir);
  const char *sep = (n == 0 || dir[n - 1] == '\\') ? "" : "\\";
  int len = snprintf(out, size, "%s%s%s", dir, sep, name);
  return len >= 0 && size_t(len) < size;
}

void list_dir(vexsh_job_t *job, const char *dir, const char *pattern)
{
  char search[256];
  if (!join(search, sizeof search, dir, pattern)) {
    vexsh_printf(job, "ls: '%s': path too long!\n", dir);
    return;
  }
  FF_DTA dta;
  if (ff_findfirst(search, ATTR_ALL, &dta) != 0)
    return;
  do {
    if (!(dta.attr & ATTR_LABEL))
      print_entry(job, dta);
  } while (ff_findnext(&dta) == 0);
}

// The name of the index-th subdirectory of dir ("." and ".." skipped);
// false when there are no more.
bool nth_subdir(const char *dir, int index, char *name, size_t size)
{
  char search[256];
  if (!join(search, sizeof search, dir, "*.*"))
    return false;
  FF_DTA dta;
  if (ff_findfirst(search, ATTR_ALL, &dta) != 0)
    return false;
  do {
    if ((dta.attr & ATTR_DIR) && !(dta.attr & ATTR_LABEL) && !is_dot(entry_name(dta)) && index-- == 0) {
      snprintf(name, size, "%s", entry_name(dta));
      return true;
    }
  } while (ff_findnext(&dta) == 0);
  return false;
}

void list_tree(vexsh_job_t *job, const char *top, const char *pattern)
{
  char path[256];
  snprintf(path, sizeof path, "%s", top);
  vexsh_printf(job, "\n%s:\n", path);
  list_dir(job, path, pattern);
  int next[MAX_DEPTH];
  int depth = 0;
  next[0] = 0;
  char name[sizeof(FF_DTA::long_name)];
  for (;;) {
    if (!nth_subdir(path, next[depth]++, name, sizeof name)) {
      if (depth == 0)
        break;
      // Back to the parent; a drive root keeps its backslash.
      int off = path_name_offset(path);
      path[(off == 3 && path[1] == ':') ? off : off - 1] = 0;
      depth--;
      continue;
    }
    char sub[sizeof path];
    if (depth + 1 >= MAX_DEPTH || !join(sub, sizeof sub, path, name)) {
      vexsh_printf(job, "ls: '%s\\%s': path too long!\n", path, name);
      continue;
    }
    snprintf(path, sizeof path, "%s", sub);
    vexsh_printf(job, "\n%s:\n", path);
    list_dir(job, path, pattern);
    next[++depth] = 0;
  }
}

}  // namespace

extern "C" int vexsh_cmd_ls(vexsh_job_t *job, int argc, char **argv)
{
  bool recursive = false;
  int i = 1;
  if (i < argc && (strcmp(argv[i], "-R") == 0 || strcmp(argv[i], "-l") == 0))
    recursive = argv[i++][1] == 'R';
  if (argc - i > 1) {
    vexsh_printf(job, "Usage: %s [-R or -l] [pattern]\n", argv[0]);
    return -1;
  }
  const char *pattern = i < argc ? argv[i] : "*.*";
  // A directory given with its trailing backslash lists its contents.
  char contents[256];
  size_t plen = strlen(pattern);
  if (plen > 0 && pattern[plen - 1] == '\\') {
    if (snprintf(contents, sizeof contents, "%s*.*", pattern) >= int(sizeof contents)) {
      vexsh_printf(job, "ls: '%s': path too long!\n", pattern);
      return -1;
    }
    pattern = contents;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  if (!recursive) {
    list_dir(job, "", pattern);
    return 0;
  }
  // The tree starts at the pattern's directory (the cwd without one); the
  // pattern's name part is listed in every directory.
  char top[256];
  int off = path_name_offset(pattern);
  if (off > 0) {
    snprintf(top, sizeof top, "%.*s", off, pattern);
    if (off > 1 && !(off == 3 && top[1] == ':'))
      top[off - 1] = 0;  // no trailing backslash below a drive root
  } else {
    snprintf(top, sizeof top, "%s", job->cwd);
    size_t n = strlen(top);
    if (n > 3 && top[n - 1] == '\\')
      top[n - 1] = 0;
  }
  list_tree(job, top, pattern + off);
  return 0;
}
