// What the USB video and USB MJPEG streams share: the module's direct-mode
// word, set and read through either stream.
#pragma once

#include <stdint.h>

// 1 switches direct mode on; 0 changes nothing (0); anything else -1.
int usbstream_set_direct(uint32_t v);
int usbstream_get_direct(uint32_t *v);
