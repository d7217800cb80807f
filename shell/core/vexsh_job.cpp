// Jobs: a context from the HEAP pool whose first 32 KB are the stack of the
// job's task, made from a command node with its redirections and pipe and
// what it inherits from its parent; the job list in creation order; input;
// waiting for a foreground job with Ctrl-C; releasing; the jobs and kill
// commands.
#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "comsvc/uart/uart.h"
#include "shell/core/vexsh.h"
#include "shell/core/vexsh_internal.h"

vexsh_job_t *vexsh_jobs_head;

namespace {

constexpr int CONSOLE_PORT = 0;
constexpr char CTRL_C = 3;

vexsh_counters_t counters;

bool is_null_device(const char *path)
{
  return strcmp(path, "/dev/null") == 0 || strcmp(path, "\\dev\\null") == 0;
}

void close_file(ff_file_t *&f)
{
  if (f) {
    (void)ff_fclose(f);
    counters.files_closed++;
    f = nullptr;
  }
}

ff_file_t *open_file(vexsh_job_t *parent, const char *path, const char *mode)
{
  ff_file_t *f = ff_fopen(path, mode);
  if (!f) {
    vexsh_printf(parent, "cannot open '%s'!\n", path);
    return nullptr;
  }
  counters.files_opened++;
  return f;
}

vexsh_pipe_t *new_pipe()
{
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, sizeof(vexsh_pipe_t), &blk) != E_OK || !blk)
    return nullptr;
  vexsh_pipe_t *p = static_cast<vexsh_pipe_t *>(blk);
  memset(p, 0, sizeof *p);
  T_CDTQ c = {TA_TFIFO, VEXSH_PIPE_ENTRIES, p->store};
  ER_ID id = acre_dtq(&c);
  if (id <= 0) {
    (void)rel_mpl(HEAP_MPL_ID, p);
    return nullptr;
  }
  p->dtq = id;
  p->users = 1;
  counters.pipes_made++;
  return p;
}

void delete_pipe(vexsh_pipe_t *p)
{
  if (!p)
    return;
  {
    cpu_lock_guard g;
    if (--p->users > 0)
      return;  // the other end still uses it
  }
  (void)del_dtq(p->dtq);
  (void)rel_mpl(HEAP_MPL_ID, p);
  counters.pipes_deleted++;
}

// Out of the list; a job that outlives it (the background end of a
// pipeline) takes its parent as parent.
void unlink_job(vexsh_job_t *job)
{
  cpu_lock_guard g;
  for (vexsh_job_t *j = vexsh_jobs_head; j; j = j->next)
    if (j->parent == job)
      j->parent = job->parent;
  for (vexsh_job_t **pp = &vexsh_jobs_head; *pp; pp = &(*pp)->next) {
    if (*pp == job) {
      *pp = job->next;
      break;
    }
  }
  job->next = nullptr;
}

// A job was ended from outside (Ctrl-C, kill, an earlier job's end): the
// writer of the pipe it read need not wait for it any more.
void job_stopped(vexsh_job_t *job)
{
  if (job->in_pipe)
    job->in_pipe->reader_gone = 1;
}

// Stops a job's task, waiting while that task is itself releasing jobs, so
// that no release is cut in half.
void terminate(vexsh_job_t *job)
{
  for (;;) {
    {
      dispatch_guard g;
      if (vexsh_job_dormant(job))
        break;
      if (!job->releasing) {
        (void)ter_tsk(job->tid);
        break;
      }
    }
    (void)dly_tsk(1);
  }
  job_stopped(job);
}

bool descends_from(const vexsh_job_t *j, const vexsh_job_t *ancestor)
{
  for (; j; j = j->parent)
    if (j == ancestor)
      return true;
  return false;
}

// The calling job is releasing jobs for the life of this object.
class release_scope {
public:
  release_scope() : self_(vexsh_current_job())
  {
    if (self_)
      self_->releasing = self_->releasing + 1;
  }
  ~release_scope()
  {
    if (self_)
      self_->releasing = self_->releasing - 1;
  }
  release_scope(const release_scope &) = delete;
  release_scope &operator=(const release_scope &) = delete;

private:
  vexsh_job_t *self_;
};

