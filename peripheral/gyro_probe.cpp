// The gyro's presence: its two rate outputs on the ADC read 0 without it;
// without one, a board built for the DSP's motion stabiliser says so on its
// strap.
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
  uint16_t strap = 0;
  if (gpio_config(GPIO_STRAP_DIS, GPIO_MODE_INPUT) == 0)
    gpio_get(GPIO_STRAP_DIS, &strap);
  gyro_set_dis(strap != 0);
}
