// The shell's table of built-in commands and the commands kept here.
#pragma once

#include "shell/core/vexsh.h"

#ifdef __cplusplus
extern "C" {
#endif

// The closing all-zero record is not counted, so the table holds 81 entries in all. A command
// added to the table has to be added to this number as well.
#define VEXSH_BUILTIN_COUNT 80

// The 80 records and the all-zero record that ends them, in help order.
vexsh_cmd_t *vexsh_builtin_table(void);

// All commands share this form, so one table can hold them. argv[0] is the command's own name,
// which the usage texts print, and argc counts it. A status of 0 means success.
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
// Gives -1 for bad arguments, -2 when the volume cannot be read and -3 when the label cannot be
// set.
int vexsh_cmd_vol(vexsh_job_t *job, int argc, char **argv);
// Gives -1 for bad arguments, -2 when the current settings cannot be read and -3 when the new ones
// are not taken.
int vexsh_cmd_volcfg(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_dsputil(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_morph(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_bp(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_cardmgr(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_config(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_corefreq(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_cpu(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_date(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_descrypt(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_dll(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_dmesg(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_dramcfg(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_dramfreq(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_eeprom(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_eval(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_ffuc(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_idspfreq(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_key(vexsh_job_t *job, int argc, char **argv);
// Bad arguments give -2 and no usage text.
int vexsh_cmd_mesg(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_nanddb(vexsh_job_t *job, int argc, char **argv);
// Gives -1 for bad arguments, otherwise the kernel's own error code or 0. Resume and suspend do
// the same.
int vexsh_cmd_nice(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_poweroff(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_pref(vexsh_job_t *job, int argc, char **argv);
// An empty list is still a success; -1 is kept for unknown words and too many arguments.
int vexsh_cmd_ps(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_ramdisk(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_readb(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_readl(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_readw(vexsh_job_t *job, int argc, char **argv);
// Gives -1 and leaves the system running unless the single argument is exactly "yes"; poweroff
// asks for the same word.
int vexsh_cmd_reboot(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_reset(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_resume(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_riic(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_suspend(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_savebin(vexsh_job_t *job, int argc, char **argv);
// Gives -1 with the usage text for a wrong word and -2 when the monitor itself refuses the
// request.
int vexsh_cmd_sysmon(vexsh_job_t *job, int argc, char **argv);
// Hands on the status of the command it ran, or gives -1 when that command could not be started,
// so -1 alone does not tell the two apart.
int vexsh_cmd_time(vexsh_job_t *job, int argc, char **argv);
// A wrong word gives -1. With a valid one the caller must be ready for the call not to return.
int vexsh_cmd_trap(vexsh_job_t *job, int argc, char **argv);
// Ignores its arguments and always gives 0, as yyinfo and pref do.
int vexsh_cmd_ver(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_wiic(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_writeb(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_writel(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_writew(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_yyinfo(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_test(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_vin(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_usbclass(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_mkboot(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_firmfl(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_sm(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_nvd(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_romfs(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_nftl(vexsh_job_t *job, int argc, char **argv);
// key's own result: 1 when the key's event was posted (the command gives
// 0 for it), -1 without a name, -2 for an unknown one.
int vexsh_key_post(vexsh_job_t *job, int argc, char **argv);

#ifdef __cplusplus
}
#endif
