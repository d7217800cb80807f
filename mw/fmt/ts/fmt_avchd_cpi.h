// AVCHD clip information files (CPI): the code tables of the stream
// attributes, the entry-point map collected while a clip is muxed, the
// writer called at the muxer's close, the copy that names a following clip,
// the parser and the time search of the demuxers and editors.
// All fields of the file are big-endian.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/mw_index.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start addresses of the file as this system writes it (c coarse and f
// fine entries move the ClipMark and ExtensionData).
#define AVCHD_CPI_SEQINFO_START 252u
#define AVCHD_CPI_PROGINFO_START 278u
#define AVCHD_CPI_CPI_START 340u
#define AVCHD_CPI_EXTDATA_SIZE 94u
#define AVCHD_CPI_CONNECTION_SIZE 16u  // the entry a copy for a following clip adds

// Entry-point map buffer: coarse entries at its start, fine entries behind
// them; each table spills to the index when it holds this many entries.
#define AVCHD_EP_BUF_ENTRIES 3072u
#define AVCHD_EP_FINE_OFFSET 0x6000u
#define AVCHD_EP_BUF_SIZE (AVCHD_EP_FINE_OFFSET + AVCHD_EP_BUF_ENTRIES * 4u)

// Video format code from the picture height and scan type: progressive
// 480 -> 3, 720 -> 5, 576 -> 7, 1080/1088 -> 6; interlaced 480 -> 1,
// 576 -> 2, 1080/1088 -> 4; any other height 0.
uint32_t avchd_video_format_code(const ctx_format_t *ctx);
// Frame-rate code from the frame tick (1/180000 s): 3000/3003 -> 7,
// 3600 -> 6, 6000/6006 -> 4, 7200 -> 3, else 0.
uint32_t avchd_frame_rate_code(const ctx_format_t *ctx);
// The frame tick (1/180000 s) of a frame-rate code: 3 -> 7200, 4 -> 6006,
// 6 -> 3600, 7 -> 3003; 0 for another code.
uint32_t avchd_frame_tick_of(uint32_t code);

// The entry-point map as it is collected: every IDR and I picture appends
// a fine entry, and a coarse entry whenever PTS bits 32-19 or SPN bit 17
// and above change. The buffer (AVCHD_EP_BUF_SIZE bytes, entries stored
// big-endian as in the file) spills whole tables to the index at
// coarse_off / fine_off; without an index a full table is refused.
typedef struct avchd_ep_map {
  uint8_t *buf;
  const mw_index_ops_t *index_ops;  // null: no spilling
  ctx_index_t *index;
  uint32_t kcfno;          // fine entries in all
  uint32_t fine_in_buf;    // fine entries in the buffer
  uint32_t pcfno;          // coarse entries in all
  uint32_t coarse_in_buf;  // coarse entries in the buffer
  uint32_t spilled;        // a table went to the index
  uint32_t last_coarse_pts;
  uint32_t last_coarse_spn;
  uint32_t coarse_off;  // next write offset of each table in the index
  uint32_t fine_off;
  uint32_t fine_base;      // where the fine table starts in the index
  uint32_t last_i_spn[2];  // SPNs of the last two pictures entered, newest first
} avchd_ep_map_t;

// A map over buf with the index fine table at fine_base (0 without index).
void avchd_ep_init(avchd_ep_map_t *ep, uint8_t *buf, const mw_index_ops_t *ops, ctx_index_t *index,
                   uint32_t fine_base);
// The I_end_position_offset class of an I picture of that many bytes (1-7).
uint32_t avchd_ep_end_class(uint32_t bytes);
// Appends the entry of one IDR or I picture: 0, or -1 (printed) when a
// table is full and cannot spill or the spill failed.
int avchd_ep_append(avchd_ep_map_t *ep, uint64_t pts, uint32_t spn, uint32_t end_class);

