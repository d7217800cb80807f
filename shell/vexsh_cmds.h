// The shell's table of built-in commands and the commands kept here.
#pragma once

#include "shell/core/vexsh.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXSH_BUILTIN_COUNT 80

// The 80 records and the all-zero record that ends them, in help order.
vexsh_cmd_t *vexsh_builtin_table(void);

int vexsh_cmd_help(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_echo(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_false(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_true(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_sleep(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_cat(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_cd(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_chmod(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_cp(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_deletedir(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_drives(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_format(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_ioerr(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_ls(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_mkdir(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_mv(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_rm(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_rmdir(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_touch(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_cleandir(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_pwd(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_vol(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_morph(vexsh_job_t *job, int argc, char **argv);
// Commands whose module is not part of this build yet.
int vexsh_cmd_unavailable(vexsh_job_t *job, int argc, char **argv);

#ifdef __cplusplus
}
#endif
