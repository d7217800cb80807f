// The cable and the host port over the controller model and the VBUS line.
#include "sim/usb/usb_bus.h"

#include <stdio.h>

#include "sim/models/keys_model.h"
#include "sim/usb/udc_model.h"

namespace {

bool host_attached;
bool port_high = true;

}  // namespace

void usb_bus_plug(int host)
{
  keys_model_usb(1);
  host_attached = host != 0;
  if (host_attached)
    udc_model_bus_reset(port_high ? 1 : 0);
}

void usb_bus_unplug(void)
{
  host_attached = false;
  keys_model_usb(0);
}

void usb_bus_suspend(int on)
{
  if (host_attached)
    udc_model_suspend(on);
}

void usb_bus_reset(void)
{
  if (host_attached)
    udc_model_bus_reset(port_high ? 1 : 0);
}

void usb_bus_set_speed(int high) { port_high = high != 0; }

void usb_bus_status(char *out, size_t n)
{
  if (!keys_model_usb_plugged()) {
    snprintf(out, n, "usb: detached");
    return;
  }
  if (!host_attached) {
    snprintf(out, n, "usb: powered, no host (charger)");
    return;
  }
  snprintf(out, n, "usb: host, %s speed, address %d, configuration %d%s",
           udc_model_high_speed() ? "high" : "full", udc_model_address(), udc_model_config(),
           udc_model_suspended() ? ", suspended" : "");
}
