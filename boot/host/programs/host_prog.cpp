// Shared parts of the host's boot programs.
#include "boot/host/programs/host_prog.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "boot/host/host_hal.h"
#include "boot/host/programs/host_mon.h"

namespace {

int lock_fd = -1;
int in_fd = 0, out_fd = 1;  // the console: standard input and output, or the pty's master
int pty_slave = -1;         // kept open so the master never sees a hang-up
termios saved;
bool raw_mode;
bool input_ended;
uint64_t ended_at_us;

void restore_terminal(void)
{
  if (raw_mode)
    tcsetattr(0, TCSANOW, &saved);
}

bool copy_file(const char *from, const char *to)
{
  FILE *in = fopen(from, "rb");
  if (!in)
    return false;
  std::string tmp = std::string(to) + ".tmp";
  FILE *out = fopen(tmp.c_str(), "wb");
  bool ok = out != nullptr;
  char buf[65536];
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof(buf), in)) > 0)
    ok = fwrite(buf, 1, n, out) == n;
  fclose(in);
  if (out)
    ok = fclose(out) == 0 && ok;
  ok = ok && rename(tmp.c_str(), to) == 0;
  if (!ok)
    remove(tmp.c_str());
  return ok;
}

}  // namespace

sdcard_t *host_prog_open_sd(const char *prog, const char *path)
{
  constexpr uint64_t SDSC_MAX_BYTES = 2ull << 30;  // larger images are high-capacity cards
  struct stat sb;
  if (stat(path, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    fprintf(stderr, "%s: %s is not a card image\n", prog, path);
    return nullptr;
  }
  sdcard_config_t c = {};
  c.kind = uint64_t(sb.st_size) <= SDSC_MAX_BYTES ? SDCARD_SDSC : SDCARD_SDHC;
  c.image = path;
  sdcard_t *card = sdcard_open(&c);
  if (!card)
    fprintf(stderr, "%s: cannot use %s as a card: %s\n", prog, path, sdcard_open_error());
  return card;
}

nand_chip_t *host_prog_open_nand(const char *prog, const char *path)
{
  if (access(path, F_OK) != 0 && !copy_file(FW_FACTORY_NAND, path)) {
    fprintf(stderr, "%s: cannot create %s from %s\n", prog, path, FW_FACTORY_NAND);
    return nullptr;
  }
  lock_fd = open(path, O_RDWR);
  if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    fprintf(stderr, "%s: %s is in use by another program\n", prog, path);
    return nullptr;
  }
  nand_chip_t *c = nand_chip_open(path, &nand_chip_board_geom, 0);
  if (!c)
    fprintf(stderr, "%s: cannot open the NAND image %s\n", prog, path);
  return c;
}

void host_prog_close_nand(nand_chip_t *chip)
{
  if (chip)
    nand_chip_close(chip);
  if (lock_fd >= 0)
    close(lock_fd);
  lock_fd = -1;
}

int host_prog_open_pty(const char *prog)
{
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  const char *name = (m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0) ? ptsname(m) : nullptr;
  pty_slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
  if (pty_slave < 0) {
    fprintf(stderr, "%s: cannot open a pseudo-terminal\n", prog);
    if (m >= 0)
      close(m);
    return -1;
  }
  termios t;
  if (tcgetattr(pty_slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(pty_slave, TCSANOW, &t);
  }
  fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
  in_fd = out_fd = m;
  printf("%s: UART 0 on %s\n", prog, name);
  fflush(stdout);
  return 0;
}

int host_prog_interactive(void) { return in_fd != 0 || isatty(0); }

void host_prog_console_to_stdio(void)
{
  if (in_fd == 0)
    return;
  fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) & ~O_NONBLOCK);
  dup2(in_fd, 0);
  dup2(in_fd, 1);
}

void host_prog_console(void)
{
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (in_fd == 0 && isatty(0) && tcgetattr(0, &saved) == 0) {
    termios t = saved;
    cfmakeraw(&t);
    t.c_oflag |= OPOST | ONLCR;
    if (tcsetattr(0, TCSANOW, &t) == 0) {
      raw_mode = true;
      atexit(restore_terminal);
    }
  }
}

void host_prog_putc(char c)
{
  if (out_fd == 1) {
    (void)fwrite(&c, 1, 1, stdout);
    return;
  }
  // The pty: a peer that reads slowly is waited for a while (XMODEM's
  // answers must arrive); nobody reading at all must not stall the board.
  for (int tries = 0; tries < 100; tries++) {
    ssize_t n = write(out_fd, &c, 1);
    if (n == 1 || (n < 0 && errno != EAGAIN && errno != EINTR))
      return;
    pollfd p = {out_fd, POLLOUT, 0};
    (void)poll(&p, 1, 1);
  }
}

namespace {

// Ctrl-A c on the terminal switches between the console and the board
// monitor (Ctrl-A x powers off, Ctrl-A Ctrl-A types a Ctrl-A). Only a
// terminal: the pty and piped input carry binary data (XMODEM's SOH is
// Ctrl-A).
constexpr int CTRL_A = 0x01;
bool term_escape, term_monitor;
std::string term_line;

void term_out(const char *t) { (void)!write(1, t, strlen(t)); }

// The byte for the console, or -1 when the terminal's filter kept it.
int term_filter(int b)
{
  if (term_escape) {
    term_escape = false;
    if (b == 'c') {
      term_monitor = !term_monitor;
      term_line.clear();
      term_out(term_monitor ? "\r\nvexboot monitor (Ctrl-A c returns to the console)\r\nmonitor> " : "\r\n");
      return -1;
    }
    if (b == 'x') {
      term_out("\r\nboard: power off\r\n");
      host_prog_close_nand(nullptr);
      exit(0);
    }
    return b == CTRL_A && !term_monitor ? CTRL_A : -1;
  }
  if (b == CTRL_A) {
    term_escape = true;
    return -1;
  }
  if (!term_monitor)
    return b;
  if (b == '\r' || b == '\n') {
    term_out("\r\n");
    if (!term_line.empty())
      (void)host_mon_command(term_line.c_str(), -1);
    term_line.clear();
    term_out("monitor> ");
  } else if ((b == 0x7f || b == 0x08) && !term_line.empty()) {
    term_line.pop_back();
    term_out("\b \b");
  } else if (b >= 0x20 && b < 0x7f && term_line.size() < 256) {
    term_line.push_back(char(b));
    char c[2] = {char(b), 0};
    term_out(c);
  }
  return -1;
}

}  // namespace

int host_prog_getc(void)
{
  if (input_ended) {
    if (boot_host_time_us() - ended_at_us > 1000000) {
      host_prog_close_nand(nullptr);
      exit(0);
    }
    return -1;
  }
  pollfd p = {in_fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0)
    return -1;
  unsigned char b;
  ssize_t n = read(in_fd, &b, 1);
  if (n == 1)
    return (in_fd == 0 && isatty(0)) ? term_filter(b) : b;
  if (in_fd != 0)
    return -1;  // the pty never ends: its slave side stays open here
  input_ended = true;
  ended_at_us = boot_host_time_us();
  return -1;
}
