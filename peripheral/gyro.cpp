// Gyro parameters: the board's gyro limits and sensitivity, the calibration
// record's check and the zero-rate window in converter counts.
#include "peripheral/gyro.h"

#include "chip/gpio.h"
#include "comsvc/print/printk.h"

namespace {

// The board's gyro: a zero-rate level of 1200-1500 mV, noise below 12.5 mV,
// sensitivity bytes of 8 (2048: 8 counts a degree a second in Q8). Fitted, it
// is a gyro stabiliser (kind 1) on the ADC's channels 4 and 5, settled
// 100 ms after power-up, sampled every millisecond; no power or enable line unless the board's
// strap says so (its gyro then runs from the lines of chip/gpio.h).
constexpr gyro_config_t BOARD_GYRO = {0, 0, 0, 0, 0, 0, {8, 8}, 0, 0, 1500, 1200, 50};
constexpr uint16_t FITTED_OPTION = 4u << 8 | 5u << 12;
constexpr uint8_t FITTED_SETTLE = 10;

gyro_params_t params;
bool fitted;
bool dis;
bool lines;

uint32_t counts(uint64_t value, const gyro_config_t &c, uint64_t scale)
{
  return uint32_t(value * c.gain * (1ull << 18) / scale / (c.divisor ? c.divisor : 1));
}

}  // namespace

void gyro_default_config(gyro_config_t *cfg)
{
  if (!cfg)
    return;
  cfg->option = 0;
  cfg->enable = dis ? GYRO_KIND_DIS : GYRO_KIND_NONE;
  cfg->gain = 1;
  cfg->divisor = 1;
  if (!fitted)
    return;
  *cfg = BOARD_GYRO;
  cfg->option = FITTED_OPTION;
  cfg->enable = GYRO_KIND_GYRO;
  cfg->settle = FITTED_SETTLE;
  cfg->gain = 1;
  cfg->divisor = 1;
  if (lines) {
    cfg->option = uint16_t(cfg->option | GYRO_OPT_POWER | GYRO_OPT_ENABLE);
    cfg->power_pin = GPIO_GYRO_POWER;
    cfg->enable_pin = GPIO_GYRO_ENABLE;
  }
}

void gyro_set_fitted(int f) { fitted = f != 0; }

void gyro_set_dis(int d) { dis = d != 0; }

void gyro_set_lines(int l) { lines = l != 0; }

int init_gyro_params(int mode, const gyro_cal_t *cal)
{
  gyro_config_t cfg = BOARD_GYRO;
  gyro_default_config(&cfg);
  if (!cfg.enable || !cal)
    return -1;
  // The count names the data words the sum covers: beyond word 6 it would
  // take in the checksum word itself, or read past the record.
  uint32_t n = cal->w[0];
  if (n > GYRO_CAL_MAX_DATA)
    return -1;
  uint32_t sum = 0;
  for (uint32_t i = 1; i <= n; i++)
    sum += cal->w[i];
  if (sum != cal->w[7])
    return -1;
  if (mode == GYRO_MODE_MEAN) {
    uint32_t lower = counts(cfg.zero_lower, cfg, 2500);
    uint32_t upper = counts(cfg.zero_upper, cfg, 2500);
    uint32_t noise = uint32_t(uint64_t(cfg.noise_limit) * (1ull << 18) * cfg.gain / 10000 / cfg.divisor);
    uint32_t mx = cal->w[1], my = cal->w[2], nx = cal->w[3], ny = cal->w[4];
    if (mx > lower && mx < upper && my > lower && my < upper && nx < noise && ny < noise) {
      params.mean_x = mx;
      params.mean_y = my;
    } else {
      params.mean_x = params.mean_y = uint32_t((uint64_t(lower) + upper) / 2);
    }
    params.std_x = params.std_y = 0;
    printk("init_gyro_params, MEAN_X:%d, MEAN_Y:%d, STD_X:%d, STD_Y:%d", int(params.mean_x),
           int(params.mean_y), int(params.std_x), int(params.std_y));
  } else if (mode == GYRO_MODE_SENSE) {
    params.sense_x = params.sense_y = (uint32_t(cfg.sense[0]) * 256 + uint32_t(cfg.sense[1]) * 256) / 2;
    printk("init_gyro_params, SENSE_X:%d, SENSE_Y:%d", int(params.sense_x), int(params.sense_y));
  }
  return 0;
}

void gyro_get_params(gyro_params_t *out)
{
  if (out)
    *out = params;
}
