// The boot programs' board monitor: NAND faults and power off, from a
// script at power-on, a FIFO or a UNIX socket polled at the console's
// dispatch points.
#include "boot/host/programs/host_mon.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "boot/host/host_hal.h"
#include "boot/host/programs/host_usb.h"
#include "sim/board/monitor_storage.h"
#include "sim/models/adc_model.h"
#include "sim/models/ir_model.h"

namespace {

// Turns lines of text into board actions. The script, the FIFO and the socket all end in
// host_mon_command, which acts on the DRAM, IR and ADC models itself and passes other lines to the
// USB and storage handlers. host_mon_listen sets up the descriptors that host_mon_poll reads, and
// until then a poll does nothing. Both descriptors are non-blocking, so polling does not stall the
// boot program.
const char *prog_name = "vexboot";
int listen_fd = -1;  // the socket (or -1)
int in_fd = -1;      // the FIFO, or the socket's client
// Decides where replies go and what end of file means: a client gets its own answers and is
// closed, while a FIFO stays open and its answers go to standard error.
bool in_is_client = false;
std::string sock_path;
// Bytes received since the last newline; a command split over two reads is joined here.
std::string pending;

// Has the callback form that the USB and storage handlers take; ctx points to an int descriptor
// that must live until the handler returns.
void reply_fd(void *ctx, const char *line)
{
  int fd = *static_cast<int *>(ctx);
  std::string s = std::string(line) + "\n";
  if (fd < 0) {
    fputs(s.c_str(), stderr);
    return;
  }
  ssize_t r = write(fd, s.data(), s.size());
  (void)r;
}

void remove_socket(void)
{
  if (!sock_path.empty())
    unlink(sock_path.c_str());
}

}  // namespace

int host_mon_command(const char *line, int reply_to)
{
  void *ctx = &reply_to;
  while (*line == ' ' || *line == '\t')
    line++;
  if (!*line || *line == '#')
    return 0;
  if (!strcmp(line, "quit")) {
    reply_fd(ctx, "board: power off");
    // exit runs the atexit handlers, so the socket's name is removed on this path too.
    exit(0);
  }
  if (!strcmp(line, "help")) {
    reply_fd(ctx,
             "nand bad BLOCK | nand fault program|erase BLOCK | nand fault read PAGE uncorrectable|BITS |");
    reply_fd(ctx, "nand faults | mem stuck ADDR BIT 0|1 | mem ok | ir CODE|repeat | adc CH COUNTS | quit");
    reply_fd(ctx,
             "usb download FILE ADDR [exec] | usb get KIND ADDR LEN FILE | usb set FLAGS [P2 [P3 [P4]]] |");
    reply_fd(ctx, "usb fault KIND ARG | usb plug | usb unplug | usb status");
    return 0;
  }
  unsigned addr = 0;
  int bit = 0, level = 0;
  char end = 0;
  // The final %c catches trailing text: "mem stuck c0100000 3 1" converts three fields and
  // matches, one more word makes four and the line falls through to the unknown-command error.
  if (sscanf(line, "mem stuck %x %d %d %c", &addr, &bit, &level, &end) == 3) {  // ADDR in hex
    if (boot_host_dram_stuck(addr, bit, level) != 0) {
      reply_fd(ctx, "error: mem stuck ADDR BIT 0|1: a DRAM word, bits 0-31, at most 8");
      return -1;
    }
    reply_fd(ctx, "mem: stuck bit set");
    return 0;
  }
  char word[32];
  if (sscanf(line, "ir %31s %c", word, &end) == 1) {
    int rc = !strcmp(word, "repeat") ? ir_model_send_nec_repeat()
                                     : ir_model_send_nec(uint32_t(strtoul(word, nullptr, 0)));
    reply_fd(ctx, rc == 0 ? "ir: frame sent" : "error: the IR queue is full");
    return rc;
  }
  int ch = 0;
  unsigned counts = 0;
  if (sscanf(line, "adc %d %u %c", &ch, &counts, &end) == 2) {
    if (ch < 0 || ch > 3) {
      reply_fd(ctx, "error: adc CH COUNTS: channels 0-3");
      return -1;
    }
    adc_model_set_input(ch, counts);
    reply_fd(ctx, "adc: input set");
    return 0;
  }
  if (!strcmp(line, "mem ok")) {
    boot_host_dram_clear();
    reply_fd(ctx, "mem: no stuck bits");
    return 0;
  }
  if (host_usb_command(line, reply_fd, ctx))
    return 0;
  // The handler's outcome is not passed on: a storage line returns 0 whatever it replied, so it
  // does not stop a script.
  if (!strncmp(line, "nand", 4) && monitor_storage_is_command(line)) {
    monitor_storage_action(line, reply_fd, ctx);
    return 0;
  }
  std::string msg = std::string("error: unknown monitor command: ") + line;
  reply_fd(ctx, msg.c_str());
  return -1;
}

int host_mon_script(const char *prog, const char *path)
{
  prog_name = prog;
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "%s: cannot read %s\n", prog, path);
    return -1;
  }
  char line[256];
  int rc = 0;
  // The first command that fails ends the script, and its result becomes the script's.
  while (rc == 0 && fgets(line, sizeof(line), f)) {
    line[strcspn(line, "\r\n")] = 0;
    rc = host_mon_command(line, -1);
  }
  fclose(f);
  return rc;
}

int host_mon_listen(const char *prog, const char *path)
{
  prog_name = prog;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // Opened for writing too, so that a writer that closes is no end.
    in_fd = open(path, O_RDWR | O_NONBLOCK);
    if (in_fd < 0) {
      fprintf(stderr, "%s: cannot open the monitor FIFO %s\n", prog, path);
      return -1;
    }
    return 0;
  }
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  // The array must also hold the terminating zero, so a path exactly as long as the array is
  // refused and the strcpy below fits.
  if (strlen(path) >= sizeof(a.sun_path)) {
    fprintf(stderr, "%s: monitor path too long: %s\n", prog, path);
    return -1;
  }
  strcpy(a.sun_path, path);
  // A socket name left by an earlier run would make bind fail.
  unlink(path);
  listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
      listen(listen_fd, 1) != 0) {
    fprintf(stderr, "%s: cannot listen on %s\n", prog, path);
    return -1;
  }
  sock_path = path;
  atexit(remove_socket);
  return 0;
}

// Serves one client at a time and reads at most 256 bytes a call; what is left waits for the next
// poll.
void host_mon_poll(void)
{
  if (listen_fd >= 0 && in_fd < 0) {
    in_fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK);
    in_is_client = in_fd >= 0;
    // An unfinished line from the previous client must not become the start of the new one's first
    // command.
    pending.clear();
  }
  if (in_fd < 0)
    return;
  char buf[256];
  ssize_t n = read(in_fd, buf, sizeof(buf));
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    if (in_is_client) {  // the client went: wait for the next
      close(in_fd);
      in_fd = -1;
    }
    return;
  }
  if (n < 0)
    return;
  pending.append(buf, size_t(n));
  size_t nl;
  // With "mem ok\r\nnand fau" received, "mem ok" runs now and "nand fau" stays until its newline
  // arrives.
  while ((nl = pending.find('\n')) != std::string::npos) {
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    (void)host_mon_command(line.c_str(), in_is_client ? in_fd : -1);
  }
}
