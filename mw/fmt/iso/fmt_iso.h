// Operation tables of the ISO base-media muxers, demuxer and editor.
#pragma once

#include "mw/fmt/fmt.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const fmt_ops_t fmt_msmp4mux_ops;
extern const fmt_ops_t fmt_mp4mux_ops;
extern const fmt_ops_t fmt_movmux_ops;
extern const fmt_ops_t fmt_3gpmux_ops;
extern const fmt_ops_t fmt_isodemux_ops;
extern const fmt_ops_t fmt_isoedit_ops;

#ifdef __cplusplus
}
#endif
