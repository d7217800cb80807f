// A network block device server on a UNIX socket that serves the device's
// mass-storage LUNs to tools on the computer (nbdinfo, nbdcopy, nbd-client):
// the fixed newstyle handshake with the export name the LUN's number, reads,
// writes and flushes as READ(10), WRITE(10) and SYNCHRONIZE CACHE of at
// most 64 KB through the host's mass-storage driver. A write-protected or
// CD LUN is served read-only; a failed command answers EIO and its sense is
// printed. One client at a time, on a host thread of its own.
#pragma once

// Starts serving on path (an existing socket file is replaced); lun is the
// LUN an empty export name means. 0, or -1 with the reason printed.
int usbh_nbd_start(const char *path, int lun);
void usbh_nbd_stop(void);
