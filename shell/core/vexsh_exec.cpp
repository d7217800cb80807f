// Execution of command trees: commands become jobs, pipelines chained jobs,
// lists run in order, and if, while and until test the exit status of their
// condition. Also the start-up script runner that starts the console
// session.
#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "shell/core/vexsh.h"

namespace {

constexpr RELTIM AUTOEXEC_DELAY_MS = 1000;
constexpr RELTIM AUTOEXEC_POLL_MS = 100;

constexpr const char *AUTOEXEC_PATHS[] = {
    "a:\\autoexec.ash", "a:\\autoexec.tcl", "b:\\autoexec.ash", "b:\\autoexec.tcl", "c:\\autoexec.ash",
    "c:\\autoexec.tcl", "d:\\autoexec.ash", "d:\\autoexec.tcl", "e:\\autoexec.ash", "e:\\autoexec.tcl",
    "f:\\autoexec.ash", "f:\\autoexec.tcl", "g:\\autoexec.ash", "g:\\autoexec.tcl", "l:\\autoexec.ash",
    "l:\\autoexec.tcl", "z:\\autoexec.ash", "z:\\autoexec.tcl",
};

bool interrupted(int status) { return status == VEXSH_STATUS_INTERRUPTED; }

// One simple command or parenthesised list (with its later pipeline
// stages); false when its job could not be made.
bool exec_command(vexsh_job_t *job, vexsh_node_t *node, int *status)
{
  vexsh_job_t *child = vexsh_create_job(job, node);
  if (!child) {
    *status = -1;
    return false;
  }
  if (vexsh_start_job(child) != 0) {
    vexsh_printf(job, "cannot start job!\n");
    (void)vexsh_free_job(child);
    *status = -1;
    return false;
  }
  int stage = 0;
  if (node->pipe_next)
    stage = vexsh_exec(child, node->pipe_next);
  if (node->background) {
    *status = 0;
    return true;
  }
  int st = vexsh_wait_job(job, child);
  (void)vexsh_free_job(child);
  // Ctrl-C in a later stage ends the whole pipeline.
  *status = interrupted(stage) ? stage : st;
  return true;
}

// Runs a list. *failed is set when a command could not be made into a
// job: that ends its list and every loop and list around it, so that a loop
// whose commands cannot start does not spin for ever.
int exec_list(vexsh_job_t *job, vexsh_node_t *node, bool *failed)
{
  if (!node)
    return 0;
  int status = 0;
  // A command ended by Ctrl-C lets the rest of its list run, but the list
  // counts as interrupted, so that a loop around it ends.
  bool was_interrupted = false;
  for (; node && !*failed; node = node->seq_next) {
    bool stop = false;
    switch (node->type) {
    case VEXSH_NODE_CMD: *failed = !exec_command(job, node, &status); break;
    case VEXSH_NODE_IF: {
      status = exec_list(job, vexsh_node_part(node, VEXSH_PART_COND), failed);
      if (!interrupted(status) && !*failed) {
        vexsh_node_t *branch = vexsh_node_part(node, status == 0 ? VEXSH_PART_BODY : VEXSH_PART_ELSE);
        status = branch ? exec_list(job, branch, failed) : 0;
        if (!interrupted(status))
          status = 0;
      }
      stop = interrupted(status);
      break;
    }
    case VEXSH_NODE_WHILE:
    case VEXSH_NODE_UNTIL:
      while (!*failed) {
        status = exec_list(job, vexsh_node_part(node, VEXSH_PART_COND), failed);
        if (interrupted(status) || *failed)
          break;
        bool go_on = node->type == VEXSH_NODE_WHILE ? status == 0 : status != 0;
        if (!go_on)
          break;
        status = exec_list(job, vexsh_node_part(node, VEXSH_PART_BODY), failed);
        if (interrupted(status))
          break;
      }
      stop = interrupted(status);
      break;
    default: break;
    }
    if (interrupted(status))
      was_interrupted = true;
    job->status = status;
    if (stop)
      break;
  }
  if (was_interrupted)
    status = job->status = VEXSH_STATUS_INTERRUPTED;
  if (job->out_flags & VEXSH_IO_CONSOLE)
    (void)vexsh_flush(job);
  return status;
}

}  // namespace

extern "C" {

int vexsh_exec(vexsh_job_t *job, vexsh_node_t *node)
{
  bool failed = false;
  return exec_list(job, node, &failed);
}

int vexsh_run_autoexec(int wait)
{
  if (vexsh_job_list())
    return 0;
  int saved_mode = ff_get_code_mode();
  (void)ff_set_code_mode(FF_CODE_8BIT);
  (void)dly_tsk(AUTOEXEC_DELAY_MS);
  for (const char *path : AUTOEXEC_PATHS) {
    ff_stat_t st;
    if (ff_fstat(path, &st) != 0)
      continue;
    printk("execute script: %s ...", path);
    vexsh_job_t *job = vexsh_create_job(nullptr, nullptr);
    if (!job)
      break;
    snprintf(job->cwd, 4, "%s", path);
    job->argc = 1;
    snprintf(job->args[0], sizeof job->args[0], "%s", path);
    if (vexsh_start_job(job) != 0) {
      (void)vexsh_free_job(job);
      break;
    }
    if (wait) {
      while (!vexsh_job_dormant(job))
        (void)dly_tsk(AUTOEXEC_POLL_MS);
      (void)vexsh_free_job(job);
    }
    break;
  }
  (void)ff_set_code_mode(saved_mode < 0 ? FF_CODE_8BIT : saved_mode);
  return vexsh_create_session(nullptr, vexsh_uart_getc, vexsh_uart_putc, vexsh_uart_flush) ? 0 : -1;
}

}  // extern "C"
