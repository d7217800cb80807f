// Rate gyro model: a sine shake per axis turned into converter counts, and
// the power and enable lines of a gyro that has them.
#include "sim/models/gyro_model.h"

#include <math.h>

#include "chip/adc.h"
#include "chip/gpio.h"
#include "sim/models/gpio_model.h"

namespace {

bool fitted;
bool lines;
double amp[2];  // degrees a second
double freq;    // Hz; 0 while still

}  // namespace

void gyro_model_set_fitted(int f) { fitted = f != 0; }

int gyro_model_fitted(void) { return fitted ? 1 : 0; }

void gyro_model_set_lines(int l)
{
  lines = l != 0;
  if (lines)
    fitted = true;
  gpio_model_set_input(GPIO_STRAP_GYRO_LINES, lines ? 1 : 0);
}

int gyro_model_lines(void) { return lines ? 1 : 0; }

int gyro_model_shake(double dps_x, double dps_y, double hz)
{
  if (!(fabs(dps_x) <= 200) || !(fabs(dps_y) <= 200) || !(hz >= 0.1 && hz <= 50))
    return -1;
  amp[0] = dps_x;
  amp[1] = dps_y;
  freq = hz;
  return 0;
}

void gyro_model_still(void)
{
  amp[0] = amp[1] = 0;
  freq = 0;
}

double gyro_model_rate(int axis, uint64_t t_ns)
{
  if (axis < 0 || axis > 1 || freq == 0)
    return 0;
  // The phase from the period's remainder keeps the sine exact however long
  // the board has run.
  double period_ns = 1e9 / freq;
  double phase = fmod(double(t_ns), period_ns) / period_ns;
  return amp[axis] * sin(2 * M_PI * phase);
}

double gyro_model_angle(int axis, uint64_t t_ns)
{
  if (axis < 0 || axis > 1 || freq == 0)
    return 0;
  double period_ns = 1e9 / freq;
  double phase = fmod(double(t_ns), period_ns) / period_ns;
  // The integral of a sin(2 pi f t): a (1 - cos(2 pi f t)) / (2 pi f).
  return amp[axis] * (1 - cos(2 * M_PI * phase)) / (2 * M_PI * freq);
}

uint32_t gyro_model_counts(int axis, uint64_t t_ns)
{
  if (!fitted || axis < 0 || axis > 1)
    return 0;
  // With its lines: off until powered, no rate until enabled.
  gpio_model_pin_t power{}, enable{};
  if (lines && (gpio_model_pin_state(GPIO_GYRO_POWER, &power) != 0 || !power.level))
    return 0;
  bool running = !lines || (gpio_model_pin_state(GPIO_GYRO_ENABLE, &enable) == 0 && enable.level);
  double v = GYRO_MODEL_ZERO_COUNTS + (running ? GYRO_MODEL_COUNTS_PER_DPS * gyro_model_rate(axis, t_ns) : 0);
  long c = lround(v);
  return c < 0 ? 0 : c > long(ADC_MAX_COUNT) ? ADC_MAX_COUNT : uint32_t(c);
}
