// Operation tables of the AVI muxer, demuxer and editor.
#pragma once

#include "mw/fmt/fmt.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const fmt_ops_t fmt_avimux_ops;
extern const fmt_ops_t fmt_avidemux_ops;
extern const fmt_ops_t fmt_aviedit_ops;

#ifdef __cplusplus
}
#endif
