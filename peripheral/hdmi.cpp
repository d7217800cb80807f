// The HDMI device registry comes with the peripheral module; until a board
// driver registers its operations the query has none to call.
#include "peripheral/hdmi.h"

int hdmi_op_startup_hook(int) { return -1; }
