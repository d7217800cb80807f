// ADC readings. The ADC driver comes with the peripheral module; until then
// every channel reads 0.
#include "peripheral/adc.h"

void adc_read_channels(uint32_t *r0, uint32_t *r1, uint32_t *r2, uint32_t *r3)
{
  uint32_t *const out[] = {r0, r1, r2, r3};
  for (uint32_t *r : out) {
    if (r)
      *r = 0;
  }
}
