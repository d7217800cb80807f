// The host side of the bit-stream class: it polls the device with 32-byte
// commands and serves the file requests the replies announce from one
// directory of the computer (open, read, write, size, seek, close). Names
// the device asks for stay inside the directory: one without a path
// separator, not starting with a dot, at most 15 bytes.
#pragma once

// Serves dir (a directory that exists) once a device with the class's
// interface is configured; 0, or -1 with the reason printed.
int usbh_bitstream_serve(const char *dir);
void usbh_bitstream_stop(void);
// Requests served since the start (for tests and `usb status`-like checks).
unsigned usbh_bitstream_served(void);
