// The boot programs' network back ends for the Ethernet MAC model: a TAP
// device, or libslirp's user-mode network in the process (gateway
// 10.0.2.2, its own TFTP server).
#include "boot/host/programs/host_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <slirp/libslirp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "sim/models/eth_mac.h"

namespace {

// --- TAP ------------------------------------------------------------------

int tap_fd = -1;

// One write hands the TAP one whole frame, so a short count is a failure and not a part to be
// continued.
int tap_send(void *, const uint8_t *f, uint32_t len)
{
  return write(tap_fd, f, len) == ssize_t(len) ? 0 : -1;
}

// The descriptor is non-blocking: with no frame waiting read fails, and that is reported as 0, the
// same as nothing received.
int tap_recv(void *, uint8_t *buf, uint32_t room)
{
  ssize_t n = read(tap_fd, buf, room);
  return n > 0 ? int(n) : 0;
}

int open_tap(const char *prog, const char *name)
{
  tap_fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
  ifreq ifr = {};
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;  // frames as they are, no header before them
  snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", name);
  if (tap_fd < 0 || ioctl(tap_fd, TUNSETIFF, &ifr) != 0) {
    fprintf(stderr, "%s: cannot open the TAP device %s\n", prog, name);
    return -1;
  }
  static const eth_backend_t b = {nullptr, tap_send, tap_recv};
  eth_mac_model_set_backend(&b);
  return 0;
}

// --- slirp ----------------------------------------------------------------

Slirp *slirp;
// Frames from slirp to the MAC, oldest first: s_send adds them while slirp runs and
// slirp_recv_frame takes them.
std::deque<std::vector<uint8_t>> to_guest;
// Kept at file scope because the configuration's tftp_path points into this string.
std::string tftp_dir;
struct poll_set {
  std::vector<pollfd> fds;
} polls;

int64_t wall_ns(void *)
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct slirp_timer {
  SlirpTimerCb cb;
  void *opaque;
  int64_t expire_ms;  // -1: not armed
};
// Owns the timers. slirp holds their addresses as handles, so each is allocated on its own and
// does not move when the vector grows.
std::vector<slirp_timer *> timers;

ssize_t s_send(const void *buf, size_t len, void *)
{
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  // A full queue drops the frame but still reports it sent, as a lossy network would; the
  // protocols above must retry.
  if (to_guest.size() < 256)
    to_guest.emplace_back(p, p + len);
  return ssize_t(len);
}
void s_error(const char *msg, void *) { fprintf(stderr, "vexboot: slirp: %s\n", msg); }
void *s_timer_new(SlirpTimerCb cb, void *cb_opaque, void *)
{
  auto *t = new slirp_timer{cb, cb_opaque, -1};
  timers.push_back(t);
  return t;
}
void s_timer_free(void *timer, void *)
{
  for (size_t i = 0; i < timers.size(); i++)
    if (timers[i] == timer) {
      delete timers[i];
      timers.erase(timers.begin() + long(i));
      return;
    }
}
void s_timer_mod(void *timer, int64_t expire_ms, void *)
{
  static_cast<slirp_timer *>(timer)->expire_ms = expire_ms;
}
// Nothing to register: slirp_service asks slirp for its descriptors afresh on each run.
void s_fd(int, void *) {}
// No wake-up is needed, since the poll in slirp_service does not sleep.
void s_notify(void *) {}

// The index returned is what slirp later gives to get_revents, so the set must stay unchanged
// between the fill and the poll calls.
int add_poll(int fd, int events, void *)
{
  pollfd p = {fd, 0, 0};
  if (events & SLIRP_POLL_IN)
    p.events |= POLLIN;
  if (events & SLIRP_POLL_OUT)
    p.events |= POLLOUT;
  if (events & SLIRP_POLL_PRI)
    p.events |= POLLPRI;
  polls.fds.push_back(p);
  return int(polls.fds.size() - 1);
}

int get_revents(int idx, void *)
{
  short r = polls.fds[size_t(idx)].revents;
  int e = 0;
  if (r & POLLIN)
    e |= SLIRP_POLL_IN;
  if (r & POLLOUT)
    e |= SLIRP_POLL_OUT;
  if (r & POLLPRI)
    e |= SLIRP_POLL_PRI;
  if (r & POLLERR)
    e |= SLIRP_POLL_ERR;
  if (r & POLLHUP)
    e |= SLIRP_POLL_HUP;
  return e;
}

// Runs slirp's sockets and timers once without waiting.
void slirp_service(void)
{
  polls.fds.clear();
  uint32_t timeout = 0;
  slirp_pollfds_fill(slirp, &timeout, add_poll, nullptr);
  int rc = polls.fds.empty() ? 0 : poll(polls.fds.data(), polls.fds.size(), 0);
  // Called even with no descriptors; a failed poll is passed on as an error so that slirp does not
  // rely on the events.
  slirp_pollfds_poll(slirp, rc < 0, get_revents, nullptr);
  int64_t now_ms = wall_ns(nullptr) / 1000000;
  for (size_t i = 0; i < timers.size(); i++) {
    slirp_timer *t = timers[i];
    if (t->expire_ms >= 0 && t->expire_ms <= now_ms) {
      // Disarmed before the callback, because the callback may arm it again: a timer due at 500
      // that fires at 503 and sets 1500 keeps the 1500.
      t->expire_ms = -1;
      t->cb(t->opaque);
    }
  }
}

// slirp may answer from inside this call; the answer then waits in to_guest for the next receive.
int slirp_send_frame(void *, const uint8_t *f, uint32_t len)
{
  slirp_input(slirp, f, int(len));
  return 0;
}

int slirp_recv_frame(void *, uint8_t *buf, uint32_t room)
{
  // slirp's sockets and timers run only from here, when the queue is empty, so they progress only
  // as long as the MAC keeps asking for frames.
  if (to_guest.empty())
    slirp_service();
  if (to_guest.empty())
    return 0;
  std::vector<uint8_t> f = std::move(to_guest.front());
  to_guest.pop_front();
  // A frame longer than the buffer is cut and its rest is lost: 1514 bytes into room for 1000
  // gives 1000.
  uint32_t n = f.size() < room ? uint32_t(f.size()) : room;
  memcpy(buf, f.data(), n);
  return int(n);
}

int open_slirp(const char *prog, const char *opts)
{
  // opts: "" or ",tftp=DIR"
  if (!strncmp(opts, ",tftp=", 6))
    tftp_dir = opts + 6;
  else if (*opts) {
    fprintf(stderr, "%s: --net slirp takes only tftp=DIR\n", prog);
    return -1;
  }
  SlirpConfig c = {};
  c.version = 1;
  c.in_enabled = true;
  inet_pton(AF_INET, "10.0.2.0", &c.vnetwork);
  inet_pton(AF_INET, "255.255.255.0", &c.vnetmask);
  inet_pton(AF_INET, "10.0.2.2", &c.vhost);
  inet_pton(AF_INET, "10.0.2.15", &c.vdhcp_start);
  inet_pton(AF_INET, "10.0.2.3", &c.vnameserver);
  c.tftp_path = tftp_dir.empty() ? nullptr : tftp_dir.c_str();
  c.restricted = 1;  // nothing leaves the process
  // The two null callbacks belong to later configuration versions; with version 1 libslirp does
  // not call them.
  static const SlirpCb cb = {s_send, s_error, wall_ns,  s_timer_new, s_timer_free, s_timer_mod,
                             s_fd,   s_fd,    s_notify, nullptr,     nullptr};
  slirp = slirp_new(&c, &cb, nullptr);
  if (!slirp) {
    fprintf(stderr, "%s: cannot start the user-mode network\n", prog);
    return -1;
  }
  static const eth_backend_t b = {nullptr, slirp_send_frame, slirp_recv_frame};
  eth_mac_model_set_backend(&b);
  return 0;
}

}  // namespace

int host_net_open(const char *prog, const char *backend)
{
  // "tap:tap0" opens tap0 and a bare "tap:" is an error; "slirp,tftp=/srv" passes ",tftp=/srv" on,
  // and open_slirp refuses any other tail.
  if (!strncmp(backend, "tap:", 4) && backend[4])
    return open_tap(prog, backend + 4);
  if (!strncmp(backend, "slirp", 5))
    return open_slirp(prog, backend + 5);
  fprintf(stderr, "%s: --net takes tap:IFNAME or slirp[,tftp=DIR]\n", prog);
  return -1;
}
