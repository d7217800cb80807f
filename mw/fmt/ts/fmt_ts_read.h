// Reading back the transport streams this system writes: the PES header's
// time stamps and the probe that finds a clip's streams from its first
// packets. Both read the context's main stream.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// The time stamps of a PES header in memory (p at its first byte, n bytes
// there): the header bytes to its payload's start as the readers count them
// (video 14 with a PTS, 19 with a PTS and DTS; audio 17, or 18 for LPCM, 22
// and 23 with a DTS), 6 without the start code, 9 without time stamps, 0
// for a malformed time stamp. The 33-bit values are built in 64 bits; a PTS
// alone is given as the DTS too.
uint32_t ts_pes_times(const uint8_t *p, uint32_t n, int is_video, uint32_t audio_type, uint64_t *pts,
                      uint64_t *dts);

// The same from the main stream, positioned at the PES's first byte; the
// stream is left at the payload. A malformed time stamp prints
// "get_pts_dts_frompes fail" and sets the context's error flag.
uint32_t get_pts_dts_frompes(ctx_format_t *ctx, int is_video, uint64_t *pts, uint64_t *dts);

// The I-P-B look-ahead from the key picture at source packet pktcnt of an
// M2TS file, up to packet end (exclusive): 1 when the two pictures that
// follow it in decoding order are a P and then a B picture, else 0 (also
// at the end, and with the error flag set on a lost sync byte). m is the
// distance between reference pictures. The stream's position is kept.
int avchd_peek_ipb(ctx_format_t *ctx, uint32_t pktcnt, uint32_t end, uint32_t m);

// Fills the context's stream description (audio type, extra tracks, scan
// type, width, height) from the start of an M2TS file (192-byte packets):
// the PMT's entries and the SPS of the first video packets. 0; a lost sync
// byte sets the error flag and ends the walk.
int ts_probe_streams(ctx_format_t *ctx);
// The same over packets of packet_size bytes (192 or 188; -1 for another).
int ts_probe_streams_of(ctx_format_t *ctx, uint32_t packet_size);

#ifdef __cplusplus
}
#endif
