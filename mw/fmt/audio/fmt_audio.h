// Operation tables of the sound formats.
#pragma once

#include "mw/fmt/fmt.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const fmt_ops_t fmt_wavmux_ops;
extern const fmt_ops_t fmt_ac3demux_ops;
extern const fmt_ops_t fmt_aacdemux_ops;
extern const fmt_ops_t fmt_mp3demux_ops;
extern const fmt_ops_t fmt_wavdemux_ops;

#ifdef __cplusplus
}
#endif