// One pipe word, waiting; the end mark, or the writer's task ending with
// nothing left in the queue, ends the data (-1).
int pipe_getc(vexsh_pipe_t *p)
{
  if (p->eof)
    return -1;
  for (;;) {
    VP_INT w = 0;
    ER e = trcv_dtq(p->dtq, &w, 10);
    if (e == E_OK) {
      if (vexsh_pipe_is_eof_word(w)) {
        p->eof = 1;
        return -1;
      }
      return int(uint32_t(w) & 0xffu);
    }
    if (e != E_TMOUT) {
      p->eof = 1;
      return -1;
    }
    T_RTSK r;
    if (p->writer_gone || p->writer_tid <= 0 || ref_tsk(p->writer_tid, &r) != E_OK || r.tskstat == TTS_DMT) {
      if (prcv_dtq(p->dtq, &w) == E_OK && !vexsh_pipe_is_eof_word(w))
        return int(uint32_t(w) & 0xffu);
      p->eof = 1;
      return -1;
    }
  }
}

}  // namespace

extern "C" {

const vexsh_counters_t *vexsh_get_counters(void) { return &counters; }

vexsh_job_t *vexsh_job_list(void) { return vexsh_jobs_head; }

int vexsh_uart_getc(void *, char *c, int timeout_ms)
{
  int v = timeout_ms <= 0 ? uart_getc(CONSOLE_PORT) : uart_getc_timeout(CONSOLE_PORT, timeout_ms);
  if (v < 0)
    return -1;
  *c = char(v);
  return 0;
}

int vexsh_uart_putc(void *, char c)
{
  uart_putc(CONSOLE_PORT, static_cast<unsigned char>(c));
  return 0;
}

int vexsh_uart_flush(void *) { return 0; }

int vexsh_job_dormant(const vexsh_job_t *job)
{
  T_RTSK r;
  return !job || job->tid <= 0 || ref_tsk(job->tid, &r) != E_OK || r.tskstat == TTS_DMT;
}

void vexsh_job_name(const vexsh_job_t *job, char *buf, int size)
{
  if (size <= 0)
    return;
  int limit = size - 1 < 63 ? size - 1 : 63;
  buf[0] = 0;
  if (!job || job->argc <= 0) {
    snprintf(buf, size_t(limit + 1), "vexsh");
    return;
  }
  int n = 0;
  for (int i = 0; i < job->argc && n < limit; i++) {
    if (i > 0)
      buf[n++] = ' ';
    for (const char *s = job->args[i]; *s && n < limit; s++)
      buf[n++] = *s;
  }
  buf[n] = 0;
}

vexsh_job_t *vexsh_create_job(vexsh_job_t *parent, vexsh_node_t *node)
{
  ff_file_t *in = nullptr, *out = nullptr, *app = nullptr;
  bool detached = false;
  // 1. Redirections: input, output, append; /dev/null opens nothing and
  // skips the rest.
  if (node) {
    struct {
      const char *path;
      const char *mode;
      ff_file_t **f;
    } redir[] = {{node->in_path, "r", &in}, {node->out_path, "w", &out}, {node->append_path, "a", &app}};
    for (auto &r : redir) {
      if (!r.path[0])
        continue;
      if (is_null_device(r.path)) {
        detached = true;
        break;
      }
      *r.f = open_file(parent, r.path, r.mode);
      if (!*r.f) {
        close_file(in);
        close_file(out);
        close_file(app);
        return nullptr;
      }
    }
  }
  // 2. The pipe to the next stage.
  vexsh_pipe_t *pipe = nullptr;
  if (node && node->pipe_next) {
    pipe = new_pipe();
    if (!pipe) {
      vexsh_printf(parent, "cannot create pipe!\n");
      close_file(in);
      close_file(out);
      close_file(app);
      return nullptr;
    }
  }
  // 3. The context.
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, sizeof(vexsh_job_t), &blk) != E_OK || !blk) {
    vexsh_printf(parent, "out of memory!\n");
    delete_pipe(pipe);
    close_file(in);
    close_file(out);
    close_file(app);
    return nullptr;
  }
  vexsh_job_t *job = static_cast<vexsh_job_t *>(blk);
  if (parent)
    memcpy(job, parent, sizeof *job);
  else
    memset(job, 0, sizeof *job);
  // 4. Fields.
  job->next = nullptr;
  job->parent = parent;
  job->node = node;
  job->tree = node ? node->subtree : nullptr;
  for (int i = 0; i < 16; i++)
    job->argv[i] = job->args[i];
  memset(job->args, 0, sizeof job->args);
  job->argc = 0;
  if (node) {
    job->argc = node->argc;
    for (int i = 0; i < node->argc && i < 16; i++)
      memcpy(job->args[i], node->args[i], sizeof job->args[i]);
  }
  if (!parent)
    snprintf(job->cwd, sizeof job->cwd, "a:\\");
  job->status = 0;
  job->background = node ? node->background : 0;
  job->tid = 0;
  job->detached = detached ? 1 : 0;
  job->in_flags = job->out_flags = 0;
  job->in_file = job->out_file = job->append_file = nullptr;
  job->in_pipe = job->out_pipe = nullptr;
  // 5. Its own redirections and pipes.
  if (in) {
    job->in_file = in;
    job->in_flags |= VEXSH_IO_FILE;
  }
  if (parent && parent->out_pipe && node && parent->node && parent->node->pipe_next == node) {
    job->in_pipe = parent->out_pipe;
    job->in_flags |= VEXSH_IO_PIPE;
    cpu_lock_guard g;
    job->in_pipe->users++;
  }
  if (out) {
    job->out_file = out;
    job->out_flags |= VEXSH_IO_FILE;
  }
  if (app) {
    job->append_file = app;
    job->out_flags |= VEXSH_IO_FILE;
  }
  if (pipe) {
    job->out_pipe = pipe;
    job->out_flags |= VEXSH_IO_PIPE;
  }
  // 6. What it inherits.
  if (!parent) {
    job->in_flags |= VEXSH_IO_CONSOLE;
    job->out_flags |= VEXSH_IO_CONSOLE;
    job->con_getc = vexsh_uart_getc;
    job->con_putc = vexsh_uart_putc;
    job->con_flush = vexsh_uart_flush;
    job->con_user = nullptr;
  } else {
    if (!job->in_file && !job->in_pipe && parent->in_file &&
        (parent->in_flags & (VEXSH_IO_FILE | VEXSH_IO_FILE_PARENT))) {
      job->in_file = parent->in_file;
      job->in_flags |= VEXSH_IO_FILE_PARENT;
    } else if (!job->in_file && !job->in_pipe && (parent->in_flags & VEXSH_IO_CONSOLE) && !detached) {
      job->in_flags |= VEXSH_IO_CONSOLE;
    }
    if (!job->out_file && !job->append_file && !job->out_pipe && (parent->out_file || parent->append_file)) {
      job->out_file = parent->out_file;
      job->append_file = parent->append_file;
      job->out_flags |= VEXSH_IO_FILE_PARENT;
    } else if (!job->out_file && !job->append_file && (parent->out_flags & VEXSH_IO_CONSOLE) && !detached) {
      // A pipe's writer keeps the console flag to pass it on to the
      // reader; its own output goes into the pipe.
      job->out_flags |= VEXSH_IO_CONSOLE;
    }
  }
  // 8. The task, not started.
  T_CTSK ct = {TA_HLNG,       VP_INT(job),     reinterpret_cast<FP>(vexsh_job_task),
               VEXSH_JOB_PRI, VEXSH_JOB_STACK, job->stack};
  ER_ID tid = acre_tsk(&ct);
  if (tid <= 0) {
    // The kernel's task table is full: nothing is started.
    vexsh_printf(parent, "cannot create task!\n");
    if (job->in_flags & VEXSH_IO_FILE)
      close_file(job->in_file);
    if (job->out_flags & VEXSH_IO_FILE) {
      close_file(job->out_file);
      close_file(job->append_file);
    }
    delete_pipe(pipe);
    (void)rel_mpl(HEAP_MPL_ID, job);
    return nullptr;
  }
  job->tid = tid;
  if (pipe)
    pipe->writer_tid = tid;
  int mode = ff_get_task_code_mode(tid);
  job->saved_code_mode = uint8_t(mode < 0 ? 0 : mode);
  (void)ff_set_task_code_mode(tid, FF_CODE_8BIT);
  // 9. Into the job list.
  {
    cpu_lock_guard g;
    vexsh_job_t **pp = &vexsh_jobs_head;
    while (*pp)
      pp = &(*pp)->next;
    *pp = job;
  }
  counters.jobs_made++;
  return job;
}

