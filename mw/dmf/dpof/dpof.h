// The DPOF implementation as the middleware registers it.
#pragma once

#include "mw/mw.h"

extern const mw_ops6_t dpof_ops;
