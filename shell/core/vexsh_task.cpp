// The body of every job task, and the interactive session.
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "shell/core/vexsh.h"
#include "shell/core/vexsh_internal.h"
#include "shell/script/vexsh_parse.h"

namespace {

bool ends_in_ash(const char *w)
{
  size_t n = strlen(w);
  return n > 4 && strcmp(w + n - 4, ".ash") == 0;
}

// Runs a script file on the job: 0 and the status, or -1 when neither the
// file system nor the ROMFS gives a tree.
int run_script(vexsh_job_t *job, int *status)
{
  if (vexsh_enter_cwd(job) != 0)
    return -2;
  vexsh_node_t *tree = vexsh_parse_file(job->argv[0]);
  if (!tree) {
    // A file that loaded but did not parse says why.
    if (strncmp(vexsh_parse_error(), "cannot load", 11) != 0)
      vexsh_printf(job, "%s: %s\n", job->argv[0], vexsh_parse_error());
    tree = vexsh_parse_romfs(job->argv[0]);
  }
  if (!tree)
    return -1;
  *status = vexsh_exec(job, tree);
  (void)vexsh_free_tree(tree);
  return 0;
}

// End of a job: its pipe's reader sees the end; every later job but the
// reader's stages is ended and released; a waiting parent is let go.
void job_end(vexsh_job_t *job)
{
  job->releasing = job->releasing + 1;  // no one ends this task while it releases its jobs
  vexsh_job_t *reader = nullptr;
  if (job->out_pipe) {
    (void)vexsh_pipe_send_eof(job->out_pipe);
    for (vexsh_job_t *j = job->next; j; j = j->next)
      if (j->in_pipe == job->out_pipe) {
        reader = j;
        break;
      }
  }
  (void)vexsh_release_later(job, reader);
  if (job->parent && !job->background)
    (void)rel_wai(job->parent->tid);
}

constexpr int PARKED_TREES = 32;

bool has_background(const vexsh_node_t *n)
{
  for (; n; n = n->seq_next) {
    if (n->background || has_background(n->pipe_next) || has_background(n->subtree))
      return true;
    if (n->type != VEXSH_NODE_CMD)
      for (int i = 0; i < 3; i++)
        if (has_background(vexsh_node_part(n, i)))
          return true;
  }
  return false;
}

// false when every slot is taken.
bool park(vexsh_node_t **slots, vexsh_node_t *tree)
{
  for (int i = 0; i < PARKED_TREES; i++)
    if (!slots[i]) {
      slots[i] = tree;
      return true;
    }
  return false;
}

void print_banner(vexsh_job_t *job)
{
  char stars[66], blank[66];
  memset(stars, '*', 65);
  stars[65] = 0;
  snprintf(blank, sizeof blank, "*%63s*", "");
  vexsh_printf(job, "%s\n%s\n*%27svexsh ;)%28s*\n%s\n%s\n\n", stars, blank, "", "", blank, stars);
  int rtos = 0, dsp = 0;
  printk_get_msg_state(&rtos, &dsp);
  vexsh_printf(job, "rtos mesg %s\n", rtos ? "enabled" : "disabled");
  vexsh_printf(job, "dsp mesg %s\n", dsp ? "enabled" : "disabled");
  vexsh_printf(job, "type 'help' for help\n\n");
}

}  // namespace

extern "C" {

void vexsh_job_task(VP_INT exinf)
{
  vexsh_job_t *job = reinterpret_cast<vexsh_job_t *>(exinf);
  char name[64];
  vexsh_job_name(job, name, sizeof name);
  task_set_name(TSK_SELF, name);
  int saved_mode = ff_get_code_mode();
  (void)ff_set_code_mode(FF_CODE_8BIT);

  if (job->tree) {
    job->status = vexsh_exec(job, job->tree);
  } else if (job->argc == 0) {
    vexsh_task(job);
  } else {
    bool done = false;
    if (ends_in_ash(job->argv[0])) {
      int status = -1;
      int r = run_script(job, &status);
      job->status = r == 0 ? status : -1;
      done = r != -1;
    }
    if (!done) {
      vexsh_cmd_fn fn = vexsh_find_cmd(job->argv[0]);
      if (fn) {
        job->status = fn(job, job->argc, job->argv);
      } else {
        vexsh_printf(job, "-vexsh: %s: command not found!\n", job->argv[0]);
        job->status = -1;
      }
    }
  }
  vexsh_flush(job);
  (void)ff_set_code_mode(saved_mode < 0 ? FF_CODE_8BIT : saved_mode);
  job_end(job);
  ext_tsk();
}

void vexsh_task(vexsh_job_t *job)
{
  if (job->con_putc == vexsh_uart_putc)
    vexsh_printf(job, "\e[4h");  // terminal insert mode on
  print_banner(job);
  if (!job->history) {
    VP blk = nullptr;
    if (pget_mpl(HEAP_MPL_ID, sizeof(vexsh_history_t), &blk) == E_OK && blk)
      job->history = static_cast<vexsh_history_t *>(blk);
  }
  if (job->history) {
    memset(job->history, 0, sizeof *job->history);
    job->history->enabled = 1;
  }
  char line[VEXSH_LINE_SIZE];
  // Trees with background commands stay until no later job runs.
  vexsh_node_t *parked[PARKED_TREES] = {};
  for (;;) {
    if (vexsh_reap_jobs(job) == 0)
      for (vexsh_node_t *&t : parked)
        if (t) {
          (void)vexsh_free_tree(t);
          t = nullptr;
        }
    vexsh_printf(job, "%s> ", job->cwd);
    vexsh_flush(job);
    memset(line, 0, sizeof line);
    int n = vexsh_readline(job, line, 254, 1);
    if (n <= 0)
      continue;
    if (job->history && job->history->enabled)
      (void)vexsh_history_save(job);
    vexsh_node_t *tree = vexsh_parse_text(line, n);
    if (!tree) {
      vexsh_printf(job, "%s\n", vexsh_parse_error());
      continue;
    }
    (void)vexsh_exec(job, tree);
    if (!has_background(tree)) {
      (void)vexsh_free_tree(tree);
    } else if (!park(parked, tree)) {
      while (vexsh_reap_jobs(job) > 0)
        (void)dly_tsk(100);
      (void)vexsh_free_tree(tree);
    }
  }
}

}  // extern "C"
