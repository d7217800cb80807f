// The display implementation as the middleware registers it.
#pragma once

#include "mw/mw.h"

extern const mw_display_ops_t display_ops;
