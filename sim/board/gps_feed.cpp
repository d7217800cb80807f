// The GPS receiver's feed: a file's reporting cycles on the virtual
// timeline, one a second, into the UART model's GPS route.
#include "sim/board/gps_feed.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/kernel/vcpu.h"
#include "sim/models/uart_model.h"

namespace {

constexpr vtime_t CYCLE = VTIME_S;
constexpr vtime_t RETRY = 10 * VTIME_MS;  // a full wire is offered the rest again

struct feed {
  std::vector<std::string> cycles;
  size_t next = 0;
  bool loop = false;
  bool running = false;
  std::string pending;  // bytes the wire had no room for yet
  unsigned sent = 0;
  vcpu_event_t ev_cycle, ev_retry;
  bool ev_ready = false;
};
feed gps;

// "$xxRMC": a sentence whose tag after the talker is RMC.
bool is_rmc(const std::string &line)
{
  return line.size() >= 6 && line[0] == '$' && line.compare(3, 3, "RMC") == 0;
}

int load(const char *path, std::vector<std::string> *cycles, char *err, size_t errlen)
{
  FILE *f = fopen(path, "r");
  if (!f) {
    snprintf(err, errlen, "cannot read %s: %s", path, strerror(errno));
    return -1;
  }
  cycles->clear();
  bool rmc = false;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) {
    std::string line(buf, strcspn(buf, "\r\n"));
    if (line.empty() || line[0] != '$')
      continue;
    if (is_rmc(line)) {
      if (rmc || cycles->empty())
        cycles->emplace_back();
      rmc = true;
    } else if (cycles->empty()) {
      cycles->emplace_back();
    }
    cycles->back() += line + "\r\n";
  }
  fclose(f);
  if (!rmc) {
    snprintf(err, errlen, "%s holds no RMC sentence", path);
    return -1;
  }
  return int(cycles->size());
}

void offer(void *)
{
  size_t n = uart_model_gps_input(reinterpret_cast<const uint8_t *>(gps.pending.data()), gps.pending.size());
  gps.pending.erase(0, n);
  if (!gps.pending.empty())
    vcpu_event_after(&gps.ev_retry, RETRY);
}

void next_cycle(void *)
{
  if (!gps.running)
    return;
  if (gps.next == gps.cycles.size()) {
    if (!gps.loop) {
      gps.running = false;
      return;
    }
    gps.next = 0;
  }
  gps.pending += gps.cycles[gps.next++];
  gps.sent++;
  offer(nullptr);
  vcpu_event_after(&gps.ev_cycle, CYCLE);
}

}  // namespace

int gps_feed_check(const char *path, char *err, size_t errlen)
{
  std::vector<std::string> cycles;
  return load(path, &cycles, err, errlen);
}

int gps_feed_start(const char *path, int loop, char *err, size_t errlen)
{
  std::vector<std::string> cycles;
  int n = load(path, &cycles, err, errlen);
  if (n < 0)
    return -1;
  gps_feed_stop();
  // Initialised at each start: a boot before this one left its timeline.
  vcpu_event_init(&gps.ev_cycle, next_cycle, nullptr);
  vcpu_event_init(&gps.ev_retry, offer, nullptr);
  gps.ev_ready = true;
  gps.cycles = std::move(cycles);
  gps.next = 0;
  gps.loop = loop != 0;
  gps.running = true;
  gps.sent = 0;
  next_cycle(nullptr);
  return n;
}

void gps_feed_stop(void)
{
  gps.running = false;
  gps.pending.clear();
  if (gps.ev_ready) {
    vcpu_event_cancel(&gps.ev_cycle);
    vcpu_event_cancel(&gps.ev_retry);
  }
}

unsigned gps_feed_cycles_sent(void) { return gps.sent; }
