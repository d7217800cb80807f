// The console shell: built-in command records, jobs (each a task of its own
// with its words, working directory and standard input and output), pipes,
// the print calls of every command, the line editor, the executor of command
// trees and the start-up script runner.
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"
#include "platform/kernel/itron.h"
#include "shell/script/vexsh_node.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXSH_CMD_MARKER 0x2315679fu
#define VEXSH_STATUS_INTERRUPTED (-87654321)  // a job ended by Ctrl-C
#define VEXSH_STATUS_CWD_OFFLINE (-9999)

#define VEXSH_JOB_STACK 32768
#define VEXSH_JOB_PRI 120
#define VEXSH_PIPE_ENTRIES 256
#define VEXSH_LINE_SIZE 256
#define VEXSH_HISTORY_LINES 256

// Input and output flags of a job.
#define VEXSH_IO_CONSOLE 0x1u
#define VEXSH_IO_PIPE 0x10u
#define VEXSH_IO_FILE 0x100u         // a file the job opened itself
#define VEXSH_IO_FILE_PARENT 0x200u  // a file inherited from the parent

struct vexsh_job;
typedef int (*vexsh_cmd_fn)(struct vexsh_job *job, int argc, char **argv);

typedef struct vexsh_cmd {
  uint32_t marker;  // VEXSH_CMD_MARKER; a record without it ends the list
  const char *name;
  vexsh_cmd_fn handler;
  struct vexsh_cmd *next;
} vexsh_cmd_t;

// A pipe between two stages of a pipeline: a kernel data queue of 256 one-
// byte entries on its own storage. It belongs to the writer's job. The
// writer waits for room; the end of its output is marked in the queue, and
// a reader that is gone lets a waiting writer go.
typedef struct vexsh_pipe {
  VP_INT store[VEXSH_PIPE_ENTRIES];
  ID dtq;
  ID writer_tid;
  volatile int32_t reader_gone;
  volatile int32_t writer_gone;
  volatile int32_t eof;  // the reader has seen the end
  int32_t users;         // writer and reader jobs not yet released
} vexsh_pipe_t;

// History ring of a session.
typedef struct vexsh_history {
  char entries[VEXSH_HISTORY_LINES][VEXSH_LINE_SIZE];
  int32_t enabled;
  int32_t head;    // oldest entry
  int32_t tail;    // where the next line goes; kept empty
  int32_t cursor;  // entry shown by the last Up/Down
} vexsh_history_t;
static_assert(sizeof(vexsh_history_t) == 65552, "history ring is 65552 bytes");

// Console character operations: getc gives 0 and the character, or a
// negative value (-1 on a time-out; a time-out of 0 or less waits).
typedef int (*vexsh_getc_fn)(void *user, char *c, int timeout_ms);
typedef int (*vexsh_putc_fn)(void *user, char c);
typedef int (*vexsh_flush_fn)(void *user);

typedef struct vexsh_job {
  uint8_t stack[VEXSH_JOB_STACK];
  ID tid;
  uint8_t saved_code_mode;
  struct vexsh_job *parent;
  struct vexsh_job *next;
  vexsh_node_t *node;
  vexsh_node_t *tree;
  char args[16][64];
  int32_t argc;
  char *argv[16];
  int32_t background;
  vexsh_history_t *history;
  int32_t status;
  char cwd[256];
  void *con_user;
  uint32_t in_flags;
  vexsh_getc_fn con_getc;
  ff_file_t *in_file;
  vexsh_pipe_t *in_pipe;
  uint32_t out_flags;
  vexsh_putc_fn con_putc;
  vexsh_flush_fn con_flush;
  ff_file_t *out_file;
  ff_file_t *append_file;
  vexsh_pipe_t *out_pipe;
  int32_t detached;            // a redirection to /dev/null
  volatile int32_t releasing;  // the job's task is releasing jobs: not to be ended now
} vexsh_job_t;

// ---- Commands --------------------------------------------------------------------------
// Links a table of records (each next = the record after it, while the
// marker is present) and makes it the list that vexsh_find_cmd walks.
void vexsh_set_cmd_table(vexsh_cmd_t *table);
vexsh_cmd_fn vexsh_find_cmd(const char *name);
vexsh_cmd_t *vexsh_cmd_list(void);

