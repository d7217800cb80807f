// firmfl: the firmware package operations from the shell: program a package
// into flash (with or without the store's backup around it), back the
// non-volatile store up and restore it, and make a package of the flash
// partitions.
#include <stdint.h>
#include <string.h>

#include "fio/fwprog/fwprog.h"
#include "shell/vexsh_cmds.h"

namespace {

typedef int (*target_fn)(vexsh_job_t *job, int argc, char **argv);

struct target {
  const char *name;
  target_fn fn;
};

void progress(uint32_t percent, void *user)
{
  vexsh_printf(static_cast<vexsh_job_t *>(user), "progress: %.2d%%\r", int(percent));
}

// The terminal's insert mode off around a call, so that the progress line
// overwrites itself.
void insert_off(vexsh_job_t *job) { vexsh_printf(job, "\x1b[4l"); }
void insert_on(vexsh_job_t *job) { vexsh_printf(job, "\x1b[4h"); }

int do_prog(vexsh_job_t *job, const char *file) { return fwupdate_from_file(file, 0, progress, job); }
int do_prog_only(vexsh_job_t *job, const char *file) { return fwupdate_prog_only(file, 0, progress, job); }
int do_prepro(vexsh_job_t *, const char *file) { return fwupdate_backup_nvd(file); }
int do_postpro(vexsh_job_t *job, const char *file) { return fwupdate_restore_nvd(file, 0, progress, job); }

// The targets that take one file in the job's working directory.
int one_file(vexsh_job_t *job, int argc, char **argv, int (*op)(vexsh_job_t *, const char *))
{
  if (argc != 2) {
    vexsh_printf(job, "Usage: %s [file]\n", argv[0]);
    return 0;
  }
  int rc = vexsh_enter_cwd(job);
  if (rc != 0)
    return rc;
  insert_off(job);
  rc = op(job, argv[1]);
  insert_on(job);
  return rc >= 0 ? 0 : -1;
}

int prog(vexsh_job_t *job, int argc, char **argv) { return one_file(job, argc, argv, do_prog); }
int prog_only(vexsh_job_t *job, int argc, char **argv) { return one_file(job, argc, argv, do_prog_only); }
int prepro(vexsh_job_t *job, int argc, char **argv) { return one_file(job, argc, argv, do_prepro); }
int postpro(vexsh_job_t *job, int argc, char **argv) { return one_file(job, argc, argv, do_postpro); }

int gen(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t n = 0;
  if (argc < 3 || str_to_u32(argv[1], &n) < 0 || n != uint32_t(argc - 3)) {
    vexsh_printf(job, "Usage: %s [number of partition] [bst] [bld] [pri] [rmd] [rom] [dsp] [filename]\r\n",
                 argv[0]);
    vexsh_printf(job, "Ex: %s 3 bld pri dsp d:\\vexboot_kernel_dsp.bin\r\n", argv[0]);
    return -1;
  }
  insert_off(job);
  int rc = fwdump_to_file(argv[argc - 1], int(n), argv + 2, progress, job);
  insert_on(job);
  return rc;
}

const target targets[] = {
    {"prog", prog}, {"prog_only", prog_only}, {"prepro", prepro}, {"postpro", postpro},
    {"gen", gen},   {nullptr, nullptr},
};

void list(vexsh_job_t *job)
{
  vexsh_printf(job, "valid targets for firmfl are:\n");
  for (const target *t = targets; t->name; t++)
    vexsh_printf(job, "\t%s\n", t->name);
}

}  // namespace

extern "C" int vexsh_cmd_firmfl(vexsh_job_t *job, int argc, char **argv)
{
  if (argc < 2) {
    list(job);
    return -1;
  }
  for (const target *t = targets; t->name; t++)
    if (strcmp(argv[1], t->name) == 0)
      return t->fn(job, argc - 1, argv + 1);
  list(job);
  return -2;
}