int vexsh_start_job(vexsh_job_t *job)
{
  if (!job || job->tid <= 0)
    return -1;
  return act_tsk(job->tid) == E_OK ? 0 : -1;
}

int vexsh_read(vexsh_job_t *job, void *data, int n, int timeout_ms)
{
  if (!job)
    return -1;
  char *buf = static_cast<char *>(data);
  int got = 0;
  if (job->in_file) {
    while (got < n) {
      uint32_t r = ff_fread(buf + got, 1, uint32_t(n - got), job->in_file);
      if (r == 0)
        break;
      got += int(r);
    }
    return got;
  }
  if (job->in_pipe) {
    while (got < n) {
      int c = pipe_getc(job->in_pipe);
      if (c < 0)
        break;
      buf[got++] = char(c);
    }
    return got;
  }
  if (job->in_flags & VEXSH_IO_CONSOLE) {
    if (!job->con_getc)
      return -1;
    for (; got < n; got++) {
      int e = job->con_getc(job->con_user, buf + got, timeout_ms);
      if (e < 0)
        return e;
    }
  }
  return got;
}

int vexsh_gets(vexsh_job_t *job, char *buf, int n, int echo, char mask)
{
  if (!job || !buf || n < 0)
    return -1;
  if (job->in_flags != VEXSH_IO_CONSOLE || job->out_flags != VEXSH_IO_CONSOLE)
    return -2;
  if (job->parent)
    (void)sus_tsk(job->parent->tid);
  int len = 0;
  while (len < n - 1) {
    char c;
    if (job->con_getc(job->con_user, &c, 0) < 0)
      break;
    buf[len++] = c;
    if (c == '\r' || c == '\n')
      break;
    if (echo)
      (void)job->con_putc(job->con_user, mask ? mask : c);
  }
  if (n > 0)
    buf[len] = 0;
  if (job->parent)
    (void)rsm_tsk(job->parent->tid);
  if (len > 0 && (buf[len - 1] == '\r' || buf[len - 1] == '\n'))
    return len - 1;
  return len;
}

