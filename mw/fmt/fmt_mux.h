// Helpers the muxers share: frame classes, file-name extensions and media
// types, time conversions, the PTS keeping of the DSP's 30-bit time stamps,
// the AAC configuration bytes and the index-file writer.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/mw_index.h"

#ifdef __cplusplus
extern "C" {
#endif

struct bits_info;

#define FMT_OP_FORWARD 5u
#define FMT_FRAME_TAKEN 0xc0000001u  // time-stamp word of a consumed descriptor

#define FMT_MEDIA_MOV 2
#define FMT_MEDIA_MP4 3
#define FMT_MEDIA_3GP 4

// Frame class of a descriptor: 2 still pictures, 1 frames of the second
// stream (bit 31 of the frame number), 0 otherwise.
int fmt_check_frame_end(const struct bits_info *d);

// The characters after the last '.', or null (printed).
const uint16_t *fmt_get_extension(const uint16_t *name);
// Whether an extension is want (upper case), ignoring the extension's case.
bool fmt_ext_equal(const uint16_t *ext, const char *want);
// Media type by extension, ignoring case; 0 without or with an unknown one.
int fmt_get_media_type_by_ext(const uint16_t *name);
// Media class by extension: 1 video, 2 photo, 3 audio, 4 playlist, 0 other.
int fmt_get_media_class_by_ext(const uint16_t *name);

// 90 kHz time at the end of video frame n, and of n audio frames.
uint64_t fmt_video_frames_to_ticks(const ctx_format_t *ctx, uint32_t n);
int64_t fmt_audio_frames_to_ticks(const ctx_format_t *ctx, uint32_t n);

// The PTS to store for a frame whose 30-bit DSP time stamp is pts30: unwrapped
// past the counter's wrap and counted from the first PTS, so that the time
// line stays continuous across the files of a recording (the context keeps
// the unwrap base, first PTS, last PTS and start offset).
uint64_t fmt_mux_update_pts(ctx_format_t *ctx, uint32_t pts30);
// A 30-bit time stamp placed on the 64-bit time line next to base: a step
// back of less than half the 30-bit range is a step back (a B frame after
// its reference), a larger one a wrap of the counter.
uint64_t fmt_mux_unwrap_pts(uint64_t base, uint32_t pts30);

// Sampling-frequency index of AAC (0xff for a rate it has none for), the
// two-byte AudioSpecificConfig of AAC LC and bytes 1-2 of an ADTS header.
uint32_t fmt_aac_freq_index(uint32_t rate);
uint32_t fmt_aac_audio_specific_config(uint32_t rate, uint32_t channels);
uint32_t fmt_adts_header_bytes(uint32_t rate);

// CRC-32/MPEG-2: polynomial 0x04c11db7, initial all ones, no reflection,
// no final inversion.
uint32_t fmt_crc32_mpeg2(const void *buf, uint32_t len);

// The calendar time as "%.4d:%.2d:%.2d %.2d:%.2d:%.2d" into 20 bytes (with the
// NUL); -1 when the clock cannot be read.
int fmt_exif_datetime(char *buf);

// Writes n bytes at any byte offset of an index: whole sectors are
// rewritten around an offset that is not a multiple of 512. The last
// write's result.
int32_t fmt_idxfile_write(uint32_t offset, uint32_t n, const void *buf, ctx_index_t *idx,
                          const mw_index_ops_t *ops);

// The duration in seconds a muxer lays its index out for: the size limit's
// worth of video (or, without one, the free space's, printed as
// "<who>(): p_movie->limit==0. Calculate the duration by freespace.") at the
// video rate, an eighth more.
uint32_t fmt_mux_duration_estimate(const ctx_format_t *c, uint32_t free_kb, const char *who);

// The next descriptor of the object from frame *n on that is not taken and,
// when `classed`, of this muxer's class, looking at most most + 1 frames:
// the descriptor, or null with *rc -1 (the peek failed, printed after
// `who`) or -2 (none yet: an empty descriptor or none within the bound).
struct bits_info *fmt_mux_next_desc(const ctx_format_t *c, uint32_t obj, uint32_t *n, int classed,
                                    uint32_t most, const char *who, int *rc);
// Takes the recording's copy buffer (at most 256 KB of the DSP pool's
// largest block, a multiple of 2 KB) unless the context holds one: 0, or -1
// (printed) when none can be had.
int fmt_mux_take_copy_buf(ctx_format_t *c);
// Gives the copy buffer back.
void fmt_mux_release_copy(ctx_format_t *c);
// Closes the index stream when it is open.
void fmt_mux_close_index(ctx_format_t *c);

#ifdef __cplusplus
}
#endif
