// Host terminal and pty handling for camsim.
#include "host_io.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <mutex>

#include "sim/board/board.h"
#include "sim/board/monitor.h"
#include "sim/models/uart_model.h"

namespace {

int pty_master = -1;
int pty_slave = -1;  // kept open so the master never sees a hang-up
int sig_pipe[2] = {-1, -1};
volatile sig_atomic_t raw_set = 0;  // read by the job-control handlers
termios saved_tio;
termios raw_tio;
bool eof_ends = false;
bool interactive = false;  // a terminal or the pty: keys, not a script
bool raw_del = false;      // DEL (0x7f) reaches the console unchanged
pthread_t reader;
bool reader_started = false;

void restore_terminal()
{
  if (raw_set) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
    raw_set = 0;
  }
}

// Characters reach the firmware one by one and its output reaches the
// terminal untranslated, as on a serial line (the firmware sends its own
// CR LF). Ctrl-C is a key for the console like any other; Ctrl-Z and
// Ctrl-\ still stop and quit camsim.
int set_raw()
{
  if (!isatty(STDIN_FILENO))
    return 0;
  if (tcgetattr(STDIN_FILENO, &saved_tio) != 0)
    return -1;
  termios t = saved_tio;
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  t.c_cc[VINTR] = _POSIX_VDISABLE;
  // Marked raw before the change, so a Ctrl-Z in between still restores.
  raw_tio = t;
  raw_set = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) {
    raw_set = 0;
    return -1;
  }
  return 0;
}

// Job control: Ctrl-Z gives the shell its cooked terminal back before
// camsim stops, and a continue in the foreground makes it raw again.
void on_tstp(int)
{
  int saved = errno;
  if (raw_set)
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_tio);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops once this handler returns
  errno = saved;
}

void on_cont(int)
{
  int saved = errno;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_tstp;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  // In the background a terminal change would stop camsim again.
  if (raw_set && tcgetpgrp(STDIN_FILENO) == getpgrp())
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_tio);
  errno = saved;
}

void on_signal(int sig)
{
  unsigned char c = uint8_t(sig);
  if (sig_pipe[1] >= 0) {
    ssize_t r = write(sig_pipe[1], &c, 1);
    (void)r;
  }
}

void on_quit(int sig)
{
  restore_terminal();
  monitor_unlink_socket();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Console output to a pipe or a file goes out in whole lines, so that a
// line of the simulator's own log (stderr, often the same pipe) never lands
// inside a console line; a line left open (a prompt) goes out after a
// moment.
constexpr long OPEN_LINE_MS = 200;
bool whole_lines = false;
std::mutex out_lock;
char out_line[4096];
size_t out_n = 0;
long out_since = 0;  // when the line held in out_line began

long now_ms()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void out_flush_locked()
{
  if (out_n)
    fwrite(out_line, 1, out_n, stdout);
  out_n = 0;
  fflush(stdout);
}

// What the console wrote shows while the board runs: whole lines at once,
// an open line once it has waited a moment.
void out_tick()
{
  if (!whole_lines) {
    fflush(stdout);
    return;
  }
  std::lock_guard<std::mutex> g(out_lock);
  if (out_n && now_ms() - out_since >= OPEN_LINE_MS)
    out_flush_locked();
}

// The console's output as a terminal shows it: the NUL that ends each text
// of the shell's print calls is no character and is left out, so that a
// captured console is plain text.
void stdout_put(void *, uint8_t b)
{
  if (b == 0)
    return;
  if (!whole_lines) {
    fputc(b, stdout);
    return;
  }
  std::lock_guard<std::mutex> g(out_lock);
  if (out_n == 0)
    out_since = now_ms();
  out_line[out_n++] = char(b);
  if (b == '\n' || out_n == sizeof out_line)
    out_flush_locked();
}

void pty_put(void *, uint8_t b)
{
  if (b == 0)
    return;
  // Nobody reading the pty must not stall the board: drop when it is full.
  ssize_t r = write(pty_master, &b, 1);
  (void)r;
}

const uart_sink_t stdout_sink = {stdout_put, nullptr};
const uart_sink_t pty_sink = {pty_put, nullptr};

// The board monitor's echo and replies on the terminal.
void term_put(void *, const char *text, size_t n)
{
  if (pty_master >= 0) {
    ssize_t r = write(pty_master, text, n);
    (void)r;
  } else {
    fwrite(text, 1, n, stdout);
    fflush(stdout);
  }
}

// Host input for the console: what the monitor filter leaves of the bytes
// read, with a terminal's Backspace (DEL) sent as Ctrl-H.
size_t to_console(const uint8_t *in, size_t n, uint8_t *out)
{
  // Ctrl-A c takes the terminal to the board monitor and back.
  size_t k = monitor_term_filter(in, n, out);
  if (interactive && !raw_del) {
    for (size_t i = 0; i < k; i++)
      if (out[i] == 0x7f)
        out[i] = 0x08;
  }
  return k;
}

// Host bytes on the UART's line at most: the rest waits here (and in the
// pipe or terminal behind it), where a soft reset of the board cannot take
// it.
constexpr int LINE_AHEAD = 64;

// Reads the terminal, the pty or stdin and hands the bytes to the UART a
// few at a time, as its line takes them; the rest is kept here and nothing
// more is read meanwhile, so host input waits and is never lost.
void *reader_main(void *)
{
  int in_fd = pty_master >= 0 ? pty_master : STDIN_FILENO;
  bool in_open = true;
  bool end_pending = eof_ends && in_fd == STDIN_FILENO;
  uint8_t pending[256];
  size_t pend_off = 0, pend_n = 0;
  for (;;) {
    int room = LINE_AHEAD - uart_model_wire_waiting();
    if (pend_n && room > 0) {
      size_t k = uart_model_console_input(pending + pend_off, std::min(pend_n, size_t(room)));
      pend_off += k;
      pend_n -= k;
    }
    if (!in_open && !pend_n && end_pending) {
      end_pending = false;
      board_request_power_off_when_idle();
    }
    bool take_more = in_open && !pend_n;
    pollfd fds[2] = {{sig_pipe[0], POLLIN, 0}, {in_fd, POLLIN, 0}};
    int n = poll(fds, take_more ? 2 : 1, pend_n ? 2 : 20);
    out_tick();
    if (n < 0 && errno != EINTR)
      break;
    if (n <= 0)
      continue;
    if (fds[0].revents & POLLIN) {
      unsigned char c;
      if (read(sig_pipe[0], &c, 1) == 1) {
        if (c == 0)
          break;  // host_io_stop
        board_request_power_off();
      }
    }
    if (take_more && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      uint8_t buf[sizeof pending];
      ssize_t r = read(in_fd, buf, sizeof buf);
      if (r > 0) {
        pend_off = 0;
        pend_n = to_console(buf, size_t(r), pending);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        in_open = false;
      }
    }
  }
  return nullptr;
}

}  // namespace

