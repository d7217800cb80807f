// The AVCHD media-file implementation as the middleware registers it.
#pragma once

#include "mw/mw_dmf.h"

extern const mw_dmf_ops_t dmf_avchd_ops;
