// The AE's single-field controls for the shell, the calibrations and the
// sensor image commands: the EV limit query, the dark level and the
// dark-gain flag.
#include "mw/img/aaa.h"

int16_t aaa_ae_dark_level;
uint8_t aaa_ae_dark_gain;

extern "C" {

int aaa_ae_get_ev_limit(uint16_t *ev, uint16_t *ceiling)
{
  if (ev != nullptr)
    *ev = uint16_t(aaa_ae_current()->ev_index);
  if (ceiling != nullptr)
    *ceiling = ae_state.ev_max;
  return 0;
}

int aaa_ae_set_dark_level(int16_t level)
{
  aaa_ae_dark_level = level;
  return 0;
}

int aaa_ae_dark_gain_enable(uint8_t set, uint8_t *flag)
{
  if (flag == nullptr)
    return -1;
  if (set == 1)
    aaa_ae_dark_gain = *flag ? 1 : 0;
  else if (set == 0)
    *flag = aaa_ae_dark_gain;
  return 0;
}

}  // extern "C"
