// The gyro's presence: its two rate outputs on the ADC read 0 without it.
#include "chip/adc.h"
#include "peripheral/adc.h"
#include "peripheral/gyro.h"

void gyro_probe(void)
{
  uint32_t x = 0, y = 0;
  adc_read_channel(ADC_GYRO_X_CH, &x);
  adc_read_channel(ADC_GYRO_Y_CH, &y);
  gyro_set_fitted(x != 0 && y != 0);
}
