// The descriptor set shared by the vendor classes that the PC tools talk
// to (the tuning tool and the bit-stream class): one vendor-specific
// interface with a bulk OUT and a bulk IN endpoint.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The list for USBInit (device, both configurations, strings 0-3,
// qualifier), its strings written on the first call.
const uint8_t *const *usb_vendor_desc_list(void);

#ifdef __cplusplus
}
#endif
