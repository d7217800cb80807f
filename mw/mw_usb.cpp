// The running USB class. Class switching comes with the middleware module;
// until then no class ever runs.
#include "mw/mw_usb.h"

int mw_usb_get_class(void) { return 0; }
int mw_usb_release_class(void) { return -1; }
