// The built-in commands that the shell itself needs: help, echo, true,
// false, sleep, cat and cd.
#include <stdio.h>
#include <string.h>

#include "shell/util/str_util.h"
#include "shell/vexsh_cmds.h"

namespace {

// Implements the shell's basic commands, which write through their job and return 0 or a negative
// result. cat and cd enter the job's working directory before they use relative names; cat then
// runs cat_one on each match and collects the outcome in a cat_state. cd builds the new path in a
// local buffer and stores it in the job and its parent only once the file system has accepted it.
constexpr uint32_t CAT_BLOCK = 255;

struct cat_state {
  vexsh_job_t *job;
  const char *cmd;
  // Stays 0 unless a file fails to open; it becomes the command's result when something matched.
  int result;
};

int cat_one(const char *path, void *ctx)
{
  cat_state &st = *static_cast<cat_state *>(ctx);
  ff_file_t *f = ff_fopen(path, "r");
  if (!f) {
    vexsh_printf(st.job, "%s: '%s' %s!\n", st.cmd, path, vexsh_strerror());
    st.result = -2;
    return 1;
  }
  char buf[CAT_BLOCK];
  uint32_t n;
  // buf has no terminator, so the byte count has to go along with each piece.
  while ((n = ff_fread(buf, 1, CAT_BLOCK, f)) > 0)
    (void)vexsh_write_data(st.job, buf, int(n));
  (void)ff_fclose(f);
  return 0;
}

}  // namespace

extern "C" {

int vexsh_cmd_help(vexsh_job_t *job, int, char **)
{
  vexsh_printf(job, "supported built-in commands:\n");
  int k = 0;
  // The walk ends at a null link or at the first entry without the marker.
  for (vexsh_cmd_t *c = vexsh_cmd_list(); c && c->marker == VEXSH_CMD_MARKER; c = c->next) {
    // A name of 8 or more characters already reaches the next tab stop, so it gets no second tab;
    // this keeps the four columns aligned.
    vexsh_printf(job, strlen(c->name) > 7 ? "\t%s" : "\t%s\t", c->name);
    if (++k % 4 == 0)
      vexsh_printf(job, "\n");
  }
  vexsh_printf(job, "\n");
  return 0;
}

int vexsh_cmd_echo(vexsh_job_t *job, int argc, char **argv)
{
  for (int i = 1; i < argc; i++)
    vexsh_printf(job, i + 1 < argc ? "%s " : "%s", argv[i]);
  vexsh_printf(job, "\n");
  return 0;
}

int vexsh_cmd_false(vexsh_job_t *, int, char **) { return -1; }

int vexsh_cmd_true(vexsh_job_t *, int, char **) { return 0; }

int vexsh_cmd_sleep(vexsh_job_t *job, int argc, char **argv)
{
  // The seconds become milliseconds of one kernel delay: a count whose
  // milliseconds do not fit is refused rather than wrapped to a short sleep.
  uint32_t sec;
  // The largest count accepted is 4294967 seconds, which makes 4294967000 ms; 4294968 gets the
  // usage text.
  if (argc != 2 || str_to_count(argv[1], UINT32_MAX / 1000u, &sec) < 0) {
    vexsh_printf(job, "Usage: %s [sec]\n", argv[0]);
    return -1;
  }
  (void)dly_tsk(RELTIM(sec) * 1000u);
  return 0;
}

int vexsh_cmd_cat(vexsh_job_t *job, int argc, char **argv)
{
  char buf[CAT_BLOCK];
  if (argc == 1) {
    // Without a file: standard input to standard output, to its end.
    if (!(job->in_flags & (VEXSH_IO_PIPE | VEXSH_IO_FILE | VEXSH_IO_FILE_PARENT))) {
      vexsh_printf(job, "Usage: %s [file]\n", argv[0]);
      return -1;
    }
    int n;
    while ((n = vexsh_read(job, buf, int(sizeof buf), 0)) > 0)
      (void)vexsh_write_data(job, buf, n);
    return 0;
  }
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [file]\n", argv[0]);
    return -1;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  cat_state st = {job, argv[0], 0};
  if (vexsh_match_files(argv[1], cat_one, &st) == 0) {
    vexsh_printf(job, "%s: %s not found!\n", argv[0], argv[1]);
    return -3;
  }
  return st.result;
}

int vexsh_cmd_cd(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [path]\n", argv[0]);
    return -1;
  }
  const char *path = argv[1];
  size_t cwd_len = strlen(job->cwd);
  // A drive root is three characters long, such as "a:\"; ".." has nowhere to go from there and
  // succeeds without a change.
  bool root = cwd_len == 3 && job->cwd[1] == ':';
  if (strcmp(path, ".") == 0 || (strcmp(path, "..") == 0 && root))
    return 0;
  // The new directory and its trailing backslash must fit the job's cwd;
  // a longer one is refused rather than cut short.
  char dir[sizeof job->cwd];
  // A path with a drive replaces the cwd, so only a relative one adds its length. The 2 covers the
  // backslash and the terminator.
  if (strlen(path) + (path[0] && path[1] == ':' ? 0 : cwd_len) + 2 > sizeof dir) {
    vexsh_printf(job, "%s: '%s': path too long!\n", argv[0], path);
    return -2;
  }
  if (path[0] && path[1] == ':') {
    if (ff_chdir(path) != 0) {
      vexsh_printf(job, "%s: '%s': %s!\n", argv[0], path, vexsh_strerror());
      return -2;
    }
    snprintf(dir, sizeof dir, "%s", path);
  } else {
    int rc = vexsh_enter_cwd(job);
    if (rc != 0)
      return rc;
    if (strcmp(path, "..") == 0) {
      snprintf(dir, sizeof dir, "%s", job->cwd);
      size_t n = strlen(dir);
      if (n > 0 && dir[n - 1] == '\\')
        dir[--n] = 0;
      // From "a:\x\y\" the trailing backslash is gone already, and cutting at the last one leaves
      // "a:\x". From "a:\x\" that backslash is at index 2 and is kept, which leaves the root
      // "a:\".
      char *slash = strrchr(dir, '\\');
      if (slash)
        slash[slash - dir < 3 ? 1 : 0] = 0;
    } else {
      snprintf(dir, sizeof dir, "%s%s", job->cwd, path);
    }
    if (ff_chdir(dir) != 0) {
      vexsh_printf(job, "%s '%s' %s\n", argv[0], path, vexsh_strerror());
      return -2;
    }
  }
  size_t n = strlen(dir);
  // The stored cwd must end in a backslash, because relative names are appended to it without a
  // separator.
  if (n == 0 || dir[n - 1] != '\\')
    snprintf(dir + n, sizeof dir - n, "\\");
  snprintf(job->cwd, sizeof job->cwd, "%s", dir);
  // The parent gets the directory too, so the change outlasts a child job that ran cd.
  if (job->parent)
    snprintf(job->parent->cwd, sizeof job->parent->cwd, "%s", dir);
  return 0;
}

}  // extern "C"
