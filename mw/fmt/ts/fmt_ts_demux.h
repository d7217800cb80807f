// The demux core shared by the AVCHD and TS demuxers: the packet walk over
// the file's transport packets (192-byte source packets with arrival
// headers, or plain 188-byte packets), video access units cut at their PES
// starts into the decoder's video ring (a GOP header ahead of every IDR
// picture), audio frames into the audio ring with one descriptor each, the
// pause when a ring is full with the packets to resume from, the end of
// stream, and the feed of single key pictures for trick play.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSDMX_WINDOW_PACKETS 32u  // packets read from the file at once
#define TSDMX_KEY_MAX 6400u       // key pictures a demuxer keeps at a time

typedef struct ts_demux ts_demux_t;

// Where a demuxer finds the key pictures of its file (times relative to
// the first picture's PTS): key i as its packet and time, 0 or -1 when
// there is none; the last key at or before a time, or -1.
typedef struct ts_keys_ops {
  int (*get)(ts_demux_t *d, ctx_format_t *c, uint32_t i, uint32_t *pkt, uint64_t *rel_pts);
  int32_t (*find)(ts_demux_t *d, ctx_format_t *c, uint64_t rel_pts);
} ts_keys_ops_t;

// A key picture (I picture) of the file: its packet and its 33-bit PTS.
typedef struct ts_key {
  uint32_t pkt;
  uint32_t pad0;
  uint64_t pts;
} ts_key_t;

struct ts_demux {
  // The file: packet size (192 or 188), where the transport packet starts
  // in a packet (4 or 0), packets the walk may read.
  uint32_t pkt_size;
  uint32_t tp_off;
  uint32_t packets;
  uint32_t end_pkt;  // AVCHD: the clip's source packets from its clip information
  // A window of whole packets [win_first, win_first + win_count).
  uint8_t *win;
  uint32_t win_first, win_count;
  // The walk.
  uint32_t pktcnt;
  uint32_t video_resume;  // first packet the video path may use
  uint32_t audio_resume;  // first packet the audio path may use
  uint32_t au_start;      // first packet of the access unit being assembled
  uint32_t vbytes;        // bytes of it in the ring past the write position (not committed)
  uint32_t vspace;        // free bytes of the video ring at the last query
  uint64_t vpts;          // PTS of the last video PES on the engine's time line
  uint64_t first_pts;     // 33-bit PTS of the file's first picture
  uint64_t first_apts;    // 33-bit PTS of the file's first audio frame
  uint32_t adesc;         // descriptor of the audio frame being assembled (0: none)
  uint32_t last_adesc;    // the last committed audio descriptor (0: none)
  uint32_t asize, abytes;
  uint8_t audio_synced;  // ano follows the audio PES times after a seek
  uint8_t video_started;
  uint8_t want_audio;  // the request feeds the sound
  uint8_t skip_b;      // the request skips B pictures (scans between 1x and a GOP)
  uint8_t field;       // field-coded video: a field's delimiter at a packet start is dropped
  uint8_t dropping;    // the access unit being read is skipped
  uint8_t has_first;   // first_pts holds the first picture's time
  uint8_t has_first_a;
  uint32_t idr_skip_bytes;
  uint32_t audio_from;  // a sound resume: frames numbered below it are passed over (0: none)
  uint32_t fed;         // access units committed by the request
  // Key pictures for seeks and trick play.
  uint32_t key_index;  // the key picture play is at
  uint32_t trick;      // 0 normal play, else the trick state
  uint32_t last_i_frame;
  uint32_t iidr_cnt;
  uint8_t key_fresh;  // the next key-picture play picks its first key from seek_target
  uint8_t pad0[3];
  uint64_t seek_target;  // engine time of the last seek
  const ts_keys_ops_t *keys;
  void *owner;  // the demuxer's instance
  // Called for every I picture the walk meets (33-bit PTS), when set.
  void (*on_key)(ts_demux_t *d, uint32_t pkt, uint64_t pts);
};

