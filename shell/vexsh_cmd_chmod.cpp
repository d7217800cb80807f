// chmod: sets and clears the read-only, archive, system and hidden bits of
// the files that match a pattern, or with -d of the files of a directory.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "shell/vexsh_cmds.h"

namespace {

struct chmod_masks {
  uint32_t set;    // bits to set
  uint32_t clear;  // bits to clear
};

struct chmod_state {
  vexsh_job_t *job;
  const char *cmd;
  chmod_masks m;
  int result;
};

void chmod_usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job, "Usage1: %s [+-R|+-A|+-S|+-H] [file]\n", cmd);
  vexsh_printf(job, "Usage2: %s -d [+-R|+-A|+-S|+-H] [dir] [file]\n", cmd);
}

// The bit of a two-character option such as "+r" or "-A"; 0 when unknown.
uint32_t option_bit(const char *opt)
{
  if (strlen(opt) != 2 || (opt[0] != '+' && opt[0] != '-'))
    return 0;
  switch (tolower(static_cast<unsigned char>(opt[1]))) {
  case 'r': return 0x01;
  case 'h': return 0x02;
  case 's': return 0x04;
  case 'a': return 0x20;
  default: return 0;
  }
}

// The options argv[from] .. argv[to - 1] into m; false on an unknown one.
bool parse_options(char **argv, int from, int to, chmod_masks *m)
{
  for (int i = from; i < to; i++) {
    uint32_t bit = option_bit(argv[i]);
    if (!bit)
      return false;
    if (argv[i][0] == '+')
      m->set |= bit;
    else
      m->clear |= bit;
  }
  return true;
}

int chmod_one(const char *path, void *ctx)
{
  chmod_state &st = *static_cast<chmod_state *>(ctx);
  ff_stat_t s;
  if (ff_fstat(path, &s) != 0) {
    vexsh_printf(st.job, "%s: '%s' %s!\n", st.cmd, path, vexsh_strerror());
    st.result = -3;
    return 0;
  }
  uint32_t attr = (s.attr & ~st.m.clear) | st.m.set;
  if (ff_set_file_mode(path, attr) != 0) {
    vexsh_printf(st.job, "%s: '%s' %s!\n", st.cmd, path, vexsh_strerror());
    st.result = -4;
  }
  return 0;
}

int chmod_dir(vexsh_job_t *job, int argc, char **argv)
{
  chmod_masks m = {0, 0};
  if (!parse_options(argv, 2, argc - 2, &m)) {
    chmod_usage(job, argv[0]);
    return -2;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  const char *dir = argv[argc - 2], *pattern = argv[argc - 1];
  uint32_t changed = 0, n = 0;
  if (m.clear) {
    rc = ff_set_dir_files_mode(dir, pattern, m.clear, 0, &n);
    changed += n;
  }
  if (rc == 0 && m.set) {
    n = 0;
    rc = ff_set_dir_files_mode(dir, pattern, m.set, m.set, &n);
    changed += n;
  }
  if (rc != 0) {
    vexsh_printf(job, "do_chmoddir fail!\n");
    return rc;
  }
  vexsh_printf(job, "number of change: %d\n", int(changed));
  return 0;
}

}  // namespace

extern "C" int vexsh_cmd_chmod(vexsh_job_t *job, int argc, char **argv)
{
  if (argc < 2 || argc > 7) {
    chmod_usage(job, argv[0]);
    return -1;
  }
  if (strcmp(argv[1], "-d") == 0) {
    if (argc < 5) {
      chmod_usage(job, argv[0]);
      return -1;
    }
    return chmod_dir(job, argc, argv);
  }
  chmod_state st = {job, argv[0], {0, 0}, 0};
  if (!parse_options(argv, 1, argc - 1, &st.m)) {
    chmod_usage(job, argv[0]);
    return -2;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  if (vexsh_match_files(argv[argc - 1], chmod_one, &st) == 0) {
    vexsh_printf(job, "%s: %s not found!\n", argv[0], argv[argc - 1]);
    return -3;
  }
  return st.result;
}