// What the file says of a clip beyond the format context.
typedef struct avchd_clip_info {
  uint32_t ts_rate;        // transport rate, bit/s
  uint32_t packets;        // source packets in the clip file
  uint32_t intime;         // 45 kHz: first PTS / 2
  uint32_t outtime;        // 45 kHz: end of the last frame / 2
  uint8_t closed_caption;  // the caption flag of the video coding info
  uint8_t atc_delta;       // 1: the connection entry names a following clip
  uint16_t maker_id;       // of the clip extension block
  uint16_t maker_code;
  uint16_t pad0;
  uint32_t next_clip;  // the following clip's number (with atc_delta)
  // The private block's counters, carried from the context and back.
  uint32_t ctr_after_avg;
  uint32_t ctr_first_pes;
  uint8_t ctx_byte;
  uint8_t pad1[3];
  // Parser: STC sequences (clips) as (SPN start, start time 45 kHz) and
  // each one's PTS offset (90 kHz); the first one only is kept in full.
  uint32_t clip_count;
  uint32_t spn_stc_start;
  uint32_t stc_start;
  uint32_t stc_end;
  uint32_t fine_entries;  // of all stream entries
} avchd_clip_info_t;

// Writes the clip information file name (mode 'w') through the context's
// second stream: header, ClipInfo, private block, SequenceInfo with one STC
// sequence, ProgramInfo of video and audio, the CPI with the map of ep
// (entries read back from the index when spilled), ClipMark, ExtensionData.
// 0, or -1 with ctx->error set to 2 on any write failure.
int avchd_cpi_write(ctx_format_t *ctx, const avchd_clip_info_t *clip, const avchd_ep_map_t *ep,
                    const uint16_t *name);

// What a part of a divided clip changes in its clip's information.
typedef struct avchd_cpi_part {
  uint32_t packets;  // source packets of the part's file
  uint32_t intime;   // 45 kHz
  uint32_t outtime;  // 45 kHz
  uint32_t video_frames;
  uint32_t audio_frames;
} avchd_cpi_part_t;

// Writes dst as a copy of the clip information src with the part's counts,
// times and the EP map of ep (not spilled); every other byte (clip marks,
// extension data) is the source's. 0, or -1 (printed) when src cannot be
// read, holds more than one STC sequence, or dst cannot be written.
int avchd_cpi_write_part(ctx_format_t *ctx, const uint16_t *src, const uint16_t *dst,
                         const avchd_cpi_part_t *part, const avchd_ep_map_t *ep);

// Rewrites the clip information file name (UTF-16) so that it names the
// following clip number: a file of this system gains the 16-byte connection
// entry (every start address + 16, through a temporary file with 'A'
// before the extension); another gets the five name digits replaced in
// place. 0, or -1 (printed) when a file cannot be read or written.
int avchd_cpi_write_copy(const uint16_t *name, uint32_t clip_number);

// Reads the clip information file name through the context's second
// stream into the context (picture, rate, sound, GOP values) and clip.
// 0, or -1 with ctx->error = 1 when the file is short or not a clip.
int avchd_cpi_parse(ctx_format_t *ctx, avchd_clip_info_t *clip, const uint16_t *name);

// The EP map search: *spn = the packet of the last entry point at or before
// target (90 kHz PTS; the first entry's packet when none precedes it). The
// index of that fine entry (0 when none precedes), or -1 (printed) when the
// file cannot be read or holds no map (*spn unchanged).
int32_t avchd_cpi_seek_pktcnt(ctx_format_t *ctx, const uint16_t *name, uint64_t target, uint32_t *spn);

// The fine entries [first, first + max) of the EP map as (SPN, PTS with
// bits 32-9) pairs, with each one's I_end_position_offset class when
// end_class is not null: the number written, or -1 (printed) when the file
// cannot be read or holds no map; *total = the fine entries of the map.
int32_t avchd_cpi_read_entries(ctx_format_t *ctx, const uint16_t *name, uint32_t first, uint32_t max,
                               uint32_t *spn, uint64_t *pts, uint32_t *total, uint8_t *end_class);

#ifdef __cplusplus
}
#endif
