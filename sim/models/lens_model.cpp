// Motor lens model: two motors that move at their pulse period in virtual
// time; the position is computed from the move's start when it is read.
#include "sim/models/lens_model.h"

#include "chip/lens_motor.h"
#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"

namespace {

// Simulates two motors behind a register block without queueing events: a move is kept as start
// position, target and start time, and the position is worked out from the virtual clock on each
// read. Writing a target restarts that motor from wherever it is at that moment. The lens kind
// gates the block: while it is 0, register reads give 0 and writes are dropped. A reset rebuilds
// the motor state but leaves the kind.
struct motor {
  uint32_t from, to;
  uint32_t period;  // 1/10 us per position
  vtime_t start;
  uint32_t min, max;

  uint32_t at(vtime_t now) const
  {
    uint32_t dist = to > from ? to - from : from - to;
    uint64_t ns = uint64_t(now - start);
    // The period is in units of 100 ns, so with period 5 a position takes 500 ns: after 2000 ns,
    // 20000 / 5 / 1000 gives 4 positions.
    uint64_t done = ns * 10u / (period ? period : 1u) / 1000u;
    if (done >= dist)
      return to;
    return to > from ? from + uint32_t(done) : from - uint32_t(done);
  }
  bool busy(vtime_t now) const { return at(now) != to; }
  void go(uint32_t target, vtime_t now)
  {
    // The present position must be taken before the target and start time change, because at()
    // uses both. A motor at 40 on its way to 100 that is sent to 10 turns round at 40.
    from = at(now);
    to = target < min ? min : target > max ? max : target;
    start = now;
  }
};

struct lens_state {
  motor focus{0, 0, LENSM_PERIOD_DEFAULT, 0, 0, LENS_MODEL_FOCUS_MAX};
  motor zoom{0, 0, LENSM_PERIOD_DEFAULT, 0, 0, LENS_MODEL_ZOOM_MAX};
  uint32_t focus_moves = 0;
} lm;

uint8_t kind;  // host setting

uint32_t read32(void *, uint32_t off)
{
  if (!kind)
    return 0;
  vtime_t now = vcpu_now();
  switch (off) {
  case LENSM_ID: return LENSM_ID_MAGIC | kind;
  case LENSM_FOCUS_POS: return lm.focus.at(now);
  case LENSM_FOCUS_TARGET: return lm.focus.to;
  case LENSM_FOCUS_PERIOD: return lm.focus.period;
  case LENSM_FOCUS_STATUS: return lm.focus.busy(now) ? LENSM_BUSY : 0;
  case LENSM_ZOOM_POS: return lm.zoom.at(now);
  case LENSM_ZOOM_TARGET: return lm.zoom.to;
  case LENSM_ZOOM_PERIOD: return lm.zoom.period;
  case LENSM_ZOOM_STATUS: return lm.zoom.busy(now) ? LENSM_BUSY : 0;
  case LENSM_FOCUS_MIN: return lm.focus.min;
  case LENSM_FOCUS_MAX: return lm.focus.max;
  case LENSM_ZOOM_MIN: return lm.zoom.min;
  case LENSM_ZOOM_MAX: return lm.zoom.max;
  default: return 0;
  }
}

void write32(void *, uint32_t off, uint32_t v)
{
  if (!kind)
    return;
  vtime_t now = vcpu_now();
  switch (off) {
  case LENSM_FOCUS_TARGET:
    lm.focus.go(v, now);
    // Each target write counts, even one that names the present position and so never reads busy.
    lm.focus_moves++;
    break;
  case LENSM_FOCUS_PERIOD: lm.focus.period = v ? v : LENSM_PERIOD_DEFAULT; break;
  case LENSM_ZOOM_TARGET: lm.zoom.go(v, now); break;
  case LENSM_ZOOM_PERIOD: lm.zoom.period = v ? v : LENSM_PERIOD_DEFAULT; break;
  default: break;
  }
}

const bus_ops_t ops = {nullptr, nullptr, read32, nullptr, nullptr, write32};

}  // namespace

int lens_model_attach(void)
{
  lens_model_reset();
  return bus_attach(LENSM_BASE, LENSM_BLOCK_SIZE, &ops, nullptr, "lensmotor");
}

void lens_model_reset(void) { lm = lens_state{}; }

void lens_model_set_kind(uint8_t k) { kind = k; }
uint8_t lens_model_kind(void) { return kind; }
uint32_t lens_model_focus(void) { return kind ? lm.focus.at(vcpu_now()) : 0; }
uint32_t lens_model_zoom(void) { return kind ? lm.zoom.at(vcpu_now()) : 0; }
uint32_t lens_model_focus_moves(void) { return lm.focus_moves; }