int vexsh_wait_job(vexsh_job_t *waiter, vexsh_job_t *child)
{
  if (!waiter || !child)
    return -1;
  // The top job of the waiter (a session, or a job started without parent)
  // watches its console for Ctrl-C when the wait runs in its own task, also
  // while it waits for the stages of a pipeline on their behalf.
  vexsh_job_t *self = vexsh_current_job();
  vexsh_job_t *reader = waiter;
  while (reader->parent)
    reader = reader->parent;
  bool owns_console = !self || self == reader;
  bool interrupted = false;
  for (;;) {
    if (vexsh_job_dormant(child))
      return interrupted ? VEXSH_STATUS_INTERRUPTED : child->status;
    if (!owns_console || !(reader->in_flags & VEXSH_IO_CONSOLE) || reader->in_file || reader->in_pipe) {
      (void)dly_tsk(1);
      continue;
    }
    char c = 0;
    int r = vexsh_read(reader, &c, 1, 1);
    if (r == 1 && c == CTRL_C) {
      interrupted = true;
      release_scope rs;
      terminate(child);
      (void)vexsh_release_later(child, nullptr);
    } else if (r < 0 && r != -1) {
      (void)dly_tsk(1);
    }
  }
}

int vexsh_free_job(vexsh_job_t *job)
{
  if (!job)
    return -1;
  release_scope rs;
  terminate(job);
  if (job->in_flags & VEXSH_IO_FILE)
    close_file(job->in_file);
  if (job->out_flags & VEXSH_IO_FILE) {
    close_file(job->out_file);
    close_file(job->append_file);
  }
  if (job->out_pipe)
    job->out_pipe->writer_gone = 1;
  delete_pipe(job->out_pipe);
  delete_pipe(job->in_pipe);
  job->out_pipe = job->in_pipe = nullptr;
  unlink_job(job);
  (void)ff_set_task_code_mode(job->tid, job->saved_code_mode);
  ID tid = job->tid;
  (void)rel_mpl(HEAP_MPL_ID, job);
  (void)del_tsk(tid);
  counters.jobs_freed++;
  return 0;
}

