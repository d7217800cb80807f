// Writers of the decoder's rings that the demuxers share.
#pragma once

#include <stdint.h>

#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_context.h"
#include "mw/mw_stream.h"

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
int fmt_demux_feed_gop_header(ctx_format_t *c, int first, int second, uint32_t v4, uint32_t byte,
                              uint64_t pts);
// Writes and commits the end-of-sequence unit 00 00 00 01 0A.
int fmt_demux_feed_eos(ctx_format_t *c);
// Pads the object's ring with zeros up to the next multiple of n (a power
// of two) and commits them.
int fmt_demux_align_bits_fifo(uint32_t obj, uint32_t n);

// Reads the thumbnail frame (the context's position and size) from the
// source into the video ring, 32-byte aligned before and after, and
// commits it: 0, or -1 when the seek or the read failed (the frame is then
// to be marked invalid).
int fmt_demux_feed_thumb(ctx_format_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h);
// Reads size bytes of an extra-track sample into its ring and commits them
// with the descriptor (the next free one of the track's object): 0, or -1
// with the error flag set.
int feed_misc(ctx_format_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t size, bits_info_t *desc,
              uint32_t track);

// What the plain-sound demuxers (AAC, AC-3, MP3, WAV) keep for their feed:
// the sound context's head, after the kind word.
typedef struct fmt_auddemux_ctx {
  uint32_t kind;        // FMT_KIND_SOUND
  uint32_t audio_bits;  // decoder's bit-stream object; ring [base, limit)
  uint8_t *ring_base;
  uint8_t *ring_limit;
  uint32_t file_length;
  uint32_t data_start;  // first byte of the sound data
  uint32_t chunk_size;  // bytes a descriptor carries (the decoder's read size)
  uint32_t frames_fed;  // descriptors committed, the frame counter
  uint64_t dts;         // FMT_DTS_END once the last chunk went
  uint32_t error;       // a source read or seek failed
  uint8_t started;      // the source stands in the sound data
  uint8_t pad[3];
} fmt_auddemux_ctx_t;

// Feeds up to n chunks of the file to the audio ring, one descriptor each,
// while descriptors are free and the ring has room for the chunk beside
// what the decoder has not read; the chunk that reaches the file's end is the
// last (type 1). The chunks fed, or -1 when the source failed.
int fmt_auddemux_forward(fmt_auddemux_ctx_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h, uint32_t n);
// Waits (at most 5 s) for a free descriptor and room, then feeds what is
// left (at most a chunk) as the last one: 1, or -1 when the source or the
// ring failed or no room came.
int fmt_auddemux_end(fmt_auddemux_ctx_t *c, const mw_stream_ops_t *ops, ctx_stream_t *h);

#ifdef __cplusplus
}
#endif
