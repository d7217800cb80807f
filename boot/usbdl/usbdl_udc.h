// The boot loader's own polled device stack on the USB device controller:
// one vendor-specific interface with bulk endpoints 0x01 OUT and 0x81 IN,
// the standard requests answered from its descriptors, and the bulk
// transport of the download sessions over descriptor-chained DMA.
#pragma once

#include <stdint.h>

#include "boot/usbdl/usbdl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USBDL_PRODUCT_ID 0x0001u

// The transport over the controller (usbdl_set_transport takes it).
const usbdl_transport_t *usbdl_udc_transport(void);
// Non-zero when the controller sees bus power (a cable to a host or a
// charger).
int usbdl_udc_vbus(void);

#ifdef __cplusplus
}
#endif
