// The HDMI device as the board's jack detection sees it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Connection query of HDMI device n: 1 in the low 16 bits when a sink is
// connected; -1 when the device has no such operation.
int hdmi_op_startup_hook(int n);

#ifdef __cplusplus
}
#endif
