// The image pipeline's services that the framework calls.
#include "mw/img/svc/img_svc.h"

int img_nop_ok(void) { return 0; }
