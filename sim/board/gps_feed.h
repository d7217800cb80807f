// The GPS receiver of the board: the NMEA sentences of a file sent into
// UART 0's GPS route (received while the UART runs at 9600 baud), one
// reporting cycle a virtual second. A cycle runs from one RMC sentence to
// the next (the lines before the first RMC go with it); lines that do not
// start with "$" (comments of a gpsfake log) are left out.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads FILE as the feed would: its number of cycles, or -1 with the
// reason in err. Any thread.
int gps_feed_check(const char *path, char *err, size_t errlen);
// Hardware context: FILE's cycles from now on, the first at once, then one
// a second; with loop the file starts again after its last cycle. Replaces
// a feed that runs. The number of cycles, or -1 with the reason in err.
int gps_feed_start(const char *path, int loop, char *err, size_t errlen);
// Hardware context: no more sentences (those on the wire still arrive).
void gps_feed_stop(void);
// Cycles sent since the last start.
unsigned gps_feed_cycles_sent(void);

#ifdef __cplusplus
}
#endif
