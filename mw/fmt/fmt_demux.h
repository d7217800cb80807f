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

// Flags of a sound frame fed by fmt_demux_feed_audio.
#define FMT_AFEED_LAST 1  // the frame is the file's last
#define FMT_AFEED_EOS 2   // it carries the end mark

// Feeds the sound frame ano of size bytes at the source's position into the
// audio ring with its descriptor (type 1 when `end` is set, or when it is the
// last frame in play modes 0, 2 and 3; `who` begins the messages): the
// FMT_AFEED_* flags, or -1 when no descriptor is free or the ring failed
// (a failed read marks the file invalid).
int fmt_demux_feed_audio(ctx_format_t *c, const mw_stream_ops_t *o, ctx_stream_t *h, uint32_t size, int end,
                         const char *who);
// The sound time of frame ano: its start plus half a video frame.
uint64_t fmt_demux_audio_dts(const ctx_format_t *c);
// Moves to the next sound frame; past the last the sound time is the end.
void fmt_demux_audio_step(ctx_format_t *c);
// Resuming sound at time t: sets ano and its time, and answers the last
// frame to feed now (at least 50 frames ahead, within the file).
uint32_t fmt_demux_resume_a_start(ctx_format_t *c, uint64_t t, const char *who);
// Whether a P or B frame of this hierarchy level is fed at the speed.
int fmt_demux_speed_passes(const ctx_format_t *c, uint32_t level, uint32_t speed);
// Waits at most a second for a free sound descriptor (the decoder frees one
// as it plays): 1 when one is free.
int fmt_demux_wait_audio_desc(const ctx_format_t *c);
// Gives back the index memory and closes the index stream (`msg` is
// printed first).
void fmt_demux_release_index(ctx_format_t *c, const char *msg);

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
