// Output of a job: its ">" file, its ">>" file, its pipe, and the console
// when nothing else took the text.
#include <stdarg.h>
#include <stdio.h>

#include "shell/core/vexsh.h"
#include "shell/core/vexsh_internal.h"

namespace {

// Carries a job's text to its output files and its pipe, and falls back to the console when the
// job has none of these. The printf-style calls format into a stack buffer and pass through
// vexsh_write, which shares write_out with vexsh_write_data. A pipe carries one byte per queue
// word, and a word too large to be a byte marks its end.
constexpr uint32_t PIPE_EOF = 0x100;  // beyond any byte: the writer's end

int write_file(ff_file_t *f, const char *buf, int len)
{
  int done = 0;
  while (done < len) {
    uint32_t n = ff_fwrite(buf + done, 1, uint32_t(len - done), f);
    if (n == 0)
      break;
    // A short count ends the write without a retry; the caller gets the bytes written so far.
    bool short_write = int(n) < len - done;
    done += int(n);
    if (short_write)
      break;
  }
  return done;
}

// Waits for room; gives up when the reader is gone.
int write_pipe(vexsh_pipe_t *p, const char *buf, int len)
{
  int done = 0;
  for (; done < len; done++) {
    for (;;) {
      if (p->reader_gone)
        return done;
      // The cast keeps a byte such as 0xff from being sign-extended, so no data word can equal
      // PIPE_EOF. The wait is bounded so that reader_gone is looked at again after each timeout.
      ER e = tsnd_dtq(p->dtq, VP_INT(static_cast<unsigned char>(buf[done])), 10);
      if (e == E_OK)
        break;
      if (e != E_TMOUT)
        return done;
    }
  }
  return done;
}

}  // namespace

extern "C" {

int vexsh_pipe_send_eof(vexsh_pipe_t *p)
{
  for (;;) {
    if (!p || p->reader_gone)
      return -1;
    // The end word goes through the same queue as the data, so the reader meets it after the last
    // byte sent before it.
    ER e = tsnd_dtq(p->dtq, VP_INT(PIPE_EOF), 10);
    if (e == E_OK)
      return 0;
    if (e != E_TMOUT)
      return -1;
  }
}

int vexsh_pipe_is_eof_word(VP_INT w) { return uint32_t(w) == PIPE_EOF; }

}  // extern "C"

namespace {

int write_out(vexsh_job_t *job, const void *data, int len, bool text)
{
  if (!job)
    return -1;
  const char *buf = static_cast<const char *>(data);
  if (!buf || len <= 0)
    return 0;
  bool to_file = job->out_file || job->append_file || job->out_pipe;
  int n = len;
  // The terminator that ends a text is no data for a file or pipe.
  if (text && to_file && buf[len - 1] == 0)
    n = len - 1;
  // With several destinations the result is that of the last one written.
  int result = 0;
  bool wrote = false;
  if (job->out_file) {
    result = write_file(job->out_file, buf, n);
    wrote = true;
  }
  if (job->append_file) {
    result = write_file(job->append_file, buf, n);
    wrote = true;
  }
  if (job->out_pipe) {
    result = write_pipe(job->out_pipe, buf, n);
    wrote = true;
  }
  if ((job->out_flags & VEXSH_IO_CONSOLE) && !wrote && job->con_putc) {
    // The console gets all len bytes, terminator included: "ab" from vexsh_printf counts 3 here
    // but 2 in a file.
    for (int i = 0; i < len; i++) {
      if (buf[i] == '\n')
        (void)job->con_putc(job->con_user, '\r');
      (void)job->con_putc(job->con_user, buf[i]);
    }
    result = len;
  }
  return result;
}

}  // namespace

extern "C" {

int vexsh_write(vexsh_job_t *job, const void *buf, int len) { return write_out(job, buf, len, true); }

int vexsh_write_data(vexsh_job_t *job, const void *buf, int len) { return write_out(job, buf, len, false); }

int vexsh_vprintf(vexsh_job_t *job, const char *fmt, va_list ap)
{
  if (!job)
    return -1;
  char buf[1024];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0)
    return -1;
  // vsnprintf returns the length it wanted, so a text of 2000 characters is cut to the 1023 that
  // fit.
  if (n > int(sizeof buf) - 1)
    n = int(sizeof buf) - 1;
  buf[n] = 0;
  return vexsh_write(job, buf, n + 1);
}

int vexsh_printf(vexsh_job_t *job, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int n = vexsh_vprintf(job, fmt, ap);
  va_end(ap);
  return n;
}

int vexsh_tprintf(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  int n = vexsh_vprintf(vexsh_current_job(), fmt, ap);
  va_end(ap);
  return n;
}

int vexsh_flush(vexsh_job_t *job)
{
  if (!job)
    return -1;
  if ((job->out_flags & VEXSH_IO_CONSOLE) && job->con_flush)
    (void)job->con_flush(job->con_user);
  return 0;
}

}  // extern "C"
