// The cable and the host port over the controller model and the VBUS line.
#include "sim/usb/usb_bus.h"

#include <stdio.h>

#include "platform/kernel/vcpu.h"

#include "sim/models/keys_model.h"
#include "sim/usb/host/usbh.h"
#include "sim/usb/udc_model.h"

namespace {

bool host_attached;
bool port_high = true;
vcpu_event_t connect_ev;  // the host's debounce after the device connects
bool connect_init;

// A port reset as the host drives it: the device's bus reset, then the
// host's enumeration when the device is connected.
void port_reset()
{
  udc_model_bus_reset(port_high ? 1 : 0);
  if (udc_model_connected())
    usbh_port_reset(port_high ? 1 : 0);
}

void connect_due(void *)
{
  if (host_attached && keys_model_usb_plugged())
    port_reset();
}

}  // namespace

void usb_bus_plug(int host)
{
  keys_model_usb(1);
  host_attached = host != 0;
  if (host_attached)
    port_reset();
}

void usb_bus_unplug(void)
{
  host_attached = false;
  usbh_port_gone();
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
    port_reset();
}

// The device's pull-up: a host sees the connect and resets the port after
// its 100 ms debounce; a disconnect ends the device for it.
void usb_bus_device_connect(int on)
{
  if (!connect_init) {
    vcpu_event_init(&connect_ev, connect_due, nullptr);
    connect_init = true;
  }
  vcpu_event_cancel(&connect_ev);
  if (!host_attached || !keys_model_usb_plugged())
    return;
  if (on)
    vcpu_event_after(&connect_ev, 100 * VTIME_MS);
  else
    usbh_port_gone();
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
