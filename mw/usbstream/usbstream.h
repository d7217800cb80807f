// The external, PC-camera, USB video and USB MJPEG streams as the middleware
// registers them.
#pragma once

#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const mw_stream_ops_t str_ext_ops;
extern const mw_stream_ops_t str_pccam_ops;
extern const mw_stream_ops_t str_uvc_ops;
extern const mw_stream_ops_t str_mjpeg_ops;

#ifdef __cplusplus
}
#endif
