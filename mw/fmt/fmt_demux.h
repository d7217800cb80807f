// Writers of the decoder's rings that the demuxers share.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FMT_GOP_HEADER_SIZE 22
#define FMT_EOS_SIZE 5

// The 22-byte GOP header NAL unit: frame tick and time scale, the two
// flags, the caller's byte and 4-bit value, and the PTS snapped to the
// frame grid (its low 31 bits).
void fmt_gop_header_bytes(uint8_t out[FMT_GOP_HEADER_SIZE], uint32_t tick, uint32_t time_scale, int first,
                          int second, uint32_t v4, uint32_t byte, uint64_t pts);
// Writes the GOP header at the video ring's write position (the caller
// commits it): 0, or -1 when the position lies outside the ring.
int fmt_demux_feed_gop_header(ctx_format_t *c, int first, int second, uint32_t v4, uint32_t byte, uint64_t pts);
// Writes and commits the end-of-sequence unit 00 00 00 01 0A.
int fmt_demux_feed_eos(ctx_format_t *c);
// Pads the object's ring with zeros up to the next multiple of n (a power
// of two) and commits them.
int fmt_demux_align_bits_fifo(uint32_t obj, uint32_t n);

#ifdef __cplusplus
}
#endif
