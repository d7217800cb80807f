// ADC and power controller model: converter inputs latched on a start, and
// the seconds counter computed from virtual time since its last load.
#include "sim/models/adc_model.h"

#include "chip/adc.h"
#include "platform/bus/bus.h"
#include "sim/models/gyro_model.h"

namespace {

struct adc_state {
  uint32_t ctrl;
  uint32_t data[ADC_ALL_CHANNELS];
  uint32_t enable;
  uint32_t power;
  uint32_t conversions;
};

struct pwc_state {
  uint32_t unlock[3];
  uint32_t alarm_load;
  uint32_t counter_load;
  uint32_t alarm;
  uint32_t status;
  uint32_t strobe;
  // The counter read loaded_value at loaded_at (virtual time of all boots,
  // on the grid of the 1 Hz prescaler, which a load does not restart).
  uint32_t loaded_value;
  // May lie before the actual load, because a load sets it back to the prescaler's last tick;
  // whole seconds since then are the ticks counted.
  int64_t loaded_at;
};

adc_state adc;
// Kept apart from adc.data so that a new input stays invisible to register reads until the next
// start latches it.
uint32_t inputs[ADC_CHANNELS] = {ADC_MAX_COUNT, ADC_MAX_COUNT, ADC_MAX_COUNT, ADC_MAX_COUNT};
pwc_state pwc;
vtime_t boots_before;  // virtual time of the boots that ended
bool between_boots;    // the clock reads the last boot's end until the next starts

// Once a boot has ended, boots_before already holds its time, so adding vcpu_now() as well would
// count that boot twice.
int64_t total_now() { return int64_t(boots_before + (between_boots ? 0 : vcpu_now())); }

// Virtual time since the prescaler's last tick.
int64_t phase_now()
{
  int64_t d = (total_now() - pwc.loaded_at) % int64_t(VTIME_S);
  // The remainder of a negative difference is negative in C++; adding a second brings it back into
  // range, so -0.2 s becomes a phase of 0.8 s.
  return d < 0 ? d + int64_t(VTIME_S) : d;
}

// Nothing ticks in the background: each read adds the whole seconds since loaded_at to the loaded
// value, or none if loaded_at lies ahead of the clock.
uint32_t counter_now()
{
  int64_t now = total_now();
  uint64_t secs = now > pwc.loaded_at ? uint64_t(now - pwc.loaded_at) / VTIME_S : 0;
  uint32_t armed = pwc.loaded_value & PWC_COUNTER_ARMED;
  // The armed flag is taken from the loaded value and masked out of the sum, so a long count
  // cannot carry into it.
  return armed | ((pwc.loaded_value + uint32_t(secs)) & ~PWC_COUNTER_ARMED);
}

bool unlocked()
{
  return pwc.unlock[0] == PWC_UNLOCK_KEY && pwc.unlock[1] == PWC_UNLOCK_KEY &&
         pwc.unlock[2] == PWC_UNLOCK_KEY;
}

uint32_t read32(void *, uint32_t off)
{
  switch (off) {
  case ADC_CTRL: return adc.ctrl;
  case ADC_DATA(0):
  case ADC_DATA(1):
  case ADC_DATA(2):
  case ADC_DATA(3): return adc.data[(off - ADC_DATA(0)) / 4];
  case ADC_DATA(ADC_GYRO_X_CH): return adc.data[ADC_GYRO_X_CH];
  case ADC_DATA(ADC_GYRO_Y_CH): return adc.data[ADC_GYRO_Y_CH];
  case ADC_ENABLE: return adc.enable;
  case ADC_POWER: return adc.power;
  case PWC_UNLOCK0:
  case PWC_UNLOCK1:
  case PWC_UNLOCK2: return pwc.unlock[(off - PWC_UNLOCK0) / 4];
  case PWC_ALARM_LOAD: return pwc.alarm_load;
  case PWC_COUNTER_LOAD: return pwc.counter_load;
  case PWC_COUNTER: return counter_now();
  case PWC_ALARM: return pwc.alarm;
  case PWC_STATUS: return pwc.status;
  case PWC_STROBE: return pwc.strobe;
  default: return 0;
  }
}

void write32(void *, uint32_t off, uint32_t v)
{
  switch (off) {
  case ADC_CTRL:
    // A conversion completes within the write itself: the stored control word has done set and
    // start cleared, so a poll sees the result on its first read.
    if (v & ADC_CTRL_START) {
      for (int ch = 0; ch < ADC_CHANNELS; ch++)
        adc.data[ch] = inputs[ch];
      adc.data[ADC_GYRO_X_CH] = gyro_model_counts(0, vcpu_now());
      adc.data[ADC_GYRO_Y_CH] = gyro_model_counts(1, vcpu_now());
      adc.conversions++;
      v |= ADC_CTRL_DONE;
    }
    adc.ctrl = v & ~ADC_CTRL_START;
    return;
  case ADC_ENABLE: adc.enable = v; return;
  case ADC_POWER: adc.power = v; return;
  case PWC_UNLOCK0:
  case PWC_UNLOCK1:
  case PWC_UNLOCK2: pwc.unlock[(off - PWC_UNLOCK0) / 4] = v; return;
  case PWC_ALARM_LOAD: pwc.alarm_load = v; return;
  case PWC_COUNTER_LOAD: pwc.counter_load = v; return;
  case PWC_STROBE:
    // A load needs bit 0 to rise while all three keys are in place. Writing 1 again does nothing
    // until a 0 has been written.
    if ((v & 1) && !(pwc.strobe & 1) && unlocked()) {
      pwc.alarm = pwc.alarm_load;
      pwc.loaded_value = pwc.counter_load;
      // Keeps the running phase: a load 0.3 s after a tick puts loaded_at 0.3 s back, so the
      // counter first advances 0.7 s later.
      pwc.loaded_at = total_now() - phase_now();
      pwc.status |= PWC_STATUS_VALID;
    }
    pwc.strobe = v;
    return;
  default: return;
  }
}

const bus_ops_t ops = {nullptr, nullptr, read32, nullptr, nullptr, write32};

}  // namespace

