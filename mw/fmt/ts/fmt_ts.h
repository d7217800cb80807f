// Operation tables of the transport-stream and AVCHD formats.
#pragma once

#include "mw/fmt/fmt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AVCHD_TDT_BLOCK 16000u  // bytes of one thumbnail's block in a ".TDT" file

extern const fmt_ops_t fmt_avchdmux_ops;
extern const fmt_ops_t fmt_avchdthmmux_ops;
extern const fmt_ops_t fmt_tsmux_ops;
extern const fmt_ops_t fmt_rttsmux_ops;
extern const fmt_ops_t fmt_avchddemux_ops;
extern const fmt_ops_t fmt_avchdthmdemux_ops;
extern const fmt_ops_t fmt_tsdemux_ops;
extern const fmt_ops_t fmt_avchdedit_ops;
extern const fmt_ops_t fmt_tsedit_ops;

#ifdef __cplusplus
}
#endif