// ---- Output ------------------------------------------------------------------------------
// A final NUL of buf (the terminator vexsh_printf passes) is not written to
// a file or pipe.
int vexsh_write(vexsh_job_t *job, const void *buf, int len);
// The same for data: every byte is written.
int vexsh_write_data(vexsh_job_t *job, const void *buf, int len);
int vexsh_printf(vexsh_job_t *job, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vexsh_tprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vexsh_flush(vexsh_job_t *job);

// ---- Errors and arguments ------------------------------------------------------------
const char *vexsh_strerror(void);
const char *vexsh_pf_strerror(void);
const char *vexsh_pf_errtext(int err);
int str_to_u32(const char *str, uint32_t *value);
// Calls fn with the path of every file that matches pattern (directories
// and volume labels left out) until fn gives non-zero; the number of files
// handed to fn.
typedef int (*vexsh_match_fn)(const char *path, void *ctx);
int vexsh_match_files(const char *pattern, vexsh_match_fn fn, void *ctx);
// Enters the job's working directory: 0, or -9999 after "cwd '%s' is offline!".
int vexsh_enter_cwd(vexsh_job_t *job);

// ---- Jobs --------------------------------------------------------------------------------
vexsh_job_t *vexsh_create_job(vexsh_job_t *parent, vexsh_node_t *node);
int vexsh_start_job(vexsh_job_t *job);
int vexsh_read(vexsh_job_t *job, void *buf, int n, int timeout_ms);
int vexsh_gets(vexsh_job_t *job, char *buf, int n, int echo, char mask);
int vexsh_wait_job(vexsh_job_t *waiter, vexsh_job_t *child);
int vexsh_free_job(vexsh_job_t *job);
int vexsh_reap_jobs(vexsh_job_t *job);
int vexsh_kill_later_jobs(vexsh_job_t *job);
// Ends every later job that descends from job, except those that descend
// from keep (when not NULL): all are stopped first, then released newest
// first. The count.
int vexsh_release_later(vexsh_job_t *job, vexsh_job_t *keep);
int vexsh_kill_job(vexsh_job_t *job);
vexsh_job_t *vexsh_create_session(void *user, vexsh_getc_fn getc, vexsh_putc_fn putc, vexsh_flush_fn flush);
vexsh_job_t *vexsh_current_job(void);
vexsh_job_t *vexsh_job_list(void);
int vexsh_job_dormant(const vexsh_job_t *job);
// The words of a job joined by blanks (at most 63 characters; "vexsh"
// without words).
void vexsh_job_name(const vexsh_job_t *job, char *buf, int size);
// The job task's entry.
void vexsh_job_task(VP_INT exinf);

// Diagnostic counters.
typedef struct vexsh_counters {
  uint32_t jobs_made, jobs_freed, pipes_made, pipes_deleted, files_opened, files_closed;
} vexsh_counters_t;
const vexsh_counters_t *vexsh_get_counters(void);

// UART 0 as the console of jobs without a parent.
int vexsh_uart_getc(void *user, char *c, int timeout_ms);
int vexsh_uart_putc(void *user, char c);
int vexsh_uart_flush(void *user);

// ---- Session, line editor, history -----------------------------------------------
void vexsh_task(vexsh_job_t *job);
// Reads one line of at most size - 1 characters into buf (room for size + 1
// bytes: the line, its newline and the terminator); its length with the
// newline, 0 for an empty or Ctrl-C line, negative on an error. A longer line
// is refused whole at its Enter (-4, with a message).
int vexsh_readline(vexsh_job_t *job, char *buf, int size, int echo);
int vexsh_history_load(vexsh_job_t *job);
int vexsh_history_save(vexsh_job_t *job);
void vexsh_history_add(vexsh_history_t *h, const char *line);
// Whether the history file has been loaded since start-up.
int vexsh_history_loaded(void);

// ---- Execution ---------------------------------------------------------------------------
int vexsh_exec(vexsh_job_t *job, vexsh_node_t *node);
// Runs the first start-up script found, then starts the console session.
int vexsh_run_autoexec(int wait);
// Resets the core's state (job list, history flag) at shell start-up.
void vexsh_core_init(void);

// Commands of the core.
int vexsh_cmd_jobs(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_kill(vexsh_job_t *job, int argc, char **argv);
int vexsh_cmd_history(vexsh_job_t *job, int argc, char **argv);

#ifdef __cplusplus
}
#endif
