// The sound formats: the WAV muxer and the WAV, AAC, AC-3 and MP3
// demuxers, over one sound context.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_sound.h"

#ifdef __cplusplus
extern "C" {
#endif

// The sound context of a handle; null for a handle of another kind.
fmt_sound_ctx_t *fmt_sound_ctx(void *handle);

extern const fmt_ops_t fmt_wavmux_ops;
extern const fmt_ops_t fmt_ac3demux_ops;
extern const fmt_ops_t fmt_aacdemux_ops;
extern const fmt_ops_t fmt_mp3demux_ops;
extern const fmt_ops_t fmt_wavdemux_ops;

#ifdef __cplusplus
}
#endif
