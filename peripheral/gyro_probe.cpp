// The gyro's presence: its two rate outputs on the ADC read 0 without it;
// without one, a board built for the DSP's motion stabiliser says so on its
// strap, and a board whose gyro has power and enable lines on another; the
// lines driven from the settings' option bits.
#include "chip/adc.h"
#include "chip/gpio.h"
#include "comsvc/gpio/gpio.h"
#include "peripheral/adc.h"
#include "peripheral/gyro.h"

void gyro_probe(void)
{
  uint32_t x = 0, y = 0;
  adc_read_channel(ADC_GYRO_X_CH, &x);
  adc_read_channel(ADC_GYRO_Y_CH, &y);
  gyro_set_fitted(x != 0 && y != 0);
  uint16_t strap = 0, lines = 0;
  if (gpio_config(GPIO_STRAP_DIS, GPIO_MODE_INPUT) == 0)
    gpio_get(GPIO_STRAP_DIS, &strap);
  gyro_set_dis(strap != 0);
  if (gpio_config(GPIO_STRAP_GYRO_LINES, GPIO_MODE_INPUT) == 0)
    gpio_get(GPIO_STRAP_GYRO_LINES, &lines);
  gyro_set_lines(lines != 0);
  if (lines)
    gyro_set_fitted(1);
}

void gyro_drive_lines(const gyro_config_t *cfg, int on)
{
  if (cfg == nullptr)
    return;
  if (on && (cfg->option & GYRO_OPT_POWER) && gpio_config(cfg->power_pin, GPIO_MODE_OUTPUT) == 0)
    gpio_set(cfg->power_pin);
  if ((cfg->option & GYRO_OPT_ENABLE) && gpio_config(cfg->enable_pin, GPIO_MODE_OUTPUT) == 0) {
    if (on)
      gpio_set(cfg->enable_pin);
    else
      gpio_clr(cfg->enable_pin);
  }
}
