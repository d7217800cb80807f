// The OSD graphics implementation as the middleware registers it.
#pragma once

#include "mw/gfx/gobj.h"
#include "mw/mw.h"

extern const mw_gfx_ops_t gfx_osd_ops;
