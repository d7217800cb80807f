// Operation tables of the EXIF and DNG still formats.
#pragma once

#include "mw/fmt/fmt.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const fmt_ops_t fmt_exifmux_ops;
extern const fmt_ops_t fmt_dngmux_ops;
extern const fmt_ops_t fmt_exifdemux_ops;
extern const fmt_ops_t fmt_exifedit_ops;

#ifdef __cplusplus
}
#endif
