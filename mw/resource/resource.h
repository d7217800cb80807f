// The resource implementation as the middleware registers it.
#pragma once

#include "mw/mw.h"

extern const mw_ops2_t resource_ops;
