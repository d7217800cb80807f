// PWM model: two blocks of register words; channel 0's period is latched
// at its cycle boundary.
#include "sim/models/pwm_model.h"

#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/rct/rct_model.h"
#include "chip/rct.h"
#include "chip/pwm.h"

namespace {

constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr int WORDS = PWM_BLOCK_SIZE / 4;

struct pwm_state {
  uint32_t ch0[PWM0_BLOCK_SIZE / 4];  // channel 0 block; PERIOD holds the period in force
  uint32_t blk[WORDS];                // channels 1-4 and the pattern unit
  uint32_t period0_next;              // written while running, taken at the boundary
  bool period0_pending;
  vtime_t cycle_start;  // start of channel 0's first cycle
  vtime_t cycle_len;    // of the period in force
  int period0_writes;
};

pwm_state pwm;
uint32_t (*clock_fn)(void);

// The PWM clock: the sensor clock over the clock controller's PWM divider.
uint32_t pwm_hz()
{
  uint32_t hz;
  if (clock_fn) {
    hz = clock_fn();
  } else {
    uint32_t div = rct_model_peek(RCT_PWM_CLK_DIV);
    hz = PWM_MODEL_SENSOR_HZ / (div ? div : 1);
  }
  return hz ? hz : 1;
}

bool ch0_running() { return pwm.ch0[PWM0_ENABLE / 4] & 1; }

vtime_t ch0_cycle_len(uint32_t period)
{
  uint64_t ticks = uint64_t((period >> PWM0_PERIOD_ON_SHIFT) & PWM0_PERIOD_FIELD) + 1 +
                   (period & PWM0_PERIOD_FIELD) + 1;
  uint64_t pdiv = ((pwm.ch0[PWM0_CTRL / 4] >> PWM0_CTRL_PDIV_SHIFT) & 0x7fffffffu) + 1;
  uint64_t n = ticks * pdiv;
  uint32_t hz = pwm_hz();
  vtime_t len = (n / hz) * NS_PER_S + ((n % hz) * NS_PER_S + hz - 1) / hz;
  return len ? len : 1;
}

// Takes a pending period once the cycle it was written in has ended.
void ch0_catch_up()
{
  if (!pwm.period0_pending)
    return;
  vtime_t now = vcpu_now();
  vtime_t elapsed = now - pwm.cycle_start;
  if (elapsed < pwm.cycle_len)
    return;
  // The boundary that ended the write's cycle starts the new period.
  vtime_t boundary = pwm.cycle_start + (elapsed / pwm.cycle_len) * pwm.cycle_len;
  pwm.ch0[PWM0_PERIOD / 4] = pwm.period0_next;
  pwm.period0_pending = false;
  pwm.cycle_start = boundary;
  pwm.cycle_len = ch0_cycle_len(pwm.period0_next);
}

uint32_t ch0_read32(void *, uint32_t off)
{
  if (off >= PWM0_BLOCK_SIZE || (off & 3))
    return 0;
  ch0_catch_up();
  return pwm.ch0[off / 4];
}

void ch0_write32(void *, uint32_t off, uint32_t v)
{
  if (off >= PWM0_BLOCK_SIZE || (off & 3))
    return;
  ch0_catch_up();
  switch (off) {
  case PWM0_PERIOD:
    pwm.period0_writes++;
    if (ch0_running()) {
      pwm.period0_next = v;
      pwm.period0_pending = true;
    } else {
      pwm.ch0[PWM0_PERIOD / 4] = v;
    }
    return;
  case PWM0_ENABLE:
    if ((v & 1) && !ch0_running()) {
      pwm.cycle_start = vcpu_now();
      pwm.cycle_len = ch0_cycle_len(pwm.ch0[PWM0_PERIOD / 4]);
    } else if (!(v & 1) && pwm.period0_pending) {
      // A stopped channel takes its period at once.
      pwm.ch0[PWM0_PERIOD / 4] = pwm.period0_next;
      pwm.period0_pending = false;
    }
    break;
  default: break;
  }
  pwm.ch0[off / 4] = v;
}

uint32_t blk_read32(void *, uint32_t off)
{
  return off < PWM_BLOCK_SIZE && !(off & 3) ? pwm.blk[off / 4] : 0;
}

void blk_write32(void *, uint32_t off, uint32_t v)
{
  if (off < PWM_BLOCK_SIZE && !(off & 3))
    pwm.blk[off / 4] = v;
}

const bus_ops_t ch0_ops = {nullptr, nullptr, ch0_read32, nullptr, nullptr, ch0_write32};
const bus_ops_t blk_ops = {nullptr, nullptr, blk_read32, nullptr, nullptr, blk_write32};

}  // namespace

int pwm_model_attach(void)
{
  pwm_model_reset();
  if (bus_attach(PWM0_BASE, PWM0_BLOCK_SIZE, &ch0_ops, nullptr, "pwm0") != 0)
    return -1;
  if (bus_attach(PWM_BASE, PWM_BLOCK_SIZE, &blk_ops, nullptr, "pwm") != 0) {
    bus_detach(PWM0_BASE);
    return -1;
  }
  return 0;
}

void pwm_model_reset(void) { pwm = pwm_state{}; }

void pwm_model_set_clock(uint32_t (*hz)(void)) { clock_fn = hz; }

int pwm_model_output(int ch, pwm_model_output_t *out)
{
  if (ch < 0 || ch >= PWM_CHANNELS || !out)
    return -1;
  if (ch == 0) {
    ch0_catch_up();
    uint32_t p = pwm.ch0[PWM0_PERIOD / 4];
    out->enabled = ch0_running();
    out->on_ticks = ((p >> PWM0_PERIOD_ON_SHIFT) & PWM0_PERIOD_FIELD) + 1;
    out->off_ticks = (p & PWM0_PERIOD_FIELD) + 1;
    out->partner_inverted = 0;
    return 0;
  }
  uint32_t p = pwm.blk[PWM_PAIR_PERIOD(ch) / 4];
  uint32_t c = pwm.blk[PWM_PAIR_CTRL(ch) / 4];
  out->enabled = (c & PWM_CTRL_EN) != 0;
  out->on_ticks = (p >> PWM_PERIOD_ON_SHIFT) + 1;
  out->off_ticks = (p & PWM_PERIOD_OFF_MASK) + 1;
  out->partner_inverted = (c & PWM_CTRL_INVERT) != 0;
  return 0;
}

int pwm_model_period0_writes(void) { return pwm.period0_writes; }
