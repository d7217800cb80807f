// Start-up's part of the library build table (comsvc/util/libver_query.h):
// filling it with the application's own build stamp and those of the
// libraries linked into it.
#pragma once

#include <stdint.h>

#include "comsvc/util/libver_query.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills the table: "prkapp" from the application's build stamp, and each
// library whose version query is linked in from that query.
void libver_init(void);

// The application's build stamp ("Mmm dd yyyy hh:mm:ss").
const char *libver_build_stamp(void);

#ifdef __cplusplus
}
#endif
