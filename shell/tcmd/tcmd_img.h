// "t img" inside: the number test and the help test its options share, the
// 3A flags, and the options of the capture and exposure file.
#pragma once

#include <stdint.h>

#include "shell/tcmd/test_cmd.h"

namespace timg {

// An optional "-" followed only by decimal digits (an empty rest counts).
bool is_number(const char *s);
// No argument after the option, or "--help" as the first.
bool wants_help(int argc, char **argv);
// The eight 3A flags (AE, AWB, AF, adjustment, ...) of the sensor image side.
int read_flags(uint8_t *f8);
// AE off, the other flags kept: a manual exposure follows.
void ae_off();

int opt_agcidx(vexsh_job_t *job, int argc, char **argv);
int opt_sht_cc(vexsh_job_t *job, int argc, char **argv);
int opt_fagc(vexsh_job_t *job, int argc, char **argv);
int opt_me(vexsh_job_t *job, int argc, char **argv);
int opt_mepraw(vexsh_job_t *job, int argc, char **argv);
int opt_raw(vexsh_job_t *job, int argc, char **argv);
int opt_raw_enc(vexsh_job_t *job, int argc, char **argv);
int opt_blc(vexsh_job_t *job, int argc, char **argv);
int opt_flicker(vexsh_job_t *job, int argc, char **argv);
int opt_idsp(vexsh_job_t *job, int argc, char **argv);
int opt_vnc(vexsh_job_t *job, int argc, char **argv);
int opt_wb_cal(vexsh_job_t *job, int argc, char **argv);
int opt_f_tst(vexsh_job_t *job, int argc, char **argv);
int opt_face(vexsh_job_t *job, int argc, char **argv);
int opt_bfd(vexsh_job_t *job, int argc, char **argv);
int opt_mem(vexsh_job_t *job, int argc, char **argv);
int opt_exif(vexsh_job_t *job, int argc, char **argv);

}  // namespace timg