int host_io_open_pty(void)
{
  pty_master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty_master < 0 || grantpt(pty_master) != 0 || unlockpt(pty_master) != 0) {
    perror("camsim: cannot open a pseudo-terminal");
    return -1;
  }
  const char *name = ptsname(pty_master);
  pty_slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
  if (pty_slave < 0) {
    perror("camsim: cannot open the pseudo-terminal's slave side");
    return -1;
  }
  termios t;
  if (tcgetattr(pty_slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(pty_slave, TCSANOW, &t);
  }
  fcntl(pty_master, F_SETFL, fcntl(pty_master, F_GETFL) | O_NONBLOCK);
  printf("camsim: UART 0 on %s\n", name);
  fflush(stdout);
  return 0;
}

int host_io_interactive(void) { return pty_master >= 0 || isatty(STDIN_FILENO); }

int host_io_start(int end_on_eof, int keep_del)
{
  eof_ends = end_on_eof != 0;
  raw_del = keep_del != 0;
  interactive = host_io_interactive() != 0;
  if (pipe(sig_pipe) != 0) {
    perror("camsim: pipe");
    return -1;
  }
  fcntl(sig_pipe[1], F_SETFL, fcntl(sig_pipe[1], F_GETFL) | O_NONBLOCK);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = on_quit;
  sigaction(SIGQUIT, &sa, nullptr);
  // The job-control handlers are in place before the terminal turns raw,
  // so a Ctrl-Z that comes at once still gives the shell its modes back.
  bool own_tty = pty_master < 0 && isatty(STDIN_FILENO);
  if (own_tty) {
    sa.sa_handler = on_tstp;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_handler = on_cont;
    sigaction(SIGCONT, &sa, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  if (own_tty && set_raw() != 0)
    fprintf(stderr, "camsim: cannot set the terminal to raw mode\n");
  atexit(restore_terminal);

  whole_lines = pty_master < 0 && !isatty(STDOUT_FILENO);
  uart_model_set_console(pty_master >= 0 ? &pty_sink : &stdout_sink);
  // A script's lines wait until the firmware asks for input, so that a
  // command that runs (and watches the console for Ctrl-C) does not take
  // the lines that follow it. Keys on a terminal go at once.
  uart_model_set_console_ready(interactive ? nullptr : board_console_reader_waits);
  monitor_set_term_output(term_put, nullptr);

  // The reader is a host thread: small explicit stack, signals blocked so
  // that they reach the handlers above on the main thread's side only.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  int rc = pthread_create(&reader, &attr, reader_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fprintf(stderr, "camsim: cannot start the input thread\n");
    return -1;
  }
  reader_started = true;
  return 0;
}

void host_io_stop(void)
{
  if (reader_started) {
    unsigned char c = 0;
    ssize_t r = write(sig_pipe[1], &c, 1);
    (void)r;
    pthread_join(reader, nullptr);
    reader_started = false;
  }
  uart_model_set_console(nullptr);
  uart_model_set_console_ready(nullptr);
  {
    std::lock_guard<std::mutex> g(out_lock);
    out_flush_locked();
  }
  restore_terminal();
}