int vexsh_release_later(vexsh_job_t *job, vexsh_job_t *keep)
{
  if (!job)
    return 0;
  release_scope rs;
  // Only the job's own descendants: a later job of another branch (a
  // background job's child, say) is waited for and released by its parent.
  auto victim = [&](const vexsh_job_t *j) {
    return descends_from(j, job) && (!keep || !descends_from(j, keep));
  };
  // Stop them all first, so that none of them releases the others meanwhile;
  // again while a pass finds one still running.
  for (bool again = true; again;) {
    again = false;
    for (;;) {
      vexsh_job_t *run = nullptr;
      {
        dispatch_guard g;  // the list stays as it is; the task states are read
        for (vexsh_job_t *j = job->next; j; j = j->next)
          if (victim(j) && !vexsh_job_dormant(j))
            run = j;  // the newest still running
      }
      if (!run)
        break;
      terminate(run);
      again = true;
    }
  }
  int n = 0;
  for (;;) {
    vexsh_job_t *last = nullptr;
    {
      cpu_lock_guard g;
      for (vexsh_job_t *j = job->next; j; j = j->next)
        if (victim(j))
          last = j;
    }
    if (!last)
      return n;
    (void)vexsh_free_job(last);
    n++;
  }
}

int vexsh_kill_later_jobs(vexsh_job_t *job) { return vexsh_release_later(job, nullptr); }

int vexsh_kill_job(vexsh_job_t *job)
{
  if (!job)
    return -1;
  release_scope rs;
  terminate(job);
  (void)vexsh_kill_later_jobs(job);
  return vexsh_free_job(job);
}

int vexsh_reap_jobs(vexsh_job_t *job)
{
  if (!job)
    return 0;
  constexpr int REPORTS = 16;
  struct report {
    int number;
    char name[64];
  } done[REPORTS];
  int running = 0, number = 0, reports = 0;
  {
    // The list and the jobs in it stay while it is walked; the reports are
    // printed after.
    dispatch_guard g;
    for (vexsh_job_t *j = job->next; j; j = j->next) {
      number++;
      if (!vexsh_job_dormant(j)) {
        running++;
        continue;
      }
      if (j->background && reports < REPORTS) {
        done[reports].number = number;
        vexsh_job_name(j, done[reports].name, sizeof done[reports].name);
        reports++;
        j->background = 0;
      }
    }
  }
  for (int i = 0; i < reports; i++)
    vexsh_printf(job, "[%d] Done\t%s\n", done[i].number, done[i].name);
  if (running == 0)
    (void)vexsh_kill_later_jobs(job);
  return running;
}

vexsh_job_t *vexsh_current_job(void)
{
  ID self = 0;
  if (sns_ctx() || get_tid(&self) != E_OK)
    return nullptr;
  cpu_lock_guard g;
  for (vexsh_job_t *j = vexsh_jobs_head; j; j = j->next)
    if (j->tid == self)
      return j;
  return nullptr;
}

vexsh_job_t *vexsh_create_session(void *user, vexsh_getc_fn getc, vexsh_putc_fn putc, vexsh_flush_fn flush)
{
  vexsh_job_t *job = vexsh_create_job(nullptr, nullptr);
  if (!job)
    return nullptr;
  job->con_user = user;
  job->con_getc = getc;
  job->con_putc = putc;
  job->con_flush = flush;
  if (vexsh_start_job(job) != 0) {
    (void)vexsh_free_job(job);
    return nullptr;
  }
  return job;
}

int vexsh_cmd_jobs(vexsh_job_t *job, int, char **)
{
  if (!job || !job->parent)
    return -2;
  int number = 0;
  for (vexsh_job_t *j = job->parent->next; j; j = j->next) {
    char name[64];
    vexsh_job_name(j, name, sizeof name);
    vexsh_printf(job, "[%d] %s\n", ++number, name);
  }
  return 0;
}

int vexsh_cmd_kill(vexsh_job_t *job, int argc, char **argv)
{
  int tid = 0;
  char rest = 0;
  // The task id must be a whole number: "kill abc" is a usage error.
  if (argc != 2 || sscanf(argv[1], "%d%c", &tid, &rest) != 1) {
    vexsh_printf(job, "Usage: %s [tid]\n", argv[0]);
    return -1;
  }
  ER e = ter_tsk(tid);
  switch (e) {
  case E_OK: vexsh_printf(job, "%s: %d killed\n", argv[0], tid); break;
  case E_ILUSE: vexsh_printf(job, "%s: illegal use!\n", argv[0]); break;
  case E_ID: vexsh_printf(job, "%s: illegal ID!\n", argv[0]); break;
  case E_NOEXS: vexsh_printf(job, "%s: does not exist!\n", argv[0]); break;
  case E_OBJ: vexsh_printf(job, "%s: object state error!\n", argv[0]); break;
  default: break;
  }
  return e;
}

}  // extern "C"
