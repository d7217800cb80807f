// Until a video decoder is registered: its lock query answers as an empty
// slot does.
#include "peripheral/vdec.h"

int vdec_op_get_lock(void) { return 0x80; }
