// USB device classes by number, as the middleware and the shell start them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define USB_CLASS_MSC 1        // mass storage
#define USB_CLASS_BITSTREAM 3  // bit-stream class

// Initialises the class of that number: 0, or non-zero (-1 for a number
// with no class).
int usb_class_init(int id);

#ifdef __cplusplus
}
#endif
