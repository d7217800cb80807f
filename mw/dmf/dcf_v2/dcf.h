// The DCF media-file implementation as the middleware registers it (twice).
#pragma once

#include "mw/mw_dmf.h"

extern const mw_dmf_ops_t dmf_dcf_ops;
