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

// The external stream's shared frame record: the magic "VEXA" (first
// character in the most significant byte), then the last write's kind,
// second word and presentation time, its flags (bits 0-7 the description's
// flags, bits 8-31 the size), buffer, ring base and ring limit.
typedef struct str_ext_frame {
  uint32_t magic;
  uint32_t kind, word1, pts;
  uint32_t flags;
  uint32_t buffer;
  uint32_t base, limit;
} str_ext_frame_t;
const str_ext_frame_t *str_ext_frame(void);

#ifdef __cplusplus
}
#endif
