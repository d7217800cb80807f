// The OSD graphics implementation as the middleware registers it.
#pragma once

#include "mw/cmd/mw_cmd_gfx.h"
#include "mw/gfx/gobj.h"
#include "mw/mw.h"

extern const mw_gfx_ops_t gfx_osd_ops;

// The rotation angle a channel keeps (0, 90, 180 or 270); -1 for a bad channel.
int gfx_rotation_angle(int ch);