// The PES header of a packet's payload (p, n bytes): header bytes to the
// payload (9 + PES_header_data_length), or 0 when it is no PES start or its
// time stamps are malformed; *pts (33 bits) when it has one (else left),
// *len the PES_packet_length.
uint32_t tsdmx_pes_header(const uint8_t *p, uint32_t n, uint64_t *pts, uint32_t *len, int *has_pts);

// The transport packet i of the file (188 bytes) from the window, read when
// needed; nullptr when it lies past the end or the read failed (the error
// flag then set).
const uint8_t *tsdmx_packet(ts_demux_t *d, ctx_format_t *c, uint32_t i);

// A 33-bit PTS of the file on the engine's time line (the first picture one
// frame after the video base).
uint64_t tsdmx_time_of(const ts_demux_t *d, const ctx_format_t *c, uint64_t pts);
// A time on the engine's time line as a 33-bit PTS of the file.
uint64_t tsdmx_pts_of(const ts_demux_t *d, const ctx_format_t *c, uint64_t t);

// Whether packet i starts an I picture (a video PES whose access unit
// delimiter announces one): 1 with its 33-bit PTS, 0 not, -1 when the
// packet cannot be read or lost its sync byte.
int tsdmx_packet_key(ts_demux_t *d, ctx_format_t *c, uint32_t i, uint64_t *pts);

// Finds the PTS of the first picture and the first audio frame from the
// start of the file (at most the first 4096 packets).
void tsdmx_find_first(ts_demux_t *d, ctx_format_t *c);
// The PTS of the last video PES (and audio PES) of the file, found from its
// end backwards: 0 when none.
int tsdmx_find_last(ts_demux_t *d, ctx_format_t *c, uint64_t *vpts, uint64_t *apts);

// Sets the walk to start again at packet p for both streams: nothing
// pending, the next audio frame numbered from its PES time.
void tsdmx_restart(ts_demux_t *d, ctx_format_t *c, uint32_t p);
// The end of a demuxer's prepare: the context parsed and valid, the walk at
// the start, the video time at the clip's base and, without sound, the
// audio time at its end.
void tsdmx_prepared(ts_demux_t *d, ctx_format_t *c);

// Normal play: walks from the earlier resume packet, feeding video access
// units (and, with want_audio, audio frames) until n access units are
// committed, a ring is full or the file ends (then the end of sequence is
// appended once and both DTS fields are all ones). The access units
// committed; 0 with the error flag on a lost sync byte.
int tsdmx_walk(ts_demux_t *d, ctx_format_t *c, uint32_t n);

// The sound from time t (the engine's time line) fed again into the audio
// ring, the pictures left where they are: the audio path walks from a key
// picture a second before t, passes over the frames before t's frame and
// stops at the packet the video path goes on from (or a full ring); the
// next walk takes both streams on from there. 0, or -1 without sound.
int tsdmx_sound_resume(ts_demux_t *d, ctx_format_t *c, uint64_t t);

// Feeds the one access unit that starts at packet p (a key picture), with
// eos an end-of-sequence unit behind it: 1 fed, 0 no room in the ring
// (nothing committed), 2 no picture found there.
int tsdmx_feed_key(ts_demux_t *d, ctx_format_t *c, uint32_t p, int eos);

// The requests both demuxers answer alike: preview (3), normal play (5),
// the returns from trick play (11, 12), seeks (13, 14), the end of stream
// (15) and trick play ((direction << 16) | speed). The frames fed (twice
// for field-coded video), 0, or -1 for a request it does not know.
int tsdmx_request(ts_demux_t *d, ctx_format_t *c, uint32_t op, uint64_t arg);
// The frame number of a time on the engine's time line.
uint32_t tsdmx_frame_of(const ctx_format_t *c, uint64_t t);

// Appends the end-of-sequence unit unless the ring already ends with one
// (once: 0); always when again is set.
int tsdmx_feed_eos(ts_demux_t *d, ctx_format_t *c, int again);
// Marks the end of both streams: the last audio descriptor as the last
// frame, both DTS fields all ones.
void tsdmx_end_streams(ts_demux_t *d, ctx_format_t *c);

#ifdef __cplusplus
}
#endif
