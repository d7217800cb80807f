// The AVI demuxer: the files of the AVI muxer parsed into the format
// context, with a cache of per-file local contexts found again by name.
// Only files with the private data (key-frame list, composition offsets)
// are valid.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AVIDEMUX_LOCALS 64
#define AVIDEMUX_NAME_LEN 64
#define AVIDEMUX_EXTRA_MAX FMT_EXTRA_TRACK_MAX

typedef struct avidemux_local {
  uint8_t slot;
  uint8_t parsed;
  uint8_t audio_ended;
  uint8_t priv_in_header;  // the private data sits in the header's JUNK chunk
  uint16_t file_name[AVIDEMUX_NAME_LEN];
  uint32_t file_length;
  uint32_t key_frames;
  uint32_t audio_ix, video_ix;
  uint32_t extra_ix[AVIDEMUX_EXTRA_MAX];
  uint32_t key_list_pos, cts_pos;  // first 'kfrm' entry, first 'pts ' entry
  uint32_t first_size, first_pos;  // first video chunk
  uint32_t last_key;
  int32_t pts_correction;
  uint32_t cur_key;
  uint32_t window_video, window_audio;
  uint32_t window_extra[AVIDEMUX_EXTRA_MAX];
  uint32_t frame_in_gop, level;
  uint32_t riff_length, info_length, avih_frames;
  uint32_t video_suggested;
  uint32_t movi_base;  // position of the first 'movi' code
  uint32_t icmt_size, icmt_pos;
  uint8_t inam_on, isft_on;
  char inam[14];
  char isft[4];
  uint8_t pad0[2];
} avidemux_local_t;

typedef struct avidemux_desc {
  int16_t inited;
  int16_t mutex;
  uint32_t next;   // round-robin slot
  uint32_t count;  // local contexts
  avidemux_local_t *locals;
} avidemux_desc_t;

extern avidemux_desc_t avidemux_desc;

int fmt_avidemux_init(void);
int fmt_avidemux_set(void *h, uint32_t id, uint32_t value);
int fmt_avidemux_get(void *h, uint32_t id, uint32_t *value);
int fmt_avidemux_open(void *h);
int fmt_avidemux_close(void *h);
int fmt_avidemux_process(void *h, uint32_t op, uint32_t a1, uint32_t a2);
int fmt_avidemux_func(uint32_t cmd, uint32_t arg);

// 0 when the file at the source's position is a valid AVI of ours, -1
// (printed "AVI demuxer: %s is not valid") otherwise.
int fmt_avidemux_parse(avidemux_local_t *local, ctx_format_t *ctx, const mw_stream_ops_t *ops,
                       ctx_stream_t *s);

#ifdef __cplusplus
}
#endif
