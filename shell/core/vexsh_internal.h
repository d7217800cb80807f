// Internals shared by the files of the shell core.
#pragma once

#include <stdarg.h>

#include "shell/core/vexsh.h"

extern "C" {

int vexsh_vprintf(vexsh_job_t *job, const char *fmt, va_list ap);
// Marks the end of the writer's output in its pipe (waits for room).
int vexsh_pipe_send_eof(vexsh_pipe_t *p);
int vexsh_pipe_is_eof_word(VP_INT w);
// The job list's head, changed under the CPU lock.
extern vexsh_job_t *vexsh_jobs_head;
}
