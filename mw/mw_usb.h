// USB class switching of the middleware, as far as start-up reads it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define MW_USB_CLASS_MSC 1  // mass storage

// The running USB class id, 0 when none runs.
int mw_usb_get_class(void);
// Stops the running USB class: 0, or -1 when none runs.
int mw_usb_release_class(void);

#ifdef __cplusplus
}
#endif
