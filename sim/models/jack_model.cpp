// The board's cable jacks: each one is an input line of another model.
#include "sim/models/jack_model.h"

#include <string.h>

#include "sim/models/gpio_model.h"
#include "sim/models/hdmi_model.h"

int jack_model_set(const char *jack, int in)
{
  if (!strcmp(jack, "av")) {
    gpio_model_set_input(JACK_GPIO_AV, in ? 0 : 1);
  } else if (!strcmp(jack, "hdmi")) {
    hdmi_model_set_hpd(in);
  } else if (!strcmp(jack, "charger")) {
    gpio_model_set_input(JACK_GPIO_CHARGE_DONE, in ? 1 : 0);
  } else {
    return -1;
  }
  return 0;
}
