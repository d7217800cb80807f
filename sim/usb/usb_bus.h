// The cable and the host port as a user drives them: power with or without
// a host, suspend, resume and reset of the bus, and the link's state.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// VBUS and the USB-power line; with a host (host 1) a bus reset at the
// port's speed follows, a charger (0) gives power only.
void usb_bus_plug(int host);
void usb_bus_unplug(void);
void usb_bus_suspend(int on);
void usb_bus_reset(void);
// The device connected (1) or disconnected (0) its pull-up (the
// controller model calls it).
void usb_bus_device_connect(int on);
// The host port's speed: high (1, the default) or full (0).
void usb_bus_set_speed(int high);
// One line: cable, host, speed, address, configuration, suspended.
void usb_bus_status(char *out, size_t n);

#ifdef __cplusplus
}
#endif
