// The host's requests as a capture file: pcap with the link type of the
// memory-mapped usbmon interface (220), one record at each submission ('S')
// and completion ('C') with the 64-byte usbmon header, OUT data at
// submission and IN data at completion; stamps are virtual time.
#pragma once

#include <stdint.h>

#include "sim/usb/host/usbh.h"

int usbmon_open(const char *path);
void usbmon_close(void);
int usbmon_active(void);
// One event of a request: 'S' when queued, 'C' when completed.
void usbmon_event(const usbh_urb_t *u, char kind, int devnum, uint64_t stamp_ns);