int adc_model_attach(void)
{
  adc_model_reset();
  return bus_attach(ADC_BASE, ADC_BLOCK_SIZE, &ops, nullptr, "adc");
}

// Alarm, status, load registers and the counter's base survive, as do the inputs. The keys and
// strobe are cleared, so a load after a reset needs unlocking again.
void adc_model_reset(void)
{
  adc = adc_state{};
  for (uint32_t &d : adc.data)
    d = 0;
  pwc.unlock[0] = pwc.unlock[1] = pwc.unlock[2] = 0;
  pwc.strobe = 0;
}

void adc_model_set_input(int ch, uint32_t counts)
{
  if (ch >= 0 && ch < ADC_CHANNELS)
    inputs[ch] = counts > ADC_MAX_COUNT ? ADC_MAX_COUNT : counts;
}

uint32_t adc_model_get_input(int ch) { return ch >= 0 && ch < ADC_CHANNELS ? inputs[ch] : 0; }

uint32_t adc_model_conversions(void) { return adc.conversions; }

uint32_t adc_model_power(void) { return adc.power; }

uint32_t adc_model_pwc_counter(void) { return counter_now(); }

int adc_model_pwc_valid(void) { return (pwc.status & PWC_STATUS_VALID) ? 1 : 0; }

uint32_t adc_model_pwc_phase(void) { return uint32_t(phase_now()); }

void adc_model_pwc_set(uint32_t counter, int valid, uint32_t phase_ns)
{
  pwc.loaded_value = counter;
  // Back-dating by the phase makes adc_model_pwc_phase() return phase_ns modulo one second if read
  // at once.
  pwc.loaded_at = total_now() - int64_t(phase_ns % VTIME_S);
  pwc.alarm = 0;
  pwc.status = valid ? PWC_STATUS_VALID : 0;
}

void adc_model_boot_started(void) { between_boots = false; }

void adc_model_boot_ended(void)
{
  // A repeated call must not add the same boot's time again. The sum stays right only if
  // vcpu_now() restarts from zero with each boot.
  if (!between_boots)
    boots_before += vcpu_now();
  between_boots = true;
}
